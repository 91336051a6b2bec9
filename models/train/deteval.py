"""The engine's detection steps done again in Python (scale, normalisation, boxes from the probability map), and the
held-out figures: line recall and precision at IoU 0.5, and table cells found alone."""
import math

import cv2
import numpy as np

MEAN = np.array([0.485, 0.456, 0.406], np.float32)
STD = np.array([0.229, 0.224, 0.225], np.float32)
DET_LIMIT = 960
# The engine's post-processing for a model that carries none of its own (ONNX metadata under these names).
ENGINE_SETTINGS = {"det_threshold": 0.2, "box_threshold": 0.5, "unclip_ratio": 1.5, "min_box_side": 3.0}
# A box shorter than this many times its height is not a line, and takes the page's line angle when its own lies
# further than LINE_ANGLE_TOLERANCE degrees from it.
LINE_ASPECT = 3.0
LINE_ANGLE_TOLERANCE = 5.0


def input_size(rows, cols, limit=DET_LIMIT):
    """The engine's detection scale: the longer side to `limit` at most, each side rounded to a multiple of 32."""
    scale = min(limit / max(rows, cols), 1.0)

    def side(n):
        return max(int(np.round(np.float32(n) * np.float32(scale) * np.float32(0.03125))) * 32, 32)

    return side(rows), side(cols)


def to_tensor(bgr, size):
    """1 × 3 × H × W float32 as the engine makes it: bilinear resize, RGB, ImageNet normalisation."""
    h, w = size
    resized = cv2.resize(bgr, (w, h), interpolation=cv2.INTER_LINEAR)
    rgb = resized[:, :, ::-1].astype(np.float32) / 255.0
    return ((rgb - MEAN) / STD).transpose(2, 0, 1)[None].copy()


def score_box(prob, corners):
    xs, ys = corners[:, 0], corners[:, 1]
    left, right = max(0, int(np.floor(xs.min()))), min(prob.shape[1] - 1, int(np.ceil(xs.max())))
    top, bottom = max(0, int(np.floor(ys.min()))), min(prob.shape[0] - 1, int(np.ceil(ys.max())))
    if right < left or bottom < top:
        return 0.0
    mask = np.zeros((bottom - top + 1, right - left + 1), np.uint8)
    poly = np.stack([np.rint(xs) - left, np.rint(ys) - top], axis=1).astype(np.int32)
    cv2.fillPoly(mask, [poly], 1)
    if not mask.any():
        return 0.0
    return float(cv2.mean(prob[top:bottom + 1, left:right + 1], mask)[0])


def model_settings(onnx_path):
    """The post-processing an ONNX detection model asks for: the engine's, with the values of its metadata."""
    import onnx
    props = {p.key: p.value for p in onnx.load(str(onnx_path), load_external_data=False).metadata_props}
    return {k: float(props.get(k, v)) for k, v in ENGINE_SETTINGS.items()}


def fold_quarter(degrees):
    a = math.fmod(degrees, 90.0)
    return a - 90.0 if a > 45.0 else a + 90.0 if a <= -45.0 else a


def page_line_angle(rects):
    """The median angle of the rectangles that are lines, each counted by its length; 0 without lines."""
    lines = sorted((fold_quarter(a), max(w, h)) for _, (w, h), a in rects
                   if max(w, h) >= LINE_ASPECT * max(min(w, h), 1e-3))
    total, seen = sum(length for _, length in lines), 0.0
    for angle, length in lines:
        seen += length
        if seen >= 0.5 * total:
            return angle
    return 0.0


def aligned_rect(contour, angle):
    """The least rectangle at `angle` around the contour, given as minAreaRect gives an upright one."""
    r = math.radians(angle)
    c, s = math.cos(r), math.sin(r)
    pts = contour.reshape(-1, 2).astype(np.float64)
    u, v = pts[:, 0] * c + pts[:, 1] * s, -pts[:, 0] * s + pts[:, 1] * c
    mu, mv = (u.min() + u.max()) / 2, (v.min() + v.max()) / 2
    centre = (mu * c - mv * s, mu * s + mv * c)
    along, across = u.max() - u.min(), v.max() - v.min()
    return (centre, (along, across), angle) if angle > 0 else (centre, (across, along), angle + 90.0)


def extent(contour, angle):
    """(min u, max u, min v, max v): the contour along the page's lines (u) and across them (v)."""
    r = math.radians(angle)
    c, s = math.cos(r), math.sin(r)
    pts = contour.reshape(-1, 2).astype(np.float64)
    u, v = pts[:, 0] * c + pts[:, 1] * s, -pts[:, 0] * s + pts[:, 1] * c
    return u.min(), u.max(), v.min(), v.max()


def pieces_of_one_line(a, b):
    """The engine's rule: about as tall, on the same band, one of them a line, closer than 0.4 of their height."""
    ha, hb = a[3] - a[2], b[3] - b[2]
    low = min(ha, hb)
    if low <= 0 or max(ha, hb) > 1.6 * low:
        return False
    if min(a[3], b[3]) - max(a[2], b[2]) < 0.7 * low:
        return False
    if a[1] - a[0] < 2.0 * ha and b[1] - b[0] < 2.0 * hb:
        return False
    return max(a[0], b[0]) - min(a[1], b[1]) <= 0.4 * low


