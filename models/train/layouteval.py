"""Detections from the network's maps, and per-label precision, recall and AP at IoU 0.5 on held-out pages."""
import math

import numpy as np
import torch

from layoutmodel import LABELS, NUM_CLASSES, decode_boxes, peak_scores

# The labels the documents need; mAP is taken over those that occur in the truth.
MATTERING = ["doc_title", "paragraph_title", "text", "table", "header", "footer", "number", "seal", "image",
             "figure_title", "table_title", "footnote", "aside_text", "abstract", "content", "reference"]


def iou_matrix(a, b):
    if len(a) == 0 or len(b) == 0:
        return np.zeros((len(a), len(b)), dtype=np.float32)
    x1 = np.maximum(a[:, None, 0], b[None, :, 0])
    y1 = np.maximum(a[:, None, 1], b[None, :, 1])
    x2 = np.minimum(a[:, None, 2], b[None, :, 2])
    y2 = np.minimum(a[:, None, 3], b[None, :, 3])
    inter = np.clip(x2 - x1, 0, None) * np.clip(y2 - y1, 0, None)
    aa = (a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1])
    ab = (b[:, 2] - b[:, 0]) * (b[:, 3] - b[:, 1])
    return inter / np.maximum(aa[:, None] + ab[None, :] - inter, 1e-6)


def nms(boxes, scores, iou=0.5):
    order = np.argsort(-scores, kind="stable")
    keep = []
    while len(order):
        i = order[0]
        keep.append(i)
        if len(order) == 1:
            break
        o = iou_matrix(boxes[i:i + 1], boxes[order[1:]])[0]
        order = order[1:][o <= iou]
    return np.asarray(keep, dtype=np.int64)


# Candidates kept before the suppression, the overlap that suppresses, and the lowest score kept; the exported
# graph uses the same values.
TOP_K = 300
IOU = 0.5
FLOOR = 0.05


def detections(outputs, top_k=TOP_K, floor=FLOOR, iou=IOU):
    """Per page: boxes (k × 4, 640 pixels), raw scores, labels — after the suppression the export does."""
    logits, sides, ctr = outputs
    best, label = peak_scores(logits, ctr)
    best, label = best.flatten(1), label.flatten(1)
    boxes = decode_boxes(sides)
    result = []
    for i in range(logits.shape[0]):
        s, order = torch.topk(best[i], top_k)
        b = boxes[i][order].numpy()
        l = label[i][order].numpy()
        s = s.numpy()
        keep = s > floor
        b, s, l = b[keep], s[keep], l[keep]
        k = nms(b, s, iou)
        result.append((b[k], s[k], l[k]))
    return result


def match(dets, truth, label):
    """For one label over all pages: (scores, is_true_positive) of the detections and the number of truths."""
    scores, hits, total = [], [], 0
    for (b, s, l), t in zip(dets, truth):
        tb = t[t[:, 0] == label][:, 1:]
        total += len(tb)
        sel = l == label
        db, ds = b[sel], s[sel]
        order = np.argsort(-ds, kind="stable")
        db, ds = db[order], ds[order]
        used = np.zeros(len(tb), dtype=bool)
        ious = iou_matrix(db, tb)
        for j in range(len(db)):
            hit = False
            if len(tb):
                cand = np.where(~used, ious[j], -1.0)
                k = int(np.argmax(cand))
                if cand[k] >= 0.5:
                    used[k] = True
                    hit = True
            scores.append(float(ds[j]))
            hits.append(hit)
    return np.asarray(scores), np.asarray(hits, dtype=bool), total


def average_precision(scores, hits, total):
    if total == 0:
        return float("nan")
    order = np.argsort(-scores, kind="stable")
    h = hits[order]
    tp = np.cumsum(h)
    fp = np.cumsum(~h)
    recall = tp / total
    precision = tp / np.maximum(tp + fp, 1)
    # all-point interpolation
    mrec = np.concatenate([[0.0], recall, [1.0]])
    mpre = np.concatenate([[1.0], precision, [0.0]])
    for i in range(len(mpre) - 2, -1, -1):
        mpre[i] = max(mpre[i], mpre[i + 1])
    idx = np.where(mrec[1:] != mrec[:-1])[0]
    return float(np.sum((mrec[idx + 1] - mrec[idx]) * mpre[idx + 1]))


def best_threshold(scores, hits, total, fallback=0.5):
    """The score cut with the best F1 for one label (the fallback when the label never occurs)."""
    if total == 0 or len(scores) == 0:
        return fallback
    order = np.argsort(-scores, kind="stable")
    s, h = scores[order], hits[order]
    tp = np.cumsum(h)
    fp = np.cumsum(~h)
    f1 = 2 * tp / np.maximum(tp + fp + total, 1)
    i = int(np.argmax(f1))
    nxt = s[i + 1] if i + 1 < len(s) else 0.0
    return float(max(0.05, min(0.95, (s[i] + nxt) / 2)))


def report(dets, truth, thresholds=None):
    """Per label: AP, precision and recall at the threshold (raw score), the truth count; and the mAP."""
    rows, aps = {}, []
    for name in MATTERING:
        label = LABELS.index(name)
        scores, hits, total = match(dets, truth, label)
        if total == 0:
            continue
        ap = average_precision(scores, hits, total)
        t = thresholds[label] if thresholds is not None else 0.5
        sel = scores >= t
        tp = int(hits[sel].sum())
        precision = tp / max(1, int(sel.sum()))
        recall = tp / total
        rows[name] = (ap, precision, recall, total)
        aps.append(ap)
    return rows, (float(np.mean(aps)) if aps else float("nan"))


def exponents_for(thresholds):
    """Per label, e with t ** e = 0.5."""
    return [math.log(0.5) / math.log(t) for t in thresholds]
