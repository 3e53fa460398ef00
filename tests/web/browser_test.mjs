// The page as its users meet it, in headless Chromium and Firefox, every case
// in each: every layer against layercode's output, copy, download, drop and
// the file inputs, decoding by default and strict, results withdrawn when an
// input changes, the one-file page from disk and the site's page from disk,
// the three codec modules, a 100 MiB round trip, the page at 320 px and a round
// trip by keyboard alone. codec.js is also checked in Node. A case that an
// engine cannot run is skipped with its reason. Prints "N passed, N failed,
// N skipped".
//
//   node browser_test.mjs --site=DIR --page=FILE --layercode=PROGRAM --out=DIR
//                         [--engines=chromium,firefox] [--only=WORDS]
import { createHash, randomFillSync } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { engines } from './engines.mjs';
import { needed, noise, options, run, same, serve } from './harness.mjs';

// Both drivers, before anything is made that an early exit would leave.
await needed('playwright-core');
await needed('puppeteer-core');

const o = options({ only: '', engines: 'chromium,firefox' });
for (const need of ['site', 'page', 'layercode', 'out']) {
  if (!o[need]) throw new Error(`--${need}=... is needed`);
}
// Every process has a deadline; this one's is the whole run's.
const whole = setTimeout(() => {
  console.log('the browser test ran past its deadline of 280 s');
  process.exit(2);
}, 280000);

const scratch = mkdtempSync(path.join(tmpdir(), 'file_scanner_web.'));
const fixture = (name, bytes) => {
  const p = path.join(scratch, name);
  writeFileSync(p, bytes);
  return p;
};
const text = (s) => new TextEncoder().encode(s);
const files = {
  hi: fixture('hi.txt', text('Hi')),
  empty: fixture('empty.txt', new Uint8Array(0)),
  // Every byte value, runs of one byte, prose and noise: every state of
  // every layer's encoder is met.
  mixed: fixture(
    'mixed.bin',
    Buffer.concat([
      Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
      Buffer.alloc(3000, 0),
      Buffer.alloc(3000, 0xff),
      Buffer.from('The quick brown fox jumps over the lazy dog.\r\n'.repeat(400)),
      Buffer.from(noise(60000, 7)),
    ]),
  ),
  // Over 1 MiB: encoded and decoded in the worker.
  large: fixture('large.bin', noise(1536 * 1024 + 3, 11)),
};
const layercode = (args, input) => run(o.layercode, args, { input }).toString('latin1');
const codeOf = (file, layer) => layercode(['-w', '0', `--layer=${layer}`, file]);
// The page's box holds a code of up to this many characters whole, and of a
// longer one this many first.
const wholeInBox = 1 << 20;
const shownInPart = 1 << 18;

// The code box against a code: the whole of a short one; of a long one its
// first part, said so, and the whole on request.
async function boxHolds(c, expected, what, askForWhole = false) {
  const shown = await c.value('#code');
  if (expected.length <= wholeInBox) {
    same(shown, expected, what);
    return;
  }
  same(shown, expected.slice(0, shownInPart), `${what}, the part shown`);
  const note = await c.text('#code-note');
  if (!note.includes(`of ${expected.length.toLocaleString('en')}`)) {
    throw new Error(`${what}: the note "${note}" does not say that the box shows a part`);
  }
  if (askForWhole) {
    await c.click('#show-whole');
    await c.waitFor(() => /^The box holds the whole code/.test(document.querySelector('#encode-status').textContent));
    same(await c.value('#code'), expected, `${what}, shown whole`);
  }
}

const server = await serve(o.site);
const tests = [];
// `where`: 'both' engines, or 'node' for a case of codec.js alone, run once.
const test = (name, fn, where = 'both') => tests.push({ name, fn, where });
class Skip extends Error {}
const skip = (reason) => {
  throw new Skip(reason);
};
let engine = null;

// A page of its own context, with the clipboard allowed, that records every
// request that leaves its origin; with the helpers the cases use.
const pages = new Set();
async function openPage(url = `${server.origin}/index.html`, { viewport, ready = true, init } = {}) {
  const origin = url.startsWith('http') ? server.origin : undefined;
  const page = await engine.open(url, { viewport, origin, init });
  pages.add(page);
  if (ready) {
    await page.waitFor(() => document.documentElement.dataset.ready === 'true', null, 20000);
  }
  const c = {
    ...page,
    value: (selector) => page.eval((s) => document.querySelector(s).value, selector),
    text: (selector) => page.eval((s) => document.querySelector(s).textContent, selector),
    href: (selector) => page.eval((s) => document.querySelector(s).getAttribute('href'), selector),
    encodeStatus: () => c.text('#encode-status'),
    decodeStatus: () => c.text('#decode-status'),
    async close() {
      pages.delete(page);
      await page.close();
    },
  };
  return c;
}

