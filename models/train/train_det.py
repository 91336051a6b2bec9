"""Trains the text-detection model on generated pages, seen as the engine sees them; resumes from its checkpoint.

    /usr/bin/python3 models/train/train_det.py --out /var/tmp/varno-det/round1 --steps 20000

Every page is drawn from its seed (det_pages), damaged, scaled to the engine's detection size (its limit, each side
rounded to a multiple of 32, the bilinear resize) and cut into crops; the targets are the kernels of its lines and
cells (det_targets). Held-out pages (other fonts, seeds from 1,000,000) are read whole, as the engine reads them, and
scored with the engine's post-processing: line recall and precision at IoU 0.5, and cells found alone.
"""
import argparse
import sys
from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, str(Path(__file__).resolve().parent))
import det_pages  # noqa: E402
import det_targets  # noqa: E402
import deteval  # noqa: E402
import render  # noqa: E402
import trainrun  # noqa: E402
from detmodel import DetNet, load_weights  # noqa: E402

HELD_OUT_FIRST_SEED = 1_000_000


def snippet(bgr, boxes, rng):
    """A few lines cut from the page, as a one-line image, a pasted excerpt or a cut-out heading is sent: the lines
    at their own size (the engine never enlarges), so print several times larger in the map than a whole page's, the
    dot of İ and the cedilla of Ş many map points from their letters. Rows are cut only between lines; a line the cut
    crosses across its height is left out of the region. Returns (image, boxes) or None on a page without lines."""
    if not boxes:
        return None
    h, w = bgr.shape[:2]
    rects = np.array([[q[:, 0].min(), q[:, 1].min(), q[:, 0].max(), q[:, 1].max()]
                      for q in (np.asarray(q, np.float64) for _, q in boxes)])
    first = rects[int(rng.integers(len(rects)))]
    line = max(first[3] - first[1], 4.0)
    top, bottom = first[1] - line * rng.uniform(0.2, 1.5), first[3] + line * rng.uniform(0.2, 1.5)
    if rng.random() < 0.3:
        bottom += line * rng.uniform(1.0, 4.0)  # the lines under it too
    left = first[0] - line * rng.uniform(0.2, 3.0)
    right = first[2] + line * rng.uniform(0.2, 3.0) if rng.random() < 0.7 else w
    left, right = max(0.0, left), min(float(w), right)
    across = (rects[:, 2] > left) & (rects[:, 0] < right)
    # A line the cut would cross: the region stops short of it (or, for the lines under the first, before it).
    for r in rects[across]:
        if r[1] < top < r[3]:
            top = min(r[3] + 1, first[1])
        if r[1] < bottom < r[3]:
            bottom = max(r[1] - 1, first[3])
    top, bottom = int(max(0.0, top)), int(min(float(h), np.ceil(bottom)))
    left, right = int(left), int(np.ceil(right))
    if bottom - top < 8 or right - left < 8:
        return None
    return bgr[top:bottom, left:right], [(k, np.asarray(q) - [left, top]) for k, q in boxes]


# The share of the views cut at their own size that get specks: at a third, a round left a scanned line's specks
# boxed after it.
SPECKLED = 0.6


def speckled(bgr, rng):
    """Dust and toner specks of a scanner's glass, a pixel or two each, scattered over the image (a line sent at its
    own size keeps them as large in the map as a full stop): they are not text, and a detector that boxes a few of
    them near a line hands the recogniser "4" or "r." to read after it."""
    h, w = bgr.shape[:2]
    out = bgr.copy()
    n = int(w * h * rng.uniform(0.0005, 0.004))
    ys, xs = rng.integers(0, h, n), rng.integers(0, w, n)
    out[ys, xs] = np.uint8(rng.uniform(0, 80))
    if rng.random() < 0.4:  # some of them two pixels across
        k = n // 4
        out[np.minimum(ys[:k] + 1, h - 1), np.minimum(xs[:k] + 1, w - 1)] = out[ys[:k], xs[:k]]
    return out


def engine_view(bgr, boxes, rng, zoom=True, snippets=0.0):
    """The page (or, now and then, a part of it, as a cut-out region or a small photograph is sent; or a few of its
    lines, as `snippet` cuts them, a share `snippets` of the views) at the engine's detection size, and the boxes in
    its map's coordinates."""
    if snippets > 0 and rng.random() < snippets:
        cut = snippet(bgr, boxes, rng)
        if cut is not None:
            bgr, boxes = cut
            zoom = False
            if rng.random() < SPECKLED:
                bgr = speckled(bgr, rng)
    h, w = bgr.shape[:2]
    if zoom and rng.random() < 0.2:
        # A part of the page sent on its own: larger print in the map.
        f = rng.uniform(0.3, 0.7)
        ch, cw = int(h * f), int(w * rng.uniform(0.4, 1.0))
        y0, x0 = int(rng.integers(0, h - ch + 1)), int(rng.integers(0, w - cw + 1))
        bgr = bgr[y0:y0 + ch, x0:x0 + cw]
        boxes = [(k, np.asarray(q) - [x0, y0]) for k, q in boxes]
        h, w = ch, cw
    limit = deteval.DET_LIMIT
    if zoom and rng.random() < 0.15:
        limit = int(rng.choice([640, 736, 1280]))  # a photograph smaller than the limit, or a larger limit set
    size = deteval.input_size(h, w, limit)
    x = deteval.to_tensor(bgr, size)[0]
    sx, sy = size[1] / w, size[0] / h
    return x, [(k, np.asarray(q) * [sx, sy]) for k, q in boxes]


