// The layer code in JavaScript, from the codec compiled to WebAssembly: for
// the page, its worker, other pages and Node.
//
//   import { load } from './codec.js';
//   const codec = await load();
//   const code = codec.encode(bytes, 3);      // a string
//   const ascii = codec.encodeBytes(bytes);   // the same code as ASCII bytes
//   const back = codec.decode(code, { strict: false });  // a Uint8Array
//
// Input goes through one fixed buffer of the module's memory, a chunk at a
// time, so memory in the module stays the same whatever the input's size,
// and the code comes out of it straight into the result.

// The smallest module that uses a 128-bit SIMD instruction: where it
// validates, the module built for wasm SIMD runs.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253,
  15, 253, 98, 11,
]);

export function simdSupported() {
  try {
    return WebAssembly.validate(simdProbe);
  } catch {
    return false;
  }
}

// The module's bytes beside this file: by fetch in a browser, from the file
// system in Node (whose fetch does not read files).
async function moduleBytes(url) {
  if (url.protocol === 'file:' && typeof process === 'object' && process.versions?.node) {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  return null;
}

// Compiles the module: `simd` (default: whether this engine has wasm SIMD)
// picks codec-simd.wasm over codec.wasm. The result can be handed to load()
// here and in workers, which then compile nothing.
export async function compile({ simd = simdSupported(), url } = {}) {
  const at = url ?? new URL(simd ? 'codec-simd.wasm' : 'codec.wasm', import.meta.url);
  const bytes = await moduleBytes(at);
  if (bytes) return WebAssembly.compile(bytes);
  const response = fetch(at);
  if (WebAssembly.compileStreaming) {
    try {
      return await WebAssembly.compileStreaming(response);
    } catch (e) {
      // A server that does not say application/wasm: compile the bytes.
      if (!(e instanceof TypeError)) throw e;
    }
  }
  const r = await response;
  if (!r.ok) throw new Error(`the codec module could not be loaded (${r.status})`);
  return WebAssembly.compile(await r.arrayBuffer());
}

// The three system calls the module imports: an empty environment (the
// kernel is chosen by the engine's features alone) and exit, which the codec
// reaches only on a fault.
function systemCalls(memory) {
  const words = () => new Uint32Array(memory().buffer);
  return {
    environ_sizes_get(count, size) {
      const w = words();
      w[count >>> 2] = 0;
      w[size >>> 2] = 0;
      return 0;
    },
    environ_get() {
      return 0;
    },
    proc_exit(status) {
      throw new Error(`the codec stopped with status ${status}`);
    },
  };
}

const layers = new Set([1, 2, 3]);
const asciiText = new TextDecoder();
const utf8 = new TextEncoder();

function asBytes(data, what) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new TypeError(`${what} must be a Uint8Array, another typed array or an ArrayBuffer`);
}

function layerOf(layer) {
  const n = Number(layer);
  if (!layers.has(n)) throw new RangeError(`invalid layer: ${layer} (1, 2 or 3)`);
  return n;
}

// A character as a message names it.
function describe(c) {
  if (c === ' ') return 'a space';
  if (c === '\r') return 'a carriage return';
  if (c === '\t') return 'a tab';
  const n = c.codePointAt(0);
  if (n < 0x20 || n === 0x7f) return `the control character U+${n.toString(16).padStart(4, '0')}`;
  return `"${c}"`;
}

// The UTF-8 character that begins at `at`, named as in a string, so that a
// code's bytes and its text give the same message; a byte that begins no
// character is named by its value.
const utf8Text = new TextDecoder('utf-8', { fatal: true });
function describeAt(bytes, at) {
  const b = bytes[at];
  let length = 0;
  if (b < 0x80) length = 1;
  else if (b >= 0xc2 && b < 0xe0) length = 2;
  else if (b >= 0xe0 && b < 0xf0) length = 3;
  else if (b >= 0xf0 && b < 0xf5) length = 4;
  try {
    if (length) return describe(utf8Text.decode(bytes.subarray(at, at + length)));
  } catch {
    // not UTF-8
  }
  return `the byte 0x${b.toString(16).padStart(2, '0')}`;
}

function invalidInput(message, props) {
  const e = new Error(`invalid input ${message}`);
  e.name = 'InvalidInputError';
  return Object.assign(e, props);
}

