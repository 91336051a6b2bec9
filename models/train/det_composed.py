"""Pages of the layout composer for the detection model: reads the shooter's JSON lines (layout_shoot.mjs --lines) on
stdin and writes, per page and per damage, OUT/<style>/NNNNNNN.png, .json (det_targets' truth: one box per line of
text and per table cell) and .ink.png (uint16, the box number + 1 on its ink), then removes the rendered PNG.

Each line's box from the page is the line's font box; the truth is the ink inside it, so that the marks of capitals
and the tails below the line are held exactly as in the drawn pages (det_pages)."""
import argparse
import json
import os
import sys
from multiprocessing import Pool
from pathlib import Path

import cv2
import numpy as np

import det_pages
import det_targets

cv2.setNumThreads(1)
INK = 170


def truth_of(gray, rec):
    """(boxes, ink labels) of a rendered page: each line's box tightened to its ink; a line without ink is left
    out. The font box may stop short of a mark that rises above it (the dot of İ in some faces): ink touching the
    box's top or bottom row is followed up to a quarter of the line's height further."""
    h, w = gray.shape
    sx, sy = w / (794 * rec["scale"]), h / (1123 * rec["scale"])
    dark = gray < INK
    ink = np.zeros((h, w), np.uint16)
    boxes = []
    for line in rec.get("lines", []):
        x1, y1, x2, y2 = line["box"]
        x1, x2 = int(max(0, np.floor(x1 * sx))), int(min(w, np.ceil(x2 * sx)))
        y1, y2 = int(max(0, np.floor(y1 * sy))), int(min(h, np.ceil(y2 * sy)))
        if x2 - x1 < 2 or y2 - y1 < 2:
            continue
        reach = max(1, (y2 - y1) // 4)
        top, bottom = y1, y2
        while top > max(0, y1 - reach) and dark[top - 1, x1:x2].any() and dark[top, x1:x2].any():
            top -= 1
        while bottom < min(h, y2 + reach) and dark[bottom, x1:x2].any() and dark[bottom - 1, x1:x2].any():
            bottom += 1
        part = dark[top:bottom, x1:x2] & (ink[top:bottom, x1:x2] == 0)
        rows, cols = np.where(part.any(axis=1))[0], np.where(part.any(axis=0))[0]
        if rows.size == 0:
            continue
        bx0, bx1 = x1 + cols[0], x1 + cols[-1] + 1
        by0, by1 = top + rows[0], top + rows[-1] + 1
        boxes.append(("cell" if line["cell"] else "line", [[bx0, by0], [bx1, by0], [bx1, by1], [bx0, by1]]))
        ink[top:bottom, x1:x2][part] = len(boxes)
    return boxes, ink


def process(line, out_dir, styles):
    rec = json.loads(line)
    seed = rec["seed"]
    gray = cv2.imread(rec["png"], cv2.IMREAD_GRAYSCALE)
    if gray is None:
        raise RuntimeError(f"{rec['png']}: unreadable")
    boxes, ink = truth_of(gray, rec)
    for style in styles:
        rng = np.random.default_rng([seed, 0xC0DE, len(style)])
        bgr, labels, moved = det_pages.damage(gray.copy(), ink.copy(), boxes, rng, style, rec["dpi"])
        d = Path(out_dir) / style
        d.mkdir(parents=True, exist_ok=True)
        stem = d / f"{seed:07d}"
        cv2.imwrite(str(stem) + ".ink.png", labels)
        cv2.imwrite(str(stem) + ".png", bgr if style != "clean" else cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY))
        det_targets.write_truth(str(stem) + ".json", bgr.shape[1], bgr.shape[0], moved)
        (Path(str(stem) + ".dpi")).write_text(str(rec["dpi"]))
    os.unlink(rec["png"])
    return seed


def _work(args):
    try:
        return process(*args)
    except Exception as e:  # one bad page is reported and left out; the run goes on
        sys.stderr.write(f"page left out: {e}\n")
        return None


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--styles", default="clean", help="damages to write, e.g. clean,scan,fax,copy,photo")
    a = ap.parse_args()
    styles = a.styles.split(",")
    with Pool(a.jobs) as pool:
        done = sum(1 for s in pool.imap_unordered(_work, ((l, a.out, styles) for l in sys.stdin if l.strip()))
                   if s is not None)
    sys.stderr.write(f"{done} pages written to {a.out}\n")


if __name__ == "__main__":
    main()
