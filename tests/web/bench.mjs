// The page's figures on 10 MiB, on two cores (taskset -c 0,1), each beside
// its reference measured in the same run: the codec inside the page against
// native layercode's whole run (timed by the C runner, bench/runner.c),
// encodeBytes against a fresh buffer of the code's length filled by
// encodeInto, the string encode against encodeBytes, the page ready after
// navigation, cold, against a page that only compiles and instantiates the
// same module; then the browser's own base64, the whole page from a chosen
// file to the code shown and from Decode clicked to the download offered,
// and the site's size gzipped. Each figure is the median of the rounds.
// Reported, never asserted.
//
//   node bench.mjs --site=DIR --layercode=PROGRAM [--runs=7] [--cold=81] [--runner=bench_runner]
import { spawnSync } from 'node:child_process';
import { chmodSync, cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromiumPath, launch, noise, options, serve } from './harness.mjs';

const o = options({ runs: '7', cold: '81', cores: '0,1', runner: '' });
const runs = Number(o.runs);
// Cold loads spread widely: their median needs many more.
const coldRuns = Number(o.cold);
const whole = setTimeout(() => {
  console.log('the benchmark ran past its deadline of 170 s');
  process.exit(2);
}, 170000);

const scratch = mkdtempSync(path.join(tmpdir(), 'file_scanner_bench.'));
const size = 10 << 20;
const input = path.join(scratch, 'ten.bin');
writeFileSync(input, noise(size, 5));
const codeFile = path.join(scratch, 'ten.code');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f1 = (x) => x.toFixed(1);
const f2 = (x) => x.toFixed(2);
// A figure beside its reference: both, their ratio, and the goal.
const against = (value, reference, name, goal) =>
  `${f1(value)} ms against ${name} ${f1(reference)} ms: ${(value / reference).toFixed(2)}x` +
  (goal ? ` (goal: ${goal})` : '');
const report = (what, value, command) => console.log(`${what}: ${value}    [${command}]`);

// Native: whole processes timed by the C runner (fork, exec, wait4), on the
// same cores; built here from bench/runner.c unless given.
let runner = o.runner;
if (!runner) {
  runner = path.join(scratch, 'bench_runner');
  const source = fileURLToPath(new URL('../../bench/runner.c', import.meta.url));
  const cc = spawnSync('cc', ['-O2', '-std=gnu11', '-o', runner, source], { stdio: 'inherit', timeout: 60000 });
  if (cc.status !== 0) throw new Error('bench/runner.c did not build: give --runner=bench_runner');
}
function timeProcess(args) {
  const r = spawnSync('taskset', ['-c', o.cores, runner, '-n', String(runs), ...args], {
    encoding: 'utf8',
    timeout: 60000,
  });
  if (r.status !== 0) throw new Error(`${args.join(' ')}: the runner's status ${r.status}: ${r.stderr}`);
  const lines = r.stdout.trim().split('\n').map((l) => l.split(' '));
  if (lines.some((l) => l[3] !== '0')) throw new Error(`${args.join(' ')}: a run failed`);
  return median(lines.map((l) => Number(l[0]) * 1000));
}
writeFileSync(codeFile, spawnSync(o.layercode, ['-w', '0', input], { maxBuffer: 1 << 30 }).stdout);
const nativeEncode = timeProcess([o.layercode, '-w', '0', input]);
const nativeDecode = timeProcess([o.layercode, '-d', codeFile]);
const floor = timeProcess(['true']);
const nativeCmd = (args) => `taskset -c ${o.cores} bench_runner -n ${runs} ${args}, median`;
report('native layercode -w 0, 10 MiB', `${f2(nativeEncode)} ms (process start alone ${f2(floor)} ms)`, nativeCmd('layercode -w 0 FILE'));
report('native layercode -d, its code', `${f2(nativeDecode)} ms`, nativeCmd('layercode -d CODE'));

// Chromium on the same two cores.
const wrapper = path.join(scratch, 'chromium');
writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${o.cores} ${chromiumPath()} "$@"\n`);
chmodSync(wrapper, 0o755);
process.env.FILE_SCANNER_CHROMIUM = wrapper;
const browser = await launch();
// The site, and beside it the floor of the page's start: a page that only
// compiles and instantiates the module the page loads.
const site = path.join(scratch, 'site');
cpSync(o.site, site, { recursive: true });
writeFileSync(
  path.join(site, 'floor.html'),
  `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>floor</title>
