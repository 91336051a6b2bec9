"""Trains the layout detector on composed pages (see make-layout-model). Resumable: a checkpoint in --out every few
minutes; run the same command again to go on. Deterministic for a given seed, data and thread count."""
import argparse
import json
import math
import os
import time
from pathlib import Path

import numpy as np
import torch

from layoutdata import TrainPages, collate, detection_loss
from layouteval import LABELS, best_threshold, detections, match, report
from layoutmodel import LayoutNet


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
    ap.add_argument("--init", help="weights to start from (a model.pt) instead of nothing; a checkpoint wins")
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
    if args.init:
        model.load_state_dict(torch.load(args.init, map_location="cpu"))
    model = model.to(memory_format=torch.channels_last)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    warm = 300

    def lr_at(step):
        if step < warm:
            return (step + 1) / warm
        p = (step - warm) / max(1, args.steps - warm)
        return 0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * min(1.0, p)))

    sched = torch.optim.lr_scheduler.LambdaLR(opt, lr_at)
    step, spent, history = 0, 0.0, []
    ckpt = out / "checkpoint.pt"
    if ckpt.exists():
        state = torch.load(ckpt)
        model.load_state_dict(state["model"])
        opt.load_state_dict(state["opt"])
        sched.load_state_dict(state["sched"])
        step, spent, history = state["step"], state["spent"], state["history"]
        torch.set_rng_state(state["rng"])
        print(f"resumed at step {step} ({spent / 60:.1f} min spent)", flush=True)

    started = time.time()

    def save():
        tmp = out / "checkpoint.tmp"
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(), "step": step,
                    "spent": spent + time.time() - started, "history": history, "rng": torch.get_rng_state()}, tmp)
        os.replace(tmp, ckpt)
        torch.save(model.state_dict(), out / "model.pt")

    data = TrainPages(args.train, args.seed)
    # Each pass over the pages has its own order from the seed and the pass number, so a resume continues it.
    per_pass = len(data) // args.batch

    def batches(from_step):
        s = from_step
        while True:
            epoch, within = divmod(s, per_pass)
            order = np.random.default_rng((args.seed, epoch)).permutation(len(data))
            for k in range(within, per_pass):
                yield order[k * args.batch:(k + 1) * args.batch].tolist()
            s = (epoch + 1) * per_pass

    loader = torch.utils.data.DataLoader(data, batch_sampler=batches(step), num_workers=args.workers,
                                         collate_fn=collate, prefetch_factor=4, persistent_workers=True)
    model.train()
    last_ckpt = time.time()
    seen, sums, n_loss, t0 = 0, np.zeros(4), 0, time.time()
    for images, boxes in loader:
        if step >= args.steps:
            break
        x = (images.float() / 255.0).contiguous(memory_format=torch.channels_last)
        loss, parts = detection_loss(model(x), boxes, args.by_box)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 10.0)
        opt.step()
        sched.step()
        step += 1
        seen += images.shape[0]
        sums += np.array([float(loss), *parts])
        n_loss += 1
        if step % 50 == 0:
            rate = seen / (time.time() - t0)
            l, f, b, c = sums / n_loss
            print(f"step {step} loss {l:.3f} (cls {f:.3f} box {b:.3f} ctr {c:.3f}) lr {sched.get_last_lr()[0]:.2e} "
                  f"{rate:.1f} pages/s elapsed {(spent + time.time() - started) / 60:.1f} min", flush=True)
            seen, sums, n_loss, t0 = 0, np.zeros(4), 0, time.time()
        if step % args.eval_every == 0 or step == args.steps:
            dets, truth = evaluate(model, args.val)
            m, rows = print_report(dets, truth, thresholds_for(dets, truth), step)
            history.append({"step": step, "map50": m, "minutes": (spent + time.time() - started) / 60})
            save()
            last_ckpt = time.time()
        elif time.time() - last_ckpt > args.checkpoint_minutes * 60:
            save()
            last_ckpt = time.time()
    save()
    (out / "history.json").write_text(json.dumps(history, indent=1))
    print("done", flush=True)


if __name__ == "__main__":
    main()