// Instantiates the codec. `module` is a WebAssembly.Module from compile(), or
// the bytes of one; by default the module beside this file is compiled.
export async function load({ module, simd } = {}) {
  let mod = module;
  if (!(mod instanceof WebAssembly.Module)) {
    mod = mod ? await WebAssembly.compile(mod) : await compile(simd === undefined ? {} : { simd });
  }
  let x = null;
  const instance = await WebAssembly.instantiate(mod, {
    wasi_snapshot_preview1: systemCalls(() => x.memory),
  });
  x = instance.exports;
  x._initialize();

  const inAt = x.in_buffer();
  const outAt = x.out_buffer();
  const piecesAt = x.pieces() >>> 2;
  const encodeChunk = x.encode_chunk();
  const decodeChunk = x.decode_chunk();
  // Views of the module's memory, made again when it grows.
  let heap = new Uint8Array(x.memory.buffer);
  let words = new Uint32Array(x.memory.buffer);
  const views = () => {
    if (heap.buffer !== x.memory.buffer) {
      heap = new Uint8Array(x.memory.buffer);
      words = new Uint32Array(x.memory.buffer);
    }
  };

  // Copies the pieces of code the last step named to out at `at`.
  function takePieces(count, out, at) {
    views();
    for (let i = 0; i < count; ++i) {
      const p = words[piecesAt + 2 * i];
      const n = words[piecesAt + 2 * i + 1];
      out.set(heap.subarray(p, p + n), at);
      at += n;
    }
    return at;
  }

  function encodeBytes(data, layer = 3, { onProgress } = {}) {
    const bytes = asBytes(data, 'the bytes to encode');
    const n = layerOf(layer);
    // Every byte is four layer-1 digits, and the layers above only merge.
    const out = new Uint8Array(bytes.length * 4 + 16);
    if (!x.encode_start(n)) throw new Error('the encoder could not start');
    let at = 0;
    for (let off = 0; off < bytes.length; off += encodeChunk) {
      const part = bytes.subarray(off, off + encodeChunk);
      views();
      heap.set(part, inAt);
      at = takePieces(x.encode_step(part.length), out, at);
      if (onProgress) onProgress(off + part.length, bytes.length);
    }
    at = takePieces(x.encode_finish(), out, at);
    return out.subarray(0, at);
  }

  function encode(data, layer = 3, options) {
    return asciiText.decode(encodeBytes(data, layer, options));
  }

  function decode(code, { strict = false, onProgress } = {}) {
    const text = typeof code === 'string';
    const input = text ? code : asBytes(code, 'the code');
    const total = input.length;
    // A code character stands for at most one byte; most codes are three
    // or more characters to the byte.
    const most = total + 16;
    let out = new Uint8Array(Math.min(most, Math.ceil(total / 2) + 64));
    let at = 0;
    const keep = (count) => {
      if (at + count > out.length) {
        const grown = new Uint8Array(Math.min(most, Math.max(2 * out.length, at + count + 64)));
        grown.set(out.subarray(0, at));
        out = grown;
      }
      views();
      out.set(heap.subarray(outAt, outAt + count), at);
      at += count;
    };
    x.decode_start(strict ? 1 : 0);
    // Characters before this chunk. Before the first character that is not
    // code, every character is ASCII, one byte in the module's buffer, so
    // the position of that one counts characters, not bytes.
    let pos = 0;
    while (pos < total) {
      views();
      let size;
      let used;
      if (text) {
        const room = heap.subarray(inAt, inAt + decodeChunk);
        const r = utf8.encodeInto(
          pos === 0 && total <= decodeChunk ? input : input.slice(pos, pos + decodeChunk),
          room,
        );
        size = r.written;
        used = r.read;
      } else {
        const part = input.subarray(pos, pos + decodeChunk);
        heap.set(part, inAt);
        size = used = part.length;
      }
      keep(x.decode_step(size));
      if (strict) {
        const stop = x.decode_stopped(size);
        if (stop >= 0) {
          const position = pos + stop + 1;
          const what = text
            ? describe(String.fromCodePoint(input.codePointAt(pos + stop)))
            : describeAt(input, pos + stop);
          throw invalidInput(`at character ${position}: ${what} is not code`, { position });
        }
      }
      pos += used;
      if (onProgress) onProgress(pos, total);
    }
    keep(x.decode_finish());
    if (strict && x.decode_left_bits() !== 0) {
      const bits = x.decode_left_bits();
      throw invalidInput(`at the end: ${bits} bit${bits === 1 ? '' : 's'} left over, short of a whole byte`, {
        position: total,
      });
    }
    return out.subarray(0, at);
  }

  return { encode, encodeBytes, decode };
}
