// codec.js under Node, as a program that imports it meets it: the npm
// package installed into an empty project and type-checked against a typed
// example, both modules against layercode's output, encodeInto's room, the
// arguments it refuses, calls made from inside onProgress, and a code too
// long for a string. Prints "N passed, N failed".
//
//   node codec_test.mjs --package=FILE.tgz --layercode=PROGRAM [--npm=npm]
//   node codec_test.mjs --codec=codec.js --layercode=PROGRAM
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { noise, options, run, same } from './harness.mjs';

const o = options({ only: '', npm: 'npm', codec: '', package: '' });
if (!o.layercode || !(o.codec || o.package)) throw new Error('--layercode=... and --package=... or --codec=... are needed');
const whole = setTimeout(() => {
  console.log('the codec test ran past its deadline of 100 s');
  process.exit(2);
}, 100000);

// The type check's compiler, from tests/web/package-lock.json; without it,
// one line that says what to run.
const tsc = fileURLToPath(new URL('node_modules/typescript/bin/tsc', import.meta.url));
const nodeTypes = fileURLToPath(new URL('node_modules/@types', import.meta.url));
const missing = [
  [tsc, 'typescript'],
  [path.join(nodeTypes, 'node', 'package.json'), '@types/node'],
].find(([file]) => !existsSync(file));
if (o.package && missing) {
  console.log(`${missing[1]} is not installed: run scripts/bootstrap --web (it installs tests/web's npm packages)`);
  process.exit(1);
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const scratch = mkdtempSync(path.join(tmpdir(), 'file_scanner_codec.'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

// A process of the test, with its deadline; its failure says what it wrote.
function step(program, args, cwd, timeout = 60000) {
  const r = spawnSync(program, args, { cwd, timeout, encoding: 'utf8' });
  if (r.error) throw new Error(`${program} ${args.join(' ')}: ${r.error.message}`);
  if (r.status !== 0) {
    throw new Error(`${program} ${args.join(' ')}: status ${r.status}: ${(r.stdout + r.stderr).trim().replace(/\s+/g, ' ')}`);
  }
  return r.stdout;
}

// The package as a user's project gets it: installed from its file into an
// empty project, offline, with a cache of its own.
let codecUrl = pathToFileURL(path.resolve(o.codec || '.')).href;
const project = path.join(scratch, 'project');
if (o.package) {
  mkdirSync(project);
  const tarball = path.basename(o.package);
  copyFileSync(o.package, path.join(project, tarball));
  writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'user', private: true, type: 'module' }));
  const cache = path.join(scratch, 'cache');
  step(o.npm, ['install', '--offline', '--no-audit', '--no-fund', '--cache', cache, `./${tarball}`], project, 90000);
  // The package by its name, as the project's own module imports it.
  writeFileSync(path.join(project, 'entry.mjs'), "export * from 'file-scanner-codec';\n");
  codecUrl = pathToFileURL(path.join(project, 'entry.mjs')).href;

  test('the installed package type-checks a typed example, and its types refuse what the codec refuses', () => {
    writeFileSync(
      path.join(project, 'tsconfig.json'),
      JSON.stringify({
        compilerOptions: {
          module: 'nodenext',
          moduleResolution: 'nodenext',
          target: 'es2022',
          lib: ['es2022', 'dom'],
          types: [],
          strict: true,
          noEmit: true,
        },
        files: ['example.ts'],
      }),
    );
    writeFileSync(
      path.join(project, 'example.ts'),
      `import { bestKernel, compile, encodedLength, kernels, load, relaxedSupported, simdSupported, type Codec, type Kernel, type Layer } from 'file-scanner-codec';

const codec: Codec = await load({ simd: simdSupported() });
const again: Codec = await load({ module: await compile({ simd: false }) });
const kernel: Kernel = relaxedSupported() ? 'relaxed' : bestKernel();
const chosen: Codec = await load({ kernel: kernels.includes(kernel) ? kernel : 'plain' });
chosen.decode('3a2743');
// @ts-expect-error: a kernel is one of the three builds
await compile({ kernel: 'avx2' });
const bytes = new TextEncoder().encode('Hi');
const layer: Layer = 2;
const code: string = codec.encode(bytes, layer);
const ascii: Uint8Array = codec.encodeBytes(bytes.buffer, 3, { onProgress: (done: number, total: number) => void (done + total) });
const room = new Uint8Array(encodedLength(bytes.length, 1) + codec.encodedLength(2));
const length: number = codec.encodeInto(new Uint16Array(1), room);
const back: Uint8Array = again.decode(code, { strict: true, onProgress: () => {} });
again.decode(ascii);
console.log(length, back.length);
// @ts-expect-error: a layer is the number 1, 2 or 3
codec.encode(bytes, 4);
// @ts-expect-error: nor a string
codec.encodeBytes(bytes, '3');
// @ts-expect-error: options are an object
codec.decode(code, true);
// @ts-expect-error: the code goes into a Uint8Array
codec.encodeInto(bytes, [0, 0]);
// @ts-expect-error: a decode gives bytes
const wrong: string = codec.decode(code);
void wrong;
`,
    );
    step(process.execPath, [tsc, '--noEmit', '-p', project], project);
    // And as a project for Node alone has it: Node's types, no DOM library.
    const config = JSON.parse(readFileSync(path.join(project, 'tsconfig.json'), 'utf8'));
    Object.assign(config.compilerOptions, { lib: ['es2022'], types: ['node'], typeRoots: [nodeTypes] });
    writeFileSync(path.join(project, 'tsconfig.node.json'), JSON.stringify(config));
    step(process.execPath, [tsc, '--noEmit', '-p', path.join(project, 'tsconfig.node.json')], project);
  });
}

