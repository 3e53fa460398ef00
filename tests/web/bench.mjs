// The page's figures on 10 MiB, on two cores (taskset -c 0,1): the codec's
// own speed inside the page against native layercode's whole run, the
// string functions and the browser's own base64 beside it, the whole page
// from a chosen file to the code shown and from Decode clicked to the
// download offered, the page ready after navigation, cold, and the site's
// size gzipped. Reported, never asserted.
//
//   node bench.mjs --site=DIR --layercode=PROGRAM [--runs=7]
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { chromiumPath, launch, noise, options, serve } from './harness.mjs';

const o = options({ runs: '7', cores: '0,1' });
const runs = Number(o.runs);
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
const report = (what, value, command) => console.log(`${what}: ${value}    [${command}]`);

// Native: the whole process, the best of the runs; beside it the same
// process start with nothing to do (the floor).
function timeProcess(args, out) {
  const best = [];
  for (let i = 0; i < runs; ++i) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync('taskset', ['-c', o.cores, ...args], { stdio: ['ignore', out, 'inherit'], timeout: 30000 });
    const t = Number(process.hrtime.bigint() - t0) / 1e6;
    if (r.status !== 0) throw new Error(`${args.join(' ')}: status ${r.status}`);
    best.push(t);
  }
  return Math.min(...best);
}
const devNull = 'ignore';
writeFileSync(codeFile, spawnSync(o.layercode, ['-w', '0', input], { maxBuffer: 1 << 30 }).stdout);
const nativeEncode = timeProcess([o.layercode, '-w', '0', input], devNull);
const nativeDecode = timeProcess([o.layercode, '-d', codeFile], devNull);
const floor = timeProcess(['true'], devNull);
report('native layercode -w 0, 10 MiB', `${f1(nativeEncode)} ms (process start alone ${f1(floor)} ms)`, `taskset -c ${o.cores} layercode -w 0 FILE`);
report('native layercode -d, its code', `${f1(nativeDecode)} ms`, `taskset -c ${o.cores} layercode -d CODE`);

