// The layer code in JavaScript, from the codec compiled to WebAssembly: for
// the page, its worker, other pages and Node.
//
//   import { load } from './codec.js';
//   const codec = await load();
//   const code = codec.encode(bytes, 3);      // a string
//   const ascii = codec.encodeBytes(bytes);   // the same code as ASCII bytes
//   const n = codec.encodeInto(bytes, room);  // into a Uint8Array of
//                                             // codec.encodedLength(bytes.length)
//   const back = codec.decode(code, { strict: false });  // a Uint8Array
//
// Input goes through one fixed buffer of the module's memory, a chunk at a
// time, so memory in the module stays the same whatever the input's size,
// and the code comes out of it straight into the result. A codec makes one
// call at a time: one made from inside another's onProgress throws.

// The smallest module that uses a 128-bit SIMD instruction (i8x16.popcnt):
// where it validates, the module built for wasm SIMD runs.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253,
  15, 253, 98, 11,
]);
// The same for relaxed SIMD (i8x16.relaxed_swizzle): where it validates, the
// module built for relaxed SIMD runs.
const relaxedProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 15, 1, 13, 0, 65, 0, 253,
  15, 65, 0, 253, 15, 253, 128, 2, 11,
]);

function validates(probe) {
  try {
    return WebAssembly.validate(probe);
  } catch {
    return false;
  }
}

export function simdSupported() {
  return validates(simdProbe);
}

export function relaxedSupported() {
  return validates(relaxedProbe);
}

// The three builds of the codec, the fastest first, by their files.
const moduleFiles = { relaxed: 'codec-relaxed.wasm', simd: 'codec-simd.wasm', plain: 'codec.wasm' };
export const kernels = Object.freeze(Object.keys(moduleFiles));

// The fastest build this engine runs.
export function bestKernel() {
  if (relaxedSupported()) return 'relaxed';
  return simdSupported() ? 'simd' : 'plain';
}

// The build that options name: `kernel` if given, else `simd` (true for
// codec-simd.wasm, false for codec.wasm), else the fastest this engine runs.
function kernelOf({ kernel, simd } = {}) {
  if (kernel !== undefined) {
    if (!Object.hasOwn(moduleFiles, kernel)) {
      throw new TypeError(`kernel must be one of ${kernels.join(', ')}, not ${shown(kernel)}`);
    }
    return kernel;
  }
  if (simd !== undefined) return simd ? 'simd' : 'plain';
  return bestKernel();
}

// The module's bytes from the file system in Node, whose fetch does not read
// files: `url` is a file: URL, as a URL or a string, or a file's path. Null
// where the module is to be fetched.
async function moduleBytes(url) {
  if (typeof process !== 'object' || !process.versions?.node) return null;
  let at = url;
  if (typeof url === 'string') {
    // A single letter before the colon is a drive, not a scheme.
    if (URL.canParse(url) && !/^[a-z]:/i.test(url)) {
      at = new URL(url);
    } else {
      const { pathToFileURL } = await import('node:url');
      at = pathToFileURL(url);
    }
  }
  if (at.protocol !== 'file:') return null;
  const { readFile } = await import('node:fs/promises');
  return readFile(at);
}

// Compiles the module: `kernel` ('relaxed', 'simd' or 'plain') picks
// codec-relaxed.wasm, codec-simd.wasm or codec.wasm; `simd` true or false
// picks one of the last two; by default the fastest this engine runs. The
// result can be handed to load() here and in workers, which then compile
// nothing.
export async function compile(options) {
  const { kernel, simd, url } = loadOptions(options, 'compile');
  const at = url ?? new URL(moduleFiles[kernelOf({ kernel, simd })], import.meta.url);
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

const asciiText = new TextDecoder();
const utf8 = new TextEncoder();

// A value as a message shows it.
function shown(value) {
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'bigint') return `${value}n`;
  if (value === null || typeof value !== 'object') return String(value);
  return Array.isArray(value) ? 'an array' : 'an object';
}

function asBytes(data, what) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new TypeError(`${what} must be a Uint8Array, another typed array or an ArrayBuffer`);
}

// The layer as given: the number 1, 2 or 3, nothing that converts to one.
function layerOf(layer) {
  if (layer !== 1 && layer !== 2 && layer !== 3) {
    throw new RangeError(`the layer must be the number 1, 2 or 3, not ${shown(layer)}`);
  }
  return layer;
}

// The options of a call: none, or an object whose onProgress, if any, is a
// function.
function optionsOf(options, name) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`the options of ${name}() must be an object, not ${shown(options)}`);
  }
  const { onProgress } = options;
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw new TypeError(`onProgress must be a function, not ${shown(onProgress)}`);
  }
  return options;
}

// The options of load() and compile(): none, or an object.
function loadOptions(options, name) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`the options of ${name}() must be an object, not ${shown(options)}`);
  }
  return options;
}

