// The viewer's speed and size, for BENCHMARKS.md (a benchmark, not a test): the size of
// iwpview.html, and for a document of 1 MB and one of 16 MB the time from giving the file
// to the page to its first paragraph shown and to the whole document shown, against
// `iwpconv -f html` on the same file, and against Chromium loading iwpconv's page.
//
//   node viewer_bench.mjs --viewer iwpview.html --iwpconv IWPCONV --make-documents IWP_MAKE_DOCUMENTS
//                         --chromium PATH --work DIR
//
// IWP_MAKE_DOCUMENTS is bench's iwp_make_documents. One run each; the figures are wall
// times on this machine.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const args = {};
for (let k = 2; k < process.argv.length; k += 2) args[process.argv[k].replace(/^--/, '')] = process.argv[k + 1];
fs.mkdirSync(args.work, { recursive: true });

const browser = await puppeteer.launch({
  executablePath: args.chromium, headless: true, protocolTimeout: 600000,
  args: ['--no-sandbox', '--disable-gpu', `--user-data-dir=${path.join(args.work, 'profile')}`],
});

// Marks the moment the file input changes, the first paragraph in an article, and the
// section done, each at the next animation frame after it happens.
const probe = () => {
  window.__times = {};
  const frame = (key) => requestAnimationFrame(() => { window.__times[key] = performance.now(); });
  document.getElementById('files').addEventListener('change', () => { window.__times.given = performance.now(); }, true);
  new MutationObserver(() => {
    if (!window.__times.firstMarked && document.querySelector('article p')) { window.__times.firstMarked = true; frame('first'); }
    if (!window.__times.wholeMarked && document.querySelector('section.document.shown')) { window.__times.wholeMarked = true; frame('whole'); }
  }).observe(document.getElementById('documents'), { childList: true, subtree: true, attributes: true });
};

console.log(`iwpview.html: ${fs.statSync(args.viewer).size} bytes`);
for (const megabytes of [1, 16]) {
  const file = path.join(args.work, `large-${megabytes}.iwp`);
  if (!fs.existsSync(file)) execFileSync(args['make-documents'], ['large', String(megabytes), file]);

  const out = path.join(args.work, `large-${megabytes}.html`);
  let start = process.hrtime.bigint();
  execFileSync(args.iwpconv, ['-q', '-f', 'html', '--force', '-o', out, file]);
  const native = Number(process.hrtime.bigint() - start) / 1e9;

  const nativePage = await browser.newPage();
  start = process.hrtime.bigint();
  await nativePage.goto(pathToFileURL(out).href, { waitUntil: 'load', timeout: 600000 });
  await nativePage.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  const nativeShown = Number(process.hrtime.bigint() - start) / 1e9;
  await nativePage.close();

  const page = await browser.newPage();
  await page.goto(pathToFileURL(path.resolve(args.viewer)).href, { waitUntil: 'load' });
  await page.evaluate(probe);
  await (await page.$('#files')).uploadFile(file);
  await page.waitForFunction(() => window.__times.whole !== undefined, { timeout: 600000, polling: 100 });
  const t = await page.evaluate(() => window.__times);
  await page.close();

  const first = (t.first - t.given) / 1000, whole = (t.whole - t.given) / 1000;
  console.log(`${megabytes} MB document (${fs.statSync(file).size} bytes; HTML ${fs.statSync(out).size} bytes):`);
  console.log(`  viewer: first paragraph ${first.toFixed(3)} s, whole document ${whole.toFixed(3)} s`);
  console.log(`  iwpconv -f html: ${native.toFixed(3)} s; Chromium loading its page: ${nativeShown.toFixed(3)} s`);
  console.log(`  whole document in the viewer / iwpconv -f html: ${(whole / native).toFixed(1)}; ` +
              `/ (iwpconv + Chromium loading its page): ${(whole / (native + nativeShown)).toFixed(2)}`);
}
await browser.close();
