// The page as its users meet it, in a headless Chromium: every layer against
// layercode's output, copy, download and drop, decoding by default and
// strict, the one-file page from disk, both codec modules, a 100 MiB round
// trip, the page at 320 px and a round trip by keyboard alone. codec.js is
// also checked in Node. Prints "N passed, N failed".
//
//   node browser_test.mjs --site=DIR --page=FILE --layercode=PROGRAM --out=DIR
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, noise, options, run, same, serve } from './harness.mjs';

const o = options({ only: '' });
for (const need of ['site', 'page', 'layercode', 'out']) {
  if (!o[need]) throw new Error(`--${need}=... is needed`);
}
// Every process has a deadline; this one's is the whole run's.
const whole = setTimeout(() => {
  console.log('the browser test ran past its deadline of 170 s');
  process.exit(2);
}, 170000);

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
  const shown = await c.code.inputValue();
  if (expected.length <= wholeInBox) {
    same(shown, expected, what);
    return;
  }
  same(shown, expected.slice(0, shownInPart), `${what}, the part shown`);
  const note = await c.page.locator('#code-note').textContent();
  if (!note.includes(`of ${expected.length.toLocaleString('en')}`)) {
    throw new Error(`${what}: the note "${note}" does not say that the box shows a part`);
  }
  if (askForWhole) {
    await c.page.getByRole('button', { name: 'Show the whole code' }).click();
    await c.page.waitForFunction(() => /^The box holds the whole code/.test(document.querySelector('[role=status]').textContent));
    same(await c.code.inputValue(), expected, `${what}, shown whole`);
  }
}

const browser = await launch();
const server = await serve(o.site);
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

// A page of its own context, with the clipboard allowed, that records every
// request that leaves its origin.
const contexts = new Set();
async function openPage(url = `${server.origin}/index.html`, viewport) {
  const context = await browser.newContext({ acceptDownloads: true, viewport });
  contexts.add(context);
  if (url.startsWith('http')) {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  }
  const page = await context.newPage();
  const foreign = [];
  const errors = [];
  page.on('request', (r) => {
    const u = r.url();
    if (!/^(blob:|data:|file:)/.test(u) && !u.startsWith(`${server.origin}/`)) foreign.push(u);
  });
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, {
    timeout: 20000,
  });
  const c = {
    page,
    file: page.getByLabel('File to encode'),
    layer: page.getByLabel('Layer'),
    code: page.getByRole('textbox', { name: 'Code', exact: true }),
    copy: page.getByRole('button', { name: 'Copy code' }),
    downloadCode: page.getByRole('link', { name: 'Download code' }),
    codeIn: page.getByLabel('Code to decode'),
    strict: page.getByRole('checkbox', { name: 'Strict' }),
    decode: page.getByRole('button', { name: 'Decode', exact: true }),
    downloadOriginal: page.getByRole('link', { name: 'Download Original data.txt' }),
    status: page.getByRole('status'),
    async close() {
      contexts.delete(context);
      await context.close();
      if (foreign.length) throw new Error(`requests to another origin: ${foreign.join(' ')}`);
      if (errors.length) throw new Error(`errors in the page: ${errors.join(' | ')}`);
    },
  };
  return c;
}

// Waits until the status reports a finished job.
async function settled(c, timeout = 30000) {
  await c.page.waitForFunction(
    () => {
      const s = document.querySelector('[role=status]').textContent;
      return s !== '' && !s.endsWith('…');
    },
    null,
    { timeout },
  );
  return c.status.textContent();
}

async function encoded(c, timeout) {
  const s = await settled(c, timeout);
  if (!s.startsWith('Encoded')) throw new Error(`status: ${s}`);
  return s;
}

async function download(c, link) {
  if ((await link.getAttribute('href')) === null) throw new Error('the link is not offered');
  const [d] = await Promise.all([c.page.waitForEvent('download'), link.click()]);
  const saved = await d.path().catch(async (e) => {
    throw new Error(`the download of ${d.suggestedFilename()} failed: ${(await d.failure()) ?? e.message}`);
  });
  return { name: d.suggestedFilename(), bytes: readFileSync(saved) };
}

// Drops a file holding `bytes` on the element.
async function drop(c, selector, name, bytes) {
  const dataTransfer = await c.page.evaluateHandle(
    ({ name, b64 }) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], name));
      return dt;
    },
    { name, b64: Buffer.from(bytes).toString('base64') },
  );
  for (const type of ['dragenter', 'dragover', 'drop']) {
    await c.page.dispatchEvent(selector, type, { dataTransfer });
  }
}

