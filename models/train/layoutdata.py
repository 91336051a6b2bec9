"""Composed pages as the detector trains on them: each page squeezed to 640 × 640 the way the layout step does it,
kept in one uint8 array file with its boxes beside it, and the per-cell targets of a batch."""
import json
import math
import os
from multiprocessing import Pool

import cv2
import numpy as np
import torch

from layouteval import iou_matrix
from layoutmodel import GRID, LABEL_ID, NUM_CLASSES, SIDE, STRIDE, cell_centres


def _load_page(args):
    jpg, js = args
    with open(js, encoding="utf-8") as f:
        meta = json.load(f)
    image = cv2.imread(jpg, cv2.IMREAD_COLOR)
    if image is None:
        return None
    h, w = image.shape[:2]
    small = cv2.resize(image, (SIDE, SIDE), interpolation=cv2.INTER_CUBIC)
    small = cv2.cvtColor(small, cv2.COLOR_BGR2RGB)
    sx, sy = SIDE / w, SIDE / h
    rows = []
    for b in meta.get("boxes", []):
        label = LABEL_ID.get(b["label"])
        if label is None:
            continue
        x1, y1, x2, y2 = b["box"]
        x1, x2 = max(0.0, x1 * sx), min(float(SIDE), x2 * sx)
        y1, y2 = max(0.0, y1 * sy), min(float(SIDE), y2 * sy)
        if x2 - x1 < 1.0 or y2 - y1 < 1.0:
            continue
        if any(r[0] == label and iou_matrix(np.float32([r[1:]]), np.float32([[x1, y1, x2, y2]]))[0, 0] > 0.5
               for r in rows):
            continue  # one block labelled twice
        rows.append([label, x1, y1, x2, y2])
    return small, np.asarray(rows, dtype=np.float32).reshape(-1, 5)


def build_cache(sources, cache, jobs=8):
    """Squeezes every page of the source folders into cache/images.u8 (n × 640 × 640 × 3) and cache/boxes.npz."""
    pairs = []
    for src in sources:
        for name in sorted(os.listdir(src)):
            if name.endswith(".json"):
                stem = os.path.join(src, name[:-5])
                if os.path.exists(stem + ".jpg"):
                    pairs.append((stem + ".jpg", stem + ".json"))
    os.makedirs(cache, exist_ok=True)
    images = np.lib.format.open_memmap(os.path.join(cache, "images.npy"), mode="w+", dtype=np.uint8,
                                       shape=(len(pairs), SIDE, SIDE, 3))
    boxes = []
    kept = 0
    with Pool(jobs) as pool:
        for item in pool.imap(_load_page, pairs, chunksize=8):
            if item is None:
                continue
            images[kept] = item[0]
            boxes.append(item[1])
            kept += 1
    images.flush()
    del images
    np.savez(os.path.join(cache, "boxes.npz"), *boxes)
    with open(os.path.join(cache, "count.txt"), "w") as f:
        f.write(f"{kept}\n")
    return kept


class PageCache:
    """One cache folder, or several read as one list of pages in the order given."""

    def __init__(self, caches):
        if isinstance(caches, (str, os.PathLike)):
            caches = [caches]
        self.parts, self.boxes = [], []
        for cache in caches:
            with open(os.path.join(cache, "count.txt")) as f:
                count = int(f.read())
            self.parts.append((len(self.boxes), np.load(os.path.join(cache, "images.npy"), mmap_mode="r")))
            z = np.load(os.path.join(cache, "boxes.npz"))
            self.boxes += [z[f"arr_{i}"] for i in range(count)]
        self.count = len(self.boxes)

    def __len__(self):
        return self.count

    def image(self, i):
        for start, images in reversed(self.parts):
            if i >= start:
                return np.asarray(images[i - start])
        raise IndexError(i)


