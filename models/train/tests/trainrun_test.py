"""The shared training loop without training: a checkpoint of the trainers as they were written before resumes, and a
resumed run takes up its data at the batch where it stopped."""
import contextlib
import io
import itertools
import json
import sys
import tempfile
import unittest
from pathlib import Path

import torch

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import trainrun  # noqa: E402
from detmodel import DetNet  # noqa: E402

torch.set_num_threads(1)


class Counting:
    """Chunks of three batches that say which chunk and which place they are."""

    def chunk(self, index):
        return [(torch.tensor([index, k]),) for k in range(3)]


def ids(batches):
    return [tuple(b[0].tolist()) for b in batches]


class OldCheckpoints(unittest.TestCase):
    """A round stopped by the trainers of before goes on under the shared loop: the detector's and the recognition
    model's checkpoints held no random state, the layout trainer's did."""

    def write_old_checkpoint(self, out, with_rng):
        model = DetNet()
        opt = torch.optim.AdamW(model.parameters(), lr=2e-3, weight_decay=1e-4)
        sched = trainrun.warmup_cosine(opt, 3, 10)
        model(torch.zeros(2, 3, 64, 64)).mean().backward()
        for _ in range(7):
            opt.step()
            sched.step()
        state = {"model": model.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(), "step": 7,
                 "spent": 120.0, "history": [{"step": 5, "minutes": 1.5, "recall": 0.25, "precision": 0.5}]}
        if with_rng:
            torch.manual_seed(77)
            state["rng"] = torch.get_rng_state()
        torch.save(state, out / "checkpoint.pt")
        return model

    def resume(self, out, asked):
        torch.manual_seed(1)
        model = DetNet()
        opt = torch.optim.AdamW(model.parameters(), lr=2e-3, weight_decay=1e-4)
        sched = trainrun.warmup_cosine(opt, 3, 10)
        drawn = []

        def batches(step):
            asked.append(step)
            for k in itertools.count(step):
                drawn.append(k)
                yield (torch.full((2, 3, 64, 64), 0.01 * k),)

        def measure(step):
            drawn.append(("measure", step))
            return {"recall": 0.5, "precision": 0.75}

        history = trainrun.train(out, model, opt, sched, steps=10, batches=batches,
                                 step_losses=lambda batch: (model(batch[0]).mean(),), measure=measure, eval_every=100,
                                 checkpoint_minutes=60, log_every=1, describe=lambda m: f"loss {m[0]:.4f}",
                                 unit="crops", measure_first=True)
        return opt, sched, history, drawn

    def test_a_stopped_round_goes_on_from_its_step(self):
        for with_rng in (False, True):
            with self.subTest(with_rng=with_rng), tempfile.TemporaryDirectory() as folder:
                out = Path(folder)
                saved = self.write_old_checkpoint(out, with_rng)
                asked = []
                log = io.StringIO()
                with contextlib.redirect_stdout(log):
                    opt, sched, history, drawn = self.resume(out, asked)
                self.assertIn("resumed at step 7 (2.0 min spent)", log.getvalue())
                self.assertTrue(log.getvalue().endswith("done\n"))
                # The optimiser went on from its saved moments: seven steps before, three now.
                self.assertEqual({int(s["step"]) for s in opt.state_dict()["state"].values()}, {10})
                # The data from step 7 on, three batches to step 10, measured once at the end (a resumed run is not
                # measured before its first step).
                self.assertEqual(asked, [7])
                self.assertEqual(drawn, [7, 8, 9, ("measure", 10)])
                self.assertEqual(sched.last_epoch, 10)
                self.assertEqual([h["step"] for h in history], [5, 10])
                state = torch.load(out / "checkpoint.pt")
                self.assertEqual(state["step"], 10)
                self.assertGreaterEqual(state["spent"], 120.0)
                self.assertIn("rng", state)
                self.assertEqual(json.loads((out / "history.json").read_text()), history)
                self.assertEqual(set(torch.load(out / "model.pt")), set(saved.state_dict()))
                # A finished run asks for no data and measures nothing again.
                asked.clear()
                with contextlib.redirect_stdout(io.StringIO()):
                    _, _, again, drawn = self.resume(out, asked)
                self.assertEqual((asked, drawn, again), ([], [], history))

    def test_the_random_state_comes_back_when_it_was_kept(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder)
            self.write_old_checkpoint(out, with_rng=True)
            model = DetNet()
            opt = torch.optim.AdamW(model.parameters())
            checkpoint = trainrun.Checkpoint(out, model, opt, trainrun.warmup_cosine(opt, 3, 10))
            torch.manual_seed(1)
            with contextlib.redirect_stdout(io.StringIO()):
                checkpoint.resume()
            self.assertTrue(torch.equal(torch.get_rng_state(), torch.load(out / "checkpoint.pt")["rng"]))


class Streams(unittest.TestCase):
    def test_a_resumed_stream_is_the_uninterrupted_one(self):
        def take(first_step, count, workers=0):
            return ids(itertools.islice(trainrun.chunked_batches(Counting(), 3, first_step, workers), count))

        whole = take(0, 10)
        self.assertEqual(whole, [(c, k) for c in range(4) for k in range(3)][:10])
        for stop in (3, 4):
            self.assertEqual(take(0, stop) + take(stop, 10 - stop), whole)
        # Two workers making every other chunk give the same sequence as one.
        self.assertEqual(take(0, 4) + take(4, 6, workers=2), whole)

    def test_passes_go_on_where_they_stopped(self):
        whole = list(itertools.islice(trainrun.pass_order(10, 3, 4, 0), 8))
        # Three batches a pass (the tenth item waits for another pass), each pass in an order of its own.
        self.assertEqual(sorted(sum(whole[0:3], [])), sorted(set(sum(whole[0:3], []))))
        self.assertNotEqual(whole[0:3], whole[3:6])
        for stop in (2, 3, 5):
            rest = list(itertools.islice(trainrun.pass_order(10, 3, 4, stop), 8 - stop))
            self.assertEqual(whole[:stop] + rest, whole)
        with self.assertRaises(ValueError):
            next(trainrun.pass_order(2, 3, 4, 0))

    def test_generated_data_depends_on_its_chunk_alone(self):
        # A resumed run starts with a fresh maker at a later chunk: a maker that made other chunks before must give
        # the same chunk (it keeps the fonts and word lists, nothing of the text or drawing it did).
        import train_det
        import train_rec

        makers = [("lines", lambda: train_rec.Lines(3, 2, pool=2), lambda batch: batch[4]),
                  ("pages", lambda: train_det.Pages(3, 1, 64, 1, batches_per_chunk=1), lambda batch: batch[0])]
        for name, make, content in makers:
            with self.subTest(name):
                used = make()
                used.chunk(0)
                later = [content(batch) for batch in used.chunk(5)]
                fresh = [content(batch) for batch in make().chunk(5)]
                self.assertEqual(len(later), len(fresh))
                for a, b in zip(later, fresh):
                    self.assertTrue(torch.equal(a, b) if torch.is_tensor(a) else a == b)

if __name__ == "__main__":
    unittest.main()
