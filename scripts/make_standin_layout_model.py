"""Writes the stand-in document-layout model.

It has the inputs and outputs of the real layout model (image, im_shape, scale_factor in; detection rows and their
count out) and reports the whole page as one "text" box with score 0.99. The page size is recovered from
scale_factor = [640 / height, 640 / width], as the real model maps its boxes back to the input image.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def build() -> onnx.ModelProto:
    inputs = [
        helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 640, 640]),
        helper.make_tensor_value_info("im_shape", TensorProto.FLOAT, [1, 2]),
        helper.make_tensor_value_info("scale_factor", TensorProto.FLOAT, [1, 2]),
    ]
    outputs = [
        helper.make_tensor_value_info("fetch_boxes", TensorProto.FLOAT, [1, 6]),
        helper.make_tensor_value_info("fetch_count", TensorProto.INT32, [1]),
    ]
    consts = {
        "c640": np.array([[640.0, 640.0]], dtype=np.float32),
        "head": np.array([[2.0, 0.99, 0.0, 0.0]], dtype=np.float32),  # class 2 = text, score, x1, y1
        "order": np.array([1, 0], dtype=np.int64),
        "count": np.array([1], dtype=np.int32),
    }
    nodes = [
        helper.make_node("Div", ["c640", "scale_factor"], ["hw"]),          # [[height, width]]
        helper.make_node("Gather", ["hw", "order"], ["wh"], axis=1),         # [[width, height]]
        helper.make_node("Concat", ["head", "wh"], ["fetch_boxes"], axis=1),
        helper.make_node("Identity", ["count"], ["fetch_count"]),
    ]
    graph = helper.make_graph(nodes, "varno_standin_layout", inputs, outputs,
                              [numpy_helper.from_array(v, k) for k, v in consts.items()])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="varno-standin")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    onnx.save(build(), sys.argv[1])
