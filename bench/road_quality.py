"""The quality half of road_bench: held-out composed pages with their own text as truth, and the figures of a run.

    /usr/bin/python3 bench/road_quality.py pages OUT COUNT [JOBS]
        composes COUNT held-out pages (a fifth of them lawyers' pages with unruled ledgers from LEDGER_FIRST_SEED
        on, the rest from the layout composer's seeds from FIRST_SEED on, pages with tables and two-column pages
        taken first up to a share each), has Chromium print them, and writes each in every kind
        of damage as OUT/dava/<kind>_<seed>.png, with OUT/truth.json: the regions of each page in the page's order
        (text, label, column of a two-column body; a table's rows of cells and whether it is ruled).
    /usr/bin/python3 bench/road_quality.py score OUT FULL_RESULT QUICK_RESULT ENGINE_JSON
        scores the full road's and the quick road's Markdown (varno_gui_result.json of each) and the engine's
        lines (varno_ocr --json) against the truth and prints the figures per kind beside their goals; what each
        page lost goes to OUT/quality_details.txt.

The error rate does not hang on the order of the regions: each region of the truth is found where it reads best in
the whole text of the page (its distance to the nearest stretch), so a region read and then lost counts in full, and
the order is a figure of its own (two-column pages). Text the truth does not hold (a stamp's words) is not counted,
nor is text the page does not show as written (cut by its column, or turned). The engine gives lines without an order
of reading: its lines are put where they fit best in the truth, so its figure is what it read, not its order.
"""
import json
import re
import shutil
import subprocess
import sys
import unicodedata
from multiprocessing import Pool
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
TRAIN = HERE.parent / "models" / "train"
# Held out from training (seeds from 1,000,000 on) and from layout_bench's pages (1,500,000 on, 150 of them).
FIRST_SEED = 1_700_000
# The pages that carry lawyers' unruled tables (cost lists, parties, claims), a fifth of a run, from seeds of their
# own: the drawn pages' unruled tables are few and mostly fall past the page's end.
LEDGER_FIRST_SEED = 1_750_000
KINDS = ["clean", "scan", "fax", "copy", "photo"]
KIND_NAMES = {"clean": "clean print", "scan": "office scan", "fax": "fax", "copy": "photocopy",
              "photo": "phone photo"}
# Truth blocks that a reader expects as Markdown blocks of their own: paragraphs, label lines, headings.
APART_LABELS = {"text", "paragraph_title", "doc_title"}
GOAL_CER_MARGIN = 0.05  # percentage points over the engine
GOAL_RULED, GOAL_UNRULED, GOAL_APART = 97.0, 90.0, 97.0


# ---------------------------------------------------------------------------------------------------------------
# Pages

