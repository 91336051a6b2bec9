"""The detection model's truth and targets: one quadrilateral per text line or table cell, and the probability map's
kernel for each, shrunk so that the engine's unclip grows it back to the box.

Truth files (written here, read by the training and by ocr/bench/det_bench) are JSON:
    {"width": W, "height": H, "boxes": [{"kind": "line" | "cell", "quad": [[x, y] × 4]}, ...]}
with the corners in pixels of the page image, clockwise from the top left.

Needs numpy only, so that the engine's tests can run it where the training's packages are not installed:
    /usr/bin/python3 models/train/det_targets.py --fixture DIR
writes DIR/fixture.json (truth in pixels of an imaginary page), DIR/fixture.f32 (the target map, float32, row after
row), DIR/fixture.weight.f32 (its weights, likewise) and DIR/fixture.map.json ({"width", "height", "back_x", "back_y"}: how a map point lands on the page).
"""
import argparse
import json
import math
from pathlib import Path

import numpy as np

# The engine's unclip: a kernel rectangle w × h found in the map grows by d = w·h·ratio / (2(w + h)) on every side.
UNCLIP_RATIO = 1.5
# The engine keeps only kernels whose shorter side is at least this many map pixels.
MIN_KERNEL_SIDE = 3.0
# What a model trained on these targets asks the engine for, written into its ONNX file's metadata: the unclip its
# kernels are shrunk for, and the threshold at which a point is likelier on a kernel than off it (the kernel's
# points are the target's 1s; the engine's usual 0.2 would take in the edge points the network is unsure of, and
# the unclip grows every such point 2.5 times). The box cut and the least box side are the engine's.
MODEL_SETTINGS = {"det_threshold": 0.5, "box_threshold": 0.5, "unclip_ratio": UNCLIP_RATIO,
                  "min_box_side": MIN_KERNEL_SIDE}
# Pixels of the map are points at whole coordinates: a kernel whose edges fall between two of them is measured up to
# one pixel short across. Half a pixel more on each side makes the measured kernel right on average, and a further
# 0.35 (about one pixel of the grown box, since the box grows 2.5 times as fast as a long kernel's height) lets a
# kernel measured one pixel short still hold the line's marks. (Half a pixel alone, tried in one round, left boxes
# right on average but a point short half the time, and their tops cut the dots of İ: "VEKILI", "Iş".)
KERNEL_PAD = 0.85
# Past a line 10 map points high the widening grows with the box's height (half a point, then 0.036 of the height), so
# that a heading's box stands as far off its ink, for its size, as a body line's, about a tenth of its height above
# and below: at the fixed widening a box 18 to 32 points high came back only 6 to 9 % higher than its ink, and the
# recognizer read a heading's capitals O and C as small letters ("coNCLUSIoN").
KERNEL_PAD_PER_HEIGHT = 0.036
# Background points inside a line's box (the band between its kernel and its edges) weigh this much in the loss:
# where rows stand close, that band is all that keeps their kernels apart, and a network that draws its kernels a
# point too thick there joins the rows.
BAND_WEIGHT = 2.0


def shrink_offset(width, height, ratio=UNCLIP_RATIO):
    """How far each side of a width × height box moves in so that the engine's unclip gives the box back.

    The engine grows a kernel w × h by d = w·h·r / (2(w + h)) on every side. With w = W − 2s and h = H − 2s, asking
    for d = s gives 2s(W + H − 4s) = r(W − 2s)(H − 2s), that is (8 + 4r)s² − (2 + 2r)(W + H)s + rWH = 0, whose smaller
    root is the offset. For a long line (W ≫ H) with r = 1.5 it tends to 0.3·H: the kernel keeps the middle 40 % of the
    line's height. DB's usual shrink D = A(1 − 0.4²)/L, often paired with this ratio, moves each side in by 0.42·H,
    and its kernel of 16 % grows back to only 40 % of the line: the box would cut the marks above the capitals and the
    cedillas and commas below. The unclip here measures the kernel's own rectangle, so the shrink must be its inverse.
    """
    a = 8.0 + 4.0 * ratio
    b = -(2.0 + 2.0 * ratio) * (width + height)
    c = ratio * width * height
    disc = max(b * b - 4.0 * a * c, 0.0)
    return (-b - math.sqrt(disc)) / (2.0 * a)


