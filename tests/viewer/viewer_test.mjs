// The viewer (iwpview.html) in headless Chromium, as a person uses it: opened from
// file://, given every bundled example, generated documents (well-formed and damaged),
// a file that is not Wang IWP and an empty one, all at once through its file input.
// For each document:
//   - the text of its <article> equals `iwpconv -f text` line for line: each paragraph's
//     innerText is a line (the article's innerText as a whole would put a blank line
//     between any two paragraphs and drop the empty ones). Two differences are the
//     formats' own: the HTML format writes U+FFFD for a code that maps to a control
//     character; and where a text stream ends inside a line, the text format ends the
//     line there and writes a blank one, while the HTML format goes on with the
//     paragraph to its break, so one paragraph stands for those two or three lines, at
//     most once for each change of stream that `iwpconv -f trace` shows;
//   - its information panel names each stream as `iwpconv info --json` finds it, and
//     every problem;
//   - a file that is not Wang IWP, or is empty, gets iwpconv's reason, and no article.
// And for the whole run: a dropped file opens as a picked one does; no console error,
// no page error, no request other than the page itself and the worker's blob:; the
// tab-aligned words of the letter and the memo sit where `iwpconv -f html` puts them in
// the same browser, within 1 px; "Save as HTML" and "Save as text" give iwpconv's
// bytes; the page can be used by keyboard, and names its parts to a screen reader.
//
//   node viewer_test.mjs --viewer iwpview.html --iwpconv IWPCONV --make-documents PROGRAM
//                        --examples DIR --chromium PATH --work DIR
//
// Exits 77 (skipped) where Chromium or puppeteer-core is missing, unless
// IWP_REQUIRE_VIEWER is set.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const args = {};
for (let k = 2; k < process.argv.length; k += 2) args[process.argv[k].replace(/^--/, '')] = process.argv[k + 1];

function skip(reason) {
  if (process.env.IWP_REQUIRE_VIEWER) {
    console.error(`viewer test: ${reason} (IWP_REQUIRE_VIEWER is set)`);
    process.exit(1);
  }
  console.log(`viewer test skipped: ${reason}`);
  process.exit(77);
}

let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  skip('puppeteer-core is not installed (npm ci in tests/viewer)');
}
if (!args.chromium || !fs.existsSync(args.chromium)) skip('Chromium is not installed');

const failures = [];
const fail = (message) => failures.push(message);

fs.rmSync(args.work, { recursive: true, force: true });
const generatedDir = path.join(args.work, 'generated');
execFileSync(args['make-documents'], [generatedDir, '100']);
const foreign = path.join(args.work, 'notes.txt');
fs.writeFileSync(foreign, 'Not a Wang IWP document: a plain text file of some length.\n'.repeat(40));
const empty = path.join(args.work, 'empty.iwp');
fs.writeFileSync(empty, '');
const examples = fs.readdirSync(args.examples).filter((f) => f.endsWith('.iwp')).sort()
  .map((f) => path.join(args.examples, f));
const generated = fs.readdirSync(generatedDir).sort().map((f) => path.join(generatedDir, f));
const inputs = [...examples, ...generated, foreign, empty];

// The fewest changes of stream that make the paragraphs the text format's lines, or null
// when none do. At a change of stream inside a line, the text format ends the line and
// writes a blank one, and the rest of the paragraph (if any) follows on a line of its
// own; the HTML format has the one paragraph.
function alignLines(paragraphs, lines) {
  const best = new Map([['0,0', 0]]);
  const queue = [[0, 0]];
  for (let q = 0; q < queue.length; q++) {
    const [v, t] = queue[q], joins = best.get(`${v},${t}`);
    if (v === paragraphs.length && t === lines.length) return joins;
    if (v === paragraphs.length) continue;
    const p = paragraphs[v], next = [];
    if (p === lines[t]) next.push([v + 1, t + 1, joins]);
    if (lines[t + 1] === '' && p === lines[t]) next.push([v + 1, t + 2, joins + 1]);
    if (lines[t + 1] === '' && t + 2 < lines.length && p === lines[t] + lines[t + 2]) next.push([v + 1, t + 3, joins + 1]);
    for (const [nv, nt, nj] of next) {
      const key = `${nv},${nt}`;
      if (!best.has(key) || best.get(key) > nj) {
        best.set(key, nj);
        queue.push([nv, nt]);
      }
    }
  }
  return null;
}

