"""The training's views of a page: a few lines cut at their own size hold the line they were cut around whole, and
every other line they hold is whole across its height or not there at all."""
import sys
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import train_det  # noqa: E402


def box(x0, y0, x1, y1):
    return ("line", np.array([[x0, y0], [x1, y0], [x1, y1], [x0, y1]], np.float64))


class Snippets(unittest.TestCase):
    def test_rows_are_cut_only_between_lines(self):
        page = np.full((1000, 800, 3), 255, np.uint8)
        # Lines 40 high set 8 apart, so most cuts a line's height away from the first would cross a neighbour; two
        # cells on one row beside them.
        boxes = [box(50, 100 + 48 * i, 700, 140 + 48 * i) for i in range(15)]
        boxes += [box(720, 340, 790, 380), box(720, 388, 790, 428)]
        for seed in range(200):
            cut = train_det.snippet(page, boxes, np.random.default_rng(seed))
            self.assertIsNotNone(cut)
            img, moved = cut
            h, w = img.shape[:2]
            whole = 0
            for _, q in moved:
                y0, y1 = q[:, 1].min(), q[:, 1].max()
                x0, x1 = q[:, 0].min(), q[:, 0].max()
                if x1 <= 0 or x0 >= w or y1 <= 0 or y0 >= h:
                    continue
                self.assertTrue(y0 >= 0 and y1 <= h, f"seed {seed}: a line cut across at rows {y0}..{y1} of {h}")
                whole += 1
            self.assertGreaterEqual(whole, 1, f"seed {seed}")

    def test_a_page_without_lines_gives_no_snippet(self):
        self.assertIsNone(train_det.snippet(np.full((50, 50, 3), 255, np.uint8), [], np.random.default_rng(0)))


if __name__ == "__main__":
    unittest.main()
