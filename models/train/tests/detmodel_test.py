"""The detection network across rounds: weights saved before the stem's fine path still load and draw their own
map, the exported (folded) graph draws what the trained network draws, and another network's weights are refused."""
import sys
import tempfile
import unittest
from pathlib import Path

import torch

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from detmodel import DetNet, load_weights  # noqa: E402

torch.set_num_threads(1)


def trained_like(seed):
    """A network whose every weight and normalisation statistic is off its initial value, the fine path's too."""
    torch.manual_seed(seed)
    net = DetNet()
    with torch.no_grad():
        for name, p in net.named_parameters():
            p.copy_(torch.randn_like(p) * (0.3 if name.endswith("weight") else 0.1))
        for name, b in net.named_buffers():
            if name.endswith("running_mean"):
                b.copy_(torch.randn_like(b) * 0.1)
            elif name.endswith("running_var"):
                b.copy_(torch.rand_like(b) + 0.5)
    return net.eval()


class NoPath(torch.nn.Module):
    """The head without the stem's fine path, as the network was before it."""

    def forward(self, half):
        return 0.0


class DetectionWeights(unittest.TestCase):
    def test_weights_saved_without_the_fine_path_draw_their_map(self):
        state = {k: v for k, v in trained_like(1).state_dict().items() if not k.startswith("fine.")}
        x = torch.randn(1, 3, 64, 96)
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "old.pt"
            torch.save({k: v.half() if v.is_floating_point() else v for k, v in state.items()}, path)
            net = DetNet()
            load_weights(net, path)
        net.eval()
        with torch.no_grad():
            got = net(x)
            net.fine = NoPath()
            self.assertTrue(torch.equal(got, net(x)))
            # A trained path does move the map: it is in the graph.
            trained = trained_like(1)
            moved = trained(x)
            trained.fine = NoPath()
            self.assertGreater(float((moved - trained(x)).abs().max()), 1e-3)

    def test_the_folded_graph_draws_what_the_network_draws(self):
        from export_det import folded

        net = trained_like(2)
        x = torch.randn(1, 3, 96, 128)
        with torch.no_grad():
            want = net(x)
            got = folded(net)(x)
        self.assertLess(float((want - got).abs().max()), 1e-4)

    def test_another_networks_weights_are_refused(self):
        state = {k: v for k, v in trained_like(3).state_dict().items() if not k.startswith("head.")}
        state["extra.weight"] = torch.zeros(1)
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "other.pt"
            torch.save(state, path)
            with self.assertRaisesRegex(RuntimeError, "not this network's weights"):
                load_weights(DetNet(), path)


if __name__ == "__main__":
    unittest.main()