<script type="module">
const validates = (code) => WebAssembly.validate(new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, code.length + 2, 1, code.length, ...code,
]));
const file = validates([0, 65, 0, 253, 15, 65, 0, 253, 15, 253, 128, 2, 11])
  ? 'codec-relaxed.wasm'
  : validates([0, 65, 0, 253, 15, 253, 98, 11]) ? 'codec-simd.wasm' : 'codec.wasm';
const module = await WebAssembly.compileStreaming(fetch(file));
let x = null;
const { exports } = await WebAssembly.instantiate(module, {
  wasi_snapshot_preview1: {
    environ_sizes_get(c, n) { const w = new Uint32Array(x.memory.buffer); w[c >>> 2] = 0; w[n >>> 2] = 0; return 0; },
    environ_get: () => 0,
    proc_exit(status) { throw new Error(String(status)); },
  },
});
x = exports;
x._initialize();
document.documentElement.dataset.ready = 'true';
performance.mark('ready');
</script></head><body><p>floor</p></body></html>
`,
);
const server = await serve(site);
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');

  // The codec in the page, each module the browser runs. All are loaded and
  // run first, then timed in turns: whichever runs first after the page
  // loads is slowed by the page's own start (a module timed alone first
  // looks slower).
  const t = await page.evaluate(
    async ({ size, runs }) => {
      const { compile, load, relaxedSupported } = await import('./codec.js');
      const bytes = new Uint8Array(size);
      let x = 5;
      for (let i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >>> 17;
        x ^= x << 5;
        bytes[i] = x >>> 24;
      }
      // The module's own exports beside codec.js, for the breakdown: the
      // kernel alone, input copied into the module's buffer, the code left
      // where the encoder put it.
      const bare = async (kernel) => {
        let e = null;
        const sys = {
          environ_sizes_get(c, n) {
            const w = new Uint32Array(e.memory.buffer);
            w[c >>> 2] = 0;
            w[n >>> 2] = 0;
            return 0;
          },
          environ_get: () => 0,
          proc_exit(status) {
            throw new Error(`status ${status}`);
          },
        };
        e = (await WebAssembly.instantiate(await compile({ kernel }), { wasi_snapshot_preview1: sys })).exports;
        e._initialize();
        e.encode_start(3);
        e.encode_finish();
        return e;
      };
      const kernels = (e, code) => {
        const heap = new Uint8Array(e.memory.buffer);
        const inAt = e.in_buffer();
        const t0 = performance.now();
        e.encode_start(3);
        for (let off = 0; off < size; off += e.encode_chunk()) {
          const part = bytes.subarray(off, off + e.encode_chunk());
          heap.set(part, inAt);
          e.encode_step(part.length);
        }
        e.encode_finish();
        const t1 = performance.now();
        e.decode_start(0);
        for (let off = 0; off < code.length; off += e.decode_chunk()) {
          const part = code.subarray(off, off + e.decode_chunk());
          heap.set(part, inAt);
          e.decode_step(part.length);
        }
        e.decode_finish();
        return [t1 - t0, performance.now() - t1];
      };
      const modules = [];
      for (const kernel of relaxedSupported() ? ['relaxed', 'simd', 'plain'] : ['simd', 'plain']) {
        const codec = await load({ kernel });
        const code = codec.encodeBytes(bytes);
        const room = new Uint8Array(codec.encodedLength(size));
        codec.encodeInto(bytes, room);
        modules.push({ kernel, codec, code, room, text: codec.encode(bytes), exports: await bare(kernel), ts: {} });
      }
      const ops = {
        encodeBytes: (m) => m.codec.encodeBytes(bytes),
        // Into a buffer written before: the codec's own cost alone.
        encodeInto: (m) => m.codec.encodeInto(bytes, m.room),
        // encodeBytes' floor: a fresh buffer of the code's exact length,
        // which encodeInto fills.
        freshInto: (m) => m.codec.encodeInto(bytes, new Uint8Array(m.code.length)),
        decodeBytes: (m) => m.codec.decode(m.code),
        encode: (m) => m.codec.encode(bytes),
        decode: (m) => m.codec.decode(m.text),
        // A fresh result as long as the code, written once: the pages a
        // new buffer costs at its first write.
        freshCode: (m) => new Uint8Array(m.code.length).set(m.code),
        freshBytes: () => new Uint8Array(size).set(bytes),
      };
      if (Uint8Array.prototype.toBase64) {
        const b64 = bytes.toBase64();
        ops.toBase64 = () => bytes.toBase64();
        ops.fromBase64 = () => Uint8Array.fromBase64(b64);
      }
      // Each call is timed right after an untimed call of its own: so it
      // pays for the garbage of the same call, as in a loop of them, and not
      // for the buffers that another kind of call left behind (a 31 MiB
      // code from encodeBytes makes the next call's allocation collect it).
      for (let i = 0; i < runs + 2; ++i) {
        for (const m of modules) {
          for (const [name, fn] of Object.entries(ops)) {
            fn(m);
            const t0 = performance.now();
            fn(m);
            if (i >= 2) (m.ts[name] ??= []).push(performance.now() - t0);
          }
          const [enc, dec] = kernels(m.exports, m.code);
          if (i >= 2) {
            (m.ts.encodeKernel ??= []).push(enc);
            (m.ts.decodeKernel ??= []).push(dec);
          }
        }
      }
      const med = (xs) => [...xs].sort((p, q) => p - q)[Math.floor(xs.length / 2)];
      return modules.map((m) => ({
        kernel: m.kernel,
        chars: m.code.length,
        ...Object.fromEntries(Object.entries(m.ts).map(([k, v]) => [k, med(v)])),
      }));
    },
    { size, runs },
  );
  for (const r of t) {
    const m = { relaxed: 'codec-relaxed.wasm', simd: 'codec-simd.wasm', plain: 'codec.wasm' }[r.kernel];
    const cmd = `node tests/web/bench.mjs (in the page, ${m}, median of ${runs}, modules in turn)`;
    report(`${m} encodeInto, 10 MiB -> ${r.chars} bytes, into a reused buffer`, against(r.encodeInto, nativeEncode, 'native layercode -w 0', '2.0x at most'), cmd);
    report(`${m} decode of the code's bytes`, against(r.decodeBytes, nativeDecode, 'native layercode -d', '2.0x at most'), cmd);
    report(`${m} encodeBytes`, against(r.encodeBytes, r.freshInto, 'a fresh buffer of the code\'s length filled by encodeInto', '1.15x at most'), cmd);
    report(`${m} encode (to a string)`, against(r.encode, r.encodeBytes, 'encodeBytes', '1.0x at most'), cmd);
    report(`${m} decode of the string`, against(r.decode, r.decodeBytes, 'decode of the bytes'), cmd);
    report(
      `${m} breakdown`,
      `encode kernel with copy-in ${f1(r.encodeKernel)} ms, decode kernel with copy-in ${f1(r.decodeKernel)} ms; ` +
        `a fresh buffer written once: code-sized ${f1(r.freshCode)} ms, 10 MiB ${f1(r.freshBytes)} ms`,
      cmd,
    );
    if (r === t[0] && r.toBase64 !== undefined) {
      report('the browser: Uint8Array.prototype.toBase64, 10 MiB', `${f1(r.toBase64)} ms`, cmd);
      report('the browser: Uint8Array.fromBase64 of it', `${f1(r.fromBase64)} ms`, cmd);
    }
  }

  // The whole page: from the change event of the file input to the first
  // frame after the code is shown; from the click on Decode to the first
  // frame after the download is offered.
  const watch = () =>
    page.evaluate(() => {
      window.benchTimes = [];
      let t0 = 0;
      const startAt = () => {
        t0 = performance.now();
      };
      document.getElementById('file').addEventListener('change', startAt, { capture: true });
      document.getElementById('decode-button').addEventListener('click', startAt, { capture: true });
      // Each section says so in its own status.
      for (const status of document.querySelectorAll('[role=status]')) {
        new MutationObserver(() => {
          if (/^(Encoded|Decoded)/.test(status.textContent)) {
            requestAnimationFrame(() => setTimeout(() => window.benchTimes.push(performance.now() - t0)));
          }
        }).observe(status, { childList: true, characterData: true, subtree: true });
      }
    });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await watch();
  const code = readFileSync(codeFile, 'latin1');
  const encodeTimes = [];
  const decodeTimes = [];
  // The page's own measure, to the message: the rest is the frame.
  const encodeOwn = [];
  const decodeOwn = [];
  for (let i = 0; i < 3; ++i) {
    await page.getByLabel('File to encode').setInputFiles([]);
    await page.getByLabel('File to encode').setInputFiles(input);
    await page.waitForFunction((n) => window.benchTimes.length > n, 2 * i);
    encodeTimes.push(await page.evaluate(() => window.benchTimes.at(-1)));
    encodeOwn.push(await page.evaluate(() => performance.getEntriesByName('encode').at(-1).duration));
    await page.getByLabel('Code to decode').evaluate((e, v) => {
      e.value = v;
    }, code);
    await page.getByRole('button', { name: 'Decode', exact: true }).click();
    await page.waitForFunction((n) => window.benchTimes.length > n, 2 * i + 1);
    decodeTimes.push(await page.evaluate(() => window.benchTimes.at(-1)));
    decodeOwn.push(await page.evaluate(() => performance.getEntriesByName('decode').at(-1).duration));
  }
  const pcmd = 'node tests/web/bench.mjs (the page, 10 MiB, median of 3)';
  report('the page: file chosen -> code shown', `${f1(median(encodeTimes))} ms (all: ${encodeTimes.map(f1).join(' ')}; to the message ${f1(median(encodeOwn))} ms)`, pcmd);
  report('the page: Decode clicked -> download offered', `${f1(median(decodeTimes))} ms (all: ${decodeTimes.map(f1).join(' ')}; to the message ${f1(median(decodeOwn))} ms)`, pcmd);
  await context.close();

  // Ready after navigation, cold: a fresh context (no cache) for each load,
  // the page and its floor in turns whose order swaps each round, so that
  // neither always follows the other; the first round only warms the
  // browser. Ready is the page's mark once its controls are enabled, its
  // codec instantiated; the floor's once its module is instantiated.
  const ready = { page: [], floor: [] };
  const cold = async (file) => {
    const c = await browser.newContext();
    const p = await c.newPage();
    await p.goto(`${server.origin}/${file}`);
    await p.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    const at = await p.evaluate(() => performance.getEntriesByName('ready')[0].startTime);
    await c.close();
    return at;
  };
  for (let i = 0; i <= coldRuns; ++i) {
    const turn = i % 2 ? ['floor', 'page'] : ['page', 'floor'];
    for (const name of turn) {
      const at = await cold(name === 'page' ? 'index.html' : 'floor.html');
      if (i > 0) ready[name].push(at);
    }
  }
  const rp = median(ready.page);
  const rf = median(ready.floor);
  // Each round's page less its floor, measured moments apart: the load of
  // the machine, which drifts from round to round, falls out.
  const differences = ready.page.map((t, i) => t - ready.floor[i]);
  const more = median(differences);
  // The spread: the middle half of the loads.
  const quartiles = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `${f1(s[Math.floor(s.length / 4)])} to ${f1(s[Math.floor((3 * s.length) / 4)])}`;
  };
  report(
    'the page ready after navigation, cold',
    `${f1(rp)} ms against a page that compiles and instantiates the module ${f1(rf)} ms: ` +
      `${f1(more)} ms more, the median of the rounds' differences (goal: 10 ms at most; ` +
      `middle half of the loads ${quartiles(ready.page)} against ${quartiles(ready.floor)}, ` +
      `of the differences ${quartiles(differences)})`,
    `node tests/web/bench.mjs (fresh contexts in turn, median of ${coldRuns})`,
  );
} finally {
  server.stop();
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

// The one-file page beside index.html is for opening from disk: the site's
// page never fetches it.
let zipped = 0;
for (const name of readdirSync(o.site)) {
  if (name !== 'file-scanner.html') zipped += gzipSync(readFileSync(path.join(o.site, name)), { level: 9 }).length;
}
report('the site, gzipped', `${(zipped / 1024).toFixed(1)} KiB`, `gzip -9 each file of ${o.site} but file-scanner.html`);
clearTimeout(whole);
