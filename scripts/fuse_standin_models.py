"""Folds the stand-in OCR models' element-wise tails so ONNX Runtime runs them as few kernels on the CPU.

The stand-ins were exported with every convolution followed by a scalar scale and shift (Mul, Add) and every
hard-swish spelled out as Add, Clip, Mul, Div. ONNX Runtime fuses neither, and on the CPU those passes over
memory cost about as much as the convolutions. The rewrites are exact up to float rounding:

- Conv -> Mul(c) [-> Add(d)] with constant c, d (scalar or one value per output channel) becomes one Conv with
  weights W*c and bias B*c + d; likewise a scalar scale and shift in front of a convolution that reads no
  padding folds into its weights and bias.
- y -> Add(3) -> Clip(0, 6) -> Mul(y) -> Div(6) becomes HardSwish(y) where the model's opset has it (14 and
  later), otherwise HardSigmoid(y; 1/6, 1/2) -> Mul(y), which ONNX Runtime folds into the convolution before it.
- A scalar scale and shift left between two convolutions (in front of a padded one) becomes a BatchNormalization
  that computes the same a*x + b, so the runtime's blocked layout need not be converted there and back.

Usage: fuse_standin_models.py SOURCE.onnx TARGET.onnx
The target is written to a temporary sibling and renamed, so a failed run never leaves half a model.
"""
import os
import sys
import tempfile

import numpy as np
import onnx
from onnx import helper, numpy_helper


class Graph:
    def __init__(self, model: onnx.ModelProto):
        self.model = model
        self.graph = model.graph
        self.constants = {}
        for init in self.graph.initializer:
            self.constants[init.name] = numpy_helper.to_array(init)
        for node in self.graph.node:
            if node.op_type == "Constant" and len(node.attribute) == 1 and node.attribute[0].name == "value":
                self.constants[node.output[0]] = numpy_helper.to_array(node.attribute[0].t)
        self.outputs = {o.name for o in self.graph.output}
        self.opset = max((o.version for o in model.opset_import if o.domain in ("", "ai.onnx")), default=1)
        self.counter = 0

    def consumers(self):
        users = {}
        for node in self.graph.node:
            for name in node.input:
                users.setdefault(name, []).append(node)
        return users

    def only_user(self, users, name):
        """The single node reading `name`, or None when it is read by several or is a graph output."""
        found = users.get(name, [])
        if len(found) != 1 or name in self.outputs:
            return None
        return found[0]

    def constant(self, name):
        return self.constants.get(name)

    def add_initializer(self, array, hint):
        self.counter += 1
        name = f"varno_fused_{hint}_{self.counter}"
        self.graph.initializer.append(numpy_helper.from_array(array.astype(np.float32), name))
        self.constants[name] = array
        return name

    def other_input(self, node, name):
        """The constant operand of a binary node whose other operand is `name`."""
        if len(node.input) != 2:
            return None
        if node.input[0] == name and node.input[1] != name:
            return self.constant(node.input[1])
        if node.input[1] == name and node.input[0] != name:
            return self.constant(node.input[0])
        return None

    def drop_unused_constants(self):
        used = {name for node in self.graph.node for name in node.input} | self.outputs
        keep = [n for n in self.graph.node if n.op_type != "Constant" or n.output[0] in used]
        del self.graph.node[:]
        self.graph.node.extend(keep)
        inits = [i for i in self.graph.initializer if i.name in used]
        del self.graph.initializer[:]
        self.graph.initializer.extend(inits)


def per_channel(value, channels):
    """A constant as one float per output channel, or None when it does not broadcast that way over N×C×H×W."""
    if value is None or value.dtype.kind != "f":
        return None
    if value.size == 1:
        return np.full(channels, float(value.reshape(-1)[0]), dtype=np.float64)
    shape = list(value.shape)
    while shape and shape[0] == 1 and len(shape) > 3:
        shape.pop(0)
    if len(shape) == 3 and shape[0] == channels and shape[1] == 1 and shape[2] == 1:
        return value.reshape(channels).astype(np.float64)
    return None


