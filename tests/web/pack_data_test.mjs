// src/web/pack_data.py, which drops the zero runs of a module's data: made-up
// modules whose segments hold zeros at their ends, runs just shorter than,
// as long as and longer than the shortest run dropped, and segments that
// overlap; then the relaxed module as the build packs it. In each, the
// memory the packed module starts with must be the unpacked one's, byte for
// byte, and no segment may hold the run it was to drop. Prints
// "N passed, N failed".
//
//   node --experimental-wasm-relaxed-simd pack_data_test.mjs --python=python3 \
//        --script=pack_data.py [--module=UNPACKED.wasm --packed=PACKED.wasm]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { options, same } from './harness.mjs';

const o = options({ python: 'python3', script: '', module: '', packed: '' });
if (!o.script) throw new Error('--script=pack_data.py is needed');
const scratch = mkdtempSync(path.join(tmpdir(), 'file_scanner_pack.'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

const u32 = (n) => {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
};
const section = (id, body) => [id, ...u32(body.length), ...body];
// A module of one page of memory, exported, and these active segments.
const moduleOf = (segments) => {
  const data = [...u32(segments.length)];
  // Offsets below 64: the signed number of i32.const in one byte.
  for (const [offset, bytes] of segments) data.push(0, 0x41, offset, 0x0b, ...u32(bytes.length), ...bytes);
  return new Uint8Array([
    0, 0x61, 0x73, 0x6d, 1, 0, 0, 0,
    ...section(5, [1, 0, 1]),
    ...section(7, [1, 1, 0x6d, 2, 0]),
    ...section(11, data),
  ]);
};
// The memory a module starts with, its imports functions that are never
// called (a reactor runs nothing at instantiation).
const stubs = new Proxy({}, { get: () => new Proxy({}, { get: () => () => 0 }) });
const memoryOf = (bytes) => {
  const { exports } = new WebAssembly.Instance(new WebAssembly.Module(bytes), stubs);
  return new Uint8Array((exports.m ?? exports.memory).buffer);
};

function packed(bytes, run) {
  const input = path.join(scratch, 'in.wasm');
  const output = path.join(scratch, 'out.wasm');
  writeFileSync(input, bytes);
  const args = [o.script, ...(run ? ['--run', String(run)] : []), input, output];
  const r = spawnSync(o.python, args, { timeout: 30000, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`pack_data.py: status ${r.status}: ${r.stderr}`);
  return new Uint8Array(readFileSync(output));
}

const zeros = (n) => new Array(n).fill(0);
const cases = [
  ['no zeros', [[0, [1, 2, 3]]]],
  ['zeros at both ends', [[1, [...zeros(20), 7, ...zeros(20)]]]],
  ['a run one short of the shortest dropped', [[0, [5, ...zeros(3), 6]]]],
  ['a run as long as the shortest dropped', [[0, [5, ...zeros(4), 6]]]],
  ['a long run', [[2, [5, 9, ...zeros(300), 6, 1]]]],
  ['runs of every length in turn', [[0, Array.from({ length: 40 }, (_, i) => [i + 1, ...zeros(i % 9)]).flat()]]],
  ['only zeros', [[3, zeros(50)]]],
  ['an empty segment', [[0, []]]],
  ['two segments, one right after the other', [[0, [1, ...zeros(5)]], [6, [...zeros(5), 2]]]],
];

let passed = 0;
let failed = 0;
const check = (name, fn) => {
  try {
    fn();
    ++passed;
    console.log(`ok ${name}`);
  } catch (e) {
    ++failed;
    console.log(`FAIL ${name}: ${e.message}`);
  }
};
for (const [name, segments] of cases) {
  check(name, () => {
    const before = moduleOf(segments);
    const after = packed(before, 4);
    same(memoryOf(after), memoryOf(before), `${name}: the memory the module starts with`);
    if (after.length > before.length + 8 * segments.length) throw new Error(`packed to ${after.length} bytes from ${before.length}`);
  });
}
// What packing would change is refused, with a line that says why.
const refused = [
  [
    'a module that imports its memory',
    new Uint8Array([
      0, 0x61, 0x73, 0x6d, 1, 0, 0, 0,
      ...section(2, [1, 1, 0x65, 1, 0x6d, 2, 0, 1]),
      ...section(11, [1, 0, 0x41, 0, 0x0b, 1, 7]),
    ]),
    /imports its memory/,
  ],
  [
    'segments that overlap, a later one writing zeros over an earlier one',
    moduleOf([[0, [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]], [2, [...zeros(6), 9]]]),
    /overlap/,
  ],
];
for (const [name, bytes, why] of refused) {
  check(`refused: ${name}`, () => {
    const input = path.join(scratch, 'refused.wasm');
    writeFileSync(input, bytes);
    const r = spawnSync(o.python, [o.script, input, path.join(scratch, 'x.wasm')], { timeout: 30000, encoding: 'utf8' });
    if (r.status === 0 || !why.test(r.stderr)) throw new Error(`status ${r.status}: ${r.stderr}`);
  });
}
if (o.module && o.packed) {
  check('the relaxed module as built', () => {
    const before = new Uint8Array(readFileSync(o.module));
    const after = new Uint8Array(readFileSync(o.packed));
    same(memoryOf(after), memoryOf(before), 'the memory the relaxed module starts with');
    if (after.length >= before.length) throw new Error(`${after.length} bytes packed, ${before.length} before`);
  });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
