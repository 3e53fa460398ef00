// The page: encodes a chosen or dropped file, decodes a pasted, chosen or
// dropped code, and offers the results for copying and download. Inputs over
// 1 MiB go to a worker; smaller ones are done here at once. A result is
// offered only while the inputs it was made from are unchanged.
import { codeCharacters } from './characters.js';
import { bestKernel, compile, kernels, load } from './codec.js';

// Said at once that the page's script runs: the page's own note that the
// script never ran is not needed.
document.documentElement.dataset.page = 'running';

const large = 1 << 20;
// The code box holds a code of up to this many characters whole; of a longer
// one it shows the first part, and the whole code on request. Chromium lays
// out every character of a text area, at about 10 million a second, with the
// page frozen meanwhile: the code of a 10 MiB file would take seconds.
const wholeInBox = 1 << 20;
const shownInPart = 1 << 18;
// Enough for the code of a file of over 10 MiB at any layer; the string's
// limit in JavaScript engines is about 500 million.
const mostInBox = 64 << 20;

const $ = (id) => document.getElementById(id);
const ui = {
  encode: $('encode'),
  file: $('file'),
  layer: $('layer'),
  code: $('code'),
  note: $('code-note'),
  showWhole: $('show-whole'),
  copy: $('copy'),
  downloadCode: $('download-code'),
  encodeProgress: $('encode-progress'),
  encodeStatus: $('encode-status'),
  decode: $('decode'),
  codeIn: $('code-in'),
  codeInNote: $('code-in-note'),
  codeFile: $('code-file'),
  strict: $('strict'),
  decodeButton: $('decode-button'),
  downloadOriginal: $('download-original'),
  decodeProgress: $('decode-progress'),
  decodeStatus: $('decode-status'),
  loadNote: $('load-note'),
};
// What the page enables once the codec is loaded.
const controls = ['file', 'layer', 'codeIn', 'codeFile', 'strict', 'decodeButton'];

// The one-file page carries the modules and the worker's source itself.
const inline = globalThis.fileScannerInline;
const query = new URLSearchParams(location.search);
// The codec's build: ?kernel= names one (relaxed, simd, plain), ?simd=0 the
// plain one; else the fastest this browser runs.
const kernel = kernels.includes(query.get('kernel'))
  ? query.get('kernel')
  : query.get('simd') === '0'
    ? 'plain'
    : bestKernel();

// Made at the first message: making it costs a few milliseconds at start-up.
let numberFormat = null;
const number = {
  format: (n) => (numberFormat ??= new Intl.NumberFormat('en')).format(n),
};
const count = (n, one, many = `${one}s`) => `${number.format(n)} ${n === 1 ? one : many}`;
const text = new TextDecoder();

const sayEncode = (sentence) => {
  ui.encodeStatus.textContent = sentence;
};
const sayDecode = (sentence) => {
  ui.decodeStatus.textContent = sentence;
};

function fromBase64(b64) {
  if (Uint8Array.fromBase64) return Uint8Array.fromBase64(b64);
  const s = atob(b64);
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
  return bytes;
}

async function compileModule() {
  if (inline) return WebAssembly.compile(fromBase64(inline[kernel]));
  // The module that index.html began to compile, when it is the one chosen.
  const early = globalThis.fileScannerCompiling;
  if (early?.kernel === kernel) {
    try {
      return await early.module;
    } catch {
      // compiled below, which says why it fails
    }
  }
  return compile({ kernel });
}

// --- the workers, one for each section, made when a large input first comes

// A section's job superseded stops that section's worker alone: the other
// section's job runs on.
const workers = new Map();
let nextId = 1;

function startWorker(module, kind) {
  // A page opened from disk may start only a classic worker from a blob.
  const w = inline
    ? new Worker(URL.createObjectURL(new Blob([inline.worker], { type: 'text/javascript' })))
    : new Worker(new URL('codec-worker.js', import.meta.url), { type: 'module' });
  const entry = { kind, worker: w, pending: new Map() };
  w.onmessage = ({ data }) => {
    const job = entry.pending.get(data.id);
    if (!job) return;
    if (data.progress !== undefined) {
      job.progress(data.progress);
      return;
    }
    entry.pending.delete(data.id);
    if (data.error) {
      job.reject(Object.assign(new Error(data.error.message), data.error));
    } else {
      job.resolve(data);
    }
  };
  w.onerror = (e) => {
    e.preventDefault();
    stopWorker(entry, new Error(e.message || 'the worker failed'));
  };
  w.postMessage({ module });
  workers.set(kind, entry);
  return entry;
}