def augment(image, boxes, rng):
    """Photometric changes and a small zoom or shift; boxes follow."""
    img = image.astype(np.float32)
    if rng.random() < 0.5:
        zoom = rng.uniform(0.92, 1.04)
        tx = rng.uniform(-0.02, 0.02) * SIDE + (1 - zoom) * SIDE / 2
        ty = rng.uniform(-0.02, 0.02) * SIDE + (1 - zoom) * SIDE / 2
        m = np.float32([[zoom, 0, tx], [0, zoom, ty]])
        img = cv2.warpAffine(img, m, (SIDE, SIDE), flags=cv2.INTER_LINEAR, borderValue=(255, 255, 255))
        if len(boxes):
            b = boxes.copy()
            b[:, [1, 3]] = b[:, [1, 3]] * zoom + tx
            b[:, [2, 4]] = b[:, [2, 4]] * zoom + ty
            b[:, 1:] = np.clip(b[:, 1:], 0, SIDE)
            keep = ((b[:, 3] - b[:, 1]) >= 1) & ((b[:, 4] - b[:, 2]) >= 1)
            boxes = b[keep]
    if rng.random() < 0.2:
        img = img[:, :, rng.permutation(3)]
    if rng.random() < 0.1:
        g = img.mean(axis=2, keepdims=True)
        img = np.repeat(g, 3, axis=2)
    contrast = rng.uniform(0.75, 1.15)
    bright = rng.uniform(-25, 20)
    img = (img - 128.0) * contrast + 128.0 + bright
    return np.clip(img, 0, 255).astype(np.uint8), boxes


class TrainPages(torch.utils.data.Dataset):
    def __init__(self, cache, seed, train=True):
        self.pages = PageCache(cache)
        self.seed = seed
        self.train = train

    def __len__(self):
        return len(self.pages)

    def __getitem__(self, i):
        image = self.pages.image(i)
        boxes = self.pages.boxes[i]
        if self.train:
            rng = np.random.default_rng((self.seed, i, int(torch.randint(0, 1 << 30, (1,)))))
            image, boxes = augment(image, boxes, rng)
        return torch.from_numpy(np.ascontiguousarray(image)).permute(2, 0, 1), torch.from_numpy(boxes)


def collate(items):
    images = torch.stack([i[0] for i in items])
    return images, [i[1] for i in items]


_CX, _CY = None, None


def targets_for(boxes):
    """Per-cell targets of one page. boxes: k × 5 (label, x1, y1, x2, y2) in 640 pixels. Returns the class of each
    cell (-1 for background), the side distances in cells (N × 4), the centredness (N) and each cell's share of its
    box (N): 1 / sqrt of the number of cells that answer for the box."""
    global _CX, _CY
    if _CX is None:
        cx, cy = cell_centres()
        _CX, _CY = cx.flatten(), cy.flatten()
    n = GRID * GRID
    cls = torch.full((n,), -1, dtype=torch.long)
    sides = torch.zeros((n, 4))
    centred = torch.zeros(n)
    share = torch.zeros(n)
    if boxes.numel() == 0:
        return cls, sides, centred, share
    lab = boxes[:, 0].long()
    x1, y1, x2, y2 = boxes[:, 1], boxes[:, 2], boxes[:, 3], boxes[:, 4]
    w, h = x2 - x1, y2 - y1
    bx, by = (x1 + x2) / 2, (y1 + y2) / 2
    cx, cy = _CX[:, None], _CY[:, None]
    inside = (cx > x1) & (cx < x2) & (cy > y1) & (cy < y2)
    rx = torch.clamp(0.25 * w, min=1.5 * STRIDE)
    ry = torch.clamp(0.25 * h, min=1.5 * STRIDE)
    central = inside & ((cx - bx).abs() <= rx) & ((cy - by).abs() <= ry)
    # The cell holding a box's centre always answers for it, even when the box is thinner than a cell.
    centre_cell = (torch.clamp((by / STRIDE).long(), 0, GRID - 1) * GRID +
                   torch.clamp((bx / STRIDE).long(), 0, GRID - 1))
    central[centre_cell, torch.arange(len(lab))] = True
    area = (w * h)[None, :].expand(n, -1).clone()
    area[~central] = math.inf
    best_area, best = area.min(dim=1)
    pos = torch.isfinite(best_area)
    b = best[pos]
    l = (cx[pos, 0] - x1[b]).clamp(min=0.5)
    t = (cy[pos, 0] - y1[b]).clamp(min=0.5)
    r = (x2[b] - cx[pos, 0]).clamp(min=0.5)
    btm = (y2[b] - cy[pos, 0]).clamp(min=0.5)
    cls[pos] = lab[b]
    sides[pos] = torch.stack([l, t, r, btm], dim=1) / STRIDE
    # Along a side shorter than two cells the grid's phase, not the cell's place in the box, would decide how
    # central a cell is: a one-line heading whose middle falls on a cell border would score low whatever it is.
    across = torch.where(w[b] < 2 * STRIDE, torch.ones_like(l), torch.minimum(l, r) / torch.maximum(l, r))
    down = torch.where(h[b] < 2 * STRIDE, torch.ones_like(t), torch.minimum(t, btm) / torch.maximum(t, btm))
    centred[pos] = torch.sqrt(across * down)
    # A paragraph answers with a hundred cells, a one-word heading with three: left alone, the loss would be spent
    # on large blocks. The square root keeps large blocks ahead but lets a small one count.
    share[pos] = torch.bincount(b, minlength=len(lab)).float()[b].rsqrt()
    return cls, sides, centred, share


