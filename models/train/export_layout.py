"""Exports the trained layout detector to ONNX in the layout step's contract, with the per-label score mapping
chosen on held-out pages, and writes the reference the layout step's test compares ONNX Runtime with.

    /usr/bin/python3 models/train/export_layout.py MODEL.pt VAL_CACHE [OUT.onnx]
"""
import json
import sys
from pathlib import Path

import cv2
import numpy as np
import onnx
import torch
from onnx import TensorProto, helper, numpy_helper
from torch import nn
from torch.nn.utils.fusion import fuse_conv_bn_eval

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
from layoutdata import TrainPages, collate  # noqa: E402
from layouteval import FLOOR, IOU, LABELS, TOP_K, exponents_for, nms, report  # noqa: E402
from layoutmodel import SIDE, LayoutExport, LayoutNet  # noqa: E402
from train_layout import evaluate, thresholds_for  # noqa: E402

MODEL = ROOT / "models" / "doc_layout.onnx"
REFERENCE = ROOT / "doclayer" / "tests" / "data" / "layout_reference"


def fused(model):
    """Batch normalisation folded into the convolution before it."""
    for module in model.modules():
        if isinstance(module, nn.Sequential) and len(module) == 3 and isinstance(module[1], nn.BatchNorm2d):
            module[0] = fuse_conv_bn_eval(module[0], module[1])
            module[1] = nn.Identity()
    return model


def append_suppression(path):
    """Adds the overlap suppression across labels and the row assembly after the candidate outputs."""
    m = onnx.load(str(path))
    g = m.graph
    boxes, scores, labels = [o.name for o in g.output]
    del g.output[:]
    const = [
        numpy_helper.from_array(np.array([0], dtype=np.int64), "axes0"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "axes1"),
        numpy_helper.from_array(np.array([1, 1, -1], dtype=np.int64), "shape11n"),
        numpy_helper.from_array(np.array([TOP_K], dtype=np.int64), "nms_max"),
        numpy_helper.from_array(np.array([IOU], dtype=np.float32), "nms_iou"),
        numpy_helper.from_array(np.array([FLOOR], dtype=np.float32), "nms_floor"),
        numpy_helper.from_array(np.array(2, dtype=np.int64), "col2"),
    ]
    g.initializer.extend(const)
    n = helper.make_node
    g.node.extend([
        n("Unsqueeze", [boxes, "axes0"], ["nms_boxes"]),
        n("Reshape", [scores, "shape11n"], ["nms_scores"]),
        n("NonMaxSuppression", ["nms_boxes", "nms_scores", "nms_max", "nms_iou", "nms_floor"], ["nms_selected"],
          center_point_box=0),
        n("Gather", ["nms_selected", "col2"], ["kept"], axis=1),
        n("Gather", [boxes, "kept"], ["kept_boxes"], axis=0),
        n("Gather", [scores, "kept"], ["kept_scores"], axis=0),
        n("Gather", [labels, "kept"], ["kept_labels"], axis=0),
        n("Unsqueeze", ["kept_scores", "axes1"], ["kept_scores2"]),
        n("Unsqueeze", ["kept_labels", "axes1"], ["kept_labels2"]),
        n("Concat", ["kept_labels2", "kept_scores2", "kept_boxes"], ["boxes"], axis=1),
        n("Shape", ["kept"], ["kept_shape"]),
        n("Cast", ["kept_shape"], ["boxes_num"], to=TensorProto.INT32),
    ])
    g.output.extend([helper.make_tensor_value_info("boxes", TensorProto.FLOAT, ["n", 6]),
                     helper.make_tensor_value_info("boxes_num", TensorProto.INT32, [1])])
    m.doc_string = "Varno layout detector, trained on composed pages"
    onnx.checker.check_model(m)
    onnx.save(m, str(path))


def reference_rows(wrapper, image):
    """What the exported graph gives for a 640 × 640 page, computed by PyTorch (suppression as in the graph)."""
    x = torch.from_numpy(image).permute(2, 0, 1)[None].float() / 255.0
    im_shape = torch.tensor([[SIDE, SIDE]], dtype=torch.float32)
    scale = torch.tensor([[1.0, 1.0]], dtype=torch.float32)
    with torch.no_grad():
        boxes, scores, labels = wrapper(x, im_shape, scale)
    b, s, l = boxes.numpy(), scores.numpy(), labels.numpy()
    keep = s > FLOOR
    b, s, l = b[keep], s[keep], l[keep]
    k = nms(b, s, IOU)
    return [[float(l[i]), float(s[i]), *[float(v) for v in b[i]]] for i in k]


def main():
    state = torch.load(sys.argv[1], map_location="cpu")
    val_cache = sys.argv[2]
    out = Path(sys.argv[3]) if len(sys.argv) > 3 else MODEL
    net = LayoutNet()
    net.load_state_dict(state)
    net.eval()
    # The weights in half precision beside the model: the next round starts from them on any machine.
    torch.save({k: v.half() if v.is_floating_point() else v for k, v in net.state_dict().items()},
               out.with_suffix(".pt"))
    dets, truth = evaluate(net, val_cache)
    thresholds = thresholds_for(dets, truth)
    rows, m = report(dets, truth, thresholds)
    print(f"held-out mAP@0.5 {m:.3f}")
    for name, (ap, p, r, count) in rows.items():
        print(f"   {name:16s} AP {ap:.3f}  P {p:.3f}  R {r:.3f}  ({count})  cut {thresholds[LABELS.index(name)]:.3f}")
    net.eval()
    net = fused(net)
    wrapper = LayoutExport(net, exponents_for(thresholds), TOP_K).eval()
    dummy = (torch.zeros(1, 3, SIDE, SIDE), torch.tensor([[SIDE, SIDE]], dtype=torch.float32),
             torch.tensor([[1.0, 1.0]], dtype=torch.float32))
    torch.onnx.export(wrapper, dummy, str(out), input_names=["image", "im_shape", "scale_factor"],
                      output_names=["cand_boxes", "cand_scores", "cand_labels"], opset_version=13,
                      do_constant_folding=True)
    append_suppression(out)
    print(f"{out}: {out.stat().st_size / 1e6:.2f} MB")
    if out != MODEL:
        return
    # Reference: the first held-out page, as the layout step would feed it (already 640 × 640, so its resize is
    # the identity).
    pages = TrainPages(val_cache, 0, train=False)
    image = pages.pages.image(0)
    REFERENCE.mkdir(parents=True, exist_ok=True)
    cv2.imwrite(str(REFERENCE / "page.png"), cv2.cvtColor(image, cv2.COLOR_RGB2BGR))
    expected = reference_rows(wrapper, image)
    truth0 = [{"label": LABELS[int(r[0])], "box": [float(v) for v in r[1:]]} for r in pages.pages.boxes[0]]
    (REFERENCE / "expected.json").write_text(json.dumps({"rows": expected, "truth": truth0}, indent=1) + "\n",
                                             encoding="utf-8")
    print(f"reference: {len(expected)} rows")


if __name__ == "__main__":
    main()
