"""The text-recognition network: a small convolutional body, a convolutional sequence neck, per-column classes."""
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


class RecNet(nn.Module):
    """Input n × 3 × 48 × W (B, G, R in [-1, 1]); output n × ceil(W/4) × classes, probabilities (or log
    probabilities while training)."""

    def __init__(self, num_classes, width=(32, 48, 64, 96, 96, 192)):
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
        self.head = nn.Conv1d(c6, num_classes, 1)
        self.export_probabilities = False

    def forward(self, x):
        f = self.body(x).squeeze(2)          # n × c6 × T
        f = self.neck(f)
        logits = self.head(f).permute(0, 2, 1)  # n × T × C
        if self.export_probabilities:
            return torch.softmax(logits, dim=2)
        return torch.log_softmax(logits, dim=2)


def output_steps(width):
    w = (width + 1) // 2
    return (w + 1) // 2
