// Renders composed pages with headless Chromium and takes each labelled region's box.
//
// Reads JSON lines {seed, kind, dpi, html} on stdin; for each page writes <work>/<seed>.png at dpi and prints one
// JSON line {seed, kind, dpi, png, scale, boxes: [{label, box: [x1, y1, x2, y2]}]} with boxes in pixels of the PNG.
// With --lines the line also holds lines: [{cell, box}], one box per visual line of text (a table cell's lines
// their own), for the text-detection model. With --text it holds regions: the text of each text-like region and the
// cells of each table, in the page's order (road_bench's truth).
// Pages are handed to --jobs browsers as they arrive, so the lines come out in any order.
//
//   node layout_shoot.mjs --work DIR [--jobs N] [--chromium /usr/bin/chromium] [--lines] [--text]
import { createRequire } from 'module';
import fs from 'fs';
import path from 'path';
import readline from 'readline';
import { fileURLToPath } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));

function loadPlaywright() {
  const root = path.join(here, '../../gui/node_modules/');
  if (fs.existsSync(path.join(root, 'playwright-core'))) return createRequire(root)('playwright-core');
  throw new Error('playwright-core not found under gui/node_modules: run scripts/setup (or npm ci in gui/)');
}

const args = { work: null, jobs: 4, chromium: '/usr/bin/chromium', lines: false, text: false };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--work') args.work = process.argv[++i];
  else if (a === '--jobs') args.jobs = Number(process.argv[++i]);
  else if (a === '--chromium') args.chromium = process.argv[++i];
  else if (a === '--lines') args.lines = true;
  else if (a === '--text') args.text = true;
  else throw new Error(`unknown argument ${a}`);
}
if (!args.work) throw new Error('--work DIR is needed');
fs.mkdirSync(args.work, { recursive: true });

const PAGE_W = 794;
const PAGE_H = 1123;
// Regions whose box is the union of their text's rectangles, and whose text is read.
const TEXT_LIKE = ['paragraph_title', 'text', 'number', 'abstract', 'content', 'figure_title', 'table_title',
  'reference', 'doc_title', 'footnote', 'header', 'footer', 'chart_title', 'formula_number', 'aside_text'];

