// The two engines that the page is tested in, behind one small interface:
// Debian's Chromium through playwright-core, and Debian's Firefox ESR through
// puppeteer-core over WebDriver BiDi. A page of either is driven by CSS
// selectors, keys and functions evaluated in it, so that every case runs the
// same in both.
//
//   const engine = await chromium() or await firefox()
//   const page = await engine.open(url, { viewport, origin, init })
//   (init: a function run in each document before its own scripts)
//   page.eval(fn, arg), page.waitFor(fn, arg, timeout), page.setFiles(selector, paths),
//   page.click(selector), page.select(selector, value), page.check(selector, on),
//   page.press(key), page.download(selector[, key]), page.chooseByKeyboard(path),
//   page.screenshot(path), page.close()
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, needed } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What both engines' pages share: every request that leaves the origin and
// every error in the page is recorded, and close() fails on any.
function watch(page, origin, requests) {
  const foreign = [];
  const errors = [];
  page.on('request', (r) => {
    const u = r.url();
    requests.push(u);
    if (!/^(blob:|data:|file:|about:)/.test(u) && !(origin && u.startsWith(`${origin}/`))) foreign.push(u);
  });
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  return () => {
    if (foreign.length) throw new Error(`requests to another origin: ${foreign.join(' ')}`);
    if (errors.length) throw new Error(`errors in the page: ${errors.join(' | ')}`);
  };
}

export async function chromium() {
  const browser = await launch();
  return {
    name: 'chromium',
    async open(url, { viewport, origin, init } = {}) {
      const context = await browser.newContext({ acceptDownloads: true, viewport });
      if (origin) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
      if (init) await context.addInitScript(init);
      const page = await context.newPage();
      const requests = [];
      const check = watch(page, origin, requests);
      // Listened for from the start: the browser hands its file chooser over
      // only once it knows that someone listens, which takes a moment.
      let chosen = null;
      page.on('filechooser', (chooser) => chosen?.(chooser));
      await page.goto(url);
      return {
        requests,
        eval: (fn, arg) => page.evaluate(fn, arg),
        waitFor: (fn, arg, timeout = 30000) => page.waitForFunction(fn, arg, { timeout }),
        setFiles: (selector, paths) => page.setInputFiles(selector, paths),
        click: (selector) => page.click(selector),
        select: (selector, value) => page.selectOption(selector, value),
        check: (selector, on) => page.setChecked(selector, on),
        press: (key) => page.keyboard.press(key),
        async download(selector, key) {
          const [d] = await Promise.all([page.waitForEvent('download'), key ? page.keyboard.press(key) : page.click(selector)]);
          const saved = await d.path().catch(async (e) => {
            throw new Error(`the download of ${d.suggestedFilename()} failed: ${(await d.failure()) ?? e.message}`);
          });
          return { name: d.suggestedFilename(), path: saved };
        },
        async chooseByKeyboard(file) {
          const choosing = new Promise((resolve, reject) => {
            const late = setTimeout(() => reject(new Error('no file chooser within 10 s')), 10000);
            chosen = (chooser) => {
              clearTimeout(late);
              resolve(chooser);
            };
          });
          await page.keyboard.press('Space');
          await (await choosing).setFiles(file);
        },
        screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
        async close() {
          await context.close();
          check();
        },
      };
    },
    close: () => browser.close(),
  };
}

// Firefox saves every download into one folder of the run's own, with no
// question asked; each download empties it first.
export async function firefox() {
  const { default: puppeteer } = await needed('puppeteer-core');
  const downloads = mkdtempSync(path.join(tmpdir(), 'file_scanner_firefox.'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: firefoxPath(),
    headless: true,
    timeout: 30000,
    extraPrefsFirefox: {
      // The clipboard read back without the paste menu a user would click.
      'dom.events.testing.asyncClipboard': true,
      'browser.download.dir': downloads,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
    },
  });
  const keys = { Space: ' ' };
  return {
    name: 'firefox',
    async open(url, { viewport, origin, init } = {}) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      if (viewport) await page.setViewport(viewport);
      if (init) await page.evaluateOnNewDocument(init);
      const requests = [];
      const check = watch(page, origin, requests);
      await page.goto(url);
      return {
        requests,
        eval: (fn, arg) => page.evaluate(fn, arg),
        waitFor: (fn, arg, timeout = 30000) => page.waitForFunction(fn, { timeout, polling: 50 }, arg),
        async setFiles(selector, paths) {
          const files = [paths].flat();
          const input = await page.$(selector);
          await input.uploadFile(...files);
          // Its change event dispatched once the input holds the files.
          const names = files.map((f) => path.basename(f)).join('/');
          await page.waitForFunction(
            (e, names) => [...e.files].map((f) => f.name).join('/') === names,
            { timeout: 10000, polling: 20 },
            input,
            names,
          );
        },
        click: (selector) => page.click(selector),
        select: (selector, value) => page.select(selector, value),
        async check(selector, on) {
          if ((await page.$eval(selector, (e) => e.checked)) !== on) await page.click(selector);
        },
        async press(key) {
          const parts = key.split('+').map((k) => keys[k] ?? (k.length === 1 ? k.toLowerCase() : k));
          for (const k of parts.slice(0, -1)) await page.keyboard.down(k);
          await page.keyboard.press(parts.at(-1));
          for (const k of parts.slice(0, -1).reverse()) await page.keyboard.up(k);
        },
        async download(selector, key) {
          for (const f of readdirSync(downloads)) rmSync(path.join(downloads, f), { force: true });
          if (key) await page.keyboard.press(key);
          else await page.click(selector);
          // Done once one file is there, no partial file beside it, and its
          // size has held for a moment.
          const deadline = Date.now() + 60000;
          let last = -1;
          for (;;) {
            const names = readdirSync(downloads);
            const done = names.filter((n) => !n.endsWith('.part'));
            if (done.length === 1 && done.length === names.length) {
              const saved = path.join(downloads, done[0]);
              const size = statSync(saved).size;
              if (size === last) return { name: done[0], path: saved };
              last = size;
            }
            if (Date.now() > deadline) throw new Error(`no download within 60 s (${names.join(' ')})`);
            await sleep(100);
          }
        },
        async chooseByKeyboard(file) {
          const choosing = page.waitForFileChooser({ timeout: 10000 });
          await page.keyboard.press(' ');
          await (await choosing).accept([file]);
        },
        screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
        async close() {
          await context.close();
          check();
        },
      };
    },
    async close() {
      await browser.close();
      rmSync(downloads, { recursive: true, force: true });
    },
  };
}

// Firefox from the setting, else Debian's.
function firefoxPath() {
  const set = process.env.FILE_SCANNER_FIREFOX;
  if (set) return set;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['firefox-esr', 'firefox']) {
      const p = path.join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('no Firefox found: set FILE_SCANNER_FIREFOX to its path');
}

export const engines = { chromium, firefox };
