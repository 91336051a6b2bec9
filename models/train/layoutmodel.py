"""The layout detector: a plain convolutional body down to 1/64 of the page, a top-down merge back to 1/8, and an
anchor-free head that gives, for every cell of the 80 × 80 grid, a score per label, the distances from the cell's
centre to the box's four sides, and how central the cell is in its box."""
import torch
from torch import nn
import torch.nn.functional as F

# The layout step's label list; a class id is the index here. The service keeps the same list (layout_labels) and
# a test holds the two together.
LABELS = ["paragraph_title", "image", "text", "number", "abstract", "content", "figure_title", "formula", "table",
          "table_title", "reference", "doc_title", "footnote", "header", "algorithm", "footer", "seal", "chart_title",
          "chart", "formula_number", "header_image", "footer_image", "aside_text"]
LABEL_ID = {name: i for i, name in enumerate(LABELS)}
NUM_CLASSES = len(LABELS)
SIDE = 640
STRIDE = 8
GRID = SIDE // STRIDE


def conv(cin, cout, stride=1, dilation=1):
    return nn.Sequential(nn.Conv2d(cin, cout, 3, stride, dilation, dilation=dilation, bias=False),
                         nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class LayoutNet(nn.Module):
    """Input n × 3 × 640 × 640 (R, G, B in [0, 1]); output three maps at stride 8: class logits n × C × 80 × 80,
    side distances n × 4 × 80 × 80 (left, top, right, bottom in cells, positive), centredness logits n × 1 × 80 × 80."""

    def __init__(self, width=(16, 24, 48, 96, 144, 192), feat=48):
        super().__init__()
        c1, c2, c3, c4, c5, c6 = width
        self.s4 = nn.Sequential(conv(3, c1, 2), conv(c1, c2, 2))                   # 160
        self.s8 = nn.Sequential(conv(c2, c3, 2), conv(c3, c3))                     # 80
        self.s16 = nn.Sequential(conv(c3, c4, 2), conv(c4, c4))                    # 40
        self.s32 = nn.Sequential(conv(c4, c5, 2), conv(c5, c5), conv(c5, c5, dilation=2))  # 20
        self.s64 = nn.Sequential(conv(c5, c6, 2), conv(c6, c6), conv(c6, c6, dilation=2))  # 10
        self.lat64 = nn.Conv2d(c6, feat, 1)
        self.lat32 = nn.Conv2d(c5, feat, 1)
        self.lat16 = nn.Conv2d(c4, feat, 1)
        self.lat8 = nn.Conv2d(c3, feat, 1)
        self.smooth16 = conv(feat, feat)
        self.smooth8 = conv(feat, feat)
        self.cls_tower = conv(feat, feat)
        self.box_tower = conv(feat, feat)
        self.cls = nn.Conv2d(feat, NUM_CLASSES, 3, padding=1)
        self.box = nn.Conv2d(feat, 4, 3, padding=1)
        self.ctr = nn.Conv2d(feat, 1, 3, padding=1)
        nn.init.constant_(self.cls.bias, -4.6)  # start from a prior of 1 % per label
        nn.init.constant_(self.box.bias, 1.0)

    def forward(self, x):
        f4 = self.s4(x)
        f8 = self.s8(f4)
        f16 = self.s16(f8)
        f32 = self.s32(f16)
        f64 = self.s64(f32)
        p = self.lat64(f64)
        p = self.lat32(f32) + F.interpolate(p, scale_factor=2.0, mode="nearest")
        p = self.lat16(f16) + F.interpolate(p, scale_factor=2.0, mode="nearest")
        p = self.smooth16(p)
        p = self.lat8(f8) + F.interpolate(p, scale_factor=2.0, mode="nearest")
        p = self.smooth8(p)
        c = self.cls_tower(p)
        b = self.box_tower(p)
        sides = F.softplus(self.box(b)) * 4.0  # in cells
        return self.cls(c), sides, self.ctr(b)


def load_weights(model, path):
    """Starts `model` from saved weights: a state (.pt, full or half precision) of this network, or the exported
    ONNX file, whose batch normalisation was folded into the convolutions. From the ONNX file each convolution takes
    the folded kernel and its normalisation becomes the identity plus the folded bias, which reads exactly as the
    file does while that normalisation is kept at its stored statistics (see `trainrun.freeze_batch_norm`)."""
    if not str(path).endswith(".onnx"):
        state = torch.load(str(path), map_location="cpu")
        model.load_state_dict({k: v.float() for k, v in state.items()})
        return
    import onnx
    from onnx import numpy_helper
    init = {t.name[len("net."):]: numpy_helper.to_array(t) for t in onnx.load(str(path)).graph.initializer
            if t.name.startswith("net.")}
    convs = {name: m for name, m in model.named_modules() if isinstance(m, nn.Conv2d)}
    if set(init) != {f"{name}.{p}" for name in convs for p in ("weight", "bias")}:
        raise ValueError(f"{path}: its weights are not this network's")
    with torch.no_grad():
        for name, conv_ in convs.items():
            w = torch.from_numpy(init[name + ".weight"].copy())
            b = torch.from_numpy(init[name + ".bias"].copy())
            conv_.weight.copy_(w.reshape(conv_.weight.shape))
            if conv_.bias is not None:
                conv_.bias.copy_(b)
                continue
            parent, index = name.rsplit(".", 1)
            bn = model.get_submodule(parent)[int(index) + 1]
            bn.weight.fill_(1.0)
            bn.bias.copy_(b)
            bn.running_mean.zero_()
            bn.running_var.fill_(1.0 - bn.eps)


def cell_centres(device=None):
    """x and y of every cell centre of the grid in input pixels, each GRID × GRID."""
    r = (torch.arange(GRID, dtype=torch.float32, device=device) + 0.5) * STRIDE
    cy, cx = torch.meshgrid(r, r, indexing="ij")
    return cx, cy


def peak_scores(logits, ctr):
    """The best label's score of every cell, n × G × G, and that label; a cell that its left or right neighbour
    outscores gets 0. A large block lights many cells: without the peaks they would crowd small blocks out of the
    candidates. Neighbours above and below are not compared: lines one above the other are often less than two
    cells apart, and the overlap suppression removes a tall block's repeats."""
    scores = torch.sqrt(torch.sigmoid(logits) * torch.sigmoid(ctr))
    best, label = scores.max(dim=1)
    local = F.max_pool2d(best[:, None], (1, 3), 1, (0, 1))[:, 0]
    return best * (best >= local).to(best.dtype), label


def decode_boxes(sides):
    """n × 4 × G × G side distances (cells) to n × G·G × 4 boxes (x1, y1, x2, y2) in input pixels."""
    cx, cy = cell_centres(sides.device)
    s = sides * STRIDE
    x1 = cx - s[:, 0]
    y1 = cy - s[:, 1]
    x2 = cx + s[:, 2]
    y2 = cy + s[:, 3]
    return torch.stack([x1, y1, x2, y2], dim=-1).flatten(1, 2)


class LayoutExport(nn.Module):
    """The graph up to the suppression of overlaps: image, im_shape, scale_factor in; the top-scoring candidate
    boxes (x1, y1, x2, y2 in the caller's image pixels), their scores and their class ids out. A score is the
    detector's confidence mapped per label so that the layout step's 0.5 cut falls on the threshold chosen on
    held-out pages. export_layout.py appends the suppression and the row assembly."""

    def __init__(self, net, exponents, top_k=300):
        super().__init__()
        self.net = net
        self.register_buffer("exponents", torch.as_tensor(exponents, dtype=torch.float32))
        self.top_k = top_k

    def forward(self, image, im_shape, scale_factor):
        logits, sides, ctr = self.net(image)
        best, label = peak_scores(logits, ctr)
        best, label = best.flatten(), label.flatten()                                   # N
        best, order = torch.topk(best, self.top_k)
        label = label[order]
        boxes = decode_boxes(sides)[0][order]                                           # K × 4
        mapped = torch.pow(best.clamp(min=1e-6), self.exponents[label])
        # The model sees the page squeezed to 640 × 640; scale_factor is (640 / height, 640 / width).
        sy = scale_factor[0, 0] + 0.0 * im_shape[0, 0]
        sx = scale_factor[0, 1]
        boxes = boxes / torch.stack([sx, sy, sx, sy])
        return boxes, mapped, label.to(torch.float32)