def unclip(width, height, ratio=UNCLIP_RATIO):
    """The engine's growth of a kernel rectangle, for checks."""
    d = width * height * ratio / max(2.0 * (width + height), 1.0)
    return width + 2.0 * d, height + 2.0 * d


def order_quad(quad):
    """Corners clockwise from the top left (image coordinates, y down)."""
    q = np.asarray(quad, np.float64).reshape(4, 2)
    c = q.mean(axis=0)
    ang = np.arctan2(q[:, 1] - c[1], q[:, 0] - c[0])
    q = q[np.argsort(ang)]  # from −π: top left first for a box that is not turned by more than 45°
    s = q.sum(axis=1)
    start = int(np.argmin(s))
    return np.roll(q, -start, axis=0)


def quad_sides(q):
    w = 0.5 * (np.linalg.norm(q[1] - q[0]) + np.linalg.norm(q[2] - q[3]))
    h = 0.5 * (np.linalg.norm(q[3] - q[0]) + np.linalg.norm(q[2] - q[1]))
    return w, h


def offset_quad(q, offset):
    """The convex quadrilateral with every edge moved inwards by `offset` (outwards when negative)."""
    q = order_quad(q)
    lines = []
    for i in range(4):
        p, r = q[i], q[(i + 1) % 4]
        e = r - p
        n = np.array([-e[1], e[0]]) / max(np.linalg.norm(e), 1e-9)  # inward for clockwise corners with y down
        lines.append((p + n * offset, e))
    out = []
    for i in range(4):
        (p1, e1), (p2, e2) = lines[i - 1], lines[i]
        den = e1[0] * e2[1] - e1[1] * e2[0]
        if abs(den) < 1e-9:
            out.append(p2)
            continue
        t = ((p2[0] - p1[0]) * e2[1] - (p2[1] - p1[1]) * e2[0]) / den
        out.append(p1 + t * e1)
    return np.array(out)


def kernel_pad(width, height):
    """How far a kernel reaches past its exact shrink on each side, in map points."""
    return max(KERNEL_PAD, 0.5 + KERNEL_PAD_PER_HEIGHT * min(width, height))


def kernel_quad(q):
    """The kernel of one box in map coordinates, or None when the box is too small for the engine to find."""
    q = order_quad(q)
    w, h = quad_sides(q)
    s = shrink_offset(w, h)
    pad = kernel_pad(w, h)
    if min(w, h) - 2.0 * s + 2.0 * pad < MIN_KERNEL_SIDE:
        return None
    return offset_quad(q, s - pad)


def fill_quad(target, q, value=1.0):
    """Sets the map's points inside the convex quadrilateral `q` (points at whole coordinates, as the engine's
    contours count them)."""
    h, w = target.shape
    x0, y0 = max(0, int(math.ceil(q[:, 0].min()))), max(0, int(math.ceil(q[:, 1].min())))
    x1, y1 = min(w - 1, int(math.floor(q[:, 0].max()))), min(h - 1, int(math.floor(q[:, 1].max())))
    if x1 < x0 or y1 < y0:
        return
    ys, xs = np.mgrid[y0:y1 + 1, x0:x1 + 1].astype(np.float64)
    inside = np.ones(xs.shape, bool)
    for i in range(4):
        p, r = q[i], q[(i + 1) % 4]
        inside &= (r[0] - p[0]) * (ys - p[1]) - (r[1] - p[1]) * (xs - p[0]) >= -1e-6
    target[y0:y1 + 1, x0:x1 + 1][inside] = value