function stopWorker(entry, error) {
  if (workers.get(entry.kind) === entry) workers.delete(entry.kind);
  for (const job of entry.pending.values()) job.reject(error);
  entry.pending.clear();
  entry.worker.terminate();
}

// Runs a job in its section's worker. A job of that section still running
// is stale: its worker is stopped and a new one made.
function inWorker(message, kind, progress) {
  const running = workers.get(kind);
  if (running?.pending.size) {
    stopWorker(running, Object.assign(new Error('superseded'), { name: 'AbortError' }));
  }
  const { worker, pending } = workers.get(kind) ?? startWorker(codecModule, kind);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, progress });
    const moved = message.source instanceof Uint8Array ? [message.source.buffer] : [];
    worker.postMessage({ id, ...message }, moved);
  });
}

// --- progress, each section its own bar

function progressBar(bar) {
  let busy = 0;
  const show = (fraction) => {
    bar.hidden = false;
    bar.value = fraction;
  };
  return {
    show,
    begin(big) {
      if (big) {
        busy += 1;
        show(0);
      }
    },
    end(big) {
      if (big && --busy === 0) bar.hidden = true;
    },
  };
}
const encodeProgress = progressBar(ui.encodeProgress);
const decodeProgress = progressBar(ui.decodeProgress);

// --- links that are offered only while their result is current

function withdraw(link) {
  const url = link.getAttribute('href');
  if (url) URL.revokeObjectURL(url);
  link.removeAttribute('href');
  link.removeAttribute('download');
  link.setAttribute('aria-disabled', 'true');
}

// Offers the bytes for download by the link; returns their Blob.
function offer(link, bytes, name) {
  withdraw(link);
  const blob = new Blob([bytes], { type: 'text/plain' });
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.removeAttribute('aria-disabled');
  return blob;
}

// --- messages

function isMemory(e) {
  return (
    e instanceof RangeError ||
    e?.name === 'RangeError' ||
    e?.name === 'QuotaExceededError' ||
    /memory|allocation/i.test(e?.message ?? '')
  );
}

function failure(e, doing, size) {
  if (e?.name === 'NotReadableError' || e?.name === 'NotFoundError' || e?.name === 'SecurityError') {
    return `The file could not be read (${e.name}); nothing was ${doing}.`;
  }
  if (isMemory(e)) {
    return `There is not enough memory in this tab for ${count(size, 'byte')}; nothing was ${doing}.`;
  }
  return `Nothing was ${doing}: ${e?.message ?? e}.`;
}

const ms = (t0) => `${number.format(Math.round(performance.now() - t0))} ms`;

// --- encoding

let codec = null;
let codecModule = null;
let encodeJob = 0;
let lastFile = null;
// The current code, as a Blob: the code's bytes themselves are let go once
// it is offered, which halves what a long code holds in memory.
let code = null;

function withdrawCode() {
  code = null;
  ui.code.value = '';
  ui.note.textContent = '';
  ui.showWhole.hidden = true;
  ui.copy.disabled = true;
  withdraw(ui.downloadCode);
}

const named = (file) => `${file.name} (${count(file.size, 'byte')})`;

// A file input made to name `file`, as a drop does not.
function pick(input, file) {
  if (input.files[0] === file) return;
  try {
    const dt = new DataTransfer();
    dt.items.add(file);
    input.files = dt.files;
  } catch {
    input.value = '';
  }
}

// The file input emptied: no file, no code.
function noFile() {
  ++encodeJob;
  lastFile = null;
  withdrawCode();
  sayEncode('No file chosen: choose or drop a file to encode.');
}

async function encodeFile(file) {
  const job = ++encodeJob;
  lastFile = file;
  pick(ui.file, file);
  withdrawCode();
  const layer = Number(ui.layer.value);
  const big = file.size > large;
  const t0 = performance.now();
  sayEncode(`Encoding ${named(file)} at layer ${layer}…`);
  encodeProgress.begin(big);
  try {
    let result;
    if (big) {
      ({ result } = await inWorker({ op: 'encode', source: file, layer }, 'encode', (f) => {
        if (job === encodeJob) encodeProgress.show(f);
      }));
    } else {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (job !== encodeJob) return;
      result = codec.encodeBytes(bytes, layer);
    }
    if (job !== encodeJob) return;
    const of = `The layer-${layer} code of ${named(file)}`;
    if (result.length <= wholeInBox) {
      ui.code.value = text.decode(result);
      ui.note.textContent = `${of}.`;
    } else {
      ui.code.value = text.decode(result.subarray(0, shownInPart));
      ui.note.textContent = `${of}: the box shows the first ${count(shownInPart, 'character')} of ${number.format(result.length)}; Copy code and Download code give the whole code.`;
      ui.showWhole.hidden = result.length > mostInBox;
    }
    ui.copy.disabled = false;
    code = offer(ui.downloadCode, result, `${file.name}.code.txt`);
    performance.measure('encode', { start: t0 });
    sayEncode(
      `Encoded ${named(file)} into ${count(result.length, 'character')} of layer-${layer} code in ${ms(t0)}.`,
    );
  } catch (e) {
    if (job === encodeJob && e?.name !== 'AbortError') sayEncode(failure(e, 'encoded', file.size));
  } finally {
    encodeProgress.end(big);
  }
}