async function decodeText(c, code, strict = false) {
  // As a paste puts it there: typing a long code would take minutes.
  await c.codeIn.evaluate((e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, code);
  await c.strict.setChecked(strict);
  await c.decode.click();
  return settled(c);
}

test('every layer: the code box, Download and Copy give layercode -w 0 --layer=N', async () => {
  const c = await openPage();
  for (const name of ['hi', 'mixed', 'large']) {
    await c.file.setInputFiles(files[name]);
    for (const layer of ['3', '2', '1']) {
      await c.layer.selectOption(layer); // encodes again, when the layer changes
      if (layer === '3') await c.file.setInputFiles(files[name]);
      await encoded(c);
      const expected = codeOf(files[name], layer);
      await boxHolds(c, expected, `${name} layer ${layer}: the code box`, layer === '1');
      const d = await download(c, c.downloadCode);
      same(d.bytes.toString('latin1'), expected, `${name} layer ${layer}: the downloaded code`);
      if (name !== 'large') {
        await c.copy.click();
        await c.page.waitForFunction(() => /^Copied/.test(document.querySelector('[role=status]').textContent));
        same(await c.page.evaluate(() => navigator.clipboard.readText()), expected, `${name} layer ${layer}: the copied code`);
      }
    }
  }
  await c.close();
});

test('drop: a file on the encode section, its code on the decode section', async () => {
  const c = await openPage();
  const bytes = readFileSync(files.mixed);
  await c.layer.selectOption('2');
  await drop(c, '#encode', 'mixed.bin', bytes);
  await encoded(c);
  same(await c.code.inputValue(), codeOf(files.mixed, 2), 'the code of the dropped file');
  await drop(c, '#decode', 'code.txt', Buffer.from(await c.code.inputValue(), 'latin1'));
  const s = await settled(c);
  if (!s.startsWith('Decoded')) throw new Error(`status: ${s}`);
  const d = await download(c, c.downloadOriginal);
  if (d.name !== 'Original data.txt') throw new Error(`download name ${d.name}`);
  same(d.bytes, bytes, 'the decoded dropped code');
  await c.close();
});

test('decode: foreign characters dropped, the last byte completed; strict stops at them', async () => {
  const c = await openPage();
  const bytes = readFileSync(files.mixed);
  const code = codeOf(files.mixed, 3);
  // Blanks, an upper-case A, a carriage return and line breaks inside.
  const dirty = `  ${code.slice(0, 1000)} A\r\n${code.slice(1000, 5000)}\t9${code.slice(5000)}\r\n`;
  let s = await decodeText(c, dirty);
  if (!s.startsWith('Decoded')) throw new Error(`status: ${s}`);
  same((await download(c, c.downloadOriginal)).bytes, bytes, 'the code with foreign characters');
  // "Hi" at layer 1 is 32423443: without its last digit the last byte lacks
  // two bits, completed with zeros: 0x69 becomes 0x68.
  await decodeText(c, '3242344');
  same((await download(c, c.downloadOriginal)).bytes.toString('latin1'), 'Hh', 'a short last byte');
  // Strict: line breaks are allowed, as layercode -d allows them.
  const wrapped = layercode([files.mixed]);
  s = await decodeText(c, wrapped, true);
  if (!s.startsWith('Decoded')) throw new Error(`strict, wrapped code: ${s}`);
  same((await download(c, c.downloadOriginal)).bytes, bytes, 'strict, the wrapped code');
  for (const [input, want] of [
    [dirty, 'invalid input at character 1'],
    [`${code.slice(0, 1234)}A${code.slice(1234)}`, 'invalid input at character 1235'],
    ['3242344', 'invalid input'],
  ]) {
    s = await decodeText(c, input, true);
    if (!s.includes(want)) throw new Error(`strict: the status "${s}" lacks "${want}"`);
    if ((await c.downloadOriginal.getAttribute('href')) !== null) {
      throw new Error('strict: a download is offered after an error');
    }
  }
  // A code file with Windows line ends (a text area would make them \n).
  await drop(c, '#decode', 'crlf.txt', Buffer.from(`${code.slice(0, 99)}\r\n${code.slice(99)}`, 'latin1'));
  s = await settled(c);
  if (!s.includes('invalid input at character 100')) throw new Error(`strict, a dropped CR: "${s}"`);
  await c.strict.setChecked(false);
  // Empty input, both ways.
  s = await decodeText(c, '');
  if (!s.startsWith('Decoded')) throw new Error(`empty code: ${s}`);
  same((await download(c, c.downloadOriginal)).bytes, Buffer.alloc(0), 'the empty code');
  await c.file.setInputFiles(files.empty);
  await encoded(c);
  same((await download(c, c.downloadCode)).bytes, Buffer.alloc(0), 'the empty file');
  // While a new job runs, the old result is withdrawn.
  await c.file.setInputFiles(files.large);
  const during = await c.downloadCode.getAttribute('href');
  await encoded(c);
  if (during !== null) throw new Error('the previous code stays offered while encoding');
  await c.close();
});

test('the one-file page from file://', async () => {
  const c = await openPage(pathToFileURL(path.resolve(o.page)).href);
  for (const name of ['mixed', 'large']) {
    await c.file.setInputFiles(files[name]);
    await encoded(c);
    const expected = codeOf(files[name], 3);
    await boxHolds(c, expected, `${name}: the one-file page's code`);
    await drop(c, '#decode', 'code.txt', Buffer.from(expected, 'latin1'));
    await settled(c);
    same((await download(c, c.downloadOriginal)).bytes, readFileSync(files[name]), `${name}: decoded`);
  }
  await c.close();
});

test('both codec modules: with and without wasm SIMD', async () => {
  for (const [query, want] of [
    ['', 'simd'],
    ['?simd=0', 'plain'],
  ]) {
    const c = await openPage(`${server.origin}/index.html${query}`);
    const got = await c.page.evaluate(() => document.documentElement.dataset.codec);
    if (got !== want) throw new Error(`index.html${query} runs the ${got} module`);
    for (const name of ['mixed', 'large']) {
      await c.file.setInputFiles(files[name]);
      await encoded(c);
      const expected = codeOf(files[name], 3);
      await boxHolds(c, expected, `${want} module, ${name}`);
      await decodeText(c, expected, true);
      same((await download(c, c.downloadOriginal)).bytes, readFileSync(files[name]), `${want}: decoded`);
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
    let message = '';
    try {
      codec.decode('23 4', { strict: true });
    } catch (e) {
      message = e.message;
    }
    if (!message.includes('invalid input at character 3')) throw new Error(`strict: "${message}"`);
  }
});

test('a 100 MiB file: encoded, shown in part, decoded back', async () => {
  const c = await openPage();
  const size = 100 << 20;
  // Made in the page, with its hash, and dropped there.
  const hash = await c.page.evaluate(async (size) => {
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'big.bin'));
    const d = await crypto.subtle.digest('SHA-256', bytes);
    document.getElementById('encode').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('');
  }, size);
  await encoded(c, 90000);
  const note = await c.page.locator('#code-note').textContent();
  if (!/first .* of /.test(note)) throw new Error(`the code box does not say it shows a part: "${note}"`);
  // The downloaded code, dropped on the decode section.
  const code = await download(c, c.downloadCode);
  const codeFile = path.join(scratch, 'big.code.txt');
  writeFileSync(codeFile, code.bytes);
  code.bytes = null;
  const picker = await c.page.evaluateHandle(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.addEventListener('change', () => {
      const dt = new DataTransfer();
      dt.items.add(input.files[0]);
      const drop = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
      document.getElementById('decode').dispatchEvent(drop);
    });
    return input;
  });
  await picker.asElement().setInputFiles(codeFile);
  const s = await settled(c, 90000);
  if (!s.startsWith('Decoded')) throw new Error(`status: ${s}`);
  const d = await download(c, c.downloadOriginal);
  const got = createHash('sha256').update(d.bytes).digest('hex');
  if (d.bytes.length !== size || got !== hash) throw new Error(`the round trip gave ${d.bytes.length} bytes, hash ${got}`);
  await c.close();
});

