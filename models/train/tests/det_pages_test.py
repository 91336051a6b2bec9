"""The drawn pages' truth without training: a box never spans a gap that the truth elsewhere keeps apart, so the
detector is not asked to join a key and its value, or a list's mark and its item, at a tab while it splits a table
row's cells at the same gap; a browser's numbered table gives every row's number a box of its own, clear of the
rules; a mark's box is one the engine can give, and a stamp's words are boxed only clear of the lines."""
import sys
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import det_pages  # noqa: E402
import det_targets  # noqa: E402
import render  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SERIF = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"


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

    def long_line(self):
        return "Mahkemece verilen karar usul ve yasaya aykırı olup davalı şirketin itirazı yerinde görülmüştür."

    def amount(self):
        return "1.250,00 TL"

    def tr_word(self):
        return "gerekçeli"

    def court(self):
        return "Ankara 3. Asliye Hukuk Mahkemesi"

    def tr_words(self, n):
        return " ".join(["Davacı", "vekili", "dilekçesinde", "alacağın", "tahsilini"][:n])


def composer(seed, dpi=200):
    c = object.__new__(det_pages.Composer)
    c.rng = np.random.default_rng(seed)
    c.src = FixedText()
    c.lone_marks = det_pages.LONE_MARKS
    c.dpi = dpi
    return c


class TextPage(det_pages.Page):
    """A page that keeps the text of every box it records."""

    def __init__(self, width, height):
        super().__init__(width, height)
        self.texts = []

    def text(self, x, y, text, font, **kw):
        box = super().text(x, y, text, font, **kw)
        if box is not None and kw.get("record", True):
            self.texts.append(text)
        return box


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



class BrowserTables(unittest.TestCase):
    def test_every_row_number_is_a_box_of_its_own_clear_of_the_rules(self):
        for face in (FONT, SERIF):
            for dpi in (150, 300):
                for seed in range(6):
                    page = TextPage(int(6 * dpi), int(5 * dpi))
                    composer(seed, dpi).browser_table(page, 10, 20, page.w - 20, face, 11 * dpi / 72, page.h - 10)
                    where = (face, dpi, seed)
                    boxes = [quad for _, quad in page.boxes]
                    self.assertEqual(len(boxes), len(page.texts), where)
                    # The number column's texts stand at its left, one row after another from 1 (a digit's ink
                    # starts a little right of its pen).
                    left = min(q[0][0] for q in boxes) + 0.3 * 11 * dpi / 72
                    column = [q[0][0] < left and t.isdigit() for q, t in zip(boxes, page.texts)]
                    numbers = [t for t, first in zip(page.texts, column) if first]
                    self.assertGreaterEqual(len(numbers), 2, where)
                    self.assertEqual(numbers, [str(k + 1) for k in range(len(numbers))], where)
                    dark = np.asarray(page.img) < 170
                    for i, (quad, first) in enumerate(zip(boxes, column), start=1):
                        (x0, y0), (x1, y1) = quad[0], quad[2]
                        if first:
                            # A pixel around the number is paper: no rule and no other text touches it.
                            around = dark[y0 - 1:y1 + 1, x0 - 1:x1 + 1] & (page.ink[y0 - 1:y1 + 1, x0 - 1:x1 + 1] != i)
                            self.assertFalse(around.any(), (where, i))
                        for (a0, b0), _, (a1, b1), _ in boxes[i:]:
                            # Cells and the lines of a wrapped cell never overlap.
                            self.assertFalse(min(x1, a1) > max(x0, a0) and min(y1, b1) > max(y0, b0), (where, i))

    def test_tables_not_picked_are_drawn_as_before(self):
        # A round that asks for browser tables takes its pick from a generator of its own: a table it does not
        # pick, and everything drawn after it, is the table the other rounds draw.
        pages = []
        for share in (0.0, 1e-9):
            c = composer(3)
            c.browser_tables, c.browser_pick = share, np.random.default_rng(9)
            page = det_pages.Page(1600, 1200)
            y = 10
            for _ in range(3):
                y = c.table(page, y, 20, 1580, FONT, 30, 1190)
            pages.append((np.asarray(page.img).copy(), page.boxes))
        self.assertTrue(np.array_equal(pages[0][0], pages[1][0]))
        self.assertEqual(pages[0][1], pages[1][1])

