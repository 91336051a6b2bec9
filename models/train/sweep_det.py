"""Reads the training's held-out pages with a detection model once, then boxes its maps with each combination of
post-processing settings given, and prints per combination: line recall and precision at IoU 0.5, cells found
alone, and how much of the truth boxes' area the boxes cover (each truth box's largest overlap with one box, as a
share of its area: a box cut short at a line's end or under its marks covers less).

    /usr/bin/python3 models/train/sweep_det.py models/text_det.pt --pages 40 \
        --det-threshold 0.3 0.4 0.5 0.6 --unclip-ratio 1.2 1.3 1.4 1.5 1.6

The chosen values go into the ONNX file with `export_det.py MODEL.onnx --settings-only --det-threshold …`.
"""
import argparse
import itertools
import sys
from pathlib import Path

import cv2
import numpy as np
import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
import deteval  # noqa: E402
from detmodel import DetNet, load_weights  # noqa: E402
from train_det import HELD_OUT_FIRST_SEED, held_out_pages  # noqa: E402


def covered(truth_quads, found):
    """Mean over truth boxes of the largest share of the box's area inside one found box."""
    if not truth_quads:
        return 1.0
    hulls = [cv2.convexHull(np.asarray(f, np.float32)) for f in found]
    shares = []
    for t in truth_quads:
        th = cv2.convexHull(np.asarray(t, np.float32))
        area = cv2.contourArea(th)
        if area <= 0:
            continue
        best = 0.0
        tx0, ty0 = th[:, 0, 0].min(), th[:, 0, 1].min()
        tx1, ty1 = th[:, 0, 0].max(), th[:, 0, 1].max()
        for fh in hulls:
            if fh[:, 0, 0].max() < tx0 or fh[:, 0, 0].min() > tx1 or fh[:, 0, 1].max() < ty0 or fh[:, 0, 1].min() > ty1:
                continue
            inter, _ = cv2.intersectConvexConvex(th, fh)
            best = max(best, inter / area)
        shares.append(best)
    return float(np.mean(shares)) if shares else 1.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("weights")
    ap.add_argument("--pages", type=int, default=40, help="held-out pages, the five damages in turn")
    ap.add_argument("--first", type=int, default=HELD_OUT_FIRST_SEED)
    ap.add_argument("--det-threshold", type=float, nargs="+", default=[0.3, 0.4, 0.5, 0.6])
    ap.add_argument("--box-threshold", type=float, nargs="+", default=[0.5])
    ap.add_argument("--unclip-ratio", type=float, nargs="+", default=[1.2, 1.3, 1.4, 1.5, 1.6])
    ap.add_argument("--min-box-side", type=float, nargs="+", default=[3.0])
    ap.add_argument("--threads", type=int, default=4)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)

    model = DetNet()
    load_weights(model, args.weights)
    model.eval()
    pages = held_out_pages(args.pages, args.first)
    maps = []
    with torch.no_grad():
        for x, boxes, back, style in pages:
            maps.append((model(torch.from_numpy(x))[0, 0].numpy(), boxes, back, style))
    print(f"{len(maps)} held-out pages from seed {args.first}, "
          f"{sum(len(b) for _, b, _, _ in maps)} truth boxes", flush=True)
    print(f"{'threshold':>9} {'box':>5} {'unclip':>6} {'side':>5} {'recall':>8} {'precision':>9} {'cells':>7} "
          f"{'covered':>8}")
    for det, box, unclip, side in itertools.product(args.det_threshold, args.box_threshold, args.unclip_ratio,
                                                    args.min_box_side):
        settings = {"det_threshold": det, "box_threshold": box, "unclip_ratio": unclip, "min_box_side": side}
        tally = deteval.Tally()
        cover = []
        for prob, boxes, (bx, by), _ in maps:
            found = deteval.boxes_from_map(prob, bx, by, settings)
            tally.add(boxes, found)
            cover.append(covered([q for _, q in boxes], found))
        r = tally.hit_truth / max(tally.truth, 1)
        p = tally.hit_found / max(tally.found, 1)
        c = tally.cells_alone / max(tally.cells, 1)
        print(f"{det:9.2f} {box:5.2f} {unclip:6.2f} {side:5.1f} {r * 100:7.2f}% {p * 100:8.2f}% {c * 100:6.2f}% "
              f"{float(np.mean(cover)) * 100:7.2f}%", flush=True)


if __name__ == "__main__":
    main()