def giou_loss(pred, target):
    """Both n × 4 as (l, t, r, b) distances from the same point."""
    pl, pt, pr, pb = pred.unbind(1)
    tl, tt, tr, tb = target.unbind(1)
    pa = (pl + pr) * (pt + pb)
    ta = (tl + tr) * (tt + tb)
    iw = torch.minimum(pl, tl) + torch.minimum(pr, tr)
    ih = torch.minimum(pt, tt) + torch.minimum(pb, tb)
    inter = iw * ih
    union = pa + ta - inter + 1e-6
    iou = inter / union
    ew = torch.maximum(pl, tl) + torch.maximum(pr, tr)
    eh = torch.maximum(pt, tt) + torch.maximum(pb, tb)
    enclose = ew * eh + 1e-6
    return 1 - iou + (enclose - union) / enclose


def detection_loss(outputs, batch_boxes, by_box=False):
    """Focal loss for the labels, GIoU for the sides weighted by centrality, cross-entropy for centrality. With
    `by_box`, a positive cell weighs its box's share instead of 1 (see targets_for)."""
    logits, sides, ctr = outputs
    n = logits.shape[0]
    logits = logits.flatten(2).permute(0, 2, 1).reshape(-1, NUM_CLASSES)
    sides = sides.flatten(2).permute(0, 2, 1).reshape(-1, 4)
    ctr = ctr.flatten(2).reshape(-1)
    tc, ts, tz, tw = zip(*[targets_for(b) for b in batch_boxes])
    tc, ts, tz, tw = torch.cat(tc), torch.cat(ts), torch.cat(tz), torch.cat(tw)
    pos = tc >= 0
    npos = max(1.0, float(pos.sum()))
    # Positive cells weighted by their box's share, scaled so that they weigh as much in all as unweighted.
    cell_w = torch.ones_like(tw)
    if by_box and pos.any():
        cell_w[pos] = tw[pos] * (float(pos.sum()) / tw[pos].sum())
    onehot = torch.zeros_like(logits)
    onehot[pos, tc[pos]] = 1.0
    p = torch.sigmoid(logits)
    ce = torch.nn.functional.binary_cross_entropy_with_logits(logits, onehot, reduction="none")
    pt = p * onehot + (1 - p) * (1 - onehot)
    alpha = 0.25 * onehot + 0.75 * (1 - onehot)
    focal = ((alpha * (1 - pt) ** 2 * ce).sum(dim=1) * cell_w).sum() / npos
    if pos.any():
        w = tz[pos] * cell_w[pos]
        box = (giou_loss(sides[pos], ts[pos]) * w).sum() / w.sum().clamp(min=1e-6)
        centre = (torch.nn.functional.binary_cross_entropy_with_logits(ctr[pos], tz[pos], reduction="none")
                  * cell_w[pos]).mean()
    else:
        box = sides.sum() * 0
        centre = ctr.sum() * 0
    return focal + 2.0 * box + centre, (float(focal), float(box), float(centre))