test('the page at 320 px: nothing wider than the screen (screenshot)', async () => {
  const c = await openPage(undefined, { width: 320, height: 900 });
  await c.file.setInputFiles(files.hi);
  await encoded(c);
  const wide = await c.page.evaluate(() => document.documentElement.scrollWidth);
  if (wide > 320) throw new Error(`the page is ${wide} px wide at 320 px`);
  await c.page.screenshot({ path: path.join(o.out, 'page-320.png'), fullPage: true });
  await c.close();
});

test('a round trip by keyboard alone', async () => {
  const c = await openPage();
  const tabTo = async (what) => {
    for (let i = 0; i < 20; ++i) {
      await c.page.keyboard.press('Tab');
      if (await what.evaluate((e) => e === document.activeElement)) return;
    }
    throw new Error(`Tab never reached ${await what.evaluate((e) => e.id)}`);
  };
  await tabTo(c.file);
  const [chooser] = await Promise.all([c.page.waitForEvent('filechooser'), c.page.keyboard.press('Space')]);
  await chooser.setFiles(files.mixed);
  await encoded(c);
  await tabTo(c.copy);
  await c.page.keyboard.press('Enter');
  await c.page.waitForFunction(() => /^Copied/.test(document.querySelector('[role=status]').textContent));
  await tabTo(c.codeIn);
  await c.page.keyboard.press('Control+V');
  await tabTo(c.decode);
  await c.page.keyboard.press('Enter');
  await settled(c);
  await tabTo(c.downloadOriginal);
  const [d] = await Promise.all([c.page.waitForEvent('download'), c.page.keyboard.press('Enter')]);
  same(readFileSync(await d.path()), readFileSync(files.mixed), 'the keyboard round trip');
  await c.close();
});

let passed = 0;
let failed = 0;
try {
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
    // A failed test's page goes too, so that it burdens no later one.
    for (const context of contexts) await context.close().catch(() => {});
    contexts.clear();
  }
} finally {
  server.stop();
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
  clearTimeout(whole);
}
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed || !passed ? 1 : 0;