def fold_conv_affine(g: Graph) -> int:
    folded = 0
    users = g.consumers()
    removed = set()
    for conv in list(g.graph.node):
        if conv.op_type != "Conv" or id(conv) in removed:
            continue
        weight = g.constant(conv.input[1]) if len(conv.input) > 1 else None
        if weight is None or weight.dtype != np.float32 or weight.ndim < 3:
            continue
        channels = weight.shape[0]
        bias = g.constant(conv.input[2]) if len(conv.input) > 2 and conv.input[2] else np.zeros(channels, np.float32)
        if bias is None or bias.shape != (channels,):
            continue
        scale = np.ones(channels, dtype=np.float64)
        shift = np.zeros(channels, dtype=np.float64)
        tail = []
        current = conv.output[0]
        mul = g.only_user(users, current)
        if mul is not None and mul.op_type == "Mul":
            c = per_channel(g.other_input(mul, current), channels)
            if c is not None:
                scale = c
                tail.append(mul)
                current = mul.output[0]
        add = g.only_user(users, current)
        if add is not None and add.op_type == "Add":
            d = per_channel(g.other_input(add, current), channels)
            if d is not None:
                shift = d
                tail.append(add)
                current = add.output[0]
        if not tail:
            continue
        w = (weight.astype(np.float64) * scale.reshape((channels,) + (1,) * (weight.ndim - 1))).astype(np.float32)
        b = (bias.astype(np.float64) * scale + shift).astype(np.float32)
        new_inputs = [conv.input[0], g.add_initializer(w, "w"), g.add_initializer(b, "b")]
        del conv.input[:]
        conv.input.extend(new_inputs)
        conv.output[0] = current
        for node in tail:
            removed.add(id(node))
            g.graph.node.remove(node)
        users = g.consumers()
        folded += 1
    return folded


def pad_free(conv):
    for attr in conv.attribute:
        if attr.name == "pads" and any(attr.ints):
            return False
        if attr.name == "auto_pad" and attr.s not in (b"", b"NOTSET", b"VALID"):
            return False
    return True


def scalar_affine(g: Graph, users, mul):
    """For x -> Mul(a) [-> Add(b)] with float scalar constants: (x, a, b, the nodes, the last output), else None."""
    if mul.op_type != "Mul" or len(mul.input) != 2:
        return None
    x = None
    for i in (0, 1):
        v = g.constant(mul.input[1 - i])
        if v is not None and v.size == 1 and v.dtype.kind == "f" and g.constant(mul.input[i]) is None:
            x, a = mul.input[i], float(v.reshape(-1)[0])
    if x is None:
        return None
    tail = [mul]
    current = mul.output[0]
    b = None
    add = g.only_user(users, current)
    if add is not None and add.op_type == "Add":
        v = g.other_input(add, current)
        if v is not None and v.size == 1 and v.dtype.kind == "f":
            b = float(v.reshape(-1)[0])
            tail.append(add)
            current = add.output[0]
    return x, a, b, tail, current


def fold_affine_into_next_conv(g: Graph) -> int:
    """x -> Mul(a) [-> Add(b)] -> Conv without padding becomes one Conv with weights a*W and bias B + b*sum(W).

    Only scalar a and b, and only convolutions that read no padding: a padded border would see 0, not b."""
    folded = 0
    users = g.consumers()
    for mul in list(g.graph.node):
        found = scalar_affine(g, users, mul)
        if found is None:
            continue
        x, a, b, tail, current = found
        b = b or 0.0
        conv = g.only_user(users, current)
        if conv is None or conv.op_type != "Conv" or conv.input[0] != current or not pad_free(conv):
            continue
        weight = g.constant(conv.input[1])
        if weight is None or weight.dtype != np.float32 or weight.ndim < 3:
            continue
        channels = weight.shape[0]
        bias = g.constant(conv.input[2]) if len(conv.input) > 2 and conv.input[2] else np.zeros(channels, np.float32)
        if bias is None or bias.shape != (channels,):
            continue
        w64 = weight.astype(np.float64)
        w = (w64 * a).astype(np.float32)
        bb = (bias.astype(np.float64) + b * w64.reshape(channels, -1).sum(axis=1)).astype(np.float32)
        new_inputs = [x, g.add_initializer(w, "w"), g.add_initializer(bb, "b")]
        del conv.input[:]
        conv.input.extend(new_inputs)
        for node in tail:
            g.graph.node.remove(node)
        users = g.consumers()
        folded += 1
    return folded


def channels_of(g: Graph, name, producers):
    """Output channels of the convolution that makes `name`, looking through a hard-swish gate."""
    for _ in range(4):
        node = producers.get(name)
        if node is None:
            return None
        if node.op_type == "Conv":
            weight = g.constant(node.input[1])
            return None if weight is None else int(weight.shape[0])
        if node.op_type in ("Mul", "HardSigmoid", "HardSwish", "Relu", "Clip"):
            name = node.input[0] if g.constant(node.input[0]) is None else node.input[1]
            continue
        return None
    return None


