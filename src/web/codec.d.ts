// The types of codec.js.

/** A layer of the code: 3 is the code file_scanner shows. */
export type Layer = 1 | 2 | 3;

/** Bytes as the codec takes them: any typed array or DataView is read as its bytes. */
export type Bytes = ArrayBufferView | ArrayBuffer;

declare global {
  // The compiled module, as the engine has it: declared here as well, so
  // that these types need no DOM library (a project for Node has none).
  namespace WebAssembly {
    interface Module {}
  }
}

/** Called after each chunk with how much of the input is done, of its whole length. */
export type Progress = (done: number, total: number) => void;

export interface ProgressOptions {
  /** Must not call the same codec: such a call throws. */
  onProgress?: Progress;
}

export interface DecodeOptions extends ProgressOptions {
  /**
   * Follow `layercode -d`: line breaks are allowed, any other character that
   * is not code is an InvalidInputError, and so is a code that ends inside a
   * byte. Without it such characters are dropped and a last byte short of
   * bits is completed with zero bits.
   */
  strict?: boolean;
}

/** What a strict decode throws; its message begins "invalid input". */
export interface InvalidInputError extends Error {
  name: 'InvalidInputError';
  /** The character's position, counted from 1. */
  position: number;
}

export interface Codec {
  /** The code as a string; a RangeError when it is longer than a string can be. */
  encode(bytes: Bytes, layer?: Layer, options?: ProgressOptions): string;
  /** The code as its ASCII bytes. */
  encodeBytes(bytes: Bytes, layer?: Layer, options?: ProgressOptions): Uint8Array;
  /**
   * Writes the code into `out` from its start and returns its length; a
   * RangeError when it does not fit, with nothing written past the end of
   * `out`, and when `out` shares memory with `bytes`.
   */
  encodeInto(bytes: Bytes, out: Uint8Array, layer?: Layer, options?: ProgressOptions): number;
  /** The room the code of `size` bytes may need: exactly its length at layer 1. */
  encodedLength(size: number, layer?: Layer): number;
  /** The bytes of a code, given as a string or as its bytes. */
  decode(code: string | Bytes, options?: DecodeOptions): Uint8Array;
}

/**
 * A build of the codec: codec-relaxed.wasm (WebAssembly's relaxed SIMD),
 * codec-simd.wasm (its 128-bit SIMD) or codec.wasm (neither).
 */
export type Kernel = 'relaxed' | 'simd' | 'plain';

export interface CompileOptions {
  /** The build to compile; by default bestKernel(). */
  kernel?: Kernel;
  /** When no kernel is given: codec-simd.wasm if true, codec.wasm if false. */
  simd?: boolean;
  /** Where the module is, instead of beside codec.js; in Node also a file's path. */
  url?: URL | string;
}

export interface LoadOptions {
  /** A module from compile(), or its bytes: nothing is compiled again. */
  module?: WebAssembly.Module | Bytes;
  kernel?: Kernel;
  simd?: boolean;
}

/** The three builds, the fastest first. */
export const kernels: readonly Kernel[];
/** The fastest build this engine runs: the first of kernels whose instructions it validates. */
export function bestKernel(): Kernel;
/** Whether this engine runs WebAssembly's relaxed SIMD. */
export function relaxedSupported(): boolean;
/** Whether this engine runs WebAssembly's 128-bit SIMD. */
export function simdSupported(): boolean;
/** Compiles the codec's module, to hand to load() here or in a worker. */
export function compile(options?: CompileOptions): Promise<WebAssembly.Module>;
/** A codec of its own: its calls run one at a time. */
export function load(options?: LoadOptions): Promise<Codec>;
/** The room the code of `size` bytes may need. */
export function encodedLength(size: number, layer?: Layer): number;