// Chromium on the same two cores.
const wrapper = path.join(scratch, 'chromium');
writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${o.cores} ${chromiumPath()} "$@"\n`);
chmodSync(wrapper, 0o755);
process.env.FILE_SCANNER_CHROMIUM = wrapper;
const browser = await launch();
const server = await serve(o.site);
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');

  // The codec in the page, each module.
  for (const simd of [true, false]) {
    const t = await page.evaluate(
      async ({ size, runs, simd }) => {
        const { load } = await import('./codec.js');
        const codec = await load({ simd });
        const bytes = new Uint8Array(size);
        let x = 5;
        for (let i = 0; i < size; ++i) {
          x ^= x << 13;
          x ^= x >>> 17;
          x ^= x << 5;
          bytes[i] = x >>> 24;
        }
        const time = (fn) => {
          const ts = [];
          for (let i = 0; i < runs + 2; ++i) {
            const t0 = performance.now();
            fn();
            ts.push(performance.now() - t0);
          }
          return ts.slice(2).sort((a, b) => a - b)[Math.floor(runs / 2)];
        };
        const code = codec.encodeBytes(bytes);
        const text = codec.encode(bytes);
        const r = {
          encodeBytes: time(() => codec.encodeBytes(bytes)),
          decodeBytes: time(() => codec.decode(code)),
          encode: time(() => codec.encode(bytes)),
          decode: time(() => codec.decode(text)),
          chars: code.length,
        };
        if (Uint8Array.prototype.toBase64) {
          const b64 = bytes.toBase64();
          r.toBase64 = time(() => bytes.toBase64());
          r.fromBase64 = time(() => Uint8Array.fromBase64(b64));
        }
        return r;
      },
      { size, runs, simd },
    );
    const m = simd ? 'codec-simd.wasm' : 'codec.wasm';
    const cmd = `node tests/web/bench.mjs (in the page, ${m}, median of ${runs})`;
    report(`${m} encodeBytes, 10 MiB -> ${t.chars} bytes`, `${f1(t.encodeBytes)} ms, ${f1(t.encodeBytes / nativeEncode)}x native`, cmd);
    report(`${m} decode of the code's bytes`, `${f1(t.decodeBytes)} ms, ${f1(t.decodeBytes / nativeDecode)}x native`, cmd);
    report(`${m} encode (to a string)`, `${f1(t.encode)} ms`, cmd);
    report(`${m} decode of the string`, `${f1(t.decode)} ms`, cmd);
    if (simd && t.toBase64 !== undefined) {
      report('the browser: Uint8Array.prototype.toBase64, 10 MiB', `${f1(t.toBase64)} ms`, cmd);
      report('the browser: Uint8Array.fromBase64 of it', `${f1(t.fromBase64)} ms`, cmd);
    }
  }

  // The whole page: from the change event of the file input to the first
  // frame after the code is shown; from the click on Decode to the first
  // frame after the download is offered.
  const watch = () =>
    page.evaluate(() => {
      window.benchTimes = [];
      const status = document.querySelector('[role=status]');
      let t0 = 0;
      const startAt = () => {
        t0 = performance.now();
      };
      document.getElementById('file').addEventListener('change', startAt, { capture: true });
      document.getElementById('decode-button').addEventListener('click', startAt, { capture: true });
      new MutationObserver(() => {
        if (/^(Encoded|Decoded)/.test(status.textContent)) {
          requestAnimationFrame(() => setTimeout(() => window.benchTimes.push(performance.now() - t0)));
        }
      }).observe(status, { childList: true, characterData: true, subtree: true });
    });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await watch();
  const code = readFileSync(codeFile, 'latin1');
  const encodeTimes = [];
  const decodeTimes = [];
  for (let i = 0; i < 3; ++i) {
    await page.getByLabel('File to encode').setInputFiles([]);
    await page.getByLabel('File to encode').setInputFiles(input);
    await page.waitForFunction((n) => window.benchTimes.length > n, 2 * i);
    encodeTimes.push(await page.evaluate(() => window.benchTimes.at(-1)));
    await page.getByLabel('Code to decode').evaluate((e, v) => {
      e.value = v;
    }, code);
    await page.getByRole('button', { name: 'Decode', exact: true }).click();
    await page.waitForFunction((n) => window.benchTimes.length > n, 2 * i + 1);
    decodeTimes.push(await page.evaluate(() => window.benchTimes.at(-1)));
  }
  const pcmd = 'node tests/web/bench.mjs (the page, 10 MiB, median of 3)';
  report('the page: file chosen -> code shown', `${f1(median(encodeTimes))} ms (all: ${encodeTimes.map(f1).join(' ')})`, pcmd);
  report('the page: Decode clicked -> download offered', `${f1(median(decodeTimes))} ms (all: ${decodeTimes.map(f1).join(' ')})`, pcmd);
  await context.close();

  // Ready after navigation, cold: a fresh context (no cache) each time.
  const ready = [];
  for (let i = 0; i < 5; ++i) {
    const c = await browser.newContext();
    const p = await c.newPage();
    await p.goto(`${server.origin}/index.html`);
    await p.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    ready.push(await p.evaluate(() => performance.getEntriesByName('ready')[0].startTime));
    await c.close();
  }
  report('the page ready after navigation, cold', `${f1(median(ready))} ms (all: ${ready.map(f1).join(' ')})`, 'node tests/web/bench.mjs (fresh context, median of 5)');
} finally {
  server.stop();
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

let zipped = 0;
for (const name of readdirSync(o.site)) zipped += gzipSync(readFileSync(path.join(o.site, name)), { level: 9 }).length;
report('the site, gzipped', `${(zipped / 1024).toFixed(1)} KiB`, `gzip -9 each file of ${o.site}`);
clearTimeout(whole);