def affine_to_batch_norm(g: Graph) -> int:
    """x -> Mul(a) -> Add(b) on a convolution's output becomes one BatchNormalization with mean 0, variance 1 and
    epsilon 0, which computes a*x + b and which ONNX Runtime keeps in its blocked layout between convolutions, where
    a Mul and an Add each cost a layout conversion there and back."""
    rewritten = 0
    users = g.consumers()
    producers = {out: node for node in g.graph.node for out in node.output}
    for mul in list(g.graph.node):
        found = scalar_affine(g, users, mul)
        if found is None or found[2] is None:
            continue
        x, a, b, (_, add), _ = found
        channels = channels_of(g, x, producers)
        if channels is None:
            continue
        names = [
            g.add_initializer(np.full(channels, a, np.float32), "bn_scale"),
            g.add_initializer(np.full(channels, b, np.float32), "bn_shift"),
            g.add_initializer(np.zeros(channels, np.float32), "bn_mean"),
            g.add_initializer(np.ones(channels, np.float32), "bn_var"),
        ]
        at = list(g.graph.node).index(mul)
        g.graph.node.remove(mul)
        g.graph.node.remove(add)
        g.graph.node.insert(at, helper.make_node("BatchNormalization", [x] + names, [add.output[0]],
                                                 name=add.output[0] + "_affine", epsilon=0.0))
        users = g.consumers()
        producers = {out: node for node in g.graph.node for out in node.output}
        rewritten += 1
    return rewritten


def scalar(value, expected):
    return value is not None and value.size == 1 and abs(float(value.reshape(-1)[0]) - expected) < 1e-6


def clip_bounds(g: Graph, clip):
    low, high = None, None
    for attr in clip.attribute:
        if attr.name == "min":
            low = attr.f
        elif attr.name == "max":
            high = attr.f
    if len(clip.input) > 1 and clip.input[1]:
        v = g.constant(clip.input[1])
        low = None if v is None or v.size != 1 else float(v.reshape(-1)[0])
    if len(clip.input) > 2 and clip.input[2]:
        v = g.constant(clip.input[2])
        high = None if v is None or v.size != 1 else float(v.reshape(-1)[0])
    return low, high


def rewrite_hard_swish(g: Graph) -> int:
    rewritten = 0
    users = g.consumers()
    for add in list(g.graph.node):
        if add.op_type != "Add" or len(add.input) != 2:
            continue
        y = None
        for i in (0, 1):
            if scalar(g.constant(add.input[1 - i]), 3.0) and g.constant(add.input[i]) is None:
                y = add.input[i]
        if y is None:
            continue
        clip = g.only_user(users, add.output[0])
        if clip is None or clip.op_type != "Clip" or clip.input[0] != add.output[0]:
            continue
        low, high = clip_bounds(g, clip)
        if low is None or high is None or abs(low) > 1e-6 or abs(high - 6.0) > 1e-6:
            continue
        mul = g.only_user(users, clip.output[0])
        if mul is None or mul.op_type != "Mul" or sorted(mul.input) != sorted([y, clip.output[0]]):
            continue
        div = g.only_user(users, mul.output[0])
        if div is None:
            continue
        if div.op_type == "Div" and div.input[0] == mul.output[0] and scalar(g.constant(div.input[1]), 6.0):
            pass
        elif div.op_type == "Mul" and scalar(g.other_input(div, mul.output[0]), 1.0 / 6.0):
            pass
        else:
            continue
        out = div.output[0]
        at = list(g.graph.node).index(add)
        for node in (add, clip, mul, div):
            g.graph.node.remove(node)
        if g.opset >= 14:
            new_nodes = [helper.make_node("HardSwish", [y], [out], name=out + "_hswish")]
        else:
            gate = out + "_gate"
            new_nodes = [
                helper.make_node("HardSigmoid", [y], [gate], name=gate, alpha=1.0 / 6.0, beta=0.5),
                helper.make_node("Mul", [y, gate], [out], name=out + "_hswish"),
            ]
        for k, node in enumerate(new_nodes):
            g.graph.node.insert(at + k, node)
        users = g.consumers()
        rewritten += 1
    return rewritten


def fuse(model: onnx.ModelProto) -> tuple[onnx.ModelProto, int, int]:
    g = Graph(model)
    folded = fold_conv_affine(g)
    swished = rewrite_hard_swish(g)
    folded += fold_affine_into_next_conv(g)
    folded += affine_to_batch_norm(g)
    g.drop_unused_constants()
    onnx.checker.check_model(model)
    return model, folded, swished


def main(argv):
    if len(argv) != 3:
        print("kullanım: fuse_standin_models.py KAYNAK.onnx HEDEF.onnx", file=sys.stderr)
        return 2
    source, target = argv[1], argv[2]
    model, folded, swished = fuse(onnx.load(source))
    folder = os.path.dirname(os.path.abspath(target))
    fd, temporary = tempfile.mkstemp(prefix=".fuse_", suffix=".onnx", dir=folder)
    os.close(fd)
    umask = os.umask(0)
    os.umask(umask)
    try:
        os.chmod(temporary, 0o666 & ~umask)
        onnx.save(model, temporary)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise
    print(f"[setup] {os.path.basename(target)}: {folded} conv ölçek/kaydırma katlandı, {swished} hard-swish")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