def crops(x, boxes, rng, side, n):
    """n random side × side crops of the view with their targets; a view smaller than that is padded with
    paper-white input where nothing counts."""
    prob, weight = det_targets.make_targets([q for _, q in boxes], x.shape[1], x.shape[2])
    out = []
    for _ in range(n):
        ph, pw = max(side, x.shape[1]), max(side, x.shape[2])
        xi = np.empty((3, ph, pw), np.float32)
        xi[:] = ((1.0 - deteval.MEAN) / deteval.STD)[:, None, None]
        pi = np.zeros((ph, pw), np.float32)
        wi = np.zeros((ph, pw), np.float32)
        xi[:, :x.shape[1], :x.shape[2]] = x
        pi[:x.shape[1], :x.shape[2]] = prob
        wi[:x.shape[1], :x.shape[2]] = weight
        y0, x0 = int(rng.integers(0, ph - side + 1)), int(rng.integers(0, pw - side + 1))
        out.append((xi[:, y0:y0 + side, x0:x0 + side], pi[y0:y0 + side, x0:x0 + side],
                    wi[y0:y0 + side, x0:x0 + side]))
    return out


def composed_pages(folders):
    """The clean composed pages (make-det-data) of the given folders, in a fixed order."""
    stems = []
    for f in folders:
        stems += sorted(str(p)[:-5] for p in Path(f, "clean").glob("*.json"))
    return stems


def composed_page(stem, rng, styles=det_pages.STYLES):
    """One composed page, damaged anew each time it is drawn in one of `styles`."""
    import cv2
    gray = cv2.imread(stem + ".png", cv2.IMREAD_GRAYSCALE)
    ink = np.zeros(gray.shape, np.uint16)
    _, _, boxes = det_targets.read_truth(stem + ".json")
    dpi = int(Path(stem + ".dpi").read_text())
    style = styles[int(rng.integers(len(styles)))]
    bgr, _, boxes = det_pages.damage(gray, ink, boxes, rng, style, dpi)
    return bgr, boxes


