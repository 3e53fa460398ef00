// What the browser test and the benchmark share: the browser, the server of
// the site, processes with deadlines, and comparisons that report where two
// long texts part.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';

// An npm package of tests/web/package-lock.json; without it, one line that
// says what to run.
export async function needed(name) {
  try {
    return await import(name);
  } catch (e) {
    if (e?.code !== 'ERR_MODULE_NOT_FOUND') throw e;
    console.log(`${name} is not installed: run scripts/bootstrap --web (it installs tests/web's npm packages)`);
    process.exit(1);
  }
}

// Arguments as --name=value.
export function options(defaults) {
  const o = { ...defaults };
  for (const a of process.argv.slice(2)) {
    const m = /^--([a-z-]+)=(.*)$/s.exec(a);
    if (!m) throw new Error(`unknown argument ${a}`);
    o[m[1]] = m[2];
  }
  return o;
}

// Chromium from the setting, else from PATH.
export function chromiumPath() {
  const set = process.env.FILE_SCANNER_CHROMIUM;
  if (set) return set;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const p = path.join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('no Chromium found: set FILE_SCANNER_CHROMIUM to its path');
}

export async function launch(extra = []) {
  const { chromium } = await needed('playwright-core');
  const root = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: !root,
    timeout: 30000,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extra,
    ],
  });
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// python3 -m http.server on a free port of 127.0.0.1, serving `dir`; resolves
// once it answers. stop() ends it.
export async function serve(dir) {
  const port = await freePort();
  const child = spawn('node', ['/tmp/exp/nodeserve.mjs', dir, String(port)], {
    cwd: dir,
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const origin = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`the server ended with status ${child.exitCode}`);
    try {
      const r = await fetch(`${origin}/index.html`);
      if (r.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill();
      throw new Error('the server did not answer within 15 s');
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return { origin, stop: () => child.kill() };
}

// A program's run with a deadline; its standard output as bytes.
export function run(program, args, { timeout = 30000, input } = {}) {
  const r = spawnSync(program, args, { timeout, input, maxBuffer: 1 << 30 });
  if (r.error) throw new Error(`${program}: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')}: status ${r.status}: ${r.stderr}`);
  return r.stdout;
}

// Throws unless the two texts or byte arrays are equal, naming their lengths
// and the first place where they differ.
export function same(actual, expected, what) {
  const n = Math.min(actual.length, expected.length);
  let i = 0;
  while (i < n && actual[i] === expected[i]) ++i;
  if (i === n && actual.length === expected.length) return;
  throw new Error(
    `${what}: lengths ${actual.length} and ${expected.length} (expected), first difference at ${i}`,
  );
}

// A number of pseudo-random bytes, the same for every seed.
export function noise(size, seed = 1) {
  const bytes = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x >>> 24;
  }
  return bytes;
}