def drawn_out(rect, contours):
    """The rectangle drawn out along its longer side over the contours' points."""
    (cx, cy), (w, h), angle = rect
    r = math.radians(angle)
    wide = w >= h
    along = np.array([math.cos(r), math.sin(r)]) if wide else np.array([-math.sin(r), math.cos(r)])
    pts = np.concatenate([c.reshape(-1, 2) for c in contours]).astype(np.float64)
    t = (pts - np.array([cx, cy])) @ along
    half = (w if wide else h) / 2
    low, high = min(t.min(), -half), max(t.max(), half)
    centre = np.array([cx, cy]) + along * (low + high) / 2
    return (tuple(centre), (high - low, h) if wide else (w, high - low), angle)


def join_pieces(kept, page):
    """The engine's join of the pieces of one line: the longest piece's rectangle drawn out over them all."""
    ext = [extent(c, page) for _, c in kept]
    parent = list(range(len(kept)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    order = sorted(range(len(kept)), key=lambda i: ext[i][2])
    for x, i in enumerate(order):
        for j in order[x + 1:]:
            if ext[j][2] >= ext[i][3]:
                break
            if pieces_of_one_line(ext[i], ext[j]) and root(i) != root(j):
                parent[root(j)] = root(i)
    groups = {}
    for i in range(len(kept)):
        groups.setdefault(root(i), []).append(i)
    out = []
    for i in sorted(groups):
        g = groups[i]
        if len(g) == 1:
            out.append(kept[g[0]])
            continue
        longest = max(g, key=lambda k: ext[k][1] - ext[k][0])
        out.append((drawn_out(kept[longest][0], [kept[k][1] for k in g]), kept[longest][1]))
    return out


def boxes_from_map(prob, back_x, back_y, settings=None):
    """Quads in page pixels, as the engine's boxes_from_probability_map gives them with these settings (the engine's
    own when None)."""
    st = {**ENGINE_SETTINGS, **(settings or {})}
    binary = (prob > st["det_threshold"]).astype(np.uint8) * 255
    contours, hierarchy = cv2.findContours(binary, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_SIMPLE)
    kept = []
    for c, (_, _, _, parent) in zip(contours, hierarchy[0] if hierarchy is not None else []):
        if len(c) < 4 or parent >= 0:  # a hole in a kernel, as the engine skips it
            continue
        rect = cv2.minAreaRect(c)
        if min(rect[1]) < st["min_box_side"] - 1e-3:  # as the engine: a side of 2.9999995 is three
            continue
        if score_box(prob, cv2.boxPoints(rect)) < st["box_threshold"]:
            continue
        kept.append((rect, c))
    page = page_line_angle([r for r, _ in kept])
    kept = join_pieces(kept, page)
    out = []
    for rect, c in kept:
        (w, h), angle = rect[1], rect[2]
        if max(w, h) < LINE_ASPECT * max(min(w, h), 1e-3) and abs(fold_quarter(angle - page)) > LINE_ANGLE_TOLERANCE:
            rect = aligned_rect(c, page)
        (cx, cy), (w, h), angle = rect
        d = w * h * st["unclip_ratio"] / max(2.0 * (w + h), 1.0)
        grown = cv2.boxPoints(((cx, cy), (w + 2 * d, h + 2 * d), angle))
        out.append(grown * np.array([back_x, back_y], np.float32))
    return out


def quad_iou(a, b):
    a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
    ha, hb = cv2.convexHull(a), cv2.convexHull(b)
    inter, _ = cv2.intersectConvexConvex(ha, hb)
    union = cv2.contourArea(ha) + cv2.contourArea(hb) - inter
    return inter / union if union > 0 else 0.0


def match(truth, found, at=0.5):
    """Greedy one-to-one matching by IoU: (matched truth indices, matched found indices, iou matrix)."""
    if not truth or not found:
        return set(), set(), np.zeros((len(truth), len(found)))
    iou = np.array([[quad_iou(t, f) for f in found] for t in truth])
    pairs = sorted(((iou[i, j], i, j) for i in range(len(truth)) for j in range(len(found)) if iou[i, j] >= at),
                   reverse=True)
    ti, fi = set(), set()
    for _, i, j in pairs:
        if i not in ti and j not in fi:
            ti.add(i)
            fi.add(j)
    return ti, fi, iou


class Tally:
    def __init__(self):
        self.truth = self.found = self.hit_truth = self.hit_found = 0
        self.cells = self.cells_alone = 0

    def add(self, boxes, found):
        """boxes: (kind, quad) truth; found: quads."""
        quads = [q for _, q in boxes]
        ti, fi, iou = match(quads, found)
        self.truth += len(quads)
        self.found += len(found)
        self.hit_truth += len(ti)
        self.hit_found += len(fi)
        for i, (kind, _) in enumerate(boxes):
            if kind != "cell":
                continue
            self.cells += 1
            # Alone: matched, and the box that matched it overlaps no other cell of the truth by half of it.
            if i in ti:
                j = int(np.argmax(iou[i]))
                self.cells_alone += int(sum(1 for k, (kk, _) in enumerate(boxes) if kk == "cell" and k != i
                                            and iou[k, j] > 0.1) == 0)

    def line(self):
        r = self.hit_truth / max(self.truth, 1)
        p = self.hit_found / max(self.found, 1)
        c = self.cells_alone / max(self.cells, 1)
        return f"recall {r * 100:.2f} % precision {p * 100:.2f} % cells alone {c * 100:.2f} % ({self.truth} boxes)"