const codecJs = await import(codecUrl);
// Each build: codec.wasm, codec-simd.wasm and, where this Node validates
// relaxed SIMD (Node 20 with --experimental-wasm-relaxed-simd),
// codec-relaxed.wasm.
const codecs = [];
for (const kernel of ['plain', 'simd', 'relaxed']) {
  if (kernel === 'relaxed' && !codecJs.relaxedSupported()) {
    console.log('skip the relaxed build: this Node validates no relaxed SIMD (run it with --experimental-wasm-relaxed-simd)');
    continue;
  }
  codecs.push({ kernel, codec: await codecJs.load({ kernel }) });
}

// Every byte value, runs of one byte, prose and noise: every state of every
// layer's encoder, and more than one step of the module's.
const mixed = Buffer.concat([
  Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
  Buffer.alloc(3000, 0),
  Buffer.alloc(3000, 0xff),
  Buffer.from('The quick brown fox jumps over the lazy dog.\r\n'.repeat(400)),
  Buffer.from(noise(300000, 7)),
]);
const codeOf = (bytes, layer) =>
  run(o.layercode, ['-w', '0', `--layer=${layer}`], { input: bytes }).toString('latin1');
const codes = Object.fromEntries([1, 2, 3].map((layer) => [layer, codeOf(mixed, layer)]));

// The error `fn` throws: its class and a part of its message.
function throws(fn, type, pattern, what) {
  let error = null;
  try {
    fn();
  } catch (e) {
    error = e;
  }
  if (error === null) throw new Error(`${what}: nothing thrown`);
  if (!(error instanceof type) || !pattern.test(error.message)) {
    throw new Error(`${what}: ${error.name} "${error.message}", not a ${type.name} matching ${pattern}`);
  }
}

test('encode, encodeBytes, encodeInto and decode give layercode\'s code and the bytes back', () => {
  for (const { kernel, codec } of codecs) {
    for (const layer of [1, 2, 3]) {
      const what = `${kernel}, layer ${layer}`;
      const code = codes[layer];
      same(codec.encode(mixed, layer), code, `${what}: encode`);
      same(Buffer.from(codec.encodeBytes(mixed, layer)).toString('latin1'), code, `${what}: encodeBytes`);
      const room = new Uint8Array(codec.encodedLength(mixed.length, layer));
      const n = codec.encodeInto(mixed, room, layer);
      same(Buffer.from(room.subarray(0, n)).toString('latin1'), code, `${what}: encodeInto`);
      same(codec.decode(code), mixed, `${what}: decode of the string`);
      same(codec.decode(Buffer.from(code, 'latin1'), { strict: true }), mixed, `${what}: decode of bytes`);
    }
  }
});

test('encodedLength is room enough for any bytes, and exactly the code of layer 1', () => {
  const { codec } = codecs[1];
  // Runs of one byte merge least or most, whichever the tables make them.
  const inputs = [new Uint8Array(0), mixed, ...Array.from({ length: 256 }, (_, i) => new Uint8Array(999).fill(i))];
  for (const bytes of inputs) {
    for (const layer of [1, 2, 3]) {
      const n = codec.encodeBytes(bytes, layer).length;
      const room = codec.encodedLength(bytes.length, layer);
      if (layer === 1 ? n !== room : n > room) {
        throw new Error(`${bytes.length} bytes at layer ${layer}: a code of ${n}, room of ${room}`);
      }
    }
  }
  if (codecJs.encodedLength(10, 2) !== codec.encodedLength(10, 2)) {
    throw new Error('the exported encodedLength differs from the codec\'s');
  }
});

