"""What a training run of ours is made of besides its network and data: the warm-up and cosine schedule, and the
checkpoint a stopped run resumes from (written whole or not at all)."""
import math
import os

import torch


def warmup_cosine(opt, warmup, steps):
    """Linear warm-up over `warmup` steps, then cosine decay to 2 % of the rate at `steps`."""
    def factor(step):
        if step < warmup:
            return (step + 1) / warmup
        p = (step - warmup) / max(1, steps - warmup)
        return 0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * min(1.0, p)))

    return torch.optim.lr_scheduler.LambdaLR(opt, factor)


class Checkpoint:
    """out/checkpoint.pt (network, optimiser, schedule, step, minutes spent, history) and out/model.pt (the network
    alone, what export and a later round's --init read)."""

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
        print(f"resumed at step {state['step']} ({state['spent'] / 60:.1f} min spent)", flush=True)
        return state["step"], state["spent"], state["history"]

    def save(self, step, spent, history):
        tmp = self.out / "checkpoint.tmp"
        torch.save({"model": self.model.state_dict(), "opt": self.opt.state_dict(), "sched": self.sched.state_dict(),
                    "step": step, "spent": spent, "history": history}, tmp)
        os.replace(tmp, self.path)
        torch.save(self.model.state_dict(), self.out / "model.pt")
