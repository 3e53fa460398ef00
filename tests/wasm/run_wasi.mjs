// Runs a WASI command module under Node, as a program would run: the
// arguments after the module's path, this process's environment and
// standard streams, and the module's exit status as this one's.
//
//   node --no-turbo-fast-api-calls run_wasi.mjs MODULE.wasm [ARGUMENT...]
//
// (Node's WASI corrupts its heap under V8's fast calls when the module's
// memory grows between two calls: tests/wasm/CMakeLists.txt.)
import { readFile } from 'node:fs/promises';
import process from 'node:process';
import { WASI } from 'node:wasi';

const [path, ...args] = process.argv.slice(2);
if (!path) {
  process.stderr.write('run_wasi.mjs: no module given\n');
  process.exit(2);
}
const wasi = new WASI({ version: 'preview1', args: [path, ...args], env: process.env,
                        returnOnExit: true });
const module = await WebAssembly.compile(await readFile(path));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