// Runs in the page: fits the flowing blocks into their containers, then measures every visible region. A region
// that is mostly cut off by the page or its container is hidden, so nothing unlabelled stays in the image.
function fitAndMeasure(textLike) {
  const TEXT_LIKE = new Set(textLike);
  const mb = (e) => parseFloat(getComputedStyle(e).marginBottom) || 0;
  const mt = (e) => parseFloat(getComputedStyle(e).marginTop) || 0;
  const grows = (e) => parseFloat(getComputedStyle(e).flexGrow) > 0;
  const hide = (e) => { e.style.display = 'none'; };

  for (const c of document.querySelectorAll('[data-flow]')) {
    const bottom = c.getBoundingClientRect().bottom + 0.5;
    const kids = [...c.children].filter((k) => getComputedStyle(k).display !== 'none');
    const tails = kids.filter((k) => k.hasAttribute('data-tail'));
    let span = 0;
    if (tails.length) {
      const first = tails[0];
      const last = tails[tails.length - 1];
      span = last.getBoundingClientRect().bottom + mb(last) - (first.getBoundingClientRect().top - mt(first));
    }
    const limit = bottom - span;
    // Blocks that do not fit are cut (a paragraph), shortened (a table) or left out; a later, smaller block may
    // still fill the space, so the page ends full.
    let full = false;
    for (const k of kids) {
      if (k.hasAttribute('data-tail') || grows(k)) continue;
      if (full) { hide(k); continue; }
      const end = () => k.getBoundingClientRect().bottom + mb(k);
      if (end() <= limit) continue;
      if (k.hasAttribute('data-cut')) {
        // The paragraph runs on to the next page: keep the words that fit, the last line set full.
        const text = k.textContent;
        const words = text.split(' ');
        let lo = 0;
        let hi = words.length;
        while (lo < hi) {
          const mid = (lo + hi + 1) >> 1;
          k.textContent = words.slice(0, mid).join(' ');
          if (end() <= limit) lo = mid; else hi = mid - 1;
        }
        if (lo >= 4) {
          k.textContent = words.slice(0, lo).join(' ');
          if (getComputedStyle(k).textAlign === 'justify') k.style.textAlignLast = 'justify';
          full = true;
          continue;
        }
        k.textContent = text;
      }
      const t = k.matches('[data-shrink]') ? k : k.querySelector('[data-shrink]');
      const body = t && t.tBodies && t.tBodies[0];
      if (body) {
        while (body.rows.length > 2 && end() > limit) body.deleteRow(-1);
        if (end() <= limit) { full = true; continue; }
      }
      const top = k.getBoundingClientRect().top;
      hide(k);
      // Less than two lines left: nothing more will fit.
      if (limit - top < 2 * (parseFloat(getComputedStyle(c).lineHeight) || 20)) full = true;
    }
    for (const k of kids) if (k.style.display !== 'none' && k.getBoundingClientRect().bottom > bottom) hide(k);
    // A heading is not left alone at the foot of a page (a heading inside a caption block does not count).
    const shown = kids.filter((k) => k.style.display !== 'none' && !k.hasAttribute('data-tail') && !grows(k));
    if (shown.length > 1 && shown[shown.length - 1].dataset.label === 'paragraph_title') hide(shown[shown.length - 1]);
  }

  const textBox = (el) => {
    let x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!/\S/.test(n.data)) continue;
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) {
        if (r.width <= 0 || r.height <= 0) continue;
        x1 = Math.min(x1, r.left); y1 = Math.min(y1, r.top);
        x2 = Math.max(x2, r.right); y2 = Math.max(y2, r.bottom);
      }
    }
    return x1 < x2 && y1 < y2 ? [x1, y1, x2, y2] : null;
  };
  const clipOf = (el) => {
    let c = [0, 0, window.innerWidth, window.innerHeight];
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).overflow === 'hidden') {
        const r = a.getBoundingClientRect();
        c = [Math.max(c[0], r.left), Math.max(c[1], r.top), Math.min(c[2], r.right), Math.min(c[3], r.bottom)];
      }
    }
    return c;
  };
  const area = (b) => Math.max(0, b[2] - b[0]) * Math.max(0, b[3] - b[1]);
  const out = [];
  for (const el of document.querySelectorAll('[data-label]')) {
    if (!el.checkVisibility()) continue;
    const label = el.dataset.label;
    let box;
    if (TEXT_LIKE.has(label)) box = textBox(el);
    else {
      const r = el.getBoundingClientRect();
      box = r.width > 0 && r.height > 0 ? [r.left, r.top, r.right, r.bottom] : null;
    }
    if (!box) continue;
    const c = clipOf(el);
    const vis = [Math.max(box[0], c[0]), Math.max(box[1], c[1]), Math.min(box[2], c[2]), Math.min(box[3], c[3])];
    if (area(vis) < 0.35 * area(box) || vis[2] - vis[0] < 2 || vis[3] - vis[1] < 2) {
      el.style.visibility = 'hidden';
      continue;
    }
    out.push({ label, box: vis });
  }
  return out;
}