class Capitals(unittest.TestCase):
    def test_a_paragraph_sets_runs_in_capitals_and_the_page_draws_on_as_before(self):
        drawn = {}
        for capitals in (False, True):
            c = composer(4)
            c.capitals, c.capitals_pick = capitals, np.random.default_rng(2)
            page = TextPage(1600, 1400)
            c.paragraph(page, 10, 20, 1580, SERIF, 30, 1390)
            drawn[capitals] = (page, c.rng.random())
        plain, page = drawn[False][0], drawn[True][0]
        # The runs come from a generator of their own: the page's generator goes on as it would have.
        self.assertEqual(drawn[False][1], drawn[True][1])

        def capital_words(texts):
            return {w for t in texts for w in t.split() if len(w) > 2 and w.isalpha() and w == w.upper()}

        self.assertFalse(capital_words(plain.texts))
        words = capital_words(page.texts)
        self.assertTrue({"VEKİLİ", "DAVACI"} & words or {"KARAR", "İTİRAZI"} & words, words)
        # Every line's box holds its ink, the marks over İ and under Ç and Ş included.
        for i, (_, quad) in enumerate(page.boxes):
            (x0, y0), _, (x1, y1), _ = quad
            ys, xs = np.nonzero(page.ink == i + 1)
            self.assertTrue(ys.min() >= y0 and ys.max() < y1 and xs.min() >= x0 and xs.max() < x1, page.texts[i])


class Marks(unittest.TestCase):
    def test_a_mark_is_boxed_by_half_an_em_around_its_ink(self):
        for face in (FONT, SERIF):
            for dpi in (150, 300):
                font = render.load_font(face, int(10 * dpi / 72))
                for mark in ("-", "—", "•", "1", "x"):
                    page = det_pages.Page(400, 200)
                    page.text(50, 50, mark, font)
                    (x0, y0), _, (x1, y1), _ = page.boxes[0][1]
                    where = (face, dpi, mark)
                    self.assertGreaterEqual(y1 - y0, det_pages.MARK_BAND * font.size - 1, where)
                    self.assertGreaterEqual(x1 - x0, det_pages.MARK_BAND * font.size - 1, where)
                    ys, xs = np.nonzero(page.ink == 1)
                    self.assertTrue(ys.min() >= y0 and ys.max() < y1 and xs.min() >= x0 and xs.max() < x1, where)
                    # Centred on the ink, and kept by the targets at the engine's scale of an A4 page.
                    self.assertLessEqual(abs((y0 + y1) / 2 - (ys.min() + ys.max() + 1) / 2), 1, where)
                    scale = 960 / (det_pages.A4[1] * dpi)
                    self.assertIsNotNone(det_targets.kernel_quad(np.array(page.boxes[0][1], float) * scale), where)

    def test_a_line_keeps_its_tight_box(self):
        font = render.load_font(FONT, 40)
        page = det_pages.Page(1600, 200)
        box = page.text(50, 50, "Davacı vekili dilekçesinde", font)
        self.assertEqual(page.boxes[0][1][0], [box[0], box[1]])
        self.assertEqual(page.boxes[0][1][2], [box[2], box[3]])
        ys, xs = np.nonzero(page.ink == 1)
        self.assertEqual((xs.min(), ys.min(), xs.max() + 1, ys.max() + 1), box)