def make_targets(quads, height, width, scale_x=1.0, scale_y=1.0):
    """The probability target (float32, 1 on kernels) and a weight map that leaves out only the boxes too small for
    the engine. `quads` are in page pixels; the map's point (x, y) lands on
    (x / scale_x, y / scale_y) of the page.

    The band between a kernel and its box is background like the rest of the page. The engine grows whatever kernel
    it measures by 0.75 of its height on each side (a long line's), so a kernel left free to fill that band comes
    back as a box up to twice the line's height: a network trained with the band left out drew its kernels about
    half-way across it, and its boxes missed the truth at IoU 0.5 although they held the ink; that band now weighs
    BAND_WEIGHT. The kernel's own points already lie where the engine measures them (whole coordinates, kernel_pad),
    so no margin of doubt is left around it either."""
    prob = np.zeros((height, width), np.float32)
    weight = np.ones((height, width), np.float32)
    kernels = []
    small = []
    for quad in quads:
        q = order_quad(np.asarray(quad, np.float64) * [scale_x, scale_y])
        k = kernel_quad(q)
        if k is None:
            small.append(q)
        else:
            fill_quad(weight, q, BAND_WEIGHT)
            kernels.append(k)
    for q in small:
        # Too small for the engine to keep: neither text nor background.
        fill_quad(weight, offset_quad(q, -0.5), 0.0)
    for k in kernels:
        # A kernel inside a small box's leave-out (a stamp's word over a line) still counts. Every point counts once:
        # a small kernel's points counted three times made the network draw every kernel thicker.
        fill_quad(prob, k, 1.0)
        fill_quad(weight, k, 1.0)
    return prob, weight


def write_truth(path, width, height, boxes):
    """boxes: (kind, quad) pairs in page pixels."""
    data = {"width": int(width), "height": int(height),
            "boxes": [{"kind": kind, "quad": [[round(float(x), 2), round(float(y), 2)] for x, y in order_quad(q)]}
                      for kind, q in boxes]}
    Path(path).write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")


def read_truth(path):
    data = json.loads(Path(path).read_text(encoding="utf-8"))
    return data["width"], data["height"], [(b["kind"], np.array(b["quad"], np.float64)) for b in data["boxes"]]


def fixture(out):
    """Boxes of a page as the engine sees them at 300 dpi scaled for its 960-pixel limit: lines of 8 to 30 points
    (with the height their marks give), table cells one em apart, turned and skewed lines, and the map the training
    asks for. The engine's post-processing must give every box back around it."""
    back_x, back_y = 3.65, 3.6562  # a 2480 × 3510 page mapped onto 679 × 960 points of the map (rounded per axis)
    width, height = 680, 960
    boxes = []
    y = 60.0
    # Line heights in page pixels at 300 dpi: ink from the dot of İ to the tail of ş is about 1.1 em.
    for pt, length in [(8, 1900), (9, 600), (10, 1800), (12, 1400), (14, 300), (18, 1200), (24, 800), (30, 1500),
                       (11, 120)]:
        h = pt * 300 / 72 * 1.1
        boxes.append(("line", [[200, y], [200 + length, y], [200 + length, y + h], [200, y + h]]))
        y += h * 1.6
    # A row of cells one em apart (10 pt: 42 pixels).
    em = 42.0
    x = 200.0
    for cell in (260, 90, 400, 150):
        boxes.append(("cell", [[x, y], [x + cell, y], [x + cell, y + 46], [x, y + 46]]))
        x += cell + em
    y += 120
    # Turned by a few degrees and a little out of square, as a photographed page's lines are.
    for angle, length in [(3.0, 1500), (-6.0, 900), (10.0, 600)]:
        a = math.radians(angle)
        u, v = np.array([math.cos(a), math.sin(a)]), np.array([-math.sin(a), math.cos(a)])
        p0 = np.array([300.0, y])
        q = [p0, p0 + u * length, p0 + u * length + v * 55 + u * 6, p0 + v * 55]
        boxes.append(("line", [list(p) for p in q]))
        y += 55 + length * abs(math.sin(a)) + 120
    prob, weight = make_targets([q for _, q in boxes], height, width, 1.0 / back_x, 1.0 / back_y)
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    write_truth(out / "fixture.json", 2480, 3510, boxes)
    prob.astype("<f4").tofile(out / "fixture.f32")
    weight.astype("<f4").tofile(out / "fixture.weight.f32")
    (out / "fixture.map.json").write_text(json.dumps({"width": width, "height": height, "back_x": back_x,
                                                      "back_y": back_y}))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fixture", required=True, help="folder to write the fixture into")
    fixture(ap.parse_args().fixture)


if __name__ == "__main__":
    main()
