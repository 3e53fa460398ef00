// The page: encodes a chosen or dropped file, decodes a pasted or dropped
// code, and offers the results for copying and download. Inputs over 1 MiB
// go to a worker; smaller ones are done here at once.
import { compile, load, simdSupported } from './codec.js';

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
  decode: $('decode'),
  codeIn: $('code-in'),
  strict: $('strict'),
  decodeButton: $('decode-button'),
  downloadOriginal: $('download-original'),
  progress: $('progress'),
  status: $('status'),
};

// The one-file page carries the modules and the worker's source itself.
const inline = globalThis.fileScannerInline;
const query = new URLSearchParams(location.search);
const simd = query.get('simd') === '0' ? false : simdSupported();

// Made at the first message: making it costs a few milliseconds at start-up.
let numberFormat = null;
const number = {
  format: (n) => (numberFormat ??= new Intl.NumberFormat('en')).format(n),
};
const count = (n, one, many = `${one}s`) => `${number.format(n)} ${n === 1 ? one : many}`;
const text = new TextDecoder();

function say(sentence) {
  ui.status.textContent = sentence;
}

function fromBase64(b64) {
  if (Uint8Array.fromBase64) return Uint8Array.fromBase64(b64);
  const s = atob(b64);
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
  return bytes;
}

async function compileModule() {
  if (inline) return WebAssembly.compile(fromBase64(simd ? inline.simd : inline.plain));
  return compile({ simd });
}

// --- the worker, made when a large input first comes

let worker = null;
let nextId = 1;
const pending = new Map();

function startWorker(module) {
  // A page opened from disk may start only a classic worker from a blob.
  const w = inline
    ? new Worker(URL.createObjectURL(new Blob([inline.worker], { type: 'text/javascript' })))
    : new Worker(new URL('codec-worker.js', import.meta.url), { type: 'module' });
  w.onmessage = ({ data }) => {
    const job = pending.get(data.id);
    if (!job) return;
    if (data.progress !== undefined) {
      job.progress(data.progress);
      return;
    }
    pending.delete(data.id);
    if (data.error) {
      job.reject(Object.assign(new Error(data.error.message), data.error));
    } else {
      job.resolve(data.result);
    }
  };
  w.onerror = (e) => {
    e.preventDefault();
    failAll(new Error(e.message || 'the worker failed'));
  };
  w.postMessage({ module });
  return w;
}

function failAll(error) {
  for (const job of pending.values()) job.reject(error);
  pending.clear();
  worker?.terminate();
  worker = null;
}

// Runs a job in the worker. A job of the same kind still running is stale:
// its worker is stopped and a new one made.
function inWorker(message, kind, progress) {
  for (const job of pending.values()) {
    if (job.kind === kind) {
      failAll(Object.assign(new Error('superseded'), { name: 'AbortError' }));
      break;
    }
  }
  worker ??= startWorker(codecModule);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { kind, resolve, reject, progress });
    const moved = message.source instanceof Uint8Array ? [message.source.buffer] : [];
    worker.postMessage({ id, ...message }, moved);
  });
}

// --- progress, shared by both kinds of job

let busy = 0;
function showProgress(fraction) {
  ui.progress.hidden = false;
  ui.progress.value = fraction;
}
function begin(big) {
  if (big) {
    busy += 1;
    showProgress(0);
  }
}
function end(big) {
  if (big && --busy === 0) ui.progress.hidden = true;
}

// --- links that are offered only while their result is current

function withdraw(link) {
  const url = link.getAttribute('href');
  if (url) URL.revokeObjectURL(url);
  link.removeAttribute('href');
  link.removeAttribute('download');
  link.setAttribute('aria-disabled', 'true');
}

