"""A layout round that starts from the shipped model reads exactly what the shipped file reads: its folded
convolutions load into the network, and folding them again for export gives the file's weights back."""
import sys
import tempfile
import unittest
from pathlib import Path

import torch

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from layoutmodel import LayoutNet, load_weights  # noqa: E402
from trainrun import freeze_batch_norm  # noqa: E402

torch.set_num_threads(1)
SHIPPED = HERE.parents[1] / "doc_layout.onnx"


class StartFromTheShippedModel(unittest.TestCase):
    def test_the_onnx_weights_come_back_on_export_and_stay_while_training(self):
        import onnx
        from onnx import numpy_helper
        from export_layout import fused

        net = LayoutNet()
        load_weights(net, SHIPPED)
        # A training step's mode keeps the loaded statistics: the same page reads the same in both modes.
        x = torch.rand(1, 3, 640, 640)
        net.eval()
        with torch.no_grad():
            expected = net(x)
        net.train()
        freeze_batch_norm(net)
        with torch.no_grad():
            got = net(x)
        for a, b in zip(expected, got):
            self.assertTrue(torch.equal(a, b))
        net.eval()
        saved = {t.name[len("net."):]: numpy_helper.to_array(t) for t in onnx.load(str(SHIPPED)).graph.initializer
                 if t.name.startswith("net.")}
        folded = fused(net).state_dict()
        self.assertEqual(set(saved), set(folded))
        for name, value in folded.items():
            self.assertTrue(torch.equal(torch.from_numpy(saved[name].copy()).reshape(value.shape), value), name)

    def test_a_half_precision_state_loads_and_a_foreign_file_is_refused(self):
        net = LayoutNet()
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "doc_layout.pt"
            torch.save({k: v.half() if v.is_floating_point() else v for k, v in net.state_dict().items()}, path)
            again = LayoutNet()
            load_weights(again, path)
            for name, value in net.state_dict().items():
                if value.is_floating_point():
                    self.assertTrue(torch.equal(value.half().float(), again.state_dict()[name]), name)
            with self.assertRaises(ValueError):
                load_weights(LayoutNet(), HERE.parents[1] / "text_det.onnx")


if __name__ == "__main__":
    unittest.main()
