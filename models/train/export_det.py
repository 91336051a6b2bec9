"""Exports the trained detection model to ONNX and checks ONNX Runtime against PyTorch on a held-out page.

    /usr/bin/python3 models/train/export_det.py /var/tmp/varno-det/round1/model.pt [--out models/text_det.onnx]

Batch normalisation is folded into the convolutions (opset 13, height and width dynamic). Also writes the network's
weights in half precision beside the ONNX file (`text_det.pt`): the next training round starts from them on any
machine. The post-processing the model asks the engine for goes into the file's metadata (det_threshold,
box_threshold, unclip_ratio; det_targets.MODEL_SETTINGS unless given); with --settings-only the first argument is an
ONNX file whose settings alone are written again, its graph untouched:

    /usr/bin/python3 models/train/export_det.py models/text_det.onnx --settings-only --det-threshold 0.4
"""
import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import onnx
import torch
from torch import nn
from torch.nn.utils.fusion import fuse_conv_bn_eval

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
import det_pages  # noqa: E402
import det_targets  # noqa: E402
import deteval  # noqa: E402
import render  # noqa: E402
from detmodel import DetNet, load_weights  # noqa: E402

MAX_BYTES = 20 * 1000 * 1000


def fold(seq):
    """A Sequential of a convolution (or a transposed one) and its normalisation, folded in place."""
    for i in range(len(seq) - 1):
        conv, bn = seq[i], seq[i + 1]
        if isinstance(bn, nn.BatchNorm2d) and isinstance(conv, (nn.Conv2d, nn.ConvTranspose2d)):
            seq[i] = fuse_conv_bn_eval(conv, bn, transpose=isinstance(conv, nn.ConvTranspose2d))
            seq[i + 1] = nn.Identity()


def folded(model):
    for m in list(model.modules()):
        if isinstance(m, nn.Sequential):
            fold(m)
    return model


def onnx_output(model_path, x):
    """ONNX Runtime's probability map for one input, through the runtime the engine links."""
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = Path(tmp) / "x.f32", Path(tmp) / "y.f32"
        x.astype("<f4").tofile(src)
        subprocess.run(["node", str(HERE / "det_onnx_run.mjs"), str(model_path), str(src), str(x.shape[2]),
                        str(x.shape[3]), str(dst)], check=True, stdout=subprocess.DEVNULL)
        return np.fromfile(dst, "<f4").reshape(1, 1, x.shape[2], x.shape[3])


def write_settings(path, settings):
    """The model's own post-processing, as metadata of its ONNX file (the engine reads it beside its own defaults)."""
    model = onnx.load(str(path))
    kept = [p for p in model.metadata_props if p.key not in settings]
    del model.metadata_props[:]
    model.metadata_props.extend(kept)
    onnx.helper.set_model_props(model, {**{p.key: p.value for p in kept},
                                        **{k: repr(float(v)) for k, v in settings.items()}})
    onnx.checker.check_model(model)
    onnx.save(model, str(path))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("weights")
    ap.add_argument("--out", default=str(ROOT / "models" / "text_det.onnx"))
    ap.add_argument("--settings-only", action="store_true", help="write the settings into the ONNX file given")
    for key, value in det_targets.MODEL_SETTINGS.items():
        ap.add_argument("--" + key.replace("_", "-"), type=float, default=value)
    a = ap.parse_args()
    settings = {k: getattr(a, k) for k in det_targets.MODEL_SETTINGS}
    if a.settings_only:
        write_settings(a.weights, settings)
        print(json.dumps({"model": a.weights, "settings": deteval.model_settings(a.weights)}))
        return
    out = Path(a.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    model = DetNet()
    load_weights(model, a.weights)
    model.eval()
    torch.save({k: v.half() if v.is_floating_point() else v for k, v in model.state_dict().items()},
               out.with_suffix(".pt"))
    # The shipped weights are half precision: the exported graph is made from exactly those, so that a round that
    # starts from them starts from what the file reads.
    load_weights(model, out.with_suffix(".pt"))
    model.eval()
    reference = DetNet()
    reference.load_state_dict(model.state_dict())
    reference.eval()
    fused = folded(model)
    dummy = torch.zeros(1, 3, 64, 96)
    torch.onnx.export(fused, dummy, str(out), input_names=["x"], output_names=["probability"], opset_version=13,
                      dynamic_axes={"x": {2: "height", 3: "width"}, "probability": {2: "height", 3: "width"}})
    write_settings(out, settings)
    size = out.stat().st_size + out.with_suffix(".pt").stat().st_size
    if size > MAX_BYTES:
        raise SystemExit(f"{out}: {size} bytes with its weights, more than {MAX_BYTES}")

    # ONNX Runtime against PyTorch: a held-out page as the engine scales it, and a small odd-sized input.
    bgr, _, _, _, _ = det_pages.make_page(1_000_999, render.held_out_fonts(), "scan")
    inputs = [deteval.to_tensor(bgr, deteval.input_size(*bgr.shape[:2])),
              np.random.default_rng(5).normal(0, 1, (1, 3, 96, 160)).astype(np.float32)]
    worst = 0.0
    for x in inputs:
        with torch.no_grad():
            want = reference(torch.from_numpy(x)).numpy()
        got = onnx_output(out, x)
        worst = max(worst, float(np.abs(want - got).max()))
    print(json.dumps({"model": str(out), "bytes": size, "max_difference": worst, "settings": settings}))
    if worst > 1e-3:
        raise SystemExit(f"ONNX Runtime and PyTorch differ by {worst}")


if __name__ == "__main__":
    main()
