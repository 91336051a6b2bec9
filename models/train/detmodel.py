"""The text-detection network: a light convolutional body down to 1/32, a top-down merge back to 1/4 and a head that
draws the probability map at the input's full size.

Input 1 × 3 × H × W (RGB, ImageNet normalisation, H and W multiples of 32); output the probability of text
kernels, 1 × 1 × H × W, after a sigmoid."""
import torch
from torch import nn
import torch.nn.functional as F


def conv_bn(cin, cout, k=3, stride=1, groups=1):
    return nn.Sequential(nn.Conv2d(cin, cout, k, stride, k // 2, groups=groups, bias=False), nn.BatchNorm2d(cout),
                         nn.ReLU(inplace=True))


class Block(nn.Module):
    """Two 3 × 3 convolutions, the first of them striding, the second added to its input. Plain convolutions: on
    the CPU oneDNN runs them several times faster per operation than depthwise ones, above all when learning."""

    def __init__(self, cin, cout, stride):
        super().__init__()
        self.down = conv_bn(cin, cout, 3, stride)
        self.conv = nn.Sequential(nn.Conv2d(cout, cout, 3, 1, 1, bias=False), nn.BatchNorm2d(cout))

    def forward(self, x):
        x = self.down(x)
        return torch.relu(x + self.conv(x))


# Channels per stage: 1/4, 1/8, 1/16 and 1/32 of the input (the stem gives 1/2).
STAGES = [32, 48, 96, 128]
NECK = 32
# Channels of the path from the stem's half-size features into the head's first doubling.
FINE = 8


class DetNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.stem = conv_bn(3, 16, 3, 2)
        stages, cin = [], 16
        for cout in STAGES:
            stages.append(Block(cin, cout, 2))
            cin = cout
        self.stages = nn.ModuleList(stages)
        # The merge: every stage brought to one width, each coarser map added to the finer one, then each level
        # narrowed and brought to 1/4, side by side.
        self.lateral = nn.ModuleList([nn.Conv2d(c, NECK, 1) for c in STAGES])
        self.smooth = nn.ModuleList([conv_bn(NECK, NECK // 4) for _ in STAGES])
        # Two doublings back to the input's size, so that a line a few pixels high still has a kernel of its own.
        self.head = nn.Sequential(conv_bn(NECK, 16), nn.ConvTranspose2d(16, 16, 2, 2), nn.BatchNorm2d(16),
                                  nn.ReLU(inplace=True), nn.ConvTranspose2d(16, 1, 2, 2))
        # The stem's half-size features join the head where it reaches half size, after its normalisation: at 1/4 a
        # line of capitals a few map points high is one or two feature rows, too coarse to place its kernel's edges.
        # The path's last convolution starts at zero, so weights saved without it draw the same map.
        self.fine = nn.Sequential(conv_bn(16, FINE), nn.Conv2d(FINE, 16, 1))
        nn.init.zeros_(self.fine[1].weight)
        nn.init.zeros_(self.fine[1].bias)

    def forward(self, x):
        x = self.stem(x)
        half = x
        feats = []
        for stage in self.stages:
            x = stage(x)
            feats.append(x)
        lat = [l(f) for l, f in zip(self.lateral, feats)]
        for i in range(len(lat) - 1, 0, -1):
            lat[i - 1] = lat[i - 1] + F.interpolate(lat[i], size=lat[i - 1].shape[2:], mode="nearest")
        size = lat[0].shape[2:]
        merged = torch.cat([F.interpolate(s(l), size=size, mode="nearest") if i else s(l)
                            for i, (s, l) in enumerate(zip(self.smooth, lat))], dim=1)
        y = self.head[2](self.head[1](self.head[0](merged))) + self.fine(half)
        for layer in self.head[3:]:
            y = layer(y)
        return torch.sigmoid(y)


def load_weights(model, path):
    """A saved state (full or half precision) of this network."""
    state = torch.load(str(path), map_location="cpu")
    if "model" in state and isinstance(state["model"], dict):
        state = state["model"]
    missing, unexpected = model.load_state_dict(
        {k: v.float() if v.is_floating_point() else v for k, v in state.items()}, strict=False)
    # Weights saved before the fine path lack it; it starts at zero and draws nothing until trained.
    missing = [k for k in missing if not k.startswith("fine.")]
    if missing or unexpected:
        raise RuntimeError(f"{path}: not this network's weights (missing {missing[:3]}, unexpected {unexpected[:3]})")