// Waits until the section's status reports a finished job.
async function settled(c, section, timeout = 30000) {
  await c.waitFor(
    (id) => {
      const s = document.querySelector(id).textContent;
      return s !== '' && !s.endsWith('…');
    },
    `#${section}-status`,
    timeout,
  );
  return c.text(`#${section}-status`);
}

async function encoded(c, timeout) {
  const s = await settled(c, 'encode', timeout);
  if (!s.startsWith('Encoded')) throw new Error(`status: ${s}`);
  return s;
}

async function decoded(c, timeout) {
  const s = await settled(c, 'decode', timeout);
  if (!s.startsWith('Decoded')) throw new Error(`status: ${s}`);
  return s;
}

async function download(c, selector, read = true) {
  if ((await c.href(selector)) === null) throw new Error(`${selector} is not offered`);
  const d = await c.download(selector);
  return { ...d, bytes: read ? readFileSync(d.path) : null };
}

async function copied(c) {
  await c.click('#copy');
  await c.waitFor(() => /^(Copied|The code could not)/.test(document.querySelector('#encode-status').textContent));
  const s = await c.encodeStatus();
  if (!s.startsWith('Copied')) throw new Error(`copy: ${s}`);
  return c.eval(() => navigator.clipboard.readText());
}

// Drops a file holding `bytes` on the element, as a drag from the desktop
// would: the events and their files made in the page.
async function drop(c, selector, name, bytes) {
  await c.eval(
    ({ selector, name, b64 }) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], name));
      const target = document.querySelector(selector);
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      }
    },
    { selector, name, b64: Buffer.from(bytes).toString('base64') },
  );
}