// Runs in the page after fitAndMeasure: the box of every visual line of text, from the page's own layout. The
// fragments of one line inside one block (a paragraph, a list item, a table cell) are joined; a table cell's text
// is never joined with its neighbour's.
function measureLines() {
  // A span set inline-block without a region of its own (a key of fixed width, a list's mark) is part of its
  // line: "DAVA" and its ": value" beside it, or "a)" a few points from its item, are one line unless an em or
  // more apart, as on every other page the detector learns from. A region set inline-block (a stamp, a formula)
  // stays a block of its own.
  const inLine = (e) => {
    const d = getComputedStyle(e).display;
    return d === 'inline' || d === 'contents' || (d === 'inline-block' && e.tagName === 'SPAN' && !e.dataset.label);
  };
  const blockOf = (node) => {
    for (let e = node.parentElement; e; e = e.parentElement) if (!inLine(e)) return e;
    return document.body;
  };
  // Vertical or turned text: turned anywhere above it, as a stamp set askew is turned by the box that places it,
  // and a stamp's ring, set along a curve. The browser gives such text the upright bounds of each run, which take in
  // the lines around it (a ring's bounds cover half the stamp and the name printed under it); the engine boxes
  // neither as a line.
  const turned = (node) => {
    for (let e = node.parentElement; e; e = e.parentElement) {
      if (e.tagName.toLowerCase() === 'textpath') return true;
      const st = getComputedStyle(e);
      if ((st.writingMode && st.writingMode !== 'horizontal-tb') || st.transform !== 'none') return true;
    }
    return false;
  };
  const visible = (e) => {
    for (let a = e; a; a = a.parentElement) {
      const st = getComputedStyle(a);
      if (st.display === 'none' || st.visibility === 'hidden' || parseFloat(st.opacity) === 0) return false;
    }
    return true;
  };
  const groups = new Map();
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!/\S/.test(n.data) || !visible(n.parentElement)) continue;
    const block = blockOf(n);
    // Vertical or turned text (margin notes, stamps) is left to the layout model.
    if (turned(n)) continue;
    range.selectNodeContents(n);
    if (!groups.has(block)) groups.set(block, []);
    const em = parseFloat(getComputedStyle(n.parentElement).fontSize) || 16;
    for (const r of range.getClientRects()) {
      if (r.width < 1 || r.height < 1) continue;
      groups.get(block).push([r.left, r.top, r.right, r.bottom, em]);
    }
  }
  const out = [];
  for (const [block, rects] of groups) {
    const cell = !!block.closest('td, th');
    rects.sort((a, b) => a[1] - b[1] || a[0] - b[0]);
    const lines = [];
    // Fragments an em or more apart stay two lines, as the drawn pages' truth keeps a key from its value at a tab
    // and a table's cells apart (det_pages.py, SPLIT_GAP).
    for (const r of rects) {
      const h = r[3] - r[1];
      const same = lines.find((l) => {
        const em = Math.max(l[4], r[4]);
        return Math.min(l[3], r[3]) - Math.max(l[1], r[1]) > 0.5 * Math.min(h, l[3] - l[1]) &&
          r[0] - l[2] < em && l[0] - r[2] < em;
      });
      if (same) {
        same[0] = Math.min(same[0], r[0]); same[1] = Math.min(same[1], r[1]);
        same[2] = Math.max(same[2], r[2]); same[3] = Math.max(same[3], r[3]);
        same[4] = Math.max(same[4], r[4]);
      } else lines.push([...r]);
    }
    for (const l of lines) out.push({ cell, box: l.slice(0, 4) });
  }
  return out;
}

// Runs in the page after its screenshot (it hides what is not text): each visible region that no other region holds,
// in the page's order, as {label, column, clipped, turned, text, spaced} (innerText as drawn, textContent as written,
// so that letter-spaced capitals keep their word gaps) or, for a table, {label, column, clipped, turned, ruled, rows:
// [[cell text]]}. column is the column of a two-column body (0, 1), -1 elsewhere. Pictures and stamps inside a text
// region are left out of its text.
function measureText(textLike) {
  const TEXT_LIKE = new Set(textLike);
  const shown = (e) => {
    for (let a = e; a; a = a.parentElement) {
      const st = getComputedStyle(a);
      if (st.display === 'none' || st.visibility === 'hidden') return false;
    }
    return true;
  };
  for (const el of document.querySelectorAll('[data-label]')) {
    if (!TEXT_LIKE.has(el.dataset.label) && el.dataset.label !== 'table' && el.parentElement.closest('[data-label]')) {
      el.style.display = 'none';
    }
  }
  // Cut by a container that hides its overflow (a table too wide for its column), or set turned or upright (a
  // margin note): the page does not show the text as it is written.
  const clipped = (e) => {
    const r = e.getBoundingClientRect();
    for (let a = e.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).overflow !== 'hidden') continue;
      const c = a.getBoundingClientRect();
      if (r.left < c.left - 1 || r.top < c.top - 1 || r.right > c.right + 1 || r.bottom > c.bottom + 1) return true;
    }
    return false;
  };
  const turned = (e) => {
    for (let a = e; a; a = a.parentElement) {
      const st = getComputedStyle(a);
      if (st.transform !== 'none' || (st.writingMode && st.writingMode !== 'horizontal-tb')) return true;
    }
    return false;
  };
  const out = [];
  for (const el of document.querySelectorAll('[data-label]')) {
    if (!shown(el) || el.parentElement.closest('[data-label]')) continue;
    const label = el.dataset.label;
    const flow = el.closest('[data-flow]');
    const column = flow && flow.id !== 'flow' ? [...flow.parentElement.children].indexOf(flow) : -1;
    const as_drawn = { label, column, clipped: clipped(el), turned: turned(el) };
    if (label === 'table') {
      const rows = [...el.rows].filter(shown).map((tr) => [...tr.cells].map((c) => c.innerText));
      const cell = el.querySelector('td, th');
      const ruled = !!cell && getComputedStyle(cell).borderLeftStyle !== 'none';
      out.push({ ...as_drawn, ruled, rows });
    } else if (TEXT_LIKE.has(label)) {
      out.push({ ...as_drawn, text: el.innerText, spaced: el.textContent });
    }
  }
  return out;
}

