#!/usr/bin/env python3
"""Writes a small ONNX graph whose outputs are a known function of its inputs.

  features  float32 [batch, 4]   (batch is dynamic)
  offset    float32 [1]
  logits    float32 [batch, 3] = features @ W + b + offset,  W[i][j] = 0.5 * (i + 1) - j,  b[j] = 0.25 * j
  best      int64   [batch]    = argmax of each logits row

W and b are stored in an external data file beside the model ("<model>.data"), the way large
speech models ship, so loading also exercises ONNX Runtime's external-weight path.
Run with Debian's python3 (python3-onnx, python3-numpy).
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def weights():
    w = np.array([[0.5 * (i + 1) - j for j in range(3)] for i in range(4)], dtype=np.float32)
    b = np.array([0.25 * j for j in range(3)], dtype=np.float32)
    return w, b


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_onnx_fixture.py OUTPUT.onnx")
    out = sys.argv[1]
    w, b = weights()
    graph = helper.make_graph(
        nodes=[
            helper.make_node("MatMul", ["features", "W"], ["projected"]),
            helper.make_node("Add", ["projected", "b"], ["biased"]),
            helper.make_node("Add", ["biased", "offset"], ["logits"]),
            helper.make_node("ArgMax", ["logits"], ["best"], axis=1, keepdims=0),
        ],
        name="affine_fixture",
        inputs=[
            helper.make_tensor_value_info("features", TensorProto.FLOAT, ["batch", 4]),
            helper.make_tensor_value_info("offset", TensorProto.FLOAT, [1]),
        ],
        outputs=[
            helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", 3]),
            helper.make_tensor_value_info("best", TensorProto.INT64, ["batch"]),
        ],
        initializer=[numpy_helper.from_array(w, "W"), numpy_helper.from_array(b, "b")],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="wendro-tools")
    model.ir_version = 8
    onnx.checker.check_model(model)

    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    data_name = os.path.basename(out) + ".data"
    data_path = os.path.join(os.path.dirname(os.path.abspath(out)), data_name)
    if os.path.exists(data_path):
        os.remove(data_path)  # onnx appends to an existing data file
    onnx.save_model(model, out, save_as_external_data=True, all_tensors_to_one_file=True,
                    location=data_name, size_threshold=0)


if __name__ == "__main__":
    main()
