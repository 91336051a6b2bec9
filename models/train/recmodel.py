"""The text-recognition network: a small convolutional body, a convolutional sequence neck, attention over the
whole line, per-column classes."""
import math

import torch
from torch import nn


def conv(cin, cout, stride=1, kernel=3, padding=1):
    return nn.Sequential(nn.Conv2d(cin, cout, kernel, stride, padding, bias=False), nn.BatchNorm2d(cout),
                         nn.ReLU(inplace=True))


class SeqBlock(nn.Module):
    def __init__(self, ch, dilation):
        super().__init__()
        self.conv = nn.Conv1d(ch, ch, 3, padding=dilation, dilation=dilation, bias=False)
        self.bn = nn.BatchNorm1d(ch)

    def forward(self, x):
        return torch.relu(x + self.bn(self.conv(x)))


class ContextBlock(nn.Module):
    """Self-attention over the line's columns and a feed-forward step, each added to its input after a layer norm
    (pre-norm). The two output projections start at zero, so a block added to a trained network starts as the
    identity: the network reads as before and learns what the whole line says about each column (a number is all
    digits, a suffix follows an apostrophe)."""

    def __init__(self, ch, heads=4, ff=2):
        super().__init__()
        self.heads = heads
        self.norm1 = nn.LayerNorm(ch)
        self.qkv = nn.Linear(ch, 3 * ch)
        self.proj = nn.Linear(ch, ch)
        self.norm2 = nn.LayerNorm(ch)
        self.ff1 = nn.Linear(ch, ff * ch)
        self.ff2 = nn.Linear(ff * ch, ch)
        for layer in (self.proj, self.ff2):
            nn.init.zeros_(layer.weight)
            nn.init.zeros_(layer.bias)

    def forward(self, x):  # n × T × C
        n, t, c = x.shape
        d = c // self.heads
        q, k, v = self.qkv(self.norm1(x)).reshape(n, t, 3, self.heads, d).permute(2, 0, 3, 1, 4)
        att = torch.softmax(torch.matmul(q, k.transpose(2, 3)) * (1.0 / math.sqrt(d)), dim=-1)
        y = torch.matmul(att, v).permute(0, 2, 1, 3).reshape(n, t, c)
        x = x + self.proj(y)
        return x + self.ff2(torch.relu(self.ff1(self.norm2(x))))


class RecNet(nn.Module):
    """Input n × 3 × 48 × W (B, G, R in [-1, 1]); output n × ceil(W/4) × classes, probabilities (or log
    probabilities while training)."""

    def __init__(self, num_classes, width=(32, 48, 64, 96, 96, 192), context=0):
        super().__init__()
        c1, c2, c3, c4, c5, c6 = width
        self.body = nn.Sequential(
            conv(3, c1, stride=2),          # 24 × W/2
            conv(c1, c2, stride=2),         # 12 × W/4
            conv(c2, c3),
            nn.MaxPool2d((2, 1)),           # 6 × W/4
            conv(c3, c4),
            conv(c4, c5),
            nn.MaxPool2d((2, 1)),           # 3 × W/4
            conv(c5, c6, kernel=(3, 3), padding=(0, 1)),  # 1 × W/4
        )
        self.neck = nn.Sequential(SeqBlock(c6, 1), SeqBlock(c6, 2), SeqBlock(c6, 4))
        self.context = nn.ModuleList(ContextBlock(c6) for _ in range(context))
        self.head = nn.Conv1d(c6, num_classes, 1)
        self.export_probabilities = False

    def forward(self, x):
        f = self.body(x).squeeze(2)          # n × c6 × T
        f = self.neck(f)
        if len(self.context):
            g = f.permute(0, 2, 1)
            for block in self.context:
                g = block(g)
            f = g.permute(0, 2, 1)
        logits = self.head(f).permute(0, 2, 1)  # n × T × C
        if self.export_probabilities:
            return torch.softmax(logits, dim=2)
        return torch.log_softmax(logits, dim=2)


def output_steps(width):
    w = (width + 1) // 2
    return (w + 1) // 2


CONTEXT_BLOCKS = 2


def context_of(state):
    """How many context blocks a saved state holds."""
    return len({k.split(".")[1] for k in state if k.startswith("context.")})


def load_weights(model, path):
    """Starts `model` from saved weights: a state (.pt, full or half precision) of this network with as many
    context blocks or fewer (blocks it lacks start as the identity), or an exported ONNX file of it, whose batch
    normalisation was folded into the convolutions: each convolution takes the folded kernel and its normalisation
    becomes the identity plus the folded bias, which reads exactly as the file does while that normalisation is
    kept frozen (see `trainrun.freeze_batch_norm`)."""
    if str(path).endswith(".onnx"):
        import onnx
        from onnx import numpy_helper
        graph = onnx.load(str(path)).graph
        init = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
        convs = [n for n in graph.node if n.op_type == "Conv"]
        targets = [m for m in model.modules() if isinstance(m, (nn.Conv1d, nn.Conv2d))]
        if len(convs) != len(targets):
            raise ValueError(f"{path}: {len(convs)} convolutions, the network has {len(targets)}")
        norms = {}
        for name, m in model.named_modules():
            if isinstance(m, (nn.Conv1d, nn.Conv2d)):
                parent = name.rsplit(".", 1)[0]
                norms[m] = model.get_submodule(parent + (".1" if parent.startswith("body") else ".bn")) \
                    if m is not model.head else None
        with torch.no_grad():
            for node, conv in zip(convs, targets):
                w = torch.from_numpy(init[node.input[1]].copy())
                b = torch.from_numpy(init[node.input[2]].copy()) if len(node.input) > 2 else torch.zeros(w.shape[0])
                conv.weight.copy_(w.reshape(conv.weight.shape))
                bn = norms[conv]
                if bn is None:
                    conv.bias.copy_(b)
                    continue
                bn.weight.fill_(1.0)
                bn.bias.copy_(b)
                bn.running_mean.zero_()
                bn.running_var.fill_(1.0 - bn.eps)
        return
    state = torch.load(str(path), map_location="cpu")
    state = {k: v.float() for k, v in state.items()}
    missing, unexpected = model.load_state_dict(state, strict=False)
    if unexpected or any(not k.startswith("context.") for k in missing):
        raise ValueError(f"{path}: weights of another network ({unexpected[:3]} {missing[:3]})")