const LAUNCH = {
  headless: true,
  args: ['--font-render-hinting=none', '--disable-gpu', '--disable-dev-shm-usage', '--hide-scrollbars'],
};
// Generous: a loaded machine makes a large screenshot slow, and a slow page is no reason to lose the run.
const STEP_TIMEOUT_MS = 180000;
const ATTEMPTS = 3;

async function shoot(browser, pages, job) {
  const scale = job.dpi / 96;
  let page = pages.get(scale);
  if (!page) {
    const ctx = await browser.newContext({ viewport: { width: PAGE_W, height: PAGE_H }, deviceScaleFactor: scale });
    page = await ctx.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    pages.set(scale, page);
  }
  const html = fs.readFileSync(job.html, 'utf8');
  await page.setContent(html, { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  const boxes = await page.evaluate(fitAndMeasure, TEXT_LIKE);
  const lines = args.lines ? await page.evaluate(measureLines) : null;
  const png = path.join(args.work, `${String(job.seed).padStart(7, '0')}.png`);
  await page.screenshot({ path: png, type: 'png', animations: 'disabled', caret: 'initial' });
  const regions = args.text ? await page.evaluate(measureText, TEXT_LIKE) : null;
  const round = (v) => Math.round(v * scale * 10) / 10;
  const rec = {
    seed: job.seed, kind: job.kind, dpi: job.dpi, png, scale,
    boxes: boxes.map((b) => ({ label: b.label, box: b.box.map(round) })),
  };
  if (lines) rec.lines = lines.map((l) => ({ cell: l.cell, box: l.box.map(round) }));
  if (regions) rec.regions = regions;
  return rec;
}

// One browser; a page that fails gets a fresh page (or a fresh browser) and another try, and is skipped with a
// message after the last, so one bad page never stops a long run.
async function worker(chromium, queue, stats) {
  let browser = null;
  let pages = new Map(); // one page per scale, reused
  const reset = async (relaunch) => {
    for (const p of pages.values()) await p.context().close().catch(() => {});
    pages = new Map();
    if (relaunch && browser) {
      await browser.close().catch(() => {});
      browser = null;
    }
  };
  try {
    for (;;) {
      const job = await queue.next();
      if (!job) break;
      let rec = null;
      for (let attempt = 1; attempt <= ATTEMPTS && !rec; attempt++) {
        try {
          if (!browser || !browser.isConnected()) {
            await reset(false);
            browser = await chromium.launch({ ...LAUNCH, executablePath: args.chromium });
          }
          rec = await shoot(browser, pages, job);
        } catch (e) {
          process.stderr.write(`seed ${job.seed}: attempt ${attempt} failed: ${String(e.message || e).split('\n')[0]}\n`);
          await reset(attempt >= 2);
        }
      }
      if (rec) process.stdout.write(JSON.stringify(rec) + '\n');
      else stats.skipped.push(job.seed);
      fs.rmSync(job.html, { force: true });
    }
  } finally {
    if (browser) await browser.close().catch(() => {});
  }
}

// Lines from stdin handed out one at a time to whichever worker asks first.
function lineQueue() {
  const rl = readline.createInterface({ input: process.stdin });
  const waiting = [];
  const ready = [];
  let done = false;
  rl.on('line', (l) => {
    if (!l.trim()) return;
    const job = JSON.parse(l);
    if (waiting.length) waiting.shift()(job); else ready.push(job);
  });
  rl.on('close', () => { done = true; while (waiting.length) waiting.shift()(null); });
  return {
    next: () => new Promise((res) => {
      if (ready.length) res(ready.shift());
      else if (done) res(null);
      else waiting.push(res);
    }),
  };
}

const { chromium } = loadPlaywright();
const queue = lineQueue();
const stats = { skipped: [] };
await Promise.all(Array.from({ length: args.jobs }, () => worker(chromium, queue, stats)));
if (stats.skipped.length) {
  process.stderr.write(`${stats.skipped.length} pages skipped after ${ATTEMPTS} attempts: ${stats.skipped.join(' ')}\n`);
}
