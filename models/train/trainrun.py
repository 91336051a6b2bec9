"""The training loop every model of ours shares: the warm-up and cosine schedule, the steps, the log line, the
held-out measure, the checkpoint a stopped run resumes from (written whole or not at all), the history and "done".

A trainer gives its network, its optimiser and, as functions, what is its own: the batches from a given step on,
one step's losses, the held-out measure. The data of a run is one fixed sequence of batches, so a resumed run takes
up the batch where it stopped: generated data is made a chunk at a time, each chunk from its own seed
(`ChunkStream`); a fixed set of pages is read in an order drawn per pass (`pass_order`).

A checkpoint holds the network, the optimiser, the schedule, the step, the seconds spent, the history and the
main process's random state; checkpoints written before the random state was kept resume as well."""
import json
import math
import os
import time

import numpy as np
import torch


def freeze_batch_norm(model):
    """Keeps every batch normalisation at its stored statistics while training (its scale and shift still learn): a
    round that starts from earlier weights reads at first exactly as they did."""
    for m in model.modules():
        if isinstance(m, (torch.nn.BatchNorm1d, torch.nn.BatchNorm2d)):
            m.eval()


def warmup_cosine(opt, warmup, steps):
    """Linear warm-up over `warmup` steps, then cosine decay to 2 % of the rate at `steps`."""
    def factor(step):
        if step < warmup:
            return (step + 1) / warmup
        p = (step - warmup) / max(1, steps - warmup)
        return 0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * min(1.0, p)))

    return torch.optim.lr_scheduler.LambdaLR(opt, factor)


class Checkpoint:
    """out/checkpoint.pt (network, optimiser, schedule, step, seconds spent, history, random state) and out/model.pt
    (the network alone, what export and a later round's --init read)."""

    def __init__(self, out, model, opt, sched):
        self.out, self.model, self.opt, self.sched = out, model, opt, sched
        self.path = out / "checkpoint.pt"

    def resume(self):
        """(step, seconds spent, history) of the run so far; zeros for a new run."""
        if not self.path.exists():
            return 0, 0.0, []
        state = torch.load(self.path)
        self.model.load_state_dict(state["model"])
        self.opt.load_state_dict(state["opt"])
        self.sched.load_state_dict(state["sched"])
        if "rng" in state:
            torch.set_rng_state(state["rng"])
        print(f"resumed at step {state['step']} ({state['spent'] / 60:.1f} min spent)", flush=True)
        return state["step"], state["spent"], state["history"]

    def save(self, step, spent, history):
        tmp = self.out / "checkpoint.tmp"
        torch.save({"model": self.model.state_dict(), "opt": self.opt.state_dict(), "sched": self.sched.state_dict(),
                    "step": step, "spent": spent, "history": history, "rng": torch.get_rng_state()}, tmp)
        os.replace(tmp, self.path)
        torch.save(self.model.state_dict(), self.out / "model.pt")


class ChunkStream(torch.utils.data.IterableDataset):
    """Chunks of batches from `source.chunk(index)`, chunk `first`, `first + 1`, … in that order. Each loader worker
    makes every n-th chunk and the loader hands them out in turn, so the sequence does not depend on the number of
    workers. `source.chunk` must make chunk i from i and the run's seed alone."""

    def __init__(self, source, first):
        self.source, self.first = source, first

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        worker, workers = (info.id, info.num_workers) if info else (0, 1)
        index = self.first + worker
        while True:
            yield self.source.chunk(index)
            index += workers


def chunked_batches(source, per_chunk, from_step, workers, prefetch=1):
    """The batches of `source` (each chunk holds `per_chunk`) from batch `from_step` on. Workers are spawned:
    forked ones inherit the parent's OpenMP pool, which a held-out measure may have started, and can hang in it."""
    first, skip = divmod(from_step, per_chunk)
    parallel = dict(num_workers=workers, prefetch_factor=prefetch, persistent_workers=True,
                    multiprocessing_context="spawn") if workers else {}
    loader = torch.utils.data.DataLoader(ChunkStream(source, first), batch_size=None, **parallel)
    for chunk in loader:
        yield from chunk[skip:]
        skip = 0


def pass_order(count, batch, seed, from_step):
    """Index lists of `batch` items out of `count`, pass after pass, each pass in its own order drawn from the seed
    and the pass number, from batch `from_step` on."""
    per_pass = count // batch
    if per_pass == 0:
        raise ValueError(f"{count} items make no batch of {batch}")
    epoch, within = divmod(from_step, per_pass)
    while True:
        order = np.random.default_rng((seed, epoch)).permutation(count)
        for k in range(within, per_pass):
            yield order[k * batch:(k + 1) * batch].tolist()
        epoch, within = epoch + 1, 0


def train(out, model, opt, sched, *, steps, batches, step_losses, measure, eval_every, checkpoint_minutes,
          log_every, describe, unit, count=lambda batch: batch[0].shape[0], clip=5.0, measure_first=False,
          train_mode=None):
    """Runs (or resumes) a training to `steps` and returns its history.

    batches(from_step): the run's batches from that step on; step_losses(batch): the loss to minimise and the figures
    to log (floats; the loss first); describe(means): those figures' part of the log line; measure(step): the
    held-out figures (a dict, printed by `measure`), added to the history with the step and the minutes spent;
    measure_first: measure a new run before its first step (a run that starts from earlier weights); train_mode():
    puts the network back to training after a measure (default `model.train()`)."""
    train_mode = train_mode or model.train
    checkpoint = Checkpoint(out, model, opt, sched)
    step, spent, history = checkpoint.resume()
    started = time.time()

    def minutes():
        return (spent + time.time() - started) / 60

    def record():
        entry = {"step": step, **measure(step), "minutes": minutes()}
        history.append(entry)
        train_mode()

    def save():
        checkpoint.save(step, spent + time.time() - started, history)

    if step == 0 and measure_first:
        record()
    train_mode()
    last_save = time.time()
    seen, sums, logged, t0 = 0, None, 0, time.time()
    if step < steps:
        for batch in batches(step):
            loss, *figures = step_losses(batch)
            opt.zero_grad(set_to_none=True)
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), clip)
            opt.step()
            sched.step()
            step += 1
            seen += count(batch)
            values = np.array([float(loss), *figures], dtype=np.float64)
            sums = values if sums is None else sums + values
            logged += 1
            if step % log_every == 0:
                rate = seen / (time.time() - t0)
                print(f"step {step} {describe(sums / logged)} lr {sched.get_last_lr()[0]:.2e} {rate:.2f} {unit}/s "
                      f"elapsed {minutes():.1f} min", flush=True)
                seen, sums, logged, t0 = 0, None, 0, time.time()
            if step % eval_every == 0 or step == steps:
                record()
                save()
                last_save = time.time()
            elif time.time() - last_save > checkpoint_minutes * 60:
                save()
                last_save = time.time()
            if step >= steps:
                break
    save()
    (out / "history.json").write_text(json.dumps(history, indent=1))
    print("done", flush=True)
    return history