function offer(link, bytes, name) {
  withdraw(link);
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
  link.download = name;
  link.removeAttribute('aria-disabled');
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
let code = null; // the current code's bytes

function withdrawCode() {
  code = null;
  ui.code.value = '';
  ui.note.textContent = '';
  ui.showWhole.hidden = true;
  ui.copy.disabled = true;
  withdraw(ui.downloadCode);
}

async function encodeFile(file) {
  const job = ++encodeJob;
  lastFile = file;
  withdrawCode();
  const layer = Number(ui.layer.value);
  const big = file.size > large;
  const t0 = performance.now();
  say(`Encoding ${file.name} (${count(file.size, 'byte')}) at layer ${layer}…`);
  begin(big);
  try {
    let result;
    if (big) {
      result = await inWorker({ op: 'encode', source: file, layer }, 'encode', (f) => {
        if (job === encodeJob) showProgress(f);
      });
    } else {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (job !== encodeJob) return;
      result = codec.encodeBytes(bytes, layer);
    }
    if (job !== encodeJob) return;
    code = result;
    if (result.length <= wholeInBox) {
      ui.code.value = text.decode(result);
    } else {
      ui.code.value = text.decode(result.subarray(0, shownInPart));
      ui.note.textContent = `The box shows the first ${count(shownInPart, 'character')} of ${number.format(result.length)}; Copy code and Download code give the whole code.`;
      ui.showWhole.hidden = result.length > mostInBox;
    }
    ui.copy.disabled = false;
    offer(ui.downloadCode, result, `${file.name}.code.txt`);
    performance.measure('encode', { start: t0 });
    say(
      `Encoded ${count(file.size, 'byte')} into ${count(result.length, 'character')} of layer-${layer} code in ${ms(t0)}.`,
    );
  } catch (e) {
    if (job === encodeJob && e?.name !== 'AbortError') say(failure(e, 'encoded', file.size));
  } finally {
    end(big);
  }
}

// The whole of a long code in the box, when asked for: it takes a moment.
function showWholeCode() {
  if (!code) return;
  say(`Showing all ${count(code.length, 'character')} of the code…`);
  ui.showWhole.hidden = true;
  const whole = code;
  // After the message is painted.
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (whole !== code) return;
      ui.code.value = text.decode(whole);
      ui.note.textContent = `The box holds the whole code, ${count(whole.length, 'character')}.`;
      say(`The box holds the whole code, ${count(whole.length, 'character')}.`);
    }),
  );
}

async function copyCode() {
  if (!code) return;
  const whole = code;
  try {
    if (ui.code.value.length === whole.length) {
      await navigator.clipboard.writeText(ui.code.value);
    } else {
      const blob = new Blob([whole], { type: 'text/plain' });
      await navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
    }
    if (whole === code) say(`Copied ${count(whole.length, 'character')} of code.`);
  } catch (e) {
    say(`The code could not be copied (${e?.name ?? 'error'}); Download code still gives it.`);
  }
}

// --- decoding

let decodeJob = 0;

function withdrawOriginal() {
  withdraw(ui.downloadOriginal);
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

// `source` is the pasted text, or a dropped code file.
async function decodeCode(source) {
  const job = ++decodeJob;
  withdrawOriginal();
  const strict = ui.strict.checked;
  const size = typeof source === 'string' ? source.length : source.size;
  const big = size > large;
  const t0 = performance.now();
  say(`Decoding ${count(size, 'character')}…`);
  begin(big);
  try {
    let bytes;
    if (big) {
      const input = typeof source === 'string' ? textBytes(source) : source;
      bytes = await inWorker({ op: 'decode', source: input, strict }, 'decode', (f) => {
        if (job === decodeJob) showProgress(f);
      });
    } else {
      const input = typeof source === 'string' ? source : new Uint8Array(await source.arrayBuffer());
      if (job !== decodeJob) return;
      bytes = codec.decode(input, { strict });
    }
    if (job !== decodeJob) return;
    offer(ui.downloadOriginal, bytes, 'Original data.txt');
    performance.measure('decode', { start: t0 });
    say(`Decoded ${count(size, 'character')} into ${count(bytes.length, 'byte')} in ${ms(t0)}.`);
  } catch (e) {
    if (job !== decodeJob || e?.name === 'AbortError') return;
    if (e?.name === 'InvalidInputError' || /^invalid input/.test(e?.message ?? '')) {
      say(`Nothing was decoded: ${e.message}.`);
    } else {
      say(failure(e, 'decoded', size));
    }
  } finally {
    end(big);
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

async function start() {
  try {
    codecModule = await compileModule();
    codec = await load({ module: codecModule });
  } catch (e) {
    say(`The codec could not be loaded: ${e?.message ?? e}.`);
    return;
  }
  ui.file.addEventListener('change', () => {
    if (ui.file.files[0]) encodeFile(ui.file.files[0]);
  });
  ui.layer.addEventListener('change', () => {
    if (lastFile) encodeFile(lastFile);
  });
  ui.copy.addEventListener('click', copyCode);
  ui.showWhole.addEventListener('click', showWholeCode);
  ui.decodeButton.addEventListener('click', () => decodeCode(ui.codeIn.value));
  dropZone(ui.encode, encodeFile);
  dropZone(ui.decode, decodeCode);
  document.documentElement.dataset.codec = simd ? 'simd' : 'plain';
  document.documentElement.dataset.ready = 'true';
  performance.mark('ready');
  say(`Ready: choose or drop a file to encode, or paste a code to decode.`);
}

start();