// The room the code of `size` bytes needs at most, in bytes (one a
// character): every byte is four layer-1 digits, and the layers above only
// merge.
export function encodedLength(size, layer = 3) {
  layerOf(layer);
  if (typeof size !== 'number') throw new TypeError(`the size must be a number, not ${shown(size)}`);
  if (!Number.isSafeInteger(size) || size < 0) {
    throw new RangeError(`the size must be a whole number of bytes, not ${size}`);
  }
  return size * 4;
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
export async function load(options) {
  const { module, kernel, simd } = loadOptions(options, 'load');
  let mod = module;
  if (!(mod instanceof WebAssembly.Module)) {
    mod = mod ? await WebAssembly.compile(mod) : await compile({ kernel, simd });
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

  // One call at a time: the module's buffers and the encoder's and
  // decoder's state are this instance's, shared by every call, so a call
  // made from inside another's onProgress would corrupt both results.
  let running = null;
  function enter(name) {
    if (running !== null) {
      throw new Error(
        `${name}() was called while ${running}() is in progress (from its onProgress): ` +
          'call it after that call returns, or on a codec of its own from load()',
      );
    }
    running = name;
  }

  // Encodes `bytes` at layer `n`, handing each piece of code to
  // `take(offset, length)` as an offset into the module's memory (`heap`),
  // in order; the pieces stay valid until the next step.
  function encodeSteps(bytes, n, onProgress, take) {
    if (!x.encode_start(n)) throw new Error('the encoder could not start');
    const steps = (count) => {
      views();
      for (let i = 0; i < count; ++i) take(words[piecesAt + 2 * i], words[piecesAt + 2 * i + 1]);
    };
    for (let off = 0; off < bytes.length; off += encodeChunk) {
      const part = bytes.subarray(off, off + encodeChunk);
      views();
      heap.set(part, inAt);
      steps(x.encode_step(part.length));
      if (onProgress) onProgress(off + part.length, bytes.length);
    }
    steps(x.encode_finish());
  }

  // The code written into `out` from its start; its length.
  function encodeIntoRoom(bytes, out, n, onProgress) {
    let at = 0;
    encodeSteps(bytes, n, onProgress, (p, count) => {
      if (count > out.length - at) {
        throw new RangeError(
          `the code does not fit in ${out.length} bytes: ` +
            `encodedLength(${bytes.length}, ${n}) gives the room it may need`,
        );
      }
      out.set(heap.subarray(p, p + count), at);
      at += count;
    });
    return at;
  }

  function encodeInto(data, out, layer = 3, options) {
    const bytes = asBytes(data, 'the bytes to encode');
    if (!(out instanceof Uint8Array)) throw new TypeError('the code goes into a Uint8Array');
    // Written over the bytes themselves, the code would overwrite those still
    // to be read.
    if (
      out.buffer === bytes.buffer &&
      out.byteOffset < bytes.byteOffset + bytes.byteLength &&
      bytes.byteOffset < out.byteOffset + out.byteLength
    ) {
      throw new RangeError('the code cannot go into the memory of the bytes it encodes');
    }
    const n = layerOf(layer);
    const { onProgress } = optionsOf(options, 'encodeInto');
    enter('encodeInto');
    try {
      return encodeIntoRoom(bytes, out, n, onProgress);
    } finally {
      running = null;
    }
  }

  function encodeBytes(data, layer = 3, options) {
    const bytes = asBytes(data, 'the bytes to encode');
    const n = layerOf(layer);
    const { onProgress } = optionsOf(options, 'encodeBytes');
    enter('encodeBytes');
    try {
      // Pages of the room the code leaves unused are never touched.
      const out = new Uint8Array(encodedLength(bytes.length));
      return out.subarray(0, encodeIntoRoom(bytes, out, n, onProgress));
    } finally {
      running = null;
    }
  }

  // The code as a string, each piece made text where the encoder left it.
  function encode(data, layer = 3, options) {
    const bytes = asBytes(data, 'the bytes to encode');
    const n = layerOf(layer);
    const { onProgress } = optionsOf(options, 'encode');
    enter('encode');
    try {
      const parts = [];
      let length = 0;
      encodeSteps(bytes, n, onProgress, (p, count) => {
        parts.push(asciiText.decode(heap.subarray(p, p + count)));
        length += count;
      });
      try {
        return parts.join('');
      } catch (e) {
        if (!(e instanceof RangeError)) throw e;
        throw new RangeError(
          `the code of ${length} characters is longer than a string can be here: use encodeBytes()`,
        );
      }
    } finally {
      running = null;
    }
  }

  function decode(code, options) {
    const text = typeof code === 'string';
    const input = text ? code : asBytes(code, 'the code');
    const { strict = false, onProgress } = optionsOf(options, 'decode');
    enter('decode');
    try {
      return decodeAll(input, text, strict, onProgress);
    } finally {
      running = null;
    }
  }

  function decodeAll(input, text, strict, onProgress) {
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

  return { encode, encodeBytes, encodeInto, encodedLength, decode };
}
