"""Trains the recognition model on generated lines; resumes from its checkpoint.

    /usr/bin/python3 models/train/train_rec.py --out /var/tmp/varno-rec --steps 16000
"""
import argparse
import json
import math
import os
import sys
import time
from pathlib import Path

import numpy as np
import torch
from torch import nn

sys.path.insert(0, str(Path(__file__).resolve().parent))
import charset  # noqa: E402
import render  # noqa: E402
import textgen  # noqa: E402
from recmodel import RecNet, freeze_batch_norm, load_weights, output_steps  # noqa: E402

MAX_WIDTH = 2400


def make_batch(samples):
    samples.sort(key=lambda s: s[0].shape[2])
    # Widths rounded up to a multiple of 64: the convolution kernels are prepared once per input shape.
    width = -(-max(s[0].shape[2] for s in samples) // 64) * 64
    images = np.zeros((len(samples), 3, render.HEIGHT, width), np.float32)
    targets, target_lengths, input_lengths, texts = [], [], [], []
    for i, (x, text) in enumerate(samples):
        images[i, :, :, :x.shape[2]] = x
        ids = charset.encode(text)
        targets.extend(ids)
        target_lengths.append(len(ids))
        input_lengths.append(output_steps(x.shape[2]))
        texts.append(text)
    return (torch.from_numpy(images), torch.tensor(targets, dtype=torch.long),
            torch.tensor(input_lengths, dtype=torch.long), torch.tensor(target_lengths, dtype=torch.long), texts)


def feasible(x, text):
    steps = output_steps(x.shape[2])
    repeats = sum(1 for a, b in zip(text, text[1:]) if a == b)
    return x.shape[2] <= MAX_WIDTH and len(text) + repeats <= steps


class Mix:
    """What a round's lines are made of, beyond the first round's: page-length lines, office machines' damage, English
    prose and a further share of English lines."""

    def __init__(self, long_share=0.0, office_share=0.0, prose_share=0.0, english_extra=0.0):
        self.long_share, self.office_share = long_share, office_share
        self.prose_share, self.english_extra = prose_share, english_extra

    def maker(self, seed, fonts, rng):
        source = textgen.TextSource(seed, prose_share=self.prose_share, english_extra=self.english_extra)
        return render.LineMaker(source, fonts, rng, long_share=self.long_share, office_share=self.office_share)

    def beyond_long_lines(self):
        return self.office_share > 0 or self.prose_share > 0 or self.english_extra > 0


class Lines(torch.utils.data.IterableDataset):
    """Batches of generated lines, each worker with its own seed; a pool of lines is sorted by width so a batch
    pads little."""

    def __init__(self, seed, batch, pool=8, mix=None):
        self.seed, self.batch, self.pool, self.mix = seed, batch, pool, mix or Mix()

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        import cv2
        cv2.setNumThreads(1)
        seed = self.seed * 1000 + wid
        rng = np.random.default_rng(seed)
        maker = self.mix.maker(seed, render.training_fonts(), rng)
        while True:
            samples = []
            while len(samples) < self.batch * self.pool:
                bgr, text = maker.sample()
                x = render.to_input(bgr)
                if feasible(x, text):
                    samples.append((x, text))
            samples.sort(key=lambda s: s[0].shape[2])
            order = rng.permutation(self.pool)
            for k in order:
                yield make_batch(samples[k * self.batch:(k + 1) * self.batch])


def validation_set(n, seed, mix):
    rng = np.random.default_rng(seed)
    maker = mix.maker(seed, render.held_out_fonts(), rng)
    out = []
    while len(out) < n:
        bgr, text = maker.sample()
        x = render.to_input(bgr)
        if feasible(x, text):
            out.append((x, text))
    return out


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def evaluate(model, val, frozen_bn=False):
    model.eval()
    errors = chars = 0
    with torch.no_grad():
        for i in range(0, len(val), 32):
            images, _, lengths, _, texts = make_batch(list(val[i:i + 32]))
            out = model(images).argmax(2)
            for b, text in enumerate(texts):
                got = charset.decode_greedy(out[b, :lengths[b]].tolist())
                errors += edit_distance(got, text)
                chars += len(text)
    model.train()
    if frozen_bn:
        freeze_batch_norm(model)
    return errors / max(chars, 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--steps", type=int, default=16000)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--eval-every", type=int, default=1000)
    ap.add_argument("--checkpoint-minutes", type=float, default=5)
    ap.add_argument("--context", type=int, default=0, help="attention blocks over the line (0: the first network)")
    ap.add_argument("--init", help="weights to start from: a saved state (.pt) or the exported model (.onnx); "
                                   "batch normalisation then stays at its stored statistics")
    ap.add_argument("--long-share", type=float, default=0.0, help="share of full 60-95 character page lines")
    ap.add_argument("--warmup", type=int, default=300)
    ap.add_argument("--office-share", type=float, default=0.0, help="share of damaged lines faxed or photocopied")
    ap.add_argument("--prose-share", type=float, default=0.0, help="share of English lines from running prose")
    ap.add_argument("--english-extra", type=float, default=0.0, help="a further share of lines made English")
    args = ap.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)

    model = RecNet(charset.NUM_CLASSES, context=args.context)
    frozen_bn = args.init is not None
    if args.init:
        load_weights(model, args.init)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    warm = args.warmup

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
        print(f"resumed at step {step} ({spent / 60:.1f} min spent)", flush=True)

    def save():
        tmp = out / "checkpoint.tmp"
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(), "step": step,
                    "spent": spent + time.time() - started, "history": history}, tmp)
        os.replace(tmp, ckpt)
        torch.save(model.state_dict(), out / "model.pt")

    mix = Mix(args.long_share, args.office_share, args.prose_share, args.english_extra)
    # The held-out lines of the earlier rounds stay the measure from round to round; a round that adds to the mix is
    # measured on its own mix as well.
    val = validation_set(400, 99991, Mix(long_share=args.long_share))
    val_mix = validation_set(400, 99992, mix) if mix.beyond_long_lines() else None

    def measure(at):
        cer = evaluate(model, val, frozen_bn)
        entry = {"step": at, "cer": cer, "minutes": (spent + time.time() - started) / 60}
        line = f"== step {at} held-out CER {cer * 100:.2f} %"
        if val_mix is not None:
            entry["cer_mix"] = evaluate(model, val_mix, frozen_bn)
            line += f", on this round's mix {entry['cer_mix'] * 100:.2f} %"
        history.append(entry)
        print(line, flush=True)

    started = time.time()
    if step == 0 and args.init:
        measure(0)
    # The seed of the data stream moves on with each resume, so a resumed run does not see the same lines again.
    loader = torch.utils.data.DataLoader(Lines(args.seed + step, args.batch, mix=mix),
                                         batch_size=None,
                                         num_workers=args.workers, prefetch_factor=4, persistent_workers=True,
                                         # Forked workers inherit the parent's OpenMP pool, which the held-out
                                         # evaluation has started, and can hang in it.
                                         multiprocessing_context="spawn")
    ctc = nn.CTCLoss(blank=0, zero_infinity=True)
    model.train()
    if frozen_bn:
        freeze_batch_norm(model)
    started = time.time()
    last_ckpt = started
    seen, loss_sum, n_loss, t0 = 0, 0.0, 0, time.time()
    for images, targets, in_len, tgt_len, _ in loader:
        if step >= args.steps:
            break
        logp = model(images).permute(1, 0, 2)
        loss = ctc(logp, targets, in_len, tgt_len)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        sched.step()
        step += 1
        seen += images.shape[0]
        loss_sum += loss.item()
        n_loss += 1
        if step % 100 == 0:
            rate = seen / (time.time() - t0)
            print(f"step {step} loss {loss_sum / n_loss:.3f} lr {sched.get_last_lr()[0]:.2e} {rate:.1f} lines/s "
                  f"elapsed {(spent + time.time() - started) / 60:.1f} min", flush=True)
            seen, loss_sum, n_loss, t0 = 0, 0.0, 0, time.time()
        if step % args.eval_every == 0 or step == args.steps:
            measure(step)
        if time.time() - last_ckpt > args.checkpoint_minutes * 60:
            save()
            last_ckpt = time.time()
    save()
    (out / "history.json").write_text(json.dumps(history, indent=1))
    print("done", flush=True)


if __name__ == "__main__":
    main()
