"""Exports the trained recognition model to ONNX, writes the dictionary beside it and the reference outputs the
engine's test compares ONNX Runtime with.

    /usr/bin/python3 models/train/export_rec.py /var/tmp/varno-rec/model.pt

Also writes the network's weights in half precision beside the ONNX file (`latin_rec.pt`): the next training round
starts from them on any machine.
"""
import json
import sys
from pathlib import Path

import cv2
import numpy as np
import onnx
import torch
from torch import nn
from torch.nn.utils.fusion import fuse_conv_bn_eval

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
import charset  # noqa: E402
import render  # noqa: E402
import textgen  # noqa: E402
from recmodel import RecNet, SeqBlock, context_of  # noqa: E402

MODEL = ROOT / "models" / "latin_rec.onnx"
WEIGHTS = ROOT / "models" / "latin_rec.pt"
DICTIONARY = ROOT / "models" / "latin_dict.txt"
REFERENCE = ROOT / "ocr" / "tests" / "data" / "rec_reference"


class FusedSeqBlock(nn.Module):
    def __init__(self, block):
        super().__init__()
        self.conv = fuse_conv_bn_eval(block.conv, block.bn)

    def forward(self, x):
        return torch.relu(x + self.conv(x))


def fused(model):
    """Batch normalisation folded into the convolutions before it."""
    for seq in model.body:
        if isinstance(seq, nn.Sequential) and isinstance(seq[1], nn.BatchNorm2d):
            seq[0] = fuse_conv_bn_eval(seq[0], seq[1])
            seq[1] = nn.Identity()
    model.neck = nn.Sequential(*[FusedSeqBlock(b) if isinstance(b, SeqBlock) else b for b in model.neck])
    return model


def reference_crops(n=3, seed=424242):
    """A few generated lines at height 48 and their exact target width, so the engine's resize leaves them be."""
    rng = np.random.default_rng(seed)
    maker = render.LineMaker(textgen.TextSource(seed), render.held_out_fonts(), rng)
    crops = []
    while len(crops) < n:
        bgr, _ = maker.sample()
        w = render.target_width(bgr.shape[1], bgr.shape[0])
        if 120 <= w <= 400:
            crops.append(cv2.resize(bgr, (w, render.HEIGHT), interpolation=cv2.INTER_LINEAR))
    return crops


def main():
    state = torch.load(sys.argv[1], map_location="cpu")
    state = {k: v.float() for k, v in state.items()}
    model = RecNet(charset.NUM_CLASSES, context=context_of(state))
    model.load_state_dict(state)
    torch.save({k: v.half() if v.is_floating_point() else v for k, v in state.items()}, str(WEIGHTS))
    model.eval()
    model = fused(model)
    model.export_probabilities = True
    charset.write_dictionary(DICTIONARY)
    dummy = torch.zeros(1, 3, render.HEIGHT, 320)
    torch.onnx.export(model, dummy, str(MODEL), input_names=["x"], output_names=["softmax"], opset_version=13,
                      dynamic_axes={"x": {0: "n", 3: "w"}, "softmax": {0: "n", 1: "t"}}, do_constant_folding=True)
    onnx.checker.check_model(onnx.load(str(MODEL)))
    REFERENCE.mkdir(parents=True, exist_ok=True)
    manifest = []
    for i, crop in enumerate(reference_crops()):
        cv2.imwrite(str(REFERENCE / f"crop{i}.png"), crop)
        x = torch.from_numpy(render.to_input(crop))[None]
        with torch.no_grad():
            probs = model(x)[0].numpy().astype("<f4")
        (REFERENCE / f"crop{i}.probs").write_bytes(probs.tobytes())
        manifest.append({"image": f"crop{i}.png", "probs": f"crop{i}.probs", "steps": probs.shape[0],
                         "classes": probs.shape[1],
                         "text": charset.decode_greedy(probs.argmax(1).tolist())})
    (REFERENCE / "manifest.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=1) + "\n",
                                             encoding="utf-8")
    print(f"{MODEL}: {MODEL.stat().st_size / 1e6:.2f} MB, {WEIGHTS.name}: {WEIGHTS.stat().st_size / 1e6:.2f} MB; "
          f"{len(manifest)} reference crops")


if __name__ == "__main__":
    main()