test('encodeInto: a buffer too small is a RangeError, with nothing written past its end', () => {
  for (const { codec } of codecs) {
    const code = codes[3];
    // The buffer is a window on a larger one: what lies beyond it must stay.
    for (const room of [0, 1, 1000, code.length - 1]) {
      const backing = new Uint8Array(room + 4096).fill(0xee);
      const out = backing.subarray(0, room);
      throws(() => codec.encodeInto(mixed, out), RangeError, /does not fit in \d+ bytes/, `room ${room}`);
      if (backing.subarray(room).some((b) => b !== 0xee)) throw new Error(`room ${room}: written past its end`);
    }
    // Exactly the code's length is enough, and the codec works on after.
    const exact = new Uint8Array(code.length);
    same(Buffer.from(exact.subarray(0, codec.encodeInto(mixed, exact))).toString('latin1'), code, 'exact room');
    same(codec.encode(new TextEncoder().encode('Hi')), '3a2743', 'after a refusal');
  }
});

test('layers, options and sizes that are not what they must be are refused', () => {
  const { codec } = codecs[0];
  const bytes = new TextEncoder().encode('Hi');
  const room = new Uint8Array(16);
  for (const layer of [true, '3', ' 3', 0, 4, 2.5, NaN, null, 3n, [3], { valueOf: () => 3 }]) {
    const what = `layer ${typeof layer} ${String(layer)}`;
    throws(() => codec.encode(bytes, layer), RangeError, /the number 1, 2 or 3/, `${what}: encode`);
    throws(() => codec.encodeBytes(bytes, layer), RangeError, /the number 1, 2 or 3/, `${what}: encodeBytes`);
    throws(() => codec.encodeInto(bytes, room, layer), RangeError, /the number 1, 2 or 3/, `${what}: encodeInto`);
    throws(() => codec.encodedLength(2, layer), RangeError, /the number 1, 2 or 3/, `${what}: encodedLength`);
  }
  for (const options of [true, false, null, 'strict', 1]) {
    const what = `options ${String(options)}`;
    throws(() => codec.decode('3a2743', options), TypeError, /must be an object/, `${what}: decode`);
    throws(() => codec.encode(bytes, 3, options), TypeError, /must be an object/, `${what}: encode`);
    throws(() => codec.encodeBytes(bytes, 3, options), TypeError, /must be an object/, `${what}: encodeBytes`);
  }
  throws(() => codec.decode('3a2743', { onProgress: 'yes' }), TypeError, /onProgress must be a function/, 'onProgress');
  throws(() => codec.encodeInto(bytes, [0, 0, 0, 0, 0, 0]), TypeError, /Uint8Array/, 'an array to write into');
  // Over the bytes being encoded, beyond the first chunk, the code would
  // overwrite those still to be read.
  const memory = noise(1 << 20, 5);
  throws(() => codec.encodeInto(memory.subarray(0, 200000), memory), RangeError, /memory of the bytes/, 'into the bytes');
  same(memory, noise(1 << 20, 5), 'the bytes after an encodeInto refused');
  for (const size of [-1, 1.5, NaN, Infinity]) {
    throws(() => codec.encodedLength(size), RangeError, /whole number/, `size ${size}`);
  }
  throws(() => codec.encodedLength('2'), TypeError, /must be a number/, 'size "2"');
  // What is allowed stays allowed: the default layer and options left out.
  same(codec.encode(bytes), '3a2743', 'the default layer');
  same(codec.decode('3a2743', {}), bytes, 'empty options');
  same(codec.decode('3a2743', undefined), bytes, 'no options');
});

test('a call from inside onProgress throws an Error that says so; a codec of its own works', async () => {
  const bytes = noise(400000, 3);
  for (const { kernel, codec } of codecs) {
    const code = codec.encode(bytes);
    const other = await codecJs.load({ kernel });
    const calls = [
      ['decode', (p) => codec.decode(code, { onProgress: p })],
      ['encode', (p) => codec.encode(bytes, 3, { onProgress: p })],
      ['encodeBytes', (p) => codec.encodeBytes(bytes, 3, { onProgress: p })],
      ['encodeInto', (p) => codec.encodeInto(bytes, new Uint8Array(bytes.length * 4), 3, { onProgress: p })],
    ];
    for (const [name, call] of calls) {
      const inner = () => codec.decode('3a274');
      throws(() => call(inner), Error, new RegExp(`decode\\(\\) was called while ${name}\\(\\) is in progress`), name);
      // Another codec's call inside the progress leaves this one's whole.
      let innerResult = null;
      const result = call(() => {
        innerResult = other.decode('3a2743');
      });
      same(innerResult, new TextEncoder().encode('Hi'), `${name}: the other codec's result`);
      if (name === 'decode') same(result, bytes, `${name}, beside another codec`);
      else if (name !== 'encodeInto') same(typeof result === 'string' ? result : Buffer.from(result).toString('latin1'), code, name);
    }
    // After the refusals the codec works as before.
    same(codec.decode(code), bytes, 'decode after the refusals');
  }
});

