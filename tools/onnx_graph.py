"""The small ONNX graph builder the fixture generators share (gen_parakeet_fixtures.py,
gen_kokoro_fixtures.py): nodes and constants collected with generated names, then one checked model
at opset 17 and IR version 8, which the ONNX Runtime we link reads."""

import numpy as np
import onnx
from onnx import helper, numpy_helper

OPSET = 17


class Graph:
    """Collects nodes and constants; names are generated."""

    def __init__(self):
        self.nodes = []
        self.inits = []
        self.n = 0

    def name(self, hint):
        self.n += 1
        return f"{hint}_{self.n}"

    def const(self, value, dtype=None, hint="c"):
        arr = np.array(value, dtype=dtype)
        name = self.name(hint)
        self.inits.append(numpy_helper.from_array(arr, name))
        return name

    def op(self, op_type, *inputs, hint=None, out=None, **attrs):
        out = out or self.name(hint or op_type.lower())
        self.nodes.append(helper.make_node(op_type, list(inputs), [out], **attrs))
        return out

    def model(self, name, inputs, outputs):
        graph = helper.make_graph(self.nodes, name, inputs, outputs, self.inits)
        m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="wendro-fixtures")
        m.ir_version = 8
        onnx.checker.check_model(m)
        return m

    # Small conveniences.
    def scalar_at(self, tensor, index):
        """tensor.flatten()[index] as a scalar."""
        flat = self.op("Reshape", tensor, self.const([-1], np.int64))
        return self.op("Gather", flat, self.const(index, np.int64), axis=0)

    def slice(self, tensor, start, end, axis=0, step=None):
        inputs = [tensor, self.const([start], np.int64), self.const([end], np.int64),
                  self.const([axis], np.int64)]
        if step is not None:
            inputs.append(self.const([step], np.int64))
        return self.op("Slice", *inputs)