def pick_seeds(metas, count, room=None):
    """room (count unless given) seeds out of the composed candidates: up to a third of count with a table (half of
    those unruled), up to a fifth of count in two columns, the rest in seed order, so that the few pages of a short
    run still hold both kinds of table and columns, and the same ones whatever room the ledger pages leave."""
    room = count if room is None else room
    def has(meta, mark):
        return mark in Path(meta["html"]).read_text(encoding="utf-8")
    tables = [m for m in metas if has(m, 'data-label="table"')]
    unruled = [m for m in tables if has(m, '<td style="border:none')]
    columns = [m for m in metas if has(m, 'data-flow style="flex:1 1 0')]
    chosen = {m["seed"]: m for m in unruled[:max(1, count // 6)]}
    for m in tables:
        if len(chosen) >= max(1, count // 3):
            break
        chosen.setdefault(m["seed"], m)
    for m in columns[:max(1, count // 5)]:
        chosen.setdefault(m["seed"], m)
    for m in metas:
        if len(chosen) >= room:
            break
        chosen.setdefault(m["seed"], m)
    return sorted(chosen.values(), key=lambda m: m["seed"])[:room]


def damage_page(args):
    """Writes one printed page in every kind of damage; its truth record."""
    rec, case = args
    sys.path.insert(0, str(TRAIN))
    import cv2
    import det_pages
    cv2.setNumThreads(1)
    gray = cv2.imread(rec["png"], cv2.IMREAD_GRAYSCALE)
    if gray is None:
        sys.stderr.write("%s: unreadable\n" % rec["png"])
        return []
    out = []
    for k, kind in enumerate(KINDS):
        rng = np.random.default_rng([rec["seed"], 0x40AD, k])
        # The damage draws part of its noise from OpenCV's own generator: seeded here, a page comes out the same in
        # every run, whichever worker makes it, so that two runs compare the roads and not their pages.
        cv2.setRNGSeed((rec["seed"] * 8 + k) & 0x7FFFFFFF)
        bgr, _, _ = det_pages.damage(gray.copy(), np.zeros(gray.shape, np.uint16), [], rng, kind, rec["dpi"])
        name = "%s_%07d.%s" % (kind, rec["seed"], "jpg" if kind == "photo" else "png")
        if kind == "photo":
            cv2.imwrite(str(case / name), bgr, [cv2.IMWRITE_JPEG_QUALITY, 92])
        else:
            cv2.imwrite(str(case / name), cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY) if kind == "clean" else bgr)
        out.append({"file": name, "kind": kind, "seed": rec["seed"], "composed": rec["kind"], "dpi": rec["dpi"],
                    "regions": rec["regions"]})
    Path(rec["png"]).unlink()
    return out


def make_pages(out, count, jobs):
    out = Path(out)
    case, work = out / "dava", out / "yapim"
    case.mkdir(parents=True, exist_ok=True)
    def compose(first, n, *kind):
        composed = subprocess.run(
            ["/usr/bin/python3", str(TRAIN / "layout_compose.py"), "--out", str(work / "html"), "--first", str(first),
             "--count", str(n), *kind], check=True, capture_output=True, text=True).stdout
        return [json.loads(line) for line in composed.splitlines() if line.strip()]
    ledgers = max(1, count // 5) if count >= 2 else 0
    chosen = compose(LEDGER_FIRST_SEED, ledgers, "--kind", "ledger") + pick_seeds(
        compose(FIRST_SEED, 4 * count), count, count - ledgers)
    shot = subprocess.run(
        ["node", str(TRAIN / "layout_shoot.mjs"), "--work", str(work / "png"), "--jobs", str(max(1, jobs)), "--text"],
        input="".join(json.dumps(m) + "\n" for m in chosen), check=True, capture_output=True, text=True).stdout
    records = sorted((json.loads(line) for line in shot.splitlines() if line.strip()), key=lambda r: r["seed"])
    with Pool(max(1, jobs)) as pool:
        pages = [page for made in pool.map(damage_page, [(r, case) for r in records]) for page in made]
    shutil.rmtree(work, ignore_errors=True)
    (out / "truth.json").write_text(json.dumps({"first_seed": FIRST_SEED, "ledger_first_seed": LEDGER_FIRST_SEED,
                                                "pages": pages}, ensure_ascii=False),
                                    encoding="utf-8")
    for page in pages:
        print(case / page["file"])


# ---------------------------------------------------------------------------------------------------------------
# Text as it is compared

QUOTES = str.maketrans({"’": "'", "‘": "'", "ʼ": "'", "′": "'", "“": '"', "”": '"', "„": '"', "\u00a0": " "})


def normal(text):
    return " ".join(unicodedata.normalize("NFC", text).translate(QUOTES).split())


def region_text(region):
    """A region's text as the page shows it: letter-spaced capitals ("K E Ş İ F  T U T A N A Ğ I") as words."""
    text = normal(region["text"])
    tokens = text.split(" ")
    if len(tokens) >= 4 and all(len(t) == 1 for t in tokens):
        words = [w.replace(" ", "") for w in re.split(r"\s{2,}", region.get("spaced", "").strip())]
        return normal(" ".join(words)) or text
    return text


def truth_blocks(page):
    """(label, column, text) of every text region and every table row, in the page's order."""
    blocks = []
    for region in page["regions"]:
        if region.get("clipped") or region.get("turned"):
            continue
        if region["label"] == "table":
            for row in region["rows"]:
                text = normal(" ".join(row))
                if text:
                    blocks.append(("table_row", region["column"], text))
        else:
            text = region_text(region)
            if text:
                blocks.append((region["label"], region["column"], text))
    return blocks


NOTE = re.compile(r"^\*\(.*\)\*$")
CELL_SPLIT = re.compile(r"(?<!\\)\|")


def table_rows(lines):
    rows = []
    for line in lines:
        cells = CELL_SPLIT.split(line.strip())[1:-1]
        cells = [normal(c.replace("\\|", "|")) for c in cells]
        if cells and all(re.fullmatch(r":?-{3,}:?", c) for c in cells):
            continue
        rows.append(cells)
    return rows


def markdown_blocks(md):
    """The Markdown blocks of a page, each {text, rows (a table's, or None)}; notes and heading marks dropped."""
    blocks = []
    for chunk in re.split(r"\n\s*\n", md or ""):
        lines = [line for line in chunk.split("\n") if line.strip()]
        if not lines:
            continue
        if all(line.lstrip().startswith("|") for line in lines):
            rows = table_rows(lines)
            blocks.append({"text": normal(" ".join(" ".join(r) for r in rows)), "rows": rows})
            continue
        kept = [re.sub(r"^#{1,6}\s+", "", line) for line in lines if not NOTE.match(line.strip())]
        text = normal(" ".join(kept))
        if text:
            blocks.append({"text": text, "rows": None})
    return blocks


# ---------------------------------------------------------------------------------------------------------------
# Distances

def codes(text):
    return np.frombuffer(text.encode("utf-32-le"), dtype=np.uint32)


def nearest_stretch(needle, hay):
    """(distance, end) of the stretch of hay nearest to needle in edits, hay's stretch free to start anywhere."""
    a, b = codes(needle), codes(hay)
    if b.size == 0:
        return a.size, 0
    idx = np.arange(b.size + 1, dtype=np.int64)
    prev = np.zeros(b.size + 1, dtype=np.int64)
    for i, ch in enumerate(a):
        keep = np.minimum(prev[:-1] + (b != ch), prev[1:] + 1)
        row = np.concatenate(([i + 1], keep))
        prev = np.minimum.accumulate(row - idx) + idx
    end = int(np.argmin(prev))
    return int(prev[end]), end


def stretch(needle, hay):
    """(distance, start, end) of the stretch of hay nearest to needle."""
    dist, end = nearest_stretch(needle, hay)
    if dist >= len(needle):
        return dist, end, end
    lo = max(0, end - 2 * len(needle) - 10)
    back, back_end = nearest_stretch(needle[::-1], hay[lo:end][::-1])
    return dist, end - back_end, end


# ---------------------------------------------------------------------------------------------------------------
# Scores of one page

class Tally:
    def __init__(self):
        self.n = {}

    def add(self, key, value):
        self.n[key] = self.n.get(key, 0) + value

    def get(self, key):
        return self.n.get(key, 0)


def score_text(blocks, out_text, tally, prefix, details):
    """Edits and characters of the truth against one reading; the stretch each block was found at."""
    found = []
    for label, column, text in blocks:
        dist, start, end = stretch(text, out_text)
        dist = min(dist, len(text))
        tally.add(prefix + "edits", dist)
        tally.add(prefix + "chars", len(text))
        found.append((dist, start, end))
        if dist > max(2, 0.1 * len(text)):
            details.append("    %s %s: %d of %d wrong: %.70s" % (prefix.rstrip("."), label, dist, len(text), text))
    return found


def score_apart(page_blocks, found, md_blocks, tally, prefix, details):
    """Truth paragraphs, label lines and headings that come out as Markdown blocks of their own."""
    starts, pos = [], 0
    for block in md_blocks:
        starts.append((pos, pos + len(block["text"])))
        pos += len(block["text"]) + 1
    for (label, _, text), (dist, start, end) in zip(page_blocks, found):
        if label not in APART_LABELS:
            continue
        tally.add(prefix + "apart_all", 1)
        if dist > 0.25 * len(text):
            details.append("    %s not found: %.70s" % (prefix.rstrip("."), text))
            continue
        touched = [(s, e) for s, e in starts if min(e, end) - max(s, start) > 0]
        span = max(1, end - start)
        # Each Markdown block it lies in holds little else; a heading the page set on several lines may come out as
        # several headings.
        alone = all(e - s <= span + max(3, 0.15 * span) for s, e in touched)
        whole = len(touched) == 1 or label == "doc_title"
        if alone and whole:
            tally.add(prefix + "apart", 1)
        else:
            details.append("    %s %s: %.70s" % (prefix.rstrip("."), "joined" if not alone else "split", text))


def score_cells(page, md_blocks, tally, prefix, details):
    tables = [b["rows"] for b in md_blocks if b["rows"]]
    for region in page["regions"]:
        if region["label"] != "table" or region.get("clipped") or region.get("turned"):
            continue
        kind = "ruled" if region["ruled"] else "unruled"
        truth = [[normal(c) for c in row] for row in region["rows"]]
        cells = sum(len(row) for row in truth)
        tally.add(prefix + kind + "_cells", cells)
        tally.add(prefix + kind + "_tables", 1)

        def overlap(rows):
            have = {c for row in rows for c in row if c}
            return sum(1 for row in truth for c in row if c in have)
        best = max(tables, key=overlap, default=None)
        if best is None or overlap(best) == 0:
            details.append("    %s %s table of %d cells: no Markdown table" % (prefix.rstrip("."), kind, cells))
            continue
        exact, at = 0, 0
        for row in truth:
            # The next Markdown row that shares the most cells with this one, rows kept in order.
            scores = [(sum(1 for c in row if c and c in md_row), -k) for k, md_row in enumerate(best[at:])]
            hit, back = max(scores, default=(0, 0))
            if hit == 0:
                continue
            md_row = best[at - back]
            at = at - back + 1
            exact += sum(1 for c, cell in enumerate(row) if c < len(md_row) and md_row[c] == cell)
        tally.add(prefix + kind + "_exact", exact)
        if exact < cells:
            details.append("    %s %s table: %d of %d cells exact" % (prefix.rstrip("."), kind, exact, cells))


def score_order(page_blocks, found, tally, prefix):
    """Two-column pages: the body's blocks, left column first, each column from the top, found in that order."""
    ends = [end for (label, column, text), (dist, start, end) in zip(page_blocks, found)
            if column >= 0 and len(text) >= 20 and dist <= 0.3 * len(text)]
    if len(ends) < 2:
        return
    pairs = sum(1 for a, b in zip(ends, ends[1:]) if a < b)
    tally.add(prefix + "order_pages", 1)
    tally.add(prefix + "order_pairs", len(ends) - 1)
    tally.add(prefix + "order_right", pairs)
    tally.add(prefix + "order_whole", 1 if pairs == len(ends) - 1 else 0)


def score_page(args):
    page, full_md, quick_md, engine_lines = args
    tally, details = Tally(), []
    blocks = truth_blocks(page)
    two_columns = any(column >= 0 for _, column, _ in blocks)
    for prefix, md in (("full.", full_md), ("quick.", quick_md)):
        if md is None:
            tally.add(prefix + "missing", 1)
            md = ""
        md_blocks = markdown_blocks(md)
        out_text = " ".join(b["text"] for b in md_blocks)
        found = score_text(blocks, out_text, tally, prefix, details)
        score_apart(blocks, found, md_blocks, tally, prefix, details)
        score_cells(page, md_blocks, tally, prefix, details)
        if two_columns:
            score_order(blocks, found, tally, prefix)
    if engine_lines is None:
        tally.add("engine.missing", 1)
    score_text(blocks, in_truth_order(engine_lines or [], blocks), tally, "engine.", details)
    return page["kind"], page["file"], tally.n, details


# ---------------------------------------------------------------------------------------------------------------
# The figures

def percent(part, whole):
    return 100.0 * part / whole if whole else float("nan")


def verdict(ok):
    return "met" if ok else "NOT met"


def records_by_file(path):
    """The Markdown of each single-page document of a result file, by its file name."""
    try:
        records = json.loads(Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    return {Path(str(r.get("doc", ""))).name: r.get("md", "") for r in records if isinstance(r, dict)}


def engine_by_file(path):
    """The engine's lines of each page, by its file name."""
    try:
        pages = json.loads(Path(path).read_text(encoding="utf-8"))["pages"]
    except (OSError, ValueError, KeyError):
        return {}
    return {Path(p["file"]).name: [normal(r["text"]) for r in p.get("regions", [])] for p in pages}


def in_truth_order(lines, blocks):
    """The engine's lines, each where it fits best in the truth's text."""
    truth = " ".join(text for _, _, text in blocks)
    placed = sorted((nearest_stretch(line, truth)[1], k) for k, line in enumerate(lines) if line)
    return " ".join(lines[k] for _, k in placed)


def score(out, full_path, quick_path, engine_path, jobs=2):
    out = Path(out)
    truth = json.loads((out / "truth.json").read_text(encoding="utf-8"))
    full, quick, engine = records_by_file(full_path), records_by_file(quick_path), engine_by_file(engine_path)
    work = [(p, full.get(p["file"]), quick.get(p["file"]), engine.get(p["file"])) for p in truth["pages"]]
    with Pool(max(1, jobs)) as pool:
        scored = pool.map(score_page, work)
    per_kind = {kind: Tally() for kind in KINDS}
    lines = []
    for kind, name, counts, details in scored:
        for key, value in counts.items():
            per_kind[kind].add(key, value)
        if details:
            lines.append(name)
            lines.extend(details)
    (out / "quality_details.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
    seeds = sorted({p["seed"] for p in truth["pages"]})
    ledger = [s for s in seeds if s >= truth.get("ledger_first_seed", 1 << 62)]
    drawn = [s for s in seeds if s not in ledger]
    print("\nquality: %d held-out composed pages (seeds %d…%d; %d with unruled ledgers, seeds %d…%d) in each kind of "
          "damage, scored against their own text" % (len(seeds), drawn[0] if drawn else 0, drawn[-1] if drawn else 0,
                                                     len(ledger), ledger[0] if ledger else 0,
                                                     ledger[-1] if ledger else 0))
    for kind in KINDS:
        t = per_kind[kind]
        missing = [r for r in ("full", "quick", "engine") if t.get(r + ".missing")]
        print("\n  %s (%d pages)%s" % (KIND_NAMES[kind], len([p for p in truth["pages"] if p["kind"] == kind]),
                                        "  pages without a reading: " + ", ".join(
                                            "%s %d" % (r, t.get(r + ".missing")) for r in missing) if missing else ""))
        engine_cer = percent(t.get("engine.edits"), t.get("engine.chars"))
        for road in ("full", "quick"):
            cer = percent(t.get(road + ".edits"), t.get(road + ".chars"))
            print("    %-5s road CER %6.2f %%  engine %6.2f %%  (goal ≤ engine + %.2f points: %s)" % (
                road, cer, engine_cer, GOAL_CER_MARGIN, verdict(cer <= engine_cer + GOAL_CER_MARGIN)))
        for road in ("full", "quick"):
            parts = []
            for kind_of, goal in (("ruled", GOAL_RULED), ("unruled", GOAL_UNRULED)):
                cells = t.get(road + "." + kind_of + "_cells")
                if cells:
                    share = percent(t.get(road + "." + kind_of + "_exact"), cells)
                    parts.append("%s %5.1f %% of %d cells in %d tables (goal ≥ %.0f %%: %s)" % (
                        kind_of, share, cells, t.get(road + "." + kind_of + "_tables"), goal, verdict(share >= goal)))
                else:
                    parts.append("%s: no table" % kind_of)
            print("    %-5s table cells exact: %s" % (road, "; ".join(parts)))
        for road in ("full", "quick"):
            share = percent(t.get(road + ".apart"), t.get(road + ".apart_all"))
            print("    %-5s blocks apart %5.1f %% of %d paragraphs, label lines and headings (goal ≥ %.0f %%: %s)" % (
                road, share, t.get(road + ".apart_all"), GOAL_APART, verdict(share >= GOAL_APART)))
        for road in ("full", "quick"):
            pages = t.get(road + ".order_pages")
            if pages:
                whole = t.get(road + ".order_whole")
                print("    %-5s two-column pages in reading order: %d of %d (%.1f %% of neighbouring blocks; goal: all: %s)"
                      % (road, whole, pages, percent(t.get(road + ".order_right"), t.get(road + ".order_pairs")),
                         verdict(whole == pages)))
    print("\n  what each page lost: %s" % (out / "quality_details.txt"))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "pages":
        make_pages(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 2)
    elif len(sys.argv) >= 6 and sys.argv[1] == "score":
        score(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]) if len(sys.argv) > 6 else 2)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