function iwpconv(...rest) {
  const run = spawnSync(args.iwpconv, rest[0] === 'info' ? rest : ['-q', ...rest], { maxBuffer: 1 << 28 });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr.toString() };
}

// What the native converter makes of each input.
const expected = inputs.map((file) => {
  const text = iwpconv('-f', 'text', file);
  const info = iwpconv('info', '--json', file);
  const refused = /: (not a Wang IWP document: .*?)(?: \(--force-format converts it anyway\))?$|: (the file is empty)$/m
    .exec(text.stderr);
  if (refused) return { file, refused: refused[1] || refused[2] };
  if (info.status !== 0 && info.stdout.length === 0) throw new Error(`iwpconv info fails on ${file}: ${info.stderr}`);
  const trace = iwpconv('-f', 'trace', file).stdout.toString('latin1');
  const streamChanges = (trace.match(/^SOEmitSpecial 4$/gm) || []).length;
  return { file, text: text.stdout.toString('utf8'), info: JSON.parse(info.stdout.toString('utf8')), streamChanges };
});

const damagedWithProblems = expected.filter((e) => e.info && e.info.problems.length > 0).length;
if (damagedWithProblems < 20) fail(`only ${damagedWithProblems} inputs have problems; the damaged ones are not damaged enough to test`);

const browser = await puppeteer.launch({
  executablePath: args.chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', `--user-data-dir=${path.join(args.work, 'profile')}`],
});
const consoleErrors = [];
const requests = [];
const viewerUrl = pathToFileURL(path.resolve(args.viewer)).href;

async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 900 });
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(`${url}: ${m.text()}`); });
  page.on('pageerror', (e) => consoleErrors.push(`${url}: ${e.message}`));
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

// The position, relative to the page box, of the first character after every tab.
const measureTabWords = (root) => {
  const page = root.querySelector('.page'), origin = page.getBoundingClientRect(), words = [];
  root.querySelectorAll('span.tab').forEach((tab) => {
    const walker = document.createTreeWalker(tab.closest('p'), NodeFilter.SHOW_TEXT);
    walker.currentNode = tab.lastChild || tab;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.parentNode.closest('span.tab')) break;
      const at = n.data.search(/\S/);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(n, at);
      range.setEnd(n, at + 1);
      const box = range.getBoundingClientRect();
      words.push({ word: n.data.slice(at).split(/\s/)[0], x: box.left - origin.left, y: box.top - origin.top });
      break;
    }
  });
  return words;
};

