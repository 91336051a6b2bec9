"""The recognition model's dictionary and the Turkish case rules the text generator needs."""
from pathlib import Path

TURKISH_UPPER = "ABCÇDEFGĞHIİJKLMNOÖPQRSŞTUÜVWXYZ"
TURKISH_LOWER = "abcçdefgğhıijklmnoöpqrsştuüvwxyz"
CIRCUMFLEX = "âîûÂÎÛ"
LATIN1_LETTERS = "àáäåæèéêëìíïñòóôõøùúßÀÁÄÅÆÈÉÊËÌÍÏÑÒÓÔÕØÙÚ"
DIGITS = "0123456789"
PUNCTUATION = ".,;:!?'\"-()[]{}/\\*+=<>@#&_|%$€₺§°№«»“”‘’–—…~^`"

# One label a line, in this order; class 0 is the CTC blank and the space after the last line is added by the engine.
LABELS = list(dict.fromkeys(TURKISH_UPPER + TURKISH_LOWER + CIRCUMFLEX + LATIN1_LETTERS + DIGITS + PUNCTUATION))
CLASS_OF = {ch: i + 1 for i, ch in enumerate(LABELS)}
SPACE_CLASS = len(LABELS) + 1
NUM_CLASSES = len(LABELS) + 2
ALLOWED = set(LABELS) | {" "}


def encode(text):
    return [SPACE_CLASS if ch == " " else CLASS_OF[ch] for ch in text]


def decode_greedy(ids):
    out, prev = [], -1
    for k in ids:
        if k != 0 and k != prev:
            out.append(" " if k == SPACE_CLASS else LABELS[k - 1])
        prev = k
    return "".join(out)


def write_dictionary(path):
    Path(path).write_text("\n".join(LABELS) + "\n", encoding="utf-8")


_UP = {"i": "İ", "ı": "I"}
_LOW = {"I": "ı", "İ": "i"}


def tr_upper(s):
    return "".join(_UP.get(c, c.upper() if c != "ß" else c) for c in s)


def tr_lower(s):
    return "".join(_LOW.get(c, c.lower()) for c in s)


def tr_title(s):
    return " ".join(tr_upper(w[:1]) + tr_lower(w[1:]) for w in s.split(" "))


if __name__ == "__main__":
    import json
    import sys
    # What the engine's dictionary must give back: class i + 1 is LABELS[i], the space is the last class.
    json.dump({"labels": LABELS, "space_class": SPACE_CLASS, "classes": NUM_CLASSES}, sys.stdout, ensure_ascii=False)
