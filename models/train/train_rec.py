"""Trains the recognition model on generated lines; resumes from its checkpoint.

    /usr/bin/python3 models/train/train_rec.py --out /var/tmp/varno-rec --steps 16000
"""
import argparse
import sys
from pathlib import Path

import numpy as np
import torch
from torch import nn

sys.path.insert(0, str(Path(__file__).resolve().parent))
import charset  # noqa: E402
import render  # noqa: E402
import textgen  # noqa: E402
import trainrun  # noqa: E402
from recmodel import RecNet, load_weights, output_steps  # noqa: E402
from trainrun import freeze_batch_norm  # noqa: E402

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
    prose, a further share of English lines, of lines set in hairline faces and of photographed small print, and how
    many of the copier's lines went through it twice."""

    def __init__(self, long_share=0.0, office_share=0.0, prose_share=0.0, english_extra=0.0, hairline_share=0.0,
                 small_photo_share=0.0, copied_twice=0.5):
        self.long_share, self.office_share = long_share, office_share
        self.prose_share, self.english_extra = prose_share, english_extra
        self.hairline_share, self.small_photo_share = hairline_share, small_photo_share
        self.copied_twice = copied_twice

    def maker(self, seed, fonts, rng):
        source = textgen.TextSource(seed, prose_share=self.prose_share, english_extra=self.english_extra)
        return render.LineMaker(source, fonts, rng, long_share=self.long_share, office_share=self.office_share,
                                hairline_share=self.hairline_share, small_photo_share=self.small_photo_share,
                                copied_twice=self.copied_twice)

    def beyond_long_lines(self):
        return (self.office_share > 0 or self.prose_share > 0 or self.english_extra > 0 or self.hairline_share > 0
                or self.small_photo_share > 0)


class Lines:
    """Chunks of batches of generated lines, chunk i from the run's seed and i alone: a pool of lines sorted by width
    (so a batch pads little) and cut into batches, given in an order drawn from the same seed."""

    def __init__(self, seed, batch, pool=8, mix=None):
        self.seed, self.batch, self.pool, self.mix = seed, batch, pool, mix or Mix()
        self.maker = None

    def chunk(self, index):
        import cv2
        cv2.setNumThreads(1)
        rng = np.random.default_rng([self.seed, index])
        if self.maker is None:
            # The fonts and word lists are read once per worker; each chunk starts the text and the drawing anew.
            self.maker = self.mix.maker(self.seed, render.training_fonts(), rng)
        self.maker.reseed(rng, self.seed * 1_000_000_007 + index)
        samples = []
        while len(samples) < self.batch * self.pool:
            bgr, text = self.maker.sample()
            x = render.to_input(bgr)
            if feasible(x, text):
                samples.append((x, text))
        samples.sort(key=lambda s: s[0].shape[2])
        return [make_batch(samples[k * self.batch:(k + 1) * self.batch]) for k in rng.permutation(self.pool)]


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
    ap.add_argument("--log-every", type=int, default=100)
    ap.add_argument("--context", type=int, default=0, help="attention blocks over the line (0: the first network)")
    ap.add_argument("--init", help="weights to start from: a saved state (.pt) or the exported model (.onnx); "
                                   "batch normalisation then stays at its stored statistics")
    ap.add_argument("--long-share", type=float, default=0.0, help="share of full 60-95 character page lines")
    ap.add_argument("--warmup", type=int, default=300)
    ap.add_argument("--office-share", type=float, default=0.0, help="share of damaged lines faxed or photocopied")
    ap.add_argument("--prose-share", type=float, default=0.0, help="share of English lines from running prose")
    ap.add_argument("--english-extra", type=float, default=0.0, help="a further share of lines made English")
    ap.add_argument("--hairline-share", type=float, default=0.0,
                    help="a share of lines set in a hairline face, beyond the families' even share")
    ap.add_argument("--small-photo-share", type=float, default=0.0,
                    help="a share of damaged lines in 6-9 point print photographed with a phone")
    ap.add_argument("--copied-twice", type=float, default=0.5,
                    help="the share of the copier's lines that are copies of copies (two passes)")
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
    sched = trainrun.warmup_cosine(opt, args.warmup, args.steps)

    mix = Mix(args.long_share, args.office_share, args.prose_share, args.english_extra, args.hairline_share,
              args.small_photo_share, args.copied_twice)
    # The held-out lines of the earlier rounds stay the measure from round to round; a round that adds to the mix is
    # measured on its own mix as well.
    val = validation_set(400, 99991, Mix(long_share=args.long_share))
    val_mix = validation_set(400, 99992, mix) if mix.beyond_long_lines() else None

    def measure(step):
        entry = {"cer": evaluate(model, val, frozen_bn)}
        line = f"== step {step} held-out CER {entry['cer'] * 100:.2f} %"
        if val_mix is not None:
            entry["cer_mix"] = evaluate(model, val_mix, frozen_bn)
            line += f", on this round's mix {entry['cer_mix'] * 100:.2f} %"
        print(line, flush=True)
        return entry

    def train_mode():
        model.train()
        if frozen_bn:
            freeze_batch_norm(model)

    lines = Lines(args.seed, args.batch, mix=mix)
    ctc = nn.CTCLoss(blank=0, zero_infinity=True)

    def step_losses(batch):
        images, targets, in_len, tgt_len, _ = batch
        loss = ctc(model(images).permute(1, 0, 2), targets, in_len, tgt_len)
        return (loss,)

    trainrun.train(out, model, opt, sched, steps=args.steps,
                   batches=lambda step: trainrun.chunked_batches(lines, lines.pool, step, args.workers),
                   step_losses=step_losses, measure=measure, eval_every=args.eval_every,
                   checkpoint_minutes=args.checkpoint_minutes, log_every=args.log_every,
                   describe=lambda means: f"loss {means[0]:.3f}", unit="lines", measure_first=args.init is not None,
                   train_mode=train_mode)


if __name__ == "__main__":
    main()