class Pages:
    """Chunks of batches of crops, chunk i from the run's seed and i alone: pages generated here or composed pages
    from disk, their crops shuffled together and cut into batches."""

    def __init__(self, seed, batch, side, per_page, composed=(), composed_share=0.0, batches_per_chunk=2,
                 styles=det_pages.STYLES, lone_marks=det_pages.LONE_MARKS, small_print=det_pages.SMALL_PRINT,
                 browser_tables=det_pages.BROWSER_TABLES, capitals=det_pages.CAPITALS, snippets=0.0):
        self.seed, self.batch, self.side, self.per_page = seed, batch, side, per_page
        self.styles, self.lone_marks, self.small_print = styles, lone_marks, small_print
        self.browser_tables, self.capitals, self.snippets = browser_tables, capitals, snippets
        self.composed, self.composed_share = list(composed), composed_share
        self.batches_per_chunk = batches_per_chunk
        self.pages_per_chunk = -(-batch * batches_per_chunk // per_page)
        self.fonts = None

    def chunk(self, index):
        import cv2
        cv2.setNumThreads(1)
        if self.fonts is None:
            self.fonts = render.training_fonts()
        rng = np.random.default_rng([self.seed, index, 0xC0])
        pool = []
        for k in range(self.pages_per_chunk):
            if self.composed and rng.random() < self.composed_share:
                bgr, boxes = composed_page(self.composed[int(rng.integers(len(self.composed)))], rng, self.styles)
            else:
                # Training seeds never reach the held-out range.
                page_seed = self.seed * 100_000 + index * self.pages_per_chunk + k
                bgr, _, boxes, _, _ = det_pages.make_page(page_seed % HELD_OUT_FIRST_SEED, self.fonts,
                                                          styles=self.styles, lone_marks=self.lone_marks,
                                                          small_print=self.small_print,
                                                          browser_tables=self.browser_tables,
                                                          capitals=self.capitals)
            x, view_boxes = engine_view(bgr, boxes, rng, snippets=self.snippets)
            pool.extend(crops(x, view_boxes, rng, self.side, self.per_page))
        order = rng.permutation(len(pool))
        return [tuple(torch.from_numpy(np.stack(a)) for a in zip(*[pool[i] for i in order[k:k + self.batch]]))
                for k in range(0, self.batch * self.batches_per_chunk, self.batch)]


def held_out_pages(n, first=HELD_OUT_FIRST_SEED):
    """Whole held-out pages, every damage in turn: (tensor, truth boxes in page pixels, map-to-page factors)."""
    fonts = render.held_out_fonts()
    out = []
    for i in range(n):
        style = ["clean", "scan", "fax", "copy", "photo"][i % 5]
        bgr, _, boxes, _, _ = det_pages.make_page(first + i, fonts, style)
        size = deteval.input_size(*bgr.shape[:2])
        out.append((deteval.to_tensor(bgr, size), boxes, (bgr.shape[1] / size[1], bgr.shape[0] / size[0]), style))
    return out


def evaluate(model, pages):
    model.eval()
    tally = deteval.Tally()
    with torch.no_grad():
        for x, boxes, (bx, by), _ in pages:
            prob = model(torch.from_numpy(x))[0, 0].numpy()
            tally.add(boxes, deteval.boxes_from_map(prob, bx, by, det_targets.MODEL_SETTINGS))
    model.train()
    return tally


def loss_of(pred, prob, weight):
    """Balanced cross-entropy (the hardest negatives, three for every positive) plus a dice loss on the map."""
    bce = F.binary_cross_entropy(pred.clamp(1e-6, 1 - 1e-6), prob, reduction="none") * weight
    pos = (prob > 0.5) & (weight > 0)
    neg = (prob <= 0.5) & (weight > 0)
    n_pos = int(pos.sum())
    n_neg = min(int(neg.sum()), max(3 * n_pos, 1000))
    hard = torch.topk(bce[neg], n_neg).values if n_neg > 0 else bce.new_zeros(1)
    balanced = (bce[pos].sum() + hard.sum()) / (n_pos + n_neg + 1e-6)
    inter = (pred * prob * weight).sum()
    dice = 1 - 2 * inter / ((pred * weight).sum() + (prob * weight).sum() + 1e-6)
    return balanced + dice


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--steps", type=int, default=20000)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--side", type=int, default=640, help="crop side in map pixels (a multiple of 32)")
    ap.add_argument("--per-page", type=int, default=2, help="crops taken from each generated page")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--warmup", type=int, default=300)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--eval-every", type=int, default=1000)
    ap.add_argument("--eval-pages", type=int, default=20)
    ap.add_argument("--checkpoint-minutes", type=float, default=5)
    ap.add_argument("--log-every", type=int, default=20)
    ap.add_argument("--init", help="weights to start from (.pt, full or half precision)")
    ap.add_argument("--composed", nargs="*", default=[], help="folders of composed pages (make-det-data)")
    ap.add_argument("--composed-share", type=float, default=0.5, help="share of pages drawn from --composed")
    ap.add_argument("--styles", default=",".join(det_pages.STYLES),
                    help="damages a training page is drawn in, each as often as it is named")
    ap.add_argument("--lone-marks", type=float, default=det_pages.LONE_MARKS,
                    help="share of the drawn tables' cells holding a lone mark or a number of one or two digits")
    ap.add_argument("--small-print", type=float, default=det_pages.SMALL_PRINT,
                    help="share of the drawn pages in small print with lines set close")
    ap.add_argument("--browser-tables", type=float, default=det_pages.BROWSER_TABLES,
                    help="share of the drawn tables set as a browser prints a ruled table with a numbered first column")
    ap.add_argument("--capitals", type=float, default=det_pages.CAPITALS,
                    help="share of the drawn pages whose paragraphs set runs of words in capitals")
    ap.add_argument("--snippets", type=float, default=0.0,
                    help="share of the views that are a few lines cut from the page at their own size")
    args = ap.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)

    model = DetNet()
    if args.init:
        load_weights(model, args.init)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    sched = trainrun.warmup_cosine(opt, args.warmup, args.steps)
    val = held_out_pages(args.eval_pages)

    def measure(step):
        tally = evaluate(model, val)
        print(f"== step {step} held-out {tally.line()}", flush=True)
        return {"recall": tally.hit_truth / max(tally.truth, 1), "precision": tally.hit_found / max(tally.found, 1)}

    styles = args.styles.split(",")
    if not styles or any(s not in det_pages.STYLES for s in styles):
        ap.error("--styles: names among " + ", ".join(sorted(set(det_pages.STYLES))))
    pages = Pages(args.seed, args.batch, args.side, args.per_page, composed_pages(args.composed),
                  args.composed_share, styles=styles, lone_marks=args.lone_marks, small_print=args.small_print,
                  browser_tables=args.browser_tables, capitals=args.capitals, snippets=args.snippets)

    def step_losses(batch):
        x, prob, weight = batch
        return (loss_of(model(x)[:, 0], prob, weight),)

    trainrun.train(out, model, opt, sched, steps=args.steps,
                   batches=lambda step: trainrun.chunked_batches(pages, pages.batches_per_chunk, step, args.workers),
                   step_losses=step_losses, measure=measure, eval_every=args.eval_every,
                   checkpoint_minutes=args.checkpoint_minutes, log_every=args.log_every,
                   describe=lambda means: f"loss {means[0]:.4f}", unit="crops", measure_first=args.init is not None)


if __name__ == "__main__":
    main()