// The whole of a long code in the box, when asked for: it takes a moment.
async function showWholeCode() {
  if (!code) return;
  const whole = code;
  sayEncode(`Showing all ${count(whole.size, 'character')} of the code…`);
  ui.showWhole.hidden = true;
  try {
    const all = await whole.text();
    // After the message is painted.
    await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted)));
    if (whole !== code) return;
    ui.code.value = all;
    ui.note.textContent = `The layer-${ui.layer.value} code of ${named(lastFile)}: the box holds all of it.`;
    sayEncode(`The box holds the whole code, ${count(whole.size, 'character')}.`);
  } catch (e) {
    if (whole === code) sayEncode(failure(e, 'shown', whole.size));
  }
}

async function copyCode() {
  if (!code) return;
  const whole = code;
  try {
    if (ui.code.value.length === whole.size) {
      await navigator.clipboard.writeText(ui.code.value);
    } else {
      await navigator.clipboard.write([new ClipboardItem({ 'text/plain': whole })]);
    }
    if (whole === code) sayEncode(`Copied ${count(whole.size, 'character')} of code.`);
  } catch (e) {
    sayEncode(`The code could not be copied (${e?.name ?? 'error'}); Download code still gives it.`);
  }
}

// --- decoding

let decodeJob = 0;
// The code file whose code the box shows, while the box is not edited; null
// when the box's own text is the code.
let codeSource = null;

function withdrawOriginal() {
  withdraw(ui.downloadOriginal);
}

// An input of the decode section changed: the result made from the old one
// goes, and a job still running for it is let go.
function codeChanged() {
  ++decodeJob;
  withdrawOriginal();
  sayDecode('Press Decode to decode the code.');
}

function boxEdited() {
  if (codeSource) {
    codeSource = null;
    ui.codeFile.value = '';
    ui.codeInNote.textContent = '';
  }
  codeChanged();
}

// A long pasted code as bytes, for the worker: handing a string to a worker
// copies it slowly, handing bytes over copies nothing. Before the first
// character that is not code every character is one byte, so the position
// that a strict error names is the same in both.
const textEncoder = new TextEncoder();
function textBytes(s) {
  let out = new Uint8Array(s.length + 16);
  let read = 0;
  let written = 0;
  while (read < s.length) {
    const part = s.slice(read, read + (1 << 22));
    const r = textEncoder.encodeInto(part, out.subarray(written));
    read += r.read;
    written += r.written;
    if (r.read < part.length) {
      const grown = new Uint8Array(2 * out.length + 16);
      grown.set(out.subarray(0, written));
      out = grown;
    }
  }
  return out.subarray(0, written);
}

const dropped = (n) =>
  n === 0 ? '' : `; ${count(n, 'character')} that ${n === 1 ? 'is' : 'are'} not code ${n === 1 ? 'was' : 'were'} dropped`;

// A code file, chosen or dropped: shown in the box (its start, when it is
// long), named beside it, and decoded.
async function takeCodeFile(file) {
  const job = ++decodeJob;
  codeSource = file;
  pick(ui.codeFile, file);
  withdrawOriginal();
  ui.codeInNote.textContent = `The code of ${named(file)}.`;
  sayDecode(`Reading ${named(file)}…`);
  try {
    const whole = file.size <= wholeInBox;
    const shown = await (whole ? file : file.slice(0, shownInPart)).text();
    if (job !== decodeJob) return;
    ui.codeIn.value = shown;
    if (!whole) {
      ui.codeInNote.textContent = `The code of ${named(file)}: the box shows its first ${count(shownInPart, 'byte')}; Decode decodes the whole file.`;
    }
  } catch (e) {
    if (job === decodeJob) sayDecode(failure(e, 'decoded', file.size));
    return;
  }
  decodeCode();
}

function noCodeFile() {
  codeSource = null;
  ui.codeIn.value = '';
  ui.codeInNote.textContent = '';
  codeChanged();
}

