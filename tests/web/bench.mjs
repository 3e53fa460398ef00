// The page's figures on 10 MiB, on two cores (taskset -c 0,1): the codec's
// own speed inside the page against native layercode's whole run, the
// string functions and the browser's own base64 beside it, the whole page
// from a chosen file to the code shown and from Decode clicked to the
// download offered, the page ready after navigation, cold, and the site's
// size gzipped. Reported, never asserted.
//
//   node bench.mjs --site=DIR --layercode=PROGRAM [--runs=5]
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { chromiumPath, launch, noise, options, serve } from './harness.mjs';

const o = options({ runs: '5', cores: '0,1' });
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

  // The codec in the page, each module. Both are loaded and run first, then
  // timed in turns: whichever runs first after the page loads is slowed by
  // the page's own start (a module timed alone first looks slower).
  const t = await page.evaluate(
    async ({ size, runs }) => {
      const { compile, load } = await import('./codec.js');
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
      const bare = async (simd) => {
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
        e = (await WebAssembly.instantiate(await compile({ simd }), { wasi_snapshot_preview1: sys })).exports;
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
      for (const simd of [true, false]) {
        const codec = await load({ simd });
        const code = codec.encodeBytes(bytes);
        modules.push({ simd, codec, code, text: codec.encode(bytes), exports: await bare(simd), ts: {} });
      }
      const ops = {
        encodeBytes: (m) => m.codec.encodeBytes(bytes),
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
      for (let i = 0; i < runs + 2; ++i) {
        for (const m of modules) {
          for (const [name, fn] of Object.entries(ops)) {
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
        simd: m.simd,
        chars: m.code.length,
        ...Object.fromEntries(Object.entries(m.ts).map(([k, v]) => [k, med(v)])),
      }));
    },
    { size, runs },
  );
  for (const r of t) {
    const m = r.simd ? 'codec-simd.wasm' : 'codec.wasm';
    const cmd = `node tests/web/bench.mjs (in the page, ${m}, median of ${runs}, modules in turn)`;
    report(`${m} encodeBytes, 10 MiB -> ${r.chars} bytes`, `${f1(r.encodeBytes)} ms, ${f1(r.encodeBytes / nativeEncode)}x native`, cmd);
    report(`${m} decode of the code's bytes`, `${f1(r.decodeBytes)} ms, ${f1(r.decodeBytes / nativeDecode)}x native`, cmd);
    report(`${m} encode (to a string)`, `${f1(r.encode)} ms`, cmd);
    report(`${m} decode of the string`, `${f1(r.decode)} ms`, cmd);
    report(
      `${m} breakdown`,
      `encode kernel with copy-in ${f1(r.encodeKernel)} ms, decode kernel with copy-in ${f1(r.decodeKernel)} ms; ` +
        `a fresh buffer written once: code-sized ${f1(r.freshCode)} ms, 10 MiB ${f1(r.freshBytes)} ms`,
      cmd,
    );
    if (r.simd && r.toBase64 !== undefined) {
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
