"""Trains the layout detector on composed pages (see make-layout-model). Resumable: a checkpoint in --out every few
minutes and at every held-out measure; run the same command again to go on where it stopped. Deterministic for a given
seed, data and thread count."""
import argparse
from pathlib import Path

import torch

import trainrun
from layoutdata import TrainPages, collate, detection_loss
from layouteval import LABELS, best_threshold, detections, match, report
from layoutmodel import LayoutNet, load_weights


def evaluate(model, cache, batch=16):
    pages = TrainPages(cache, 0, train=False)
    model.eval()
    dets, truth = [], []
    with torch.no_grad():
        for start in range(0, len(pages), batch):
            items = [pages[i] for i in range(start, min(len(pages), start + batch))]
            images, boxes = collate(items)
            dets += detections(model(images.float() / 255.0))
            truth += [b.numpy() for b in boxes]
    model.train()
    return dets, truth


def thresholds_for(dets, truth):
    result = []
    for label in range(len(LABELS)):
        scores, hits, total = match(dets, truth, label)
        result.append(best_threshold(scores, hits, total))
    return result


def print_report(dets, truth, thresholds, step):
    rows, m = report(dets, truth, thresholds)
    print(f"== step {step} held-out mAP@0.5 {m:.3f}", flush=True)
    for name, (ap, p, r, n) in rows.items():
        print(f"   {name:16s} AP {ap:.3f}  P {p:.3f}  R {r:.3f}  ({n})", flush=True)
    return m, rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--train", required=True, nargs="+", help="page caches made by layoutdata.build_cache")
    ap.add_argument("--val", required=True, help="held-out page cache")
    ap.add_argument("--out", required=True)
    ap.add_argument("--init", help="weights to start from instead of nothing: a model.pt, its half-precision copy "
                    "(doc_layout.pt) or the exported doc_layout.onnx, whose batch normalisation then stays at its "
                    "stored statistics (a round after one that started so starts from its exported .onnx too); a "
                    "checkpoint wins")
    ap.add_argument("--steps", type=int, default=8000)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--eval-every", type=int, default=600)
    ap.add_argument("--checkpoint-minutes", type=float, default=5)
    ap.add_argument("--by-box", action="store_true",
                    help="weigh a box's cells by its share, so that a one-word heading counts beside a paragraph")
    args = ap.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)

    model = LayoutNet()
    frozen = bool(args.init) and args.init.endswith(".onnx")
    if args.init:
        load_weights(model, args.init)
    model = model.to(memory_format=torch.channels_last)

    def train_mode():
        model.train()
        if frozen:
            trainrun.freeze_batch_norm(model)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    sched = trainrun.warmup_cosine(opt, 300, args.steps)

    def measure(step):
        dets, truth = evaluate(model, args.val)
        m, _ = print_report(dets, truth, thresholds_for(dets, truth), step)
        return {"map50": m}

    data = TrainPages(args.train, args.seed)

    def batches(step):
        return torch.utils.data.DataLoader(data, batch_sampler=trainrun.pass_order(len(data), args.batch, args.seed,
                                                                                   step),
                                           num_workers=args.workers, collate_fn=collate, prefetch_factor=4,
                                           persistent_workers=True)

    def step_losses(batch):
        images, boxes = batch
        x = (images.float() / 255.0).contiguous(memory_format=torch.channels_last)
        loss, parts = detection_loss(model(x), boxes, args.by_box)
        return (loss, *parts)

    trainrun.train(out, model, opt, sched, steps=args.steps, batches=batches, step_losses=step_losses, measure=measure,
                   eval_every=args.eval_every, checkpoint_minutes=args.checkpoint_minutes, log_every=50,
                   train_mode=train_mode, measure_first=bool(args.init),
                   describe=lambda m: f"loss {m[0]:.3f} (cls {m[1]:.3f} box {m[2]:.3f} ctr {m[3]:.3f})", unit="pages",
                   clip=10.0)


if __name__ == "__main__":
    main()