// Decodes the code file the box shows, or else the box's text.
async function decodeCode() {
  const job = ++decodeJob;
  const source = codeSource ?? ui.codeIn.value;
  withdrawOriginal();
  const strict = ui.strict.checked;
  const file = typeof source === 'string' ? null : source;
  const size = file ? file.size : source.length;
  const big = size > large;
  const t0 = performance.now();
  const what = file ? named(file) : count(size, 'character');
  sayDecode(`Decoding ${what}…`);
  decodeProgress.begin(big);
  try {
    let bytes;
    let characters;
    if (big) {
      const input = file ?? textBytes(source);
      ({ result: bytes, characters } = await inWorker({ op: 'decode', source: input, strict }, 'decode', (f) => {
        if (job === decodeJob) decodeProgress.show(f);
      }));
    } else {
      const input = file ? new Uint8Array(await file.arrayBuffer()) : source;
      if (job !== decodeJob) return;
      bytes = codec.decode(input, { strict });
      characters = codeCharacters(input);
    }
    if (job !== decodeJob) return;
    offer(ui.downloadOriginal, bytes, 'Original data.txt');
    performance.measure('decode', { start: t0 });
    const from = file ? `${named(file)}: ` : '';
    sayDecode(
      `Decoded ${from}${count(characters.all, 'character')} into ${count(bytes.length, 'byte')} in ${ms(t0)}${dropped(characters.all - characters.code - characters.breaks)}.`,
    );
  } catch (e) {
    if (job !== decodeJob || e?.name === 'AbortError') return;
    if (e?.name === 'InvalidInputError' || /^invalid input/.test(e?.message ?? '')) {
      sayDecode(`Nothing was decoded: ${e.message}.`);
    } else {
      sayDecode(failure(e, 'decoded', size));
    }
  } finally {
    decodeProgress.end(big);
  }
}

// --- dropping files on a section

function dropZone(section, take) {
  let depth = 0;
  const files = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');
  section.addEventListener('dragenter', (e) => {
    if (!files(e)) return;
    depth += 1;
    section.classList.add('over');
  });
  section.addEventListener('dragleave', (e) => {
    if (!files(e)) return;
    if (--depth <= 0) {
      depth = 0;
      section.classList.remove('over');
    }
  });
  section.addEventListener('dragover', (e) => {
    if (!files(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  section.addEventListener('drop', (e) => {
    if (!files(e)) return;
    e.preventDefault();
    depth = 0;
    section.classList.remove('over');
    const file = e.dataTransfer.files[0];
    if (file) take(file);
  });
}

// The codec did not load: said where the user looks first, with what to
// open instead; the controls stay disabled.
function loadFailed(e) {
  const why = `The codec could not be loaded (${e?.message ?? e}).`;
  let instead;
  if (typeof WebAssembly !== 'object') {
    // Turned off in the browser's settings, or never there: no other page
    // of this one does better.
    instead =
      'This browser runs no WebAssembly, which the page needs (it may be turned off in its settings); layercode does the same on the command line.';
  } else if (inline) {
    instead = 'This page needs a browser with WebAssembly; layercode does the same on the command line.';
  } else if (location.protocol === 'file:') {
    instead =
      'A page opened from disk cannot load the codec: open file-scanner.html, the one-file page in this folder, instead, or serve this folder over HTTP.';
  } else {
    instead = 'Reload the page, or open file-scanner.html, the one-file page in the same folder, from disk.';
  }
  ui.loadNote.textContent = `${why} ${instead}`;
  document.documentElement.dataset.ready = 'failed';
}

async function start() {
  try {
    codecModule = await compileModule();
    codec = await load({ module: codecModule });
  } catch (e) {
    loadFailed(e);
    return;
  }
  ui.file.addEventListener('change', () => {
    if (ui.file.files[0]) encodeFile(ui.file.files[0]);
    else noFile();
  });
  ui.layer.addEventListener('change', () => {
    if (lastFile) encodeFile(lastFile);
  });
  ui.copy.addEventListener('click', copyCode);
  ui.showWhole.addEventListener('click', showWholeCode);
  ui.codeIn.addEventListener('input', boxEdited);
  ui.strict.addEventListener('change', codeChanged);
  ui.codeFile.addEventListener('change', () => {
    if (ui.codeFile.files[0]) takeCodeFile(ui.codeFile.files[0]);
    else noCodeFile();
  });
  ui.decodeButton.addEventListener('click', decodeCode);
  dropZone(ui.encode, encodeFile);
  dropZone(ui.decode, takeCodeFile);
  for (const name of controls) ui[name].disabled = false;
  ui.loadNote.hidden = true;
  document.documentElement.dataset.codec = kernel;
  document.documentElement.dataset.ready = 'true';
  performance.mark('ready');
  sayEncode('Ready: choose or drop a file to encode.');
  sayDecode('Ready: paste a code, or choose or drop a code file, and press Decode.');
}

start();
