"""Writes small ONNX models that give the OCR engine exact, predictable answers in tests.

dark_det.onnx: a detection model whose probability map is 1 exactly where the red channel of the normalised
    input is below 0 (a dark pixel) and 0 elsewhere, so a black rectangle on white gives one known box.
dark_det_own.onnx: the same with its own post-processing in its metadata (unclip_ratio 0.5, det_threshold 0.5);
    dark_det_bad_setting.onnx with an unclip_ratio that is not a number.
bars_rec.onnx: a recognition model with T = W / 8 steps and 2 classes; a step is class 1 when its 48 x 8 block
    of the crop holds a dark pixel, else the blank. Each dark bar of a crop therefore reads as one label 1.
bad_rec.onnx: a recognition model whose output has rank 2, which the engine must refuse cleanly.

Usage: make_test_models.py <output folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(model_nodes, name, inputs, outputs, consts, folder, metadata=None):
    graph = helper.make_graph(model_nodes, name, inputs, outputs,
                              [numpy_helper.from_array(v, k) for k, v in consts.items()])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="varno-tests")
    if metadata:
        helper.set_model_props(model, metadata)
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name + ".onnx"))


def red_channel_nodes(out):
    return [helper.make_node("Slice", ["x", "c_start", "c_end", "c_axis"], [out])]


def channel_consts():
    return {
        "c_start": np.array([0], dtype=np.int64),
        "c_end": np.array([1], dtype=np.int64),
        "c_axis": np.array([1], dtype=np.int64),
        "zero": np.array(0.0, dtype=np.float32),
    }


def dark_det(folder, name="dark_det", metadata=None):
    nodes = red_channel_nodes("red") + [
        helper.make_node("Less", ["red", "zero"], ["dark"]),
        helper.make_node("Cast", ["dark"], ["map"], to=TensorProto.FLOAT),
    ]
    save(nodes, name,
         [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, None, None])],
         [helper.make_tensor_value_info("map", TensorProto.FLOAT, [1, 1, None, None])],
         channel_consts(), folder, metadata)


def bars_rec(folder, name="bars_rec", bad=False):
    consts = channel_consts()
    consts["one"] = np.array(1.0, dtype=np.float32)
    consts["to_steps"] = np.array([0, -1, 1], dtype=np.int64)
    consts["flat"] = np.array([0, -1], dtype=np.int64)
    nodes = red_channel_nodes("red") + [
        helper.make_node("Neg", ["red"], ["ink"]),
        helper.make_node("MaxPool", ["ink"], ["pooled"], kernel_shape=[48, 8], strides=[48, 8]),
        helper.make_node("Greater", ["pooled", "zero"], ["has_ink"]),
        helper.make_node("Cast", ["has_ink"], ["d4"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["d4", "to_steps"], ["d"]),
        helper.make_node("Sub", ["one", "d"], ["blank"]),
        helper.make_node("Concat", ["blank", "d"], ["probs3"], axis=2),
    ]
    if bad:
        nodes.append(helper.make_node("Reshape", ["probs3", "flat"], ["probs"]))
        out_shape = [None, None]
    else:
        nodes.append(helper.make_node("Identity", ["probs3"], ["probs"]))
        out_shape = [None, None, 2]
    save(nodes, name,
         [helper.make_tensor_value_info("x", TensorProto.FLOAT, [None, 3, 48, None])],
         [helper.make_tensor_value_info("probs", TensorProto.FLOAT, out_shape)],
         consts, folder)


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    dark_det(out)
    dark_det(out, "dark_det_own", {"unclip_ratio": "0.5", "det_threshold": "0.5"})
    dark_det(out, "dark_det_bad_setting", {"unclip_ratio": "wide"})
    bars_rec(out)
    bars_rec(out, "bad_rec", bad=True)