class Stamps(unittest.TestCase):
    def test_a_stamps_words_are_boxed_only_clear_of_the_lines(self):
        dpi = 200
        for seed in range(6):
            # Over a page of lines every word of the stamp crosses one: none is a box, the lines keep theirs.
            full = TextPage(int(5 * dpi), int(4 * dpi))
            font = render.load_font(FONT, int(10 * dpi / 72))
            for y in range(0, full.h - 30, 30):
                x = 0
                while full.text(x, y, "Davacı vekili alacağın", font) is not None:
                    x += font.getlength("Davacı vekili alacağın ")
            lines = len(full.boxes)
            self.assertGreater(lines, 50)
            composer(seed, dpi).stamp(full, dpi, FONT)
            self.assertEqual(len(full.boxes), lines, seed)
            # On an empty page the stamp's two words are boxes as before.
            empty = TextPage(int(5 * dpi), int(4 * dpi))
            composer(seed, dpi).stamp(empty, dpi, FONT)
            self.assertEqual(len(empty.boxes), 2, seed)


if __name__ == "__main__":
    unittest.main()


class LidEdge(unittest.TestCase):
    """A copier's dark edge stays in the margin: it darkens one side of the page and never reaches a line's box."""

    def test_the_band_darkens_an_edge_and_stops_short_of_the_boxes(self):
        gray = np.full((400, 300), 240, np.uint8)
        boxes = [("line", [[40, 30], [260, 30], [260, 50], [40, 50]]),
                 ("line", [[40, 340], [260, 340], [260, 365], [40, 365]])]
        seen, standing_off = set(), set()
        for seed in range(40):
            out = det_pages.lid_edge(gray, boxes, np.random.default_rng(seed))
            dark = out < 120
            if not dark.any():
                continue
            rows, cols = np.where(dark)
            # Along the whole of one edge, within its margin, touching it or standing off it by a strip of paper.
            touches = {0: (rows.min(), rows.max()) == (0, 399) and cols.max() < 40,
                       1: (rows.min(), rows.max()) == (0, 399) and cols.min() > 260,
                       2: (cols.min(), cols.max()) == (0, 299) and rows.max() < 30,
                       3: (cols.min(), cols.max()) == (0, 299) and rows.min() > 365}
            self.assertEqual(sum(touches.values()), 1, f"seed {seed}: the band is not one edge's margin")
            edge = next(k for k, v in touches.items() if v)
            seen.add(edge)
            off = (cols.min(), 299 - cols.max(), rows.min(), 399 - rows.max())[edge]
            standing_off.add(off > 0)
            for _, q in boxes:
                (x0, y0), (x1, y1) = q[0], q[2]
                self.assertTrue((out[y0:y1, x0:x1] == 240).all(), f"seed {seed}: a box was darkened")
        self.assertEqual(seen, {0, 1, 2, 3})
        self.assertEqual(standing_off, {False, True})

    def test_no_room_no_band(self):
        gray = np.full((100, 100), 240, np.uint8)
        boxes = [("line", [[1, 1], [99, 1], [99, 99], [1, 99]])]
        out = det_pages.lid_edge(gray, boxes, np.random.default_rng(3))
        self.assertTrue((out == gray).all())


class Damage(unittest.TestCase):
    def test_one_seed_one_page_whatever_was_drawn_before(self):
        # Every style's grain comes from the page's generator: OpenCV's own generator, moved on between the two
        # draws as other pages in the same process would move it, must change nothing.
        import cv2
        gray = np.full((120, 160), 235, np.uint8)
        gray[50:60, 20:140] = 30
        ink = np.zeros(gray.shape, np.uint16)
        boxes = [("line", [[20, 50], [140, 50], [140, 60], [20, 60]])]
        for style in ("scan", "fax", "copy", "photo"):
            for seed in range(6):
                first = det_pages.damage(gray.copy(), ink.copy(), boxes, np.random.default_rng(seed), style, 200)[0]
                cv2.randn(np.empty((64, 64), np.int16), 0, 10)
                again = det_pages.damage(gray.copy(), ink.copy(), boxes, np.random.default_rng(seed), style, 200)[0]
                self.assertTrue((first == again).all(), f"{style}, seed {seed}")
