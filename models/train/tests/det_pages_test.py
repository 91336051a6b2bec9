"""The drawn pages' truth without training: a box never spans a gap that the truth elsewhere keeps apart, so the
detector is not asked to join a key and its value, or a list's mark and its item, at a tab while it splits a table
row's cells at the same gap."""
import sys
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import det_pages  # noqa: E402
import render  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


class FixedText:
    """The text source's few calls that key/value lines make, each with a fixed answer."""

    def name(self):
        return "Ayşe Yılmaz"

    def case_no(self):
        return "2023/145 E."

    def date(self):
        return "12.03.2024"

    def address(self):
        return "Atatürk Cad. No: 5 Çankaya"

    def identity(self):
        return "12345678901"

    def line(self):
        return "Davacı vekili dilekçesinde alacağın tahsilini talep etmiştir."


def composer(seed):
    c = object.__new__(det_pages.Composer)
    c.rng = np.random.default_rng(seed)
    c.src = FixedText()
    return c


def widest_gap(columns):
    """The widest run of empty columns between the first and the last inked one."""
    inked = np.flatnonzero(columns)
    return int(np.diff(inked).max() - 1) if inked.size > 1 else 0


class RowsAtATab(unittest.TestCase):
    def test_no_box_spans_an_em(self):
        px = 40
        em = render.load_font(FONT, px).size
        for kind in ("keys", "items"):
            split = 0
            for seed in range(12):
                page = det_pages.Page(2480, 1400)
                getattr(composer(seed), kind)(page, 60, 150, 2300, FONT, px, 1300)
                self.assertGreater(len(page.boxes), 0)
                rows = {}
                for i, (_, quad) in enumerate(page.boxes, start=1):
                    (x0, y0), (x1, y1) = quad[0], quad[2]
                    gap = widest_gap((page.ink[y0:y1, x0:x1] == i).any(axis=0))
                    self.assertLess(gap, det_pages.SPLIT_GAP * em, (kind, seed, i))
                    rows.setdefault(y0 // px, []).append(i)
                split += sum(len(r) == 2 for r in rows.values())
            # Keys before the tab and marks before an item's text are set an em or more apart often enough that the
            # rule is not left unused.
            self.assertGreater(split, 0, kind)


if __name__ == "__main__":
    unittest.main()
