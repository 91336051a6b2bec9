"""Writes small document-layout models with known detection rows for the layout tests.

Each model has the real model's inputs (image, im_shape, scale_factor) and two outputs: detection rows and their
count. The rows are constants given in 640 x 640 model space; like the real model, the graph maps them back to
the input image by dividing x by scale_factor[1] and y by scale_factor[0]. Each score is multiplied by the mean
of the image tensor, so a white page keeps the scores and a black page makes every row fall under the threshold.

Usage: /usr/bin/python3 make_layout_test_models.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

BASE_ROWS = [
    [2, 0.9, 64, 64, 320, 128],      # text
    [0, 0.8, 0, 0, 640, 32],         # paragraph_title
    [8, 0.5, 10, 10, 20, 20],        # score exactly at the threshold: dropped
    [-1, 0.9, 10, 10, 20, 20],       # class -1: dropped
    [23, 0.95, 100, 100, 200, 200],  # beyond the label table: text
    [16, 0.7, 600, 600, 700, 700],   # seal, reaching past the page: clipped
]


def build(rows, count, count_type=TensorProto.INT32, width=6):
    rows = np.array(rows, dtype=np.float32).reshape(-1, 6)
    if width > 6:
        rows = np.concatenate([rows, np.full((rows.shape[0], width - 6), 7.0, np.float32)], axis=1)
    elif width < 6:
        rows = rows[:, :width]
    inputs = [
        helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 640, 640]),
        helper.make_tensor_value_info("im_shape", TensorProto.FLOAT, [1, 2]),
        helper.make_tensor_value_info("scale_factor", TensorProto.FLOAT, [1, 2]),
    ]
    outputs = [
        helper.make_tensor_value_info("fetch_boxes", TensorProto.FLOAT, [rows.shape[0], width]),
        helper.make_tensor_value_info("fetch_count", count_type, [len(count)]),
    ]
    np_count = np.array(count, dtype=np.int32 if count_type == TensorProto.INT32 else np.float32)
    consts = {
        "rows": rows,
        "ones2": np.ones([1, 2], np.float32),
        "ones1": np.ones([1, 1], np.float32),
        "ones_tail": np.ones([1, max(width - 6, 0) + 4], np.float32),
        "idx_w": np.array([1], np.int64),
        "idx_h": np.array([0], np.int64),
        "shape11": np.array([1, 1], np.int64),
        "count": np_count,
    }
    tail_div = []
    if width > 6:
        consts["tail_div"] = np.ones([1, width - 6], np.float32)
        tail_div = ["tail_div"]
    if width < 6:
        raise SystemExit("narrow rows are written without scaling")
    nodes = [
        helper.make_node("Gather", ["scale_factor", "idx_w"], ["sx"], axis=1),  # [1,1]
        helper.make_node("Gather", ["scale_factor", "idx_h"], ["sy"], axis=1),
        helper.make_node("Concat", ["ones2", "sx", "sy", "sx", "sy"] + tail_div, ["divisor"], axis=1),
        helper.make_node("ReduceMean", ["image"], ["mean"], keepdims=0),
        helper.make_node("Reshape", ["mean", "shape11"], ["mean11"]),
        helper.make_node("Concat", ["ones1", "mean11", "ones_tail"], ["gain"], axis=1),
        helper.make_node("Mul", ["rows", "gain"], ["scored"]),
        helper.make_node("Div", ["scored", "divisor"], ["fetch_boxes"]),
        helper.make_node("Identity", ["count"], ["fetch_count"]),
    ]
    return finish(nodes, inputs, outputs, consts)


def build_narrow():
    inputs = [
        helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 640, 640]),
        helper.make_tensor_value_info("im_shape", TensorProto.FLOAT, [1, 2]),
        helper.make_tensor_value_info("scale_factor", TensorProto.FLOAT, [1, 2]),
    ]
    outputs = [
        helper.make_tensor_value_info("fetch_boxes", TensorProto.FLOAT, [2, 4]),
        helper.make_tensor_value_info("fetch_count", TensorProto.INT32, [1]),
    ]
    consts = {"rows": np.ones([2, 4], np.float32), "count": np.array([2], np.int32)}
    nodes = [helper.make_node("Identity", ["rows"], ["fetch_boxes"]),
             helper.make_node("Identity", ["count"], ["fetch_count"])]
    return finish(nodes, inputs, outputs, consts)


def build_odd(first_type, input_name):
    """Rows of the wrong element type, or an input the service does not feed."""
    inputs = [
        helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, 3, 640, 640]),
        helper.make_tensor_value_info("im_shape", TensorProto.FLOAT, [1, 2]),
        helper.make_tensor_value_info("scale_factor", TensorProto.FLOAT, [1, 2]),
    ]
    outputs = [
        helper.make_tensor_value_info("fetch_boxes", first_type, [1, 6]),
        helper.make_tensor_value_info("fetch_count", TensorProto.INT32, [1]),
    ]
    np_type = np.float32 if first_type == TensorProto.FLOAT else np.int32
    consts = {"rows": np.array([[2, 1, 0, 0, 10, 10]], np_type), "count": np.array([1], np.int32)}
    nodes = [helper.make_node("Identity", ["rows"], ["fetch_boxes"]),
             helper.make_node("Identity", ["count"], ["fetch_count"])]
    return finish(nodes, inputs, outputs, consts)


def finish(nodes, inputs, outputs, consts):
    graph = helper.make_graph(nodes, "varno_test_layout", inputs, outputs,
                              [numpy_helper.from_array(v, k) for k, v in consts.items()])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="varno-test")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    more = BASE_ROWS + [[2, 0.9, 1, 1, 2, 2]] * 294  # 300 rows
    models = {
        "all_rows.onnx": build(BASE_ROWS, [-1]),
        "count3.onnx": build(more, [3]),
        "count0.onnx": build(BASE_ROWS, [0]),
        "count_empty.onnx": build(BASE_ROWS, []),
        "count_float.onnx": build(BASE_ROWS, [1.0], TensorProto.FLOAT),
        "wide_rows.onnx": build(BASE_ROWS, [-1], width=8),
        "narrow_rows.onnx": build_narrow(),
        "int_rows.onnx": build_odd(TensorProto.INT32, "image"),
        "other_input.onnx": build_odd(TensorProto.FLOAT, "pixels"),
    }
    for name, model in models.items():
        onnx.save(model, os.path.join(out, name))


if __name__ == "__main__":
    main()