test('load() takes the fastest build the engine validates; kernel names one, and one it cannot run fails to compile', async () => {
  // In a Node of its own, with relaxed SIMD and (where Node 20 has it only
  // when asked) without.
  const script = `const c = await import(${JSON.stringify(codecUrl)});
const out = [c.relaxedSupported(), c.bestKernel(), (await c.load()).encode(new Uint8Array([72, 105]))];
for (const kernel of c.kernels) {
  try { out.push((await c.load({ kernel })).decode('3a2743').length); } catch (e) { out.push(e.name); }
}
console.log(out.join(' '));`;
  for (const flags of [[], ['--experimental-wasm-relaxed-simd']]) {
    const got = step(process.execPath, [...flags, '--input-type=module', '-e', script], scratch).trim();
    const relaxed = got.startsWith('true');
    if (flags.length && !relaxed) throw new Error(`${flags}: no relaxed SIMD`);
    same(got, relaxed ? 'true relaxed 3a2743 2 2 2' : 'false simd 3a2743 CompileError 2 2', `node ${flags.join(' ')}`);
  }
  for (const kernel of ['avx2', 'SIMD', true, null]) {
    let error = null;
    await codecJs.compile({ kernel }).catch((e) => {
      error = e;
    });
    if (!(error instanceof TypeError) || !/^kernel must be one of relaxed, simd, plain, not /.test(error.message)) {
      throw new Error(`kernel ${String(kernel)}: ${error}`);
    }
  }
  // Options that are not an object are refused, not read as none.
  for (const [name, options] of [['load', null], ['load', 'relaxed'], ['load', true], ['compile', null], ['compile', 'simd']]) {
    let error = null;
    await codecJs[name](options).catch((e) => {
      error = e;
    });
    if (!(error instanceof TypeError) || error.message !== `the options of ${name}() must be an object, not ${options === null ? 'null' : typeof options === 'string' ? `"${options}"` : options}`) {
      throw new Error(`${name}(${String(options)}): ${error}`);
    }
  }
});

test('compile() takes the module from a url of its own: a URL, its text, or in Node a path', async () => {
  const dir = o.package ? path.join(project, 'node_modules', 'file-scanner-codec') : path.dirname(path.resolve(o.codec));
  // A copy away from codec.js, so that nothing is found beside it by chance.
  const elsewhere = path.join(scratch, 'elsewhere');
  mkdirSync(elsewhere, { recursive: true });
  const file = path.join(elsewhere, 'plain.wasm');
  copyFileSync(path.join(dir, 'codec.wasm'), file);
  const href = pathToFileURL(file).href;
  for (const [what, url] of [
    ['a URL', new URL(href)],
    ['a file: URL as text', href],
    ['an absolute path', file],
    ['a path relative to the working folder', path.relative(process.cwd(), file)],
  ]) {
    const codec = await codecJs.load({ module: await codecJs.compile({ url }) });
    same(codec.encode(new Uint8Array([72, 105])), '3a2743', what);
  }
  let error = null;
  await codecJs.compile({ url: path.join(elsewhere, 'none.wasm') }).catch((e) => {
    error = e;
  });
  if (error?.code !== 'ENOENT') throw new Error(`a path to no file: ${error}`);
});

test('encode of a code longer than a string can be says to use encodeBytes', () => {
  // 2^27 + 1 bytes make 2^29 + 4 characters of layer 1, more than a string
  // of V8 holds.
  const { codec } = codecs[1];
  const bytes = new Uint8Array((1 << 27) + 1);
  throws(() => codec.encode(bytes, 1), RangeError, /^the code of 536870916 characters .* use encodeBytes\(\)$/, 'encode');
});

let passed = 0;
let failed = 0;
for (const t of tests) {
  if (o.only && !t.name.includes(o.only)) continue;
  const t0 = Date.now();
  try {
    await t.fn();
    passed += 1;
    console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${t.name}: ${e.message.split('\n')[0]}`);
  }
}
clearTimeout(whole);
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed || !passed ? 1 : 0;
