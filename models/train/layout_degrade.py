"""Makes rendered pages look scanned, faxed or photocopied, and with --photo-share some of them photographed with a
phone, moving their boxes with the page.

Reads the shooter's JSON lines on stdin; for each writes OUT/NNNNNNN.jpg (the degraded page at its render size) and
OUT/NNNNNNN.json = {seed, kind, dpi, width, height, boxes: [{label, box: [x1, y1, x2, y2]}]} in pixels of that jpg,
then removes the rendered PNG. The degradation is drawn from the seed alone; seeds from HELD_OUT_FIRST_SEED on draw
from slightly different ranges, so held-out pages are degraded in ways the training never saw exactly."""
import argparse
import json
import os
import sys
from multiprocessing import Pool
from pathlib import Path

import cv2
import numpy as np

cv2.setNumThreads(1)

HELD_OUT_FIRST_SEED = 1_000_000
MIN_SIDE = 2.0

TRAIN = {"paper": [(255, 255, 255), (246, 246, 246), (236, 236, 236), (222, 225, 228), (232, 240, 246), (215, 235, 245),
                   (200, 225, 238)],  # BGR: white, greys, yellowish
         "skew": 2.0, "blur": (0.3, 1.3), "noise": (2.0, 10.0), "jpeg": (30, 95), "low": (0, 70), "high": (190, 255),
         "fax": 0.10, "gray": 0.15}
HELD_OUT = {"paper": [(250, 250, 250), (228, 230, 232), (210, 230, 240), (225, 238, 244)],
            "skew": 2.0, "blur": (0.4, 1.5), "noise": (3.0, 12.0), "jpeg": (28, 90), "low": (5, 80), "high": (180, 250),
            "fax": 0.12, "gray": 0.2}


def gaussian_noise(rng, shape, sigma):
    """Grain drawn from the page's own generator, rounded to int16 for cv2.add: OpenCV's randn draws from one
    process-wide generator, so the same seed gave other grain in each process and after every other page."""
    return np.rint(rng.standard_normal(shape, dtype=np.float32) * sigma).astype(np.int16)


def rotate(img, boxes, angle, fill):
    h, w = img.shape[:2]
    m = cv2.getRotationMatrix2D((w / 2, h / 2), angle, 1.0)
    out = cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=fill)
    moved = []
    for b in boxes:
        x1, y1, x2, y2 = b["box"]
        pts = np.array([[x1, y1, 1], [x2, y1, 1], [x2, y2, 1], [x1, y2, 1]], dtype=np.float64) @ m.T
        moved.append({"label": b["label"], "box": [pts[:, 0].min(), pts[:, 1].min(), pts[:, 0].max(), pts[:, 1].max()]})
    return out, moved


def clip_boxes(boxes, w, h):
    out = []
    for b in boxes:
        x1, y1, x2, y2 = b["box"]
        x1, x2 = max(0.0, min(w, x1)), max(0.0, min(w, x2))
        y1, y2 = max(0.0, min(h, y1)), max(0.0, min(h, y2))
        if x2 - x1 >= MIN_SIDE and y2 - y1 >= MIN_SIDE:
            out.append({"label": b["label"], "box": [round(x1, 1), round(y1, 1), round(x2, 1), round(y2, 1)]})
    return out


def fax(img, rng):
    """Black and white: a global or local threshold, then speckle and the streaks of a dirty glass or a fax line."""
    g = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    if rng.random() < 0.5:
        _, bw = cv2.threshold(g, int(rng.integers(120, 200)), 255, cv2.THRESH_BINARY)
    else:
        bw = cv2.adaptiveThreshold(g, 255, cv2.ADAPTIVE_THRESH_MEAN_C, cv2.THRESH_BINARY, 31, int(rng.integers(8, 20)))
    h, w = bw.shape
    n = int(h * w * rng.uniform(0.00005, 0.0008))
    ys, xs = rng.integers(0, h, n), rng.integers(0, w, n)
    bw[ys, xs] = 0
    for _ in range(int(rng.integers(0, 4))):
        if rng.random() < 0.6:
            x = int(rng.integers(0, w))
            bw[:, x:x + int(rng.integers(1, 4))] = 0 if rng.random() < 0.7 else 255
        else:
            y = int(rng.integers(0, h))
            bw[y:y + int(rng.integers(1, 3)), :] = 0
    return cv2.cvtColor(bw, cv2.COLOR_GRAY2BGR)