try {
  const page = await openPage(viewerUrl);
  const downloads = path.join(args.work, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

  // Keyboard: the first Tab reaches the file picker, which has a label.
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => ({ id: document.activeElement.id,
                                               labels: document.activeElement.labels?.length || 0 }));
  if (focused.id !== 'files' || focused.labels !== 1) fail(`the first Tab reaches ${JSON.stringify(focused)}, not the labelled file picker`);

  const input = await page.$('#files');
  await input.uploadFile(...inputs);
  await page.waitForFunction((n) => document.querySelectorAll('section.document.shown.described, section.document.failed').length === n,
                             { timeout: 240000, polling: 200 }, inputs.length);

  const shown = await page.evaluate(() => [...document.querySelectorAll('section.document')].map((s) => {
    const article = s.querySelector('article');
    const lines = [];
    if (article) {
      article.querySelectorAll('p').forEach((p) => lines.push(p.innerText));
    }
    return {
      heading: s.querySelector('h2')?.textContent,
      labelledBy: s.getAttribute('aria-labelledby') === s.querySelector('h2')?.id,
      name: article?.dataset.name,
      lines,
      panel: s.querySelector('.info')?.innerText ?? null,
      message: s.querySelector('.message')?.textContent ?? null,
    };
  }));
  if (shown.length !== inputs.length) fail(`${inputs.length} files opened, ${shown.length} shown`);

  expected.forEach((want, k) => {
    const got = shown[k], name = path.basename(want.file);
    if (!got) return;
    if (got.heading !== name || !got.labelledBy) fail(`${name}: its section is headed ${JSON.stringify(got.heading)}`);
    if (want.refused) {
      if (got.name !== undefined) fail(`${name}: not Wang IWP, but an article is shown`);
      if (got.message !== `${name}: ${want.refused}`) fail(`${name}: message ${JSON.stringify(got.message)}, want "${want.refused}"`);
      return;
    }
    if (got.name !== name) fail(`${name}: article data-name is ${JSON.stringify(got.name)}`);
    // The HTML format writes U+FFFD for a character that maps to a control code, which
    // HTML does not allow in text; the text format passes it on.
    const lines = want.text.replace(/[\u007f-\u009f]/g, '\ufffd').split('\n');
    if (lines[lines.length - 1] === '') lines.pop();
    const joins = alignLines(got.lines, lines);
    if (joins === null || joins > want.streamChanges) {
      const at = lines.findIndex((l, i) => l !== got.lines[i]);
      fail(`${name}: paragraph ${at + 1} is ${JSON.stringify(got.lines[at])}, iwpconv -f text gives ` +
           `${JSON.stringify(lines[at])} (${got.lines.length} paragraphs against ${lines.length} lines, ` +
           `${joins} changes of stream needed against ${want.streamChanges} in the trace)`);
    }
    const panel = got.panel || '';
    if (!panel.includes(`Text streams\t${want.info.streams.length}`) && !panel.includes(`Text streams\n${want.info.streams.length}`))
      fail(`${name}: the panel does not give ${want.info.streams.length} text streams: ${JSON.stringify(panel)}`);
    want.info.streams.forEach((s, i) => {
      const named = `first block ${s.firstBlock}, chain of ${s.chainBlocks} blocks, end marker ${s.endMarker ? 'found' : 'not found'}, ${s.textBytes} text bytes`;
      if (!panel.includes(`Stream ${i + 1}`) || !panel.includes(named)) fail(`${name}: the panel lacks stream ${i + 1}: ${named}`);
    });
    for (const problem of want.info.problems)
      if (!panel.includes(`damaged: ${problem}`)) fail(`${name}: the panel lacks the problem "${problem}"`);
    if (want.info.problems.length === 0 && !panel.includes('Problems: none')) fail(`${name}: the panel does not say there are no problems`);
    if (want.info.characters === 0 && !panel.includes('holds no text')) fail(`${name}: the panel does not warn that it holds no text`);
  });

  // What a screen reader is given: the page's heading, one heading per document, and
  // buttons and articles that name the document they act on.
  const tree = await page.accessibility.snapshot({ interestingOnly: true });
  const nodes = [];
  (function walk(n) { if (!n) return; nodes.push(n); (n.children || []).forEach(walk); })(tree);
  if (!nodes.some((n) => n.role === 'heading' && n.level === 1 && n.name === 'Wang IWP viewer')) fail('no level-1 heading "Wang IWP viewer"');
  for (const name of ['letter.iwp', 'memo.iwp']) {
    if (!nodes.some((n) => n.role === 'heading' && n.level === 2 && n.name === name)) fail(`no level-2 heading for ${name}`);
    for (const button of [`Save ${name} as text`, `Save ${name} as HTML`, `Close ${name}`])
      if (!nodes.some((n) => n.role === 'button' && n.name === button)) fail(`no button "${button}" for a screen reader`);
    if (!nodes.some((n) => n.role === 'article' && n.name === name)) fail(`no article named ${name} for a screen reader`);
  }

  // Save as HTML and as text: the converter's own bytes.
  for (const example of ['letter.iwp', 'memo.iwp']) {
    const k = expected.findIndex((e) => path.basename(e.file) === example);
    const section = (await page.$$('section.document'))[k];
    for (const [label, format, extension] of [['Save as HTML', 'html', '.html'], ['Save as text', 'text', '.txt']]) {
      const target = path.join(downloads, example.replace(/\.iwp$/, extension));
      fs.rmSync(target, { force: true });
      const button = await section.$(`button[aria-label="Save ${example} as ${label.split(" as ")[1]}"]`);
      if (!button) { fail(`${example}: no "${label}" button`); continue; }
      await button.focus();
      await page.keyboard.press('Enter');
      for (let wait = 0; wait < 100 && !fs.existsSync(target); wait++) await new Promise((r) => setTimeout(r, 100));
      const want = iwpconv('-f', format, expected[k].file).stdout;
      if (!fs.existsSync(target)) fail(`${example}: "${label}" saved nothing`);
      else if (!fs.readFileSync(target).equals(want)) fail(`${example}: "${label}" differs from iwpconv -f ${format}`);
    }
  }

  // The same layout as the converter's HTML in the same browser.
  for (const example of ['letter.iwp', 'memo.iwp']) {
    const k = expected.findIndex((e) => path.basename(e.file) === example);
    const nativeFile = path.join(args.work, example.replace(/\.iwp$/, '.html'));
    fs.writeFileSync(nativeFile, iwpconv('-f', 'html', expected[k].file).stdout);
    const native = await openPage(pathToFileURL(nativeFile).href);
    const want = await native.evaluate(`(${measureTabWords})(document)`);
    await native.close();
    const got = await page.evaluate((k, f) => eval(`(${f})`)(document.querySelectorAll('section.document')[k].querySelector('article')),
                                    k, measureTabWords.toString());
    if (want.length === 0) fail(`${example}: no tab-aligned words in the converter's HTML`);
    if (got.length !== want.length) fail(`${example}: ${got.length} tab-aligned words in the viewer, ${want.length} in the converter's HTML`);
    want.forEach((w, i) => {
      const g = got[i];
      if (!g || g.word !== w.word || Math.abs(g.x - w.x) > 1 || Math.abs(g.y - w.y) > 1)
        fail(`${example}: "${w.word}" at (${w.x.toFixed(1)}, ${w.y.toFixed(1)}) in the converter's HTML, ` +
             (g ? `"${g.word}" at (${g.x.toFixed(1)}, ${g.y.toFixed(1)})` : 'missing') + ' in the viewer');
    });
  }

  // A file dropped on the page opens as a picked one does.
  const letter = expected.find((e) => path.basename(e.file) === 'letter.iwp');
  const dropped = await page.evaluate(async (bytes, want) => {
    const before = document.querySelectorAll('section.document').length;
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], 'dropped letter.iwp'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    for (let wait = 0; wait < 200 && !document.querySelectorAll('section.document')[before]?.classList.contains('shown'); wait++)
      await new Promise((r) => setTimeout(r, 50));
    const article = document.querySelectorAll('section.document')[before]?.querySelector('article[data-name="dropped letter.iwp"]');
    return article ? [...article.querySelectorAll('p')].map((p) => p.innerText).join('\n') + '\n' === want : false;
  }, fs.readFileSync(letter.file).toString('base64'), letter.text);
  if (!dropped) fail('a dropped letter.iwp does not show the text of iwpconv -f text');

  // Closing a document by keyboard moves the focus to the next one.
  const closed = await page.evaluate(() => {
    const first = document.querySelector('section.document');
    const next = first.nextElementSibling;
    first.querySelector('button[aria-label^="Close"]').click();
    return document.activeElement === next.querySelector('h2');
  });
  if (!closed) fail('closing a document does not move the focus to the next one');
} finally {
  await browser.close();
}

for (const e of consoleErrors) fail(`console: ${e}`);
const pageFiles = new Set([viewerUrl]);
for (const r of requests) {
  const allowed = r.startsWith('blob:') || pageFiles.has(r) || (r.startsWith('file:') && r.endsWith('.html') && r.startsWith(pathToFileURL(args.work).href));
  if (!allowed) fail(`request to ${r}`);
}

if (failures.length > 0) {
  console.error(failures.slice(0, 50).join('\n'));
  console.error(`viewer test: ${failures.length} failures`);
  process.exit(1);
}
console.log(`viewer test: ${inputs.length} files, ${expected.filter((e) => e.refused).length} refused, ` +
            `${damagedWithProblems} with problems; layout of the letter and the memo within 1 px; no request, no console error`);