// A code in the decode box as a paste puts it there (typing a long code would
// take minutes), and Strict as asked.
async function paste(c, code, strict = false) {
  await c.eval((v) => {
    const e = document.querySelector('#code-in');
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, code);
  await c.check('#strict', strict);
}

async function decodeText(c, code, strict = false) {
  await paste(c, code, strict);
  await c.click('#decode-button');
  return settled(c, 'decode');
}

// Nothing offered from the decode section, and its status says no "Decoded".
async function noOriginal(c, what) {
  if ((await c.href('#download-original')) !== null) throw new Error(`${what}: the old result stays offered`);
  const s = await c.decodeStatus();
  if (s.startsWith('Decoded')) throw new Error(`${what}: the status still says "${s}"`);
}

async function noCode(c, what) {
  const [box, copy, href] = await c.eval(() => [
    document.querySelector('#code').value,
    document.querySelector('#copy').disabled,
    document.querySelector('#download-code').getAttribute('href'),
  ]);
  if (box !== '' || !copy || href !== null) throw new Error(`${what}: the old code stays (box ${box.length}, copy ${!copy}, link ${href})`);
  if ((await c.encodeStatus()).startsWith('Encoded')) throw new Error(`${what}: the status still says Encoded`);
}

const fileName = (c, selector) => c.eval((s) => document.querySelector(s).files[0]?.name ?? null, selector);

test('every layer: the code box, Download and Copy give layercode -w 0 --layer=N', async () => {
  const c = await openPage();
  for (const name of ['hi', 'mixed', 'large']) {
    await c.setFiles('#file', files[name]);
    for (const layer of ['3', '2', '1']) {
      await c.select('#layer', layer); // encodes again, when the layer changes
      if (layer === '3') await c.setFiles('#file', files[name]);
      await encoded(c);
      const expected = codeOf(files[name], layer);
      await boxHolds(c, expected, `${name} layer ${layer}: the code box`, layer === '1');
      const d = await download(c, '#download-code');
      same(d.bytes.toString('latin1'), expected, `${name} layer ${layer}: the downloaded code`);
      // The large file's code is longer than the box shows: Copy gives it whole.
      if (name !== 'large' || layer === '3') {
        same(await copied(c), expected, `${name} layer ${layer}: the copied code`);
      }
    }
  }
  await c.close();
});

test('drop: a file on the encode section, its code on the decode section, each named', async () => {
  const c = await openPage();
  const bytes = readFileSync(files.mixed);
  await c.setFiles('#file', files.hi);
  await encoded(c);
  await c.select('#layer', '2');
  await encoded(c);
  await drop(c, '#encode', 'mixed.bin', bytes);
  const s = await encoded(c);
  const code = codeOf(files.mixed, 2);
  same(await c.value('#code'), code, 'the code of the dropped file');
  const size = bytes.length.toLocaleString('en');
  const note = await c.text('#code-note');
  for (const [what, got] of [
    ['the file input', await fileName(c, '#file')],
    ['the note', note],
    ['the status', s],
  ]) {
    if (!got?.includes('mixed.bin')) throw new Error(`${what} does not name the dropped file: "${got}"`);
  }
  if (!note.includes(`${size} bytes`) || !s.includes(`${size} bytes`)) throw new Error(`no size: "${note}" "${s}"`);
  // The code dropped on the decode section is shown there, named.
  await paste(c, 'an old code');
  await drop(c, '#decode', 'code.txt', Buffer.from(code, 'latin1'));
  const t = await decoded(c);
  same(await c.value('#code-in'), code, 'the decode box, after the drop');
  const inNote = await c.text('#code-in-note');
  if (!inNote.includes(`code.txt (${code.length.toLocaleString('en')} bytes)`)) throw new Error(`the decode note: "${inNote}"`);
  if (!t.includes('code.txt')) throw new Error(`the decode status names no file: "${t}"`);
  if ((await fileName(c, '#code-file')) !== 'code.txt') throw new Error('the code file input does not name the dropped file');
  const d = await download(c, '#download-original');
  if (d.name !== 'Original data.txt') throw new Error(`download name ${d.name}`);
  same(d.bytes, bytes, 'the decoded dropped code');
  await c.close();
});

test('the file inputs: a code file chosen, shown and decoded; an emptied input withdraws', async () => {
  const c = await openPage();
  const labels = await c.eval(() => [...document.querySelectorAll('label[for=file], label[for=code-file]')].map((l) => l.textContent));
  same(labels.join('|'), 'File to encode|Code file to decode', 'the file inputs\' labels');
  // A code file longer than the box shows: its start there, the whole decoded.
  const big = fixture('large.code.txt', codeOf(files.large, 3));
  await c.setFiles('#code-file', big);
  const s = await decoded(c);
  const code = readFileSync(big, 'latin1');
  same(await c.value('#code-in'), code.slice(0, shownInPart), 'the start of a long code file in the box');
  const note = await c.text('#code-in-note');
  if (!note.includes(`large.code.txt (${code.length.toLocaleString('en')} bytes)`) || !note.includes('first')) {
    throw new Error(`the note of a long code file: "${note}"`);
  }
  if (!s.includes('large.code.txt')) throw new Error(`status: ${s}`);
  same((await download(c, '#download-original')).bytes, readFileSync(files.large), 'the long code file decoded');
  await c.setFiles('#code-file', []);
  await noOriginal(c, 'the code file input emptied');
  same(await c.value('#code-in'), '', 'the decode box after the code file input is emptied');
  // The file to encode: emptied, its code goes.
  await c.setFiles('#file', files.mixed);
  await encoded(c);
  await c.setFiles('#file', []);
  await noCode(c, 'the file input emptied');
  await c.close();
});

test('any change to an input withdraws the result made from the old one', async () => {
  const c = await openPage();
  const code = codeOf(files.mixed, 3);
  const changes = [
    ['the code edited', () => c.eval(() => {
      const e = document.querySelector('#code-in');
      e.value += '2';
      e.dispatchEvent(new Event('input', { bubbles: true }));
    })],
    ['Strict ticked', () => c.check('#strict', true)],
    ['Strict cleared', () => c.check('#strict', false)],
    ['another code file chosen', () => c.setFiles('#code-file', fixture('other.txt', '3a2743'))],
  ];
  for (const [what, change] of changes) {
    await c.check('#strict', what === 'Strict cleared');
    await decodeText(c, code, what === 'Strict cleared');
    await decoded(c);
    await change();
    if (what.includes('code file')) {
      // The new file's own result, and nothing of the old.
      const s = await decoded(c);
      if (!s.includes('other.txt')) throw new Error(`${what}: ${s}`);
      same((await download(c, '#download-original')).bytes.toString('latin1'), 'Hi', what);
      continue;
    }
    await noOriginal(c, what);
  }
  // A code file shown, then the box edited: the box's text is decoded.
  await c.setFiles('#code-file', fixture('hi.code.txt', '3a2743'));
  await decoded(c);
  await paste(c, codeOf(files.mixed, 2));
  await noOriginal(c, 'the box edited after a code file');
  same(await c.text('#code-in-note'), '', 'the note of a code file no longer shown');
  await c.click('#decode-button');
  await decoded(c);
  same((await download(c, '#download-original')).bytes, readFileSync(files.mixed), 'the edited box decoded');
  // While a new code is made, the old one is withdrawn.
  await c.setFiles('#file', files.mixed);
  await encoded(c);
  // The link as it is just after each change (the page's own listener runs
  // first): another file, another layer.
  await c.eval(() => {
    for (const id of ['#file', '#layer']) {
      const input = document.querySelector(id);
      input.addEventListener('change', () => {
        input.dataset.during = document.querySelector('#download-code').getAttribute('href') ?? 'none';
      });
    }
  });
  for (const [id, change] of [
    ['#file', () => c.setFiles('#file', files.large)],
    ['#layer', () => c.select('#layer', '1')],
  ]) {
    await change();
    await c.waitFor((id) => document.querySelector(id).dataset.during, id);
    await encoded(c);
    const during = await c.eval((id) => document.querySelector(id).dataset.during, id);
    if (during !== 'none') throw new Error(`${id} changed: the previous code stays offered while encoding`);
  }
  await c.close();
});

test('decode: foreign characters dropped and counted, the last byte completed; strict stops at them', async () => {
  const c = await openPage();
  const bytes = readFileSync(files.mixed);
  const code = codeOf(files.mixed, 3);
  // Blanks, an upper-case A, a carriage return and line breaks inside.
  const dirty = `  ${code.slice(0, 1000)} A\r\n${code.slice(1000, 5000)}\t9${code.slice(5000)}\r\n`;
  let s = await decodeText(c, dirty);
  if (!s.startsWith('Decoded')) throw new Error(`status: ${s}`);
  same((await download(c, '#download-original')).bytes, bytes, 'the code with foreign characters');
  // The blanks, " A" and "\t9" are counted; the line breaks are not.
  if (!s.includes('; 6 characters that are not code were dropped')) throw new Error(`no count of the dropped: "${s}"`);
  for (const [input, bytesOut, want] of [
    ['3A2743', 2, 'Decoded 6 characters into 2 bytes in'],
    ['3A2743', 2, '; 1 character that is not code was dropped.'],
    ['xyz', 0, '; 3 characters that are not code were dropped.'],
    ['3a2743', 2, /^Decoded 6 characters into 2 bytes in [\d,]+ ms\.$/],
    ['', 0, /^Decoded 0 characters into 0 bytes in [\d,]+ ms\.$/],
  ]) {
    s = await decodeText(c, input);
    if (typeof want === 'string' ? !s.includes(want) : !want.test(s)) throw new Error(`"${input}": the status "${s}" lacks ${want}`);
    const got = (await download(c, '#download-original')).bytes.length;
    if (got !== bytesOut) throw new Error(`"${input}": ${got} bytes, not ${bytesOut}`);
  }
  // "Hi" at layer 1 is 32423443: without its last digit the last byte lacks
  // two bits, completed with zeros: 0x69 becomes 0x68.
  await decodeText(c, '3242344');
  same((await download(c, '#download-original')).bytes.toString('latin1'), 'Hh', 'a short last byte');
  // Strict: line breaks are allowed, as layercode -d allows them.
  const wrapped = layercode([files.mixed]);
  s = await decodeText(c, wrapped, true);
  if (!s.startsWith('Decoded')) throw new Error(`strict, wrapped code: ${s}`);
  same((await download(c, '#download-original')).bytes, bytes, 'strict, the wrapped code');
  // A wrapped code, pasted or from a file with CR LF, loses nothing.
  const crlf = fixture('crlf.code.txt', wrapped.replaceAll('\n', '\r\n'));
  for (const [how, strict] of [['paste', true], ['paste', false], ['file', false]]) {
    if (how === 'paste') s = await decodeText(c, wrapped, strict);
    else {
      await c.check('#strict', strict);
      await c.setFiles('#code-file', crlf);
      s = await decoded(c);
    }
    if (s.includes('dropped')) throw new Error(`a wrapped code (${how}, strict ${strict}): "${s}"`);
  }
  same((await download(c, '#download-original')).bytes, bytes, 'the wrapped code with CR LF');
  for (const [input, want] of [
    [dirty, 'invalid input at character 1: a space is not code'],
    [`${code.slice(0, 1234)}A${code.slice(1234)}`, 'invalid input at character 1235: "A" is not code'],
    ['3242344', 'invalid input'],
  ]) {
    s = await decodeText(c, input, true);
    if (!s.includes(want)) throw new Error(`strict: the status "${s}" lacks "${want}"`);
    if ((await c.href('#download-original')) !== null) throw new Error('strict: a download is offered after an error');
  }
  // Empty input, both ways.
  await c.check('#strict', false);
  s = await decodeText(c, '');
  same((await download(c, '#download-original')).bytes, Buffer.alloc(0), 'the empty code');
  await c.setFiles('#file', files.empty);
  await encoded(c);
  same((await download(c, '#download-code')).bytes, Buffer.alloc(0), 'the empty file');
  await c.close();
});

test('strict: one wording whatever the path (paste, drop, chosen file; small or over 1 MiB)', async () => {
  const c = await openPage();
  const code = codeOf(files.large, 3); // over 1 MiB
  const short = code.slice(0, 5000);
  // Over 1 MiB of characters with an A at 1235: in the worker, strict still.
  const long = `${code.slice(0, 1234)}A${code.slice(1234, 1114112)}`;
  if (long.length !== 1114113) throw new Error(`the long code with an A has ${long.length} characters`);
  const cases = [
    // what, text, how, the message
    ['an A, over 1 MiB', long, 'paste', 'invalid input at character 1235: "A" is not code'],
    ['an A, over 1 MiB', long, 'drop', 'invalid input at character 1235: "A" is not code'],
  ];
  for (const [what, base] of [['short', short], ['over 1 MiB', code]]) {
    const e = `${base.slice(0, 99)}é${base.slice(99)}`;
    const cr = `${base.slice(0, 99)}\r\n${base.slice(99)}`;
    for (const how of ['paste', 'drop', 'choose']) cases.push([`é, ${what}`, e, how, 'invalid input at character 100: "é" is not code']);
    // A text area makes CR LF a line break: only a file keeps its CR.
    for (const how of ['drop', 'choose']) cases.push([`CR, ${what}`, cr, how, 'invalid input at character 100: a carriage return is not code']);
  }
  let n = 0;
  for (const [what, input, how, want] of cases) {
    await c.check('#strict', true);
    const file = `strict-${++n}.txt`;
    if (how === 'paste') {
      await decodeText(c, input, true);
    } else if (how === 'drop') {
      await drop(c, '#decode', file, Buffer.from(input, 'utf8'));
    } else {
      await c.setFiles('#code-file', fixture(file, Buffer.from(input, 'utf8')));
    }
    const s = await settled(c, 'decode');
    if (!s.includes(want)) throw new Error(`${what}, ${how}: the status "${s}" lacks "${want}"`);
    if ((await c.href('#download-original')) !== null) throw new Error(`${what}, ${how}: a download is offered`);
  }
  await c.close();
});

// Whether the page's browser takes i8x16.relaxed_swizzle.
const validatesRelaxed = (c) =>
  c.eval(() =>
    WebAssembly.validate(new Uint8Array([
      0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 15, 1, 13, 0, 65, 0, 253, 15, 65, 0, 253, 15,
      253, 128, 2, 11,
    ])),
  );

test('the one-file page from disk (file://), and beside the site\'s page', async () => {
  same(readFileSync(path.join(o.site, 'file-scanner.html')), readFileSync(o.page), 'the site\'s copy of the one-file page');
  // It carries the site's three modules, each under its own name.
  const carried = JSON.parse(/globalThis\.fileScannerInline = (\{.*?\});\n/.exec(readFileSync(o.page, 'utf8'))[1]);
  for (const [kernel, file] of [['relaxed', 'codec-relaxed.wasm'], ['simd', 'codec-simd.wasm'], ['plain', 'codec.wasm']]) {
    same(Buffer.from(carried[kernel], 'base64'), readFileSync(path.join(o.site, file)), `the one-file page's ${kernel} module`);
  }
  const c = await openPage(pathToFileURL(path.resolve(o.page)).href);
  const want = (await validatesRelaxed(c)) ? 'relaxed' : 'simd';
  same(await c.eval(() => document.documentElement.dataset.codec), want, 'the one-file page\'s module');
  for (const name of ['mixed', 'large']) {
    await c.setFiles('#file', files[name]);
    await encoded(c);
    const expected = codeOf(files[name], 3);
    await boxHolds(c, expected, `${name}: the one-file page's code`);
    await drop(c, '#decode', 'code.txt', Buffer.from(expected, 'latin1'));
    await decoded(c);
    same((await download(c, '#download-original')).bytes, readFileSync(files[name]), `${name}: decoded`);
  }
  await c.close();
  // Each module it carries, forced.
  for (const kernel of ['simd', 'plain']) {
    const forced = await openPage(`${pathToFileURL(path.resolve(o.page)).href}?kernel=${kernel}`);
    same(await forced.eval(() => document.documentElement.dataset.codec), kernel, `?kernel=${kernel}: the module`);
    await forced.setFiles('#file', files.mixed);
    await encoded(forced);
    const expected = codeOf(files.mixed, 3);
    await boxHolds(forced, expected, `?kernel=${kernel}: the code`);
    await drop(forced, '#decode', 'code.txt', Buffer.from(expected, 'latin1'));
    await decoded(forced);
    same((await download(forced, '#download-original')).bytes, readFileSync(files.mixed), `?kernel=${kernel}: decoded`);
    await forced.close();
  }
});

test('a page whose codec does not load (from disk, or served without it) says so within 2 s, with what to open, its controls disabled', async () => {
  // The site's page from disk, and the site served without its modules.
  const bare = path.join(scratch, 'bare');
  cpSync(o.site, bare, { recursive: true, filter: (f) => !f.endsWith('.wasm') });
  const bareServer = await serve(bare);
  try {
    for (const [url, want] of [
      [pathToFileURL(path.resolve(o.site, 'index.html')).href, 'file-scanner.html'],
      [`${bareServer.origin}/index.html`, 'file-scanner.html'],
    ]) {
      const c = await openPage(url, { ready: false });
      // What the page says, as far as it can be seen.
      const said = () => {
        const note = document.querySelector('#load-note');
        const seen = (e) => !note.hidden && getComputedStyle(e).visibility === 'visible';
        const parts = note.children.length ? [...note.children] : [note];
        return [document.documentElement.dataset.ready, parts.filter(seen).map((e) => e.textContent).join(' ')];
      };
      await c.waitFor(
        () => {
          const note = document.querySelector('#load-note');
          const seen = (e) => !note.hidden && getComputedStyle(e).visibility === 'visible';
          const parts = note.children.length ? [...note.children] : [note];
          const text = parts.filter(seen).map((e) => e.textContent).join(' ');
          return document.documentElement.dataset.ready === 'true' || /codec (did not|could not be) load/.test(text);
        },
        null,
        5000,
      );
      const at = await c.eval(() => performance.now());
      const [ready, note] = await c.eval(said);
      const enabled = await c.eval(() =>
        [...document.querySelectorAll('input, select, textarea:not([readonly]), button')].filter((e) => !e.disabled && !e.hidden).map((e) => e.id),
      );
      if (ready === 'true') {
        // Firefox lets a page from disk load modules beside it: it works.
        if (!url.startsWith('file:')) throw new Error(`${url}: the page is ready without its modules`);
        await c.setFiles('#file', files.hi);
        await encoded(c);
        same(await c.value('#code'), codeOf(files.hi, 3), `${url}: the code`);
        await c.close();
        continue;
      }
      if (at > 2000) throw new Error(`${url}: the page said so ${Math.round(at)} ms after navigation`);
      if (!note.includes(want)) throw new Error(`${url}: the note "${note}" does not say to open ${want}`);
      if (/Loading the codec/.test(note)) throw new Error(`${url}: the note still says it is loading: "${note}"`);
      if (enabled.length) throw new Error(`${url}: controls enabled: ${enabled.join(' ')}`);
      // Not the note alone: the page's errors are the blocked modules.
      pages.delete(c);
      await c.close().catch(() => {});
    }
  } finally {
    bareServer.stop();
  }
});

test('a browser without WebAssembly: each page says that this browser lacks it, not to reload or open another page', async () => {
  // As a browser whose settings turn WebAssembly off has it: no such global.
  const init = () => {
    delete globalThis.WebAssembly;
  };
  for (const url of [`${server.origin}/index.html`, pathToFileURL(path.resolve(o.page)).href]) {
    const c = await openPage(url, { ready: false, init });
    await c.waitFor(() => document.documentElement.dataset.ready !== undefined, null, 5000);
    const [ready, note, enabled] = await c.eval(() => [
      document.documentElement.dataset.ready,
      document.querySelector('#load-note').hidden ? '' : document.querySelector('#load-note').textContent,
      [...document.querySelectorAll('input, select, textarea:not([readonly]), button')].filter((e) => !e.disabled && !e.hidden).map((e) => e.id),
    ]);
    if (ready !== 'failed') throw new Error(`${url}: ready is ${ready}`);
    if (!/This browser runs no WebAssembly/.test(note) || /Reload|open file-scanner/.test(note)) {
      throw new Error(`${url}: the note says "${note}"`);
    }
    if (enabled.length) throw new Error(`${url}: controls enabled: ${enabled.join(' ')}`);
    await c.close();
  }
});

test('the three codec modules: the fastest the browser validates by default, each when forced, only the one used fetched', async () => {
  const modules = { relaxed: 'codec-relaxed.wasm', simd: 'codec-simd.wasm', plain: 'codec.wasm' };
  for (const [query, forced] of [
    ['', null],
    ['?kernel=simd', 'simd'],
    ['?simd=0', 'plain'],
    ['?kernel=relaxed', 'relaxed'],
  ]) {
    const c = await openPage(`${server.origin}/index.html${query}`);
    const relaxed = await validatesRelaxed(c);
    if (forced === 'relaxed' && !relaxed) {
      console.log(`skip [${engine.name}] the relaxed module forced: this browser validates no relaxed SIMD`);
      await c.close();
      continue;
    }
    const want = forced ?? (relaxed ? 'relaxed' : 'simd');
    const got = await c.eval(() => document.documentElement.dataset.codec);
    if (got !== want) throw new Error(`index.html${query} runs the ${got} module, not the ${want} one`);
    for (const name of ['mixed', 'large']) {
      await c.setFiles('#file', files[name]);
      await encoded(c);
      const expected = codeOf(files[name], 3);
      await boxHolds(c, expected, `${want} module, ${name}`);
      await decodeText(c, expected, true);
      same((await download(c, '#download-original')).bytes, readFileSync(files[name]), `${want}: decoded`);
    }
    for (const [kernel, file] of Object.entries(modules)) {
      const fetched = c.requests.filter((u) => u.endsWith(`/${file}`)).length;
      if (fetched !== (kernel === want ? 1 : 0)) {
        throw new Error(`index.html${query} fetched ${file} ${fetched} times, running the ${want} module`);
      }
    }
    await c.close();
  }
});

test('codec.js in Node: both modules, strings and bytes, strict errors', async () => {
  const { load } = await import(pathToFileURL(path.resolve(o.site, 'codec.js')).href);
  const bytes = readFileSync(files.mixed);
  for (const simd of [false, true]) {
    const codec = await load({ simd });
    for (const layer of [1, 2, 3]) {
      const expected = codeOf(files.mixed, layer);
      same(codec.encode(bytes, layer), expected, `encode, layer ${layer}`);
      same(Buffer.from(codec.encodeBytes(bytes, layer)).toString('latin1'), expected, 'encodeBytes');
      same(codec.decode(expected), bytes, 'decode of a string');
      same(codec.decode(Buffer.from(expected, 'latin1'), { strict: true }), bytes, 'decode of bytes');
    }
    for (const input of ['23 4', Buffer.from('23 4')]) {
      let message = '';
      try {
        codec.decode(input, { strict: true });
      } catch (e) {
        message = e.message;
      }
      same(message, 'invalid input at character 3: a space is not code', 'strict');
    }
  }
}, 'node');

test('a large decode runs on while the encode section replaces its own large job', async () => {
  const c = await openPage();
  const bytes = readFileSync(files.large);
  const code = codeOf(files.large, 3);
  // In one go, so that the decode is still running: a long code pasted and
  // decoded, then two large files chosen one after the other.
  await c.eval(
    ({ code, size }) => {
      const box = document.querySelector('#code-in');
      box.value = code;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('#decode-button').click();
      const input = document.querySelector('#file');
      for (const name of ['first.bin', 'second.bin']) {
        const dt = new DataTransfer();
        dt.items.add(new File([new Uint8Array(size)], name));
        input.files = dt.files;
        input.dispatchEvent(new Event('change', { bubbles: true }));
      }
    },
    { code, size: bytes.length },
  );
  const e = await encoded(c);
  if (!e.includes('second.bin')) throw new Error(`the encode status names another file: "${e}"`);
  same((await download(c, '#download-code')).bytes.toString('latin1'), layercode(['-w', '0', '-'], Buffer.alloc(bytes.length)), 'the code of second.bin');
  // Done in some 50 ms: a decode still running after 15 s was let go.
  await decoded(c, 15000);
  same((await download(c, '#download-original')).bytes, bytes, 'the decode beside the encodes');
  await c.close();
});

test('a 100 MiB file: encoded, shown in part, decoded back', async () => {
  const c = await openPage();
  const size = 100 << 20;
  // Chosen from disk, as a user would: the browser reads it from there.
  const big = path.join(scratch, 'big.bin');
  const bytes = Buffer.alloc(size);
  for (let at = 0; at < size; at += 1 << 20) randomFillSync(bytes, at, 1 << 20);
  writeFileSync(big, bytes);
  const hash = createHash('sha256').update(bytes).digest('hex');
  await c.setFiles('#file', big);
  await encoded(c, 90000);
  const note = await c.text('#code-note');
  if (!/first .* of /.test(note)) throw new Error(`the code box does not say it shows a part: "${note}"`);
  // The downloaded code, chosen as the code file to decode.
  const codeFile = path.join(scratch, 'big.code.txt');
  cpSync((await download(c, '#download-code', false)).path, codeFile);
  await c.setFiles('#code-file', codeFile);
  await decoded(c, 90000);
  const d = await download(c, '#download-original');
  const got = createHash('sha256').update(d.bytes).digest('hex');
  if (d.bytes.length !== size || got !== hash) throw new Error(`the round trip gave ${d.bytes.length} bytes, hash ${got}`);
  await c.close();
});

test('the page at 320 px: nothing wider than the screen, each status beside its controls (screenshot)', async () => {
  const c = await openPage(undefined, { viewport: { width: 320, height: 900 } });
  await c.setFiles('#file', files.hi);
  await encoded(c);
  await decodeText(c, '3a2743');
  const wide = await c.eval(() => document.documentElement.scrollWidth);
  if (wide > 320) throw new Error(`the page is ${wide} px wide at 320 px`);
  // Each status inside its own section, under its last control, and on the
  // screen with it when that control is scrolled into view.
  for (const [section, control] of [
    ['encode', '#download-code'],
    ['decode', '#download-original'],
  ]) {
    const [inside, gap, both] = await c.eval(
      ({ section, control }) => {
        const status = document.querySelector(`#${section}-status`);
        const last = document.querySelector(control);
        last.scrollIntoView({ block: 'center' });
        const s = status.getBoundingClientRect();
        const l = last.getBoundingClientRect();
        return [document.querySelector(`#${section}`).contains(status), s.top - l.bottom, s.bottom <= innerHeight && l.top >= 0];
      },
      { section, control },
    );
    if (!inside || gap < 0 || gap > 80 || !both) throw new Error(`${section}: the status is not beside its controls (inside ${inside}, ${gap} px below, both seen ${both})`);
  }
  await c.screenshot(path.join(o.out, `page-320-${engine.name}.png`));
  await c.close();
});

test('the explanation: the code\'s characters, 3.1 a byte at layer 3, the layers', async () => {
  const c = await openPage();
  const about = await c.text('#about');
  const ratio = codeOf(files.large, 3).length / readFileSync(files.large).length;
  for (const want of ['2 to 7', 'a and b', `about ${ratio.toFixed(1)} characters a byte`, 'Layer 1', 'Layer 3 is the code that file_scanner shows']) {
    if (!about.includes(want)) throw new Error(`the explanation lacks "${want}": "${about}"`);
  }
  await c.close();
});

test('a round trip by keyboard alone', async () => {
  const c = await openPage();
  const tabTo = async (selector) => {
    for (let i = 0; i < 25; ++i) {
      await c.press('Tab');
      if (await c.eval((s) => document.querySelector(s) === document.activeElement, selector)) return;
    }
    throw new Error(`Tab never reached ${selector}`);
  };
  await tabTo('#file');
  await c.chooseByKeyboard(files.mixed);
  await encoded(c);
  await tabTo('#copy');
  await c.press('Enter');
  await c.waitFor(() => /^Copied/.test(document.querySelector('#encode-status').textContent));
  await tabTo('#code-in');
  await c.press('Control+V');
  await tabTo('#decode-button');
  await c.press('Enter');
  await decoded(c);
  await tabTo('#download-original');
  const d = await c.download('#download-original', 'Enter');
  same(readFileSync(d.path), readFileSync(files.mixed), 'the keyboard round trip');
  await c.close();
});

let passed = 0;
let failed = 0;
let skipped = 0;
try {
  let nodeDone = false;
  for (const name of o.engines.split(',')) {
    if (!engines[name]) throw new Error(`unknown engine ${name} (chromium, firefox)`);
    engine = await engines[name]();
    try {
      for (const t of tests) {
        if (o.only && !t.name.includes(o.only)) continue;
        if (t.where === 'node' && nodeDone) continue;
        const label = t.where === 'node' ? 'node' : engine.name;
        const t0 = Date.now();
        try {
          await t.fn();
          passed += 1;
          console.log(`ok   [${label}] ${t.name} (${Date.now() - t0} ms)`);
        } catch (e) {
          if (e instanceof Skip) {
            skipped += 1;
            console.log(`skip [${label}] ${t.name}: ${e.message}`);
          } else {
            failed += 1;
            console.log(`FAIL [${label}] ${t.name}: ${e.message.split('\n')[0]}`);
          }
        }
        // A failed test's page goes too, so that it burdens no later one.
        for (const page of pages) await page.close().catch(() => {});
        pages.clear();
      }
      nodeDone = true;
    } finally {
      await engine.close();
    }
  }
} finally {
  server.stop();
  rmSync(scratch, { recursive: true, force: true });
  clearTimeout(whole);
}
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exitCode = failed || !passed ? 1 : 0;