def degrade(img, boxes, seed):
    held = seed >= HELD_OUT_FIRST_SEED
    p = HELD_OUT if held else TRAIN
    rng = np.random.default_rng([seed, 0x5CA9])
    cv2.setRNGSeed(int(seed) & 0x7FFFFFFF)
    h, w = img.shape[:2]
    paper = p["paper"][int(rng.integers(len(p["paper"])))] if rng.random() < 0.6 else (255, 255, 255)
    if rng.random() < 0.1:
        return img, boxes, 95
    # Faded toner or a light copy, and the paper's tint, as one table per channel.
    ramp = np.arange(256, dtype=np.float32)
    if rng.random() < 0.4:
        lo, hi = rng.uniform(*p["low"]), rng.uniform(*p["high"])
        ramp = lo + ramp * (hi - lo) / 255.0
    lut = np.stack([ramp * (c / 255.0) for c in paper], axis=-1)
    img = cv2.LUT(img, np.clip(lut, 0, 255).astype(np.uint8).reshape(1, 256, 3))
    if rng.random() < 0.3:  # uneven lighting across the page
        corners = rng.uniform(215, 255, (2, 2)).astype(np.float32)
        light = cv2.resize(corners, (w, h), interpolation=cv2.INTER_LINEAR).astype(np.uint8)
        img = cv2.multiply(img, cv2.merge([light, light, light]), scale=1 / 255.0)
    if rng.random() < 0.65:
        # Most scans are nearly straight: small angles are drawn more often than large ones.
        angle = p["skew"] * float(rng.random()) ** 1.5 * (1 if rng.random() < 0.5 else -1)
        img, boxes = rotate(img, boxes, angle, tuple(int(c) for c in paper))
    if rng.random() < 0.5:
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(*p["blur"]) * w / 1654.0)
    if rng.random() < p["fax"]:
        img = fax(img, rng)
    elif rng.random() < p["gray"]:
        img = cv2.cvtColor(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR)
    if rng.random() < 0.5:
        sigma = rng.uniform(*p["noise"])
        if rng.random() < 0.5:  # grain coarser than a pixel
            noise = cv2.resize(gaussian_noise(rng, (h // 2, w // 2), sigma), (w, h), interpolation=cv2.INTER_LINEAR)
        else:
            noise = gaussian_noise(rng, (h, w), sigma)
        img = cv2.add(img, cv2.merge([noise, noise, noise]), dtype=cv2.CV_8U)
    if rng.random() < 0.15:  # specks and a dark scanner edge
        n = int(h * w * rng.uniform(0.00002, 0.0002))
        img[rng.integers(0, h, n), rng.integers(0, w, n)] = int(rng.integers(0, 90))
    if rng.random() < 0.1:
        e = int(rng.integers(2, max(3, w // 60)))
        side = int(rng.integers(4))
        tone = int(rng.integers(20, 120))
        if side == 0:
            img[:, :e] = tone
        elif side == 1:
            img[:, w - e:] = tone
        elif side == 2:
            img[:e, :] = tone
        else:
            img[h - e:, :] = tone
    return img, boxes, int(rng.integers(p["jpeg"][0], p["jpeg"][1] + 1))


def photograph(img, boxes, seed, dpi):
    """The page photographed with a phone, after the office damage: perspective, a margin of table top around it, a
    shadow across part of it, softer focus and a stronger JPEG; each box is the upright box of its corners carried
    through the perspective. Drawn from its own generator, so the office damage of a seed is the same with or
    without it."""
    import det_pages  # draws the photograph as the detection's pages have it
    rng = np.random.default_rng([seed, 0xF070])
    quads = [(b["label"], np.array([[b["box"][0], b["box"][1]], [b["box"][2], b["box"][1]],
                                    [b["box"][2], b["box"][3]], [b["box"][0], b["box"][3]]], np.float64))
             for b in boxes]
    img, _, quads = det_pages.geometric(img, np.zeros((1, 1), np.uint8), quads, rng, "photo")
    img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.5, 1.5) * dpi / 200)
    moved = [{"label": label, "box": [q[:, 0].min(), q[:, 1].min(), q[:, 0].max(), q[:, 1].max()]}
             for label, q in quads]
    return img, moved, int(rng.integers(40, 86))


def process(line, out_dir, photo_share=0.0):
    rec = json.loads(line)
    seed = rec["seed"]
    img = cv2.imread(rec["png"], cv2.IMREAD_COLOR)
    if img is None:
        raise RuntimeError(f"{rec['png']}: unreadable")
    h, w = img.shape[:2]
    # The shooter's boxes are in device pixels; the image may differ from width × scale by a rounding pixel.
    sx, sy = w / (794 * rec["scale"]), h / (1123 * rec["scale"])
    boxes = [{"label": b["label"], "box": [b["box"][0] * sx, b["box"][1] * sy, b["box"][2] * sx, b["box"][3] * sy]}
             for b in rec["boxes"]]
    img, boxes, quality = degrade(img, boxes, seed)
    if photo_share > 0 and np.random.default_rng([seed, 0xF070, 1]).random() < photo_share:
        img, boxes, quality = photograph(img, boxes, seed, rec["dpi"])
        h, w = img.shape[:2]
    boxes = clip_boxes(boxes, w, h)
    stem = Path(out_dir) / f"{seed:07d}"
    tmp = str(stem) + ".tmp.jpg"
    cv2.imwrite(tmp, img, [cv2.IMWRITE_JPEG_QUALITY, quality])
    os.replace(tmp, str(stem) + ".jpg")
    meta = {"seed": seed, "kind": rec["kind"], "dpi": rec["dpi"], "width": w, "height": h, "boxes": boxes}
    Path(str(stem) + ".json").write_text(json.dumps(meta, ensure_ascii=False), encoding="utf-8")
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
    ap.add_argument("--count", type=int, default=0, help="pages expected, for the progress line")
    ap.add_argument("--photo-share", type=float, default=0.0,
                    help="share of the pages then photographed with a phone (perspective, shadow)")
    a = ap.parse_args()
    Path(a.out).mkdir(parents=True, exist_ok=True)
    lines = ((l, a.out, a.photo_share) for l in sys.stdin if l.strip())
    done = 0
    with Pool(a.jobs) as pool:
        for seed in pool.imap_unordered(_work, lines):
            if seed is None:
                continue
            done += 1
            if done % 100 == 0:
                sys.stderr.write(f"{done}{'/' + str(a.count) if a.count else ''} pages\n")
    sys.stderr.write(f"{done} pages written to {a.out}\n")
    if a.count and done < a.count:
        sys.stderr.write(f"{a.count - done} pages missing (see the messages above)\n")


if __name__ == "__main__":
    main()
