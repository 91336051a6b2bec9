"""Pages for the detection model, drawn with PIL in the training fonts, deterministic from a seed: paragraphs in one
or two columns, headings in capitals with the marks of İ Ö Ü Ş Ç Ğ (some letter-spaced), key/value lines, tables
ruled and unruled with gaps of one em or more, stamps over the text, signatures and rules; then damaged as scans,
faxes, copies and phone photos are, with every box carried through the geometric warps.

Truth: one quadrilateral per text line and per table cell, the tight box of its ink (marks included), and a label
image (uint16, line number + 1 on its ink) for the bench's ink measure.

    /usr/bin/python3 models/train/det_pages.py --out DIR --first SEED --count N [--held-out] [--sets clean,fax,...]
writes DIR/<set>/NNNNNNN.png, .json (det_targets' truth) and .ink.png for the bench.
"""
import argparse
import functools
import math
import random
from pathlib import Path

import cv2
import numpy as np
from PIL import Image, ImageDraw

import det_targets
import layout_degrade
import render
import textgen
from charset import tr_title, tr_upper

A4 = (8.27, 11.69)
HEADINGS = ["T.C. İSTANBUL ANADOLU 4. ASLİYE HUKUK MAHKEMESİ", "GEREKÇELİ KARAR", "DURUŞMA TUTANAĞI",
            "İZMİR BÖLGE ADLİYE MAHKEMESİ", "DAVACI VEKİLİ", "SONUÇ VE İSTEM", "AÇIKLAMALAR", "BİLİRKİŞİ RAPORU",
            "ÜSKÜDAR İCRA DAİRESİ", "ÇORUM AĞIR CEZA MAHKEMESİ", "MÜŞTEKİ", "GÖRÜŞ VE DEĞERLENDİRME", "İHTARNAME",
            "ŞİKÂYET DİLEKÇESİ", "ÖDEME EMRİ", "TANIK İFADESİ", "İSTİNAF DİLEKÇESİ", "ĞÜŞİÖÇ İĞDIR", "HÜKÜM"]
# The share of a table's cells that hold a lone mark ("-", "x", "0", "1") by default; a round may ask for more, the
# rest of that share then numbers of one or two digits.
LONE_MARKS = 0.04
# Text this many times the font's size apart or more is two boxes in the truth, on every page the detector learns
# from: a table's cells, a key and its value at a tab, a list's mark and its item, and the composed pages' lines
# (layout_shoot.mjs). A page cannot tell a list from a table of two columns at such a gap; a detector taught both
# ways bridged a table's number column to its text.
SPLIT_GAP = 1.0
# The share of drawn pages set in small print with close lines by default: a form's 7 to 9 points, its lines barely
# more than a font's size apart, as a 150-dpi scan of a court's form shows them. A round may ask for more; the
# choice comes from its own generator, so the other pages are drawn as before.
SMALL_PRINT = 0.0
# The share of drawn tables set by default as a browser prints a ruled table whose first column numbers its rows
# (layout_compose's tables, as the road's pages show them): the number alone at the left of a column that its
# heading makes wide, a few pixels off the rules, with the line's own leading above and below it. A round may ask
# for more; the choice comes from its own generator, so a page without such a table is drawn as before.
BROWSER_TABLES = 0.0
# The share of drawn pages whose paragraphs set runs of words, or whole paragraphs, in capitals by default, as
# petitions and decisions do ("DAVANIN KABULÜNE", a party's name and address): lines of capitals with the marks of
# İ Ş Ç Ğ above and below, set as close as the text around them. A round may ask for more; the choice and the runs
# come from generators of their own, so the other pages are drawn as before.
CAPITALS = 0.0
# The least height and width of a box, in font sizes: a mark whose ink is lower or narrower ("-", "—", "•", "1")
# is boxed by a band of that size around its ink.
MARK_BAND = 0.5
# A browser's pixel is a 96th of an inch.
CSS_DPI = 96

KEYS = ["ESAS NO", "KARAR NO", "HÂKİM", "KATİP", "DAVACI", "DAVALI", "VEKİLİ", "DAVA", "DAVA TARİHİ",
        "KARAR TARİHİ", "T.C. Kimlik No", "Adres", "Konu", "Duruşma Tarihi", "Şüpheli", "Müşteki"]


class Page:
    """A white page drawn in grey levels, with every text line's box and its ink."""

    def __init__(self, width, height):
        self.img = Image.new("L", (width, height), 255)
        self.ink = np.zeros((height, width), np.uint16)
        self.boxes = []  # (kind, quad)
        self.w, self.h = width, height

    def text(self, x, y, text, font, kind="line", tracking=0.0, fill=0, record=True):
        """Draws one line with its top-left drawing origin at (x, y); returns (x0, y0, x1, y1) of its ink or None."""
        x0, y0, x1, y1 = font.getbbox(text)
        if tracking:
            x1 = x0 + int(sum(font.getlength(c) for c in text) + tracking * len(text)) + 2
        pad = 4
        cw, ch = x1 - x0 + 2 * pad, y1 - y0 + 2 * pad
        if cw <= 2 * pad or ch <= 2 * pad:
            return None
        canvas = Image.new("L", (cw, ch), 255)
        draw = ImageDraw.Draw(canvas)
        ox, oy = pad - x0, pad - y0
        if tracking:
            cx = ox
            for c in text:
                draw.text((cx, oy), c, font=font, fill=0)
                cx += font.getlength(c) + tracking
        else:
            draw.text((ox, oy), text, font=font, fill=0)
        a = np.asarray(canvas)
        rows, cols = np.where(a.min(axis=1) < 170)[0], np.where(a.min(axis=0) < 170)[0]
        if rows.size == 0 or cols.size == 0:
            return None
        px, py = int(round(x)) + x0 - pad, int(round(y)) + y0 - pad
        # Clipped to the page: a line that does not fit whole is not drawn at all.
        if px + cols[0] < 0 or py + rows[0] < 0 or px + cols[-1] >= self.w or py + rows[-1] >= self.h:
            return None
        sx0, sy0 = max(0, px), max(0, py)
        sx1, sy1 = min(self.w, px + cw), min(self.h, py + ch)
        part = a[sy0 - py:sy1 - py, sx0 - px:sx1 - px]
        page = np.asarray(self.img)
        region = page[sy0:sy1, sx0:sx1]
        tone = 255 - (255 - part.astype(np.int32)) * (255 - fill) // 255
        merged = np.minimum(region, tone.astype(np.uint8))
        self.img.paste(Image.fromarray(merged), (sx0, sy0))
        box = (px + cols[0], py + rows[0], px + cols[-1] + 1, py + rows[-1] + 1)
        if record and box[3] - box[1] < MARK_BAND * font.size:
            # A dash or a rule-thin mark: its ink is a pixel or two high, under the least box the engine can give
            # (and left out of the targets), so no box could ever match it; a bullet or a lone "1" is a kernel of
            # two or three map points across, which the engine drops. Its box is the band around its ink that a
            # line of its size would take, at least half an em each way.
            mid, half = (box[1] + box[3]) / 2, MARK_BAND * font.size / 2
            box = (box[0], int(math.floor(mid - half)), box[2], int(math.ceil(mid + half)))
        if record and box[2] - box[0] < MARK_BAND * font.size:
            mid, half = (box[0] + box[2]) / 2, MARK_BAND * font.size / 2
            box = (int(math.floor(mid - half)), box[1], int(math.ceil(mid + half)), box[3])
        if record:
            self.boxes.append((kind, [[box[0], box[1]], [box[2], box[1]], [box[2], box[3]], [box[0], box[3]]]))
            mine = part < 170
            self.ink[sy0:sy1, sx0:sx1][mine] = len(self.boxes)
        return box


def wrap(words, font, width):
    lines, cur = [], []
    for w in words:
        trial = " ".join(cur + [w])
        if cur and font.getlength(trial) > width:
            lines.append(" ".join(cur))
            cur = [w]
        else:
            cur.append(w)
    if cur:
        lines.append(" ".join(cur))
    return lines


@functools.lru_cache(maxsize=1)
def _text_source():
    return textgen.TextSource(0)


def text_source(seed):
    """One word list per process (loading it takes seconds); the lines drawn depend on the seed alone."""
    src = _text_source()
    src.r = random.Random(seed)
    return src


class Composer:
    small = False  # a page in small print set close
    browser_tables = 0.0  # the share of tables set as a browser prints them

    def __init__(self, seed, fonts, rng=None, lone_marks=LONE_MARKS, small_print=SMALL_PRINT,
                 browser_tables=BROWSER_TABLES, capitals=CAPITALS):
        self.rng = rng if rng is not None else np.random.default_rng([seed, 0xD37])
        self.lone_marks = lone_marks
        self.small = small_print > 0 and np.random.default_rng([seed, 0x5A]).random() < small_print
        self.browser_tables = browser_tables
        self.browser_pick = np.random.default_rng([seed, 0xB7])
        self.capitals_pick = np.random.default_rng([seed, 0xCA])
        self.capitals = capitals > 0 and self.capitals_pick.random() < capitals
        self.src = text_source(seed)
        self.maker = render.LineMaker(self.src, fonts, self.rng, hershey=False)

    def face(self):
        return self.maker.font()

    def font(self, path, px):
        return render.load_font(path, max(6, int(px)))

    def printable(self, text, path):
        return render.printable(text, path)

    def compose(self, dpi):
        rng = self.rng
        self.dpi = dpi
        page = Page(int(A4[0] * dpi), int(A4[1] * dpi))
        pt = rng.uniform(8.5, 13)
        if self.small:
            pt = 7 + (pt - 8.5) * 2 / 4.5
        face = self.face()
        px = pt * dpi / 72
        margin = int(dpi * rng.uniform(0.6, 1.1))
        y = margin * rng.uniform(0.6, 1.0)
        two = rng.random() < 0.25
        cols = [(margin, page.w - margin)]
        if two:
            mid = page.w / 2
            gap = px * rng.uniform(1.5, 3)
            cols = [(margin, mid - gap / 2), (mid + gap / 2, page.w - margin)]
        # The head of the page: headings across the whole width.
        for _ in range(int(rng.integers(0, 3))):
            y = self.heading(page, y, dpi, face, margin)
        top = y
        for ci, (x0, x1) in enumerate(cols):
            y = top
            while y < page.h - margin:
                kind = rng.choice(["para", "para", "para", "heading", "keys", "items", "table", "table", "gap"])
                if kind == "para":
                    y = self.paragraph(page, y, x0, x1, face, px, page.h - margin)
                elif kind == "items":
                    y = self.items(page, y, x0, x1, face, px, page.h - margin)
                elif kind == "heading":
                    y = self.heading(page, y, dpi, face, margin if not two else None, (x0, x1))
                elif kind == "keys":
                    y = self.keys(page, y, x0, x1, face, px, page.h - margin)
                elif kind == "table":
                    y = self.table(page, y, x0, x1, face, px, page.h - margin)
                else:
                    y += px * rng.uniform(1, 4)
        for _ in range(int(rng.integers(0, 3)) if rng.random() < 0.5 else 0):
            self.stamp(page, dpi, face)
        if rng.random() < 0.4:
            self.signature(page, dpi)
        return page

    def leading(self, lo, hi):
        """A line pitch in font sizes, drawn from lo to hi; on a small-print page the same draw falls from 1.0 to
        1.2, lines nearly touching."""
        u = self.rng.uniform(lo, hi)
        return 1.0 + (u - lo) / (hi - lo) * 0.2 if self.small else u

    def heading(self, page, y, dpi, face, margin, span=None):
        rng = self.rng
        text = HEADINGS[int(rng.integers(len(HEADINGS)))] if rng.random() < 0.6 else \
            self.src.line().upper().replace("i", "İ")
        text = self.printable(text.replace("i", "İ"), face)
        if not text:
            return y
        px = rng.uniform(11, 26) * dpi / 72
        font = self.font(face, px)
        tracking = px * rng.uniform(0.1, 0.7) if rng.random() < 0.3 else 0.0
        x0, x1 = span if span else (margin, page.w - margin)
        width = font.getlength(text) + tracking * len(text)
        if width > x1 - x0:
            return y + px * 0.5
        x = x0 + (x1 - x0 - width) / 2 if rng.random() < 0.6 else x0
        y += px * rng.uniform(0.3, 1.0)
        page.text(x, y, text, font, tracking=tracking)
        return y + px * rng.uniform(1.3, 2.0)

    def paragraph(self, page, y, x0, x1, face, px, bottom):
        rng = self.rng
        font = self.font(face, px * rng.uniform(0.9, 1.1))
        spacing = font.size * self.leading(1.15, 1.9)
        words = []
        for _ in range(int(rng.integers(1, 6))):
            words += self.printable(self.src.long_line() if rng.random() < 0.5 else self.src.line(), face).split()
        indent = font.size * rng.uniform(0, 3) if rng.random() < 0.5 else 0.0
        if self.capitals:
            words = self.in_capitals(words)
        lines = wrap(words, font, x1 - x0 - indent)
        for i, line in enumerate(lines):
            if y + spacing > bottom:
                break
            page.text(x0 + (indent if i == 0 else 0), y, line, font)
            y += spacing
        return y + spacing * rng.uniform(0.2, 1.0)

    def in_capitals(self, words):
        """The paragraph's words with a few runs of them, or all of them, in capitals."""
        pick = self.capitals_pick
        if pick.random() < 0.3:
            return [tr_upper(w) for w in words]
        words = list(words)
        for _ in range(int(pick.integers(1, 4))):
            n = int(pick.integers(3, 16))
            start = int(pick.integers(0, max(1, len(words) - n + 1)))
            words[start:start + n] = [tr_upper(w) for w in words[start:start + n]]
        return words

    def keys(self, page, y, x0, x1, face, px, bottom):
        """Key/value lines: the key, then its colon and the value at a tab."""
        rng = self.rng
        font = self.font(face, px)
        spacing = font.size * self.leading(1.3, 1.8)
        tab = x0 + font.size * rng.uniform(6, 10)
        for _ in range(int(rng.integers(2, 6))):
            if y + spacing > bottom:
                break
            key = self.printable(KEYS[int(rng.integers(len(KEYS)))], face)
            value = self.printable(rng.choice([self.src.name(), self.src.case_no(), self.src.date(),
                                               self.src.address(), self.src.identity()]), face)
            if font.getlength(key + " : ") > tab - x0 or tab + font.getlength(value) > x1:
                continue
            # One rule for every page the detector learns from: text far apart on a row is two boxes, as a table
            # row's cells are. A key set before a tab is its own box and ": value" another; a key that nearly
            # reaches the tab stays one line with its value.
            gap = tab - x0 - font.getlength(key)
            if gap >= SPLIT_GAP * font.size:
                page.text(x0, y, key, font)
                page.text(tab, y, ": " + value, font)
            else:
                spaces = int(max(1, gap / max(font.getlength(" "), 1)))
                page.text(x0, y, key + " " * spaces + ": " + value, font)
            y += spacing
        return y + spacing * 0.5

    def items(self, page, y, x0, x1, face, px, bottom):
        """A numbered or lettered list: the item's mark ("1-", "2)", "a.", a lone "-"), then its text at a tab or a
        space after it, wrapped under the text. The mark is its own box where the tab leaves an em or more, as a
        table's number column is; nearer, mark and text are one box. (A mark boxed alone at a word's gap once taught
        the detector to cut cells after their numbers, "2012/2579 | Esas".)"""
        rng = self.rng
        font = self.font(face, px)
        spacing = font.size * self.leading(1.2, 1.7)
        style = rng.choice(["{}-", "{})", "{}.", "{}", "-", "•", "{})"])
        letters = rng.random() < 0.3
        tab = font.size * rng.uniform(0.8, 3.5)
        for i in range(int(rng.integers(2, 7))):
            if y + spacing > bottom:
                break
            n = "abcçdefgh"[i] if letters else str(i + 1 + (int(rng.integers(0, 12)) if i == 0 and rng.random() < 0.2
                                                            else 0))
            mark = self.printable(style.format(n), face)
            if not mark:
                return y
            words = self.printable(self.src.line(), face).split()
            gap = tab - font.getlength(mark)
            lines = wrap(words, font, x1 - x0 - tab)
            if lines:
                if gap >= SPLIT_GAP * font.size:
                    page.text(x0, y, mark, font)
                    page.text(x0 + tab, y, lines.pop(0), font)
                else:
                    lines[0] = mark + " " * int(max(1, gap / max(font.getlength(" "), 1))) + lines[0]
                    page.text(x0, y, lines.pop(0), font)
                y += spacing
            for line in lines:
                if y + spacing > bottom:
                    break
                page.text(x0 + tab, y, line, font)
                y += spacing
        return y + spacing * 0.5

    def table(self, page, y, x0, x1, face, px, bottom):
        """Rows of cells, ruled or not; columns at least one em apart, or a rule between them, each cell's text its
        own box."""
        if self.browser_tables > 0 and self.browser_pick.random() < self.browser_tables:
            return self.browser_table(page, y, x0, x1, face, px, bottom)
        rng = self.rng
        font = self.font(face, px * rng.uniform(0.85, 1.0))
        em = font.size
        ncols = int(rng.integers(2, 6))
        ruled = rng.random() < 0.5
        gap = em * (rng.uniform(1.0, 1.6) if rng.random() < 0.6 else rng.uniform(1.6, 4.0))
        pad = gap / 2
        # A word processor's ruled table keeps its text a few points off the rules, its rows barely taller than the
        # text: a row's number stands against the left rule.
        tight = ruled and rng.random() < 0.5
        if tight:
            pad = em * rng.uniform(0.12, 0.35)
            gap = 2 * pad
        widths = rng.uniform(1, 3, ncols)
        # A numbered first column, as a list of parties or of documents has: one or two digits a row.
        numbered = rng.random() < 0.4
        if numbered:
            widths[0] = rng.uniform(0.15, 0.4)
            first_row = int(rng.integers(1, 20)) if rng.random() < 0.3 else 1
            number_form = rng.choice(["{}", "{}", "{}.", "{}-"])
        widths = widths / widths.sum() * (x1 - x0 - gap * (ncols - 1) - (2 * pad if ruled else 0))
        if numbered and ncols > 1:
            # Wide enough for its heading; the other columns give up what it takes.
            total, first = widths.sum(), max(widths[0], em * (1.6 if tight else 2.2))
            widths[1:] *= max(total - first, 1.0) / widths[1:].sum()
            widths[0] = first
        row_h = em * (rng.uniform(1.15, 1.45) if tight else rng.uniform(1.4, 2.0))
        nrows = int(rng.integers(2, 9))
        if y + row_h * 2 > bottom:
            return bottom
        edges = [x0 + (pad if ruled else 0)]
        for w in widths:
            edges.append(edges[-1] + w + gap)
        draw = ImageDraw.Draw(page.img)
        lw = max(1, int(em * rng.uniform(0.04, 0.1)))
        rows_drawn = 0
        ytop = y
        for r in range(nrows):
            if y + row_h > bottom:
                break
            for c in range(ncols):
                cell_w = widths[c]
                kind = rng.random()
                if numbered and c == 0:
                    text = rng.choice(["No", "S.No", "Sıra", "#", "NO"]) if r == 0 else \
                        number_form.format(first_row + r - 1)
                elif r > 0 and kind < LONE_MARKS:
                    text = rng.choice(["-", "—", "0", "x", "1"])  # a lone mark in a cell
                elif r > 0 and kind < self.lone_marks:
                    text = str(int(rng.integers(1, 10 if rng.random() < 0.7 else 100)))  # a count, a day
                elif kind < 0.35:
                    text = self.src.case_no() if rng.random() < 0.5 else self.src.date()
                elif kind < 0.55:
                    text = self.src.amount()
                elif kind < 0.6 and r > 0:
                    continue  # an empty cell
                else:
                    text = self.src.tr_words(int(rng.integers(1, 4)))
                text = self.printable(text if r > 0 else text.upper(), face)
                while text and font.getlength(text) > cell_w:
                    text = text[:-1].rstrip()
                if not text:
                    continue
                tx = edges[c]
                if rng.random() < 0.3:  # right-aligned numbers
                    tx = edges[c] + cell_w - font.getlength(text)
                page.text(tx, y + (row_h - em) / 2, text, font, kind="cell")
            y += row_h
            rows_drawn += 1
        if ruled and rows_drawn:
            tone = int(rng.integers(0, 120))
            xs = [edges[0] - pad] + [e - pad for e in edges[1:]]
            for k in range(rows_drawn + 1):
                yy = ytop + k * row_h
                draw.line([(xs[0], yy), (xs[-1], yy)], fill=tone, width=lw)
            for xx in xs:
                draw.line([(xx, ytop), (xx, ytop + rows_drawn * row_h)], fill=tone, width=lw)
        return y + row_h * rng.uniform(0.5, 1.5)

    def browser_table(self, page, y, x0, x1, face, px, bottom):
        """A ruled table whose first column numbers its rows, as a browser prints layout_compose's tables: collapsed
        rules one CSS pixel wide, a cell's text 1 to 5 CSS pixels off the rules above and below and 3 to 8 beside,
        lines 1.2 font sizes high with the face's leading shared above and below its text, every cell in the middle
        of its row, the heading centred and now and then shaded. A column is as wide as its longest text asks and
        the table's spare width is shared in proportion, so the number column is as wide as its heading: the row's
        number stands alone at its left, far from the next column's text. A cell too long for its column wraps, each
        of its lines its own box, and the number then stands in the middle of a taller row."""
        rng = self.rng
        css = self.dpi / CSS_DPI
        font = self.font(face, px * rng.uniform(0.85, 1.0))
        ascent, descent = font.getmetrics()
        line_h = 1.2 * font.size
        lead = (line_h - ascent - descent) / 2
        vpad, hpad = css * rng.choice([1, 2, 3, 5]), css * rng.choice([3, 5, 8])
        lw = max(1, int(round(css)))
        tone = int(rng.choice([0, 0, 17, 26, 34, 43, 51]))
        ncols, nrows = int(rng.integers(2, 7)), int(rng.integers(3, 15))
        kinds = [None] + [str(rng.choice(["word", "name", "num", "amount", "date", "case", "words"]))
                          for _ in range(ncols - 1)]

        def heading(c):
            if c == 0 and rng.random() < 0.3:
                return str(rng.choice(["Sıra", "No", "S.No", "Sıra No"]))
            return tr_title(self.src.tr_words(int(rng.integers(1, 3))).rstrip(".,:;?!…"))

        def cell(kind, r):
            if kind is None:
                return str(r + 1)
            if kind == "word":
                return tr_title(self.src.tr_word())
            if kind == "words":
                return self.src.tr_words(int(rng.integers(2, 6)))
            if kind == "num":
                return str(int(rng.integers(0, 10 ** int(rng.integers(1, 6)))))
            return {"name": self.src.name, "amount": self.src.amount, "date": self.src.date,
                    "case": self.src.case_no}[kind]()

        caps = rng.random() < 0.3
        rows = [[self.printable(tr_upper(h) if caps else h, face) for h in map(heading, range(ncols))]]
        rows += [[self.printable(cell(k, r), face) for k in kinds] for r in range(nrows)]
        # The browser's automatic layout: a column is never narrower than its longest word nor, while the table has
        # room, than its longest text; the spare width goes in proportion to the longest texts. Columns that do not
        # fit even at their longest words are left out, as the page would cut them off.
        pad = 2 * hpad + lw
        longest = np.array([max(font.getlength(row[c]) for row in rows) + pad for c in range(ncols)])
        least = np.array([max(font.getlength(w) for row in rows for w in row[c].split() or [""]) + pad
                          for c in range(ncols)])
        room = x1 - x0
        while ncols > 2 and least[:ncols].sum() > room:
            ncols -= 1
        rows, kinds, longest, least = [row[:ncols] for row in rows], kinds[:ncols], longest[:ncols], least[:ncols]
        if least.sum() > room:
            return y
        width = room * float(rng.choice([1.0, 1.0, 0.9, 0.8])) if rng.random() < 0.8 else min(longest.sum(), room)
        width = max(width, least.sum())
        if longest.sum() <= width:
            widths = longest * width / longest.sum()
        else:
            widths = least + (longest - least) * (width - least.sum()) / max(longest.sum() - least.sum(), 1e-6)
        left = x0 if rng.random() < 0.5 else x0 + (room - width) / 2
        edges = left + np.r_[0.0, np.cumsum(widths)]
        shade = int(rng.choice([230, 224, 238])) if rng.random() < 0.6 else None

        def lines_of(text, c):
            inner = widths[c] - pad
            out = []
            for line in wrap(text.split(), font, inner)[:3]:
                while line and font.getlength(line) > inner:
                    line = line[:-1].rstrip()
                if line:
                    out.append(line)
            return out

        cells = [[lines_of(text, c) for c, text in enumerate(row)] for row in rows]
        heights = [max(1, max(len(lines) for lines in row)) * line_h + 2 * vpad + lw for row in cells]
        rules = y + np.r_[0.0, np.cumsum(heights)]
        fit = int(np.searchsorted(rules, bottom, side="right")) - 1
        if fit < 2:  # not even the heading and one row
            return bottom
        draw = ImageDraw.Draw(page.img)
        if shade is not None:
            draw.rectangle([edges[0], rules[0], edges[-1], rules[1]], fill=shade)
        for r in range(fit):
            for c, lines in enumerate(cells[r]):
                ty = rules[r] + lw / 2 + vpad + (heights[r] - lw - 2 * vpad - len(lines) * line_h) / 2 + lead
                lx0, lx1 = edges[c] + lw / 2 + hpad, edges[c + 1] - lw / 2 - hpad
                for k, line in enumerate(lines):
                    tx = lx0
                    if r == 0:
                        tx = (lx0 + lx1 - font.getlength(line)) / 2
                    elif kinds[c] in ("num", "amount"):
                        tx = lx1 - font.getlength(line)
                    page.text(tx, ty + k * line_h, line, font, kind="cell")
        rules, top, y = rules[:fit + 1], rules[0], rules[fit]
        # Now and then the table's own frame, heavier than the rules inside it.
        frame = max(lw, int(round(css * float(rng.choice([1, 2]))))) if rng.random() < 0.3 else lw
        for k, yy in enumerate(rules):
            draw.line([(edges[0], yy), (edges[-1], yy)], fill=tone, width=frame if k in (0, len(rules) - 1) else lw)
        for k, xx in enumerate(edges):
            draw.line([(xx, top), (xx, y)], fill=tone, width=frame if k in (0, len(edges) - 1) else lw)
        return y + line_h * rng.uniform(0.5, 1.5)

    def stamp(self, page, dpi, face):
        """A round or square office stamp over the text: its ring is not text, its straight lines are."""
        rng = self.rng
        r = dpi * rng.uniform(0.45, 0.8)
        cx, cy = rng.uniform(r, page.w - r), rng.uniform(r, page.h - r)
        tone = int(rng.integers(60, 150))
        draw = ImageDraw.Draw(page.img)
        lw = max(2, int(dpi * 0.012))
        if rng.random() < 0.5:
            draw.ellipse([cx - r, cy - r, cx + r, cy + r], outline=tone, width=lw)
            draw.ellipse([cx - r * 0.8, cy - r * 0.8, cx + r * 0.8, cy + r * 0.8], outline=tone, width=lw)
        else:
            draw.rectangle([cx - r * 1.3, cy - r * 0.6, cx + r * 1.3, cy + r * 0.6], outline=tone, width=lw)
        font = self.font(face, r * rng.uniform(0.16, 0.24))
        for k, text in enumerate([rng.choice(["T.C.", "ASLIDIR", "ONAYLI", "GELDİ"]),
                                  self.printable(self.src.court() if rng.random() < 0.5 else self.src.date(), face)]):
            text = self.printable(text, face)
            while text and font.getlength(text) > r * 1.4:
                text = text[:-1].rstrip()
            if text:
                x, y = cx - font.getlength(text) / 2, cy - font.size * (1.2 - 1.3 * k)
                # Over a line, the stamp's words and the line cannot both be boxed (one map, one kernel where they
                # cross): there they are ink over the line, not a line of their own.
                x0, y0, x1, y1 = font.getbbox(text)
                ink = (x + x0, y + y0, x + x1, y + y1)
                crossing = any(min(ink[2], max(p[0] for p in q)) > max(ink[0], min(p[0] for p in q)) and
                               min(ink[3], max(p[1] for p in q)) > max(ink[1], min(p[1] for p in q))
                               for _, q in page.boxes)
                page.text(x, y, text, font, fill=tone, record=not crossing)

    def signature(self, page, dpi):
        """A scribbled signature: strokes, not text."""
        rng = self.rng
        draw = ImageDraw.Draw(page.img)
        x, y = rng.uniform(page.w * 0.5, page.w * 0.85), rng.uniform(page.h * 0.6, page.h * 0.9)
        pts = []
        for t in np.linspace(0, 1, 60):
            pts.append((x + t * dpi * rng.uniform(0.9, 1.2) + math.sin(t * rng.uniform(8, 30)) * dpi * 0.08,
                        y + math.cos(t * rng.uniform(5, 25)) * dpi * rng.uniform(0.05, 0.2)))
        draw.line(pts, fill=int(rng.integers(0, 100)), width=max(2, int(dpi * 0.01)), joint="curve")


def warp_quads(boxes, m):
    """Boxes carried through a 3 × 3 homography."""
    out = []
    for kind, q in boxes:
        pts = np.asarray(q, np.float64)
        h = np.c_[pts, np.ones(4)] @ np.asarray(m, np.float64).T
        out.append((kind, h[:, :2] / h[:, 2:3]))
    return out


def geometric(img, ink, boxes, rng, style):
    """A skewed scan, or a phone photo: perspective, a margin of table top around the page and a shadow."""
    h, w = img.shape[:2]
    if style == "photo":
        d = 0.06 * min(w, h)
        src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
        dst = src + rng.uniform(-d, d, (4, 2)).astype(np.float32)
        dst += np.float32([d, d])
        size = (int(w + 2 * d), int(h + 2 * d))
        m = cv2.getPerspectiveTransform(src, dst)
        back = tuple(int(v) for v in rng.integers(40, 140, 3))
        img = cv2.warpPerspective(img, m, size, flags=cv2.INTER_LINEAR, borderValue=back)
        ink = cv2.warpPerspective(ink, m, size, flags=cv2.INTER_NEAREST, borderValue=0)
        boxes = warp_quads(boxes, m)
        # A shadow across part of the page: a soft-edged darker half plane, worked out on a coarse grid.
        hh, ww = img.shape[:2]
        gh, gw = max(2, hh // 8), max(2, ww // 8)
        yy, xx = np.mgrid[0:gh, 0:gw].astype(np.float32)
        a = rng.uniform(0, 2 * math.pi)
        dist = (xx - gw * rng.uniform(0.2, 0.8)) * math.cos(a) + (yy - gh * rng.uniform(0.2, 0.8)) * math.sin(a)
        soft = 1.0 / (1.0 + np.exp(-dist / (0.02 * gw)))
        light = 1.0 - rng.uniform(0.25, 0.55) * soft
        light *= np.linspace(rng.uniform(0.85, 1.0), rng.uniform(0.85, 1.0), gw, dtype=np.float32)[None, :]
        light = cv2.resize((light * 255).astype(np.uint8), (ww, hh), interpolation=cv2.INTER_LINEAR)
        img = cv2.multiply(img, cv2.merge([light, light, light]), scale=1 / 255.0)
        return img, ink, boxes
    angle = rng.uniform(-2.0, 2.0) * float(rng.random()) ** 1.5
    m = cv2.getRotationMatrix2D((w / 2, h / 2), angle, 1.0)
    fill = tuple(int(v) for v in img[2, 2])
    img = cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR, borderValue=fill)
    ink = cv2.warpAffine(ink, m, (w, h), flags=cv2.INTER_NEAREST, borderValue=0)
    return img, ink, warp_quads(boxes, np.vstack([m, [0, 0, 1]]))


def photometric(bgr, rng, dpi, strong=False):
    """Paper, toner, blur, grain and JPEG of an office scan, in whole-byte operations (a page is large)."""
    h, w = bgr.shape[:2]
    ramp = np.arange(256, dtype=np.float32)
    lo, hi = rng.uniform(0, 90 if strong else 60), rng.uniform(185, 255)
    ramp = lo + ramp * (hi - lo) / 255.0
    paper = rng.uniform(200, 255, 3) if rng.random() < 0.5 else np.full(3, rng.uniform(215, 255))
    lut = np.stack([ramp * (c / 255.0) for c in paper], axis=-1)
    bgr = cv2.LUT(bgr, np.clip(lut, 0, 255).astype(np.uint8).reshape(1, 256, 3))
    if rng.random() < 0.5:
        bgr = cv2.GaussianBlur(bgr, (0, 0), rng.uniform(0.3, 1.3) * dpi / 200)
    if rng.random() < 0.3:  # uneven light
        corners = rng.uniform(200, 255, (2, 2)).astype(np.float32)
        light = cv2.resize(corners, (w, h), interpolation=cv2.INTER_LINEAR).astype(np.uint8)
        bgr = cv2.multiply(bgr, cv2.merge([light, light, light]), scale=1 / 255.0)
    if rng.random() < 0.6:
        noise = layout_degrade.gaussian_noise(rng, (h, w), rng.uniform(2, 14))
        bgr = cv2.add(bgr, cv2.merge([noise, noise, noise]), dtype=cv2.CV_8U)
    if rng.random() < 0.5:
        ok, buf = cv2.imencode(".jpg", bgr, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(30, 92))])
        bgr = cv2.imdecode(buf, cv2.IMREAD_COLOR)
    return bgr


def lid_edge(gray, boxes, rng):
    """A copier's lid left open: a dark band along one edge of the page, speckled with light dust. On a copy of a
    copy the first copy's band has moved in with the second pass, so half the bands stand off the edge with paper
    between (a long dark bar, the look a detector most easily takes for a line). It stays in the margin (short of
    every box), so no line is hidden; a detector must learn that it is not text."""
    h, w = gray.shape
    edge = int(rng.integers(0, 4))
    side = w if edge < 2 else h
    pts = np.concatenate([np.asarray(q, np.float32).reshape(-1, 2) for _, q in boxes]) if boxes else None
    if pts is None:
        room = side
    elif edge == 0:
        room = pts[:, 0].min()
    elif edge == 1:
        room = w - pts[:, 0].max()
    elif edge == 2:
        room = pts[:, 1].min()
    else:
        room = h - pts[:, 1].max()
    band = int(min(side * rng.uniform(0.008, 0.03), room - 4))
    if band < 2:
        return gray
    gap = int(side * rng.uniform(0.002, 0.01)) if rng.random() < 0.5 else 0
    gap = max(0, min(gap, int(room) - 4 - band))
    a, b = gap, gap + band
    region = (np.s_[:, a:b], np.s_[:, w - b:w - a], np.s_[a:b, :], np.s_[h - b:h - a, :])[edge]
    part = gray[region].astype(np.float32) * rng.uniform(0.05, 0.35)
    part[rng.random(part.shape) < rng.uniform(0.005, 0.05)] = rng.uniform(150, 230)
    gray = gray.copy()
    gray[region] = np.clip(part, 0, 255).astype(np.uint8)
    return gray


def damage(gray, ink, boxes, rng, style, dpi):
    """The page as a scanner, a fax, a copier or a phone makes it; returns (BGR, ink labels, boxes)."""
    if style == "clean":
        return cv2.cvtColor(gray, cv2.COLOR_GRAY2BGR), ink, boxes
    if style == "fax":
        # 200 × 100 or 200 × 200 dots per inch, black and white, streaks and specks.
        small = cv2.resize(gray, None, fx=200 / dpi, fy=100 / dpi if rng.random() < 0.5 else 200 / dpi,
                           interpolation=cv2.INTER_AREA)
        gray = cv2.resize(small, (gray.shape[1], gray.shape[0]), interpolation=cv2.INTER_NEAREST)
        bgr = layout_degrade.fax(cv2.cvtColor(gray, cv2.COLOR_GRAY2BGR), rng)
    elif style == "copy":
        g = gray
        for _ in range(2):  # a copy of a copy: each pass blurs and darkens the grey into the strokes
            g = lid_edge(g, boxes, rng) if rng.random() < 0.45 else g
            g = cv2.GaussianBlur(g, (0, 0), rng.uniform(0.5, 1.2) * dpi / 200)
            g = np.clip((g.astype(np.float32) - rng.uniform(20, 60)) * rng.uniform(1.2, 1.6), 0, 255).astype(np.uint8)
        bgr = photometric(cv2.cvtColor(g, cv2.COLOR_GRAY2BGR), rng, dpi, strong=True)
    else:
        bgr = photometric(cv2.cvtColor(gray, cv2.COLOR_GRAY2BGR), rng, dpi, strong=style == "photo")
    bgr, ink, boxes = geometric(bgr, ink, boxes, rng, "photo" if style == "photo" else "scan")
    if style == "photo":
        bgr = cv2.GaussianBlur(bgr, (0, 0), rng.uniform(0.5, 1.5) * dpi / 200)
        ok, buf = cv2.imencode(".jpg", bgr, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(40, 85))])
        bgr = cv2.imdecode(buf, cv2.IMREAD_COLOR)
    return bgr, ink, boxes


STYLES = ["clean", "scan", "scan", "fax", "copy", "photo"]


def make_page(seed, fonts, style=None, dpi=None, styles=STYLES, lone_marks=LONE_MARKS, small_print=SMALL_PRINT,
              browser_tables=BROWSER_TABLES, capitals=CAPITALS):
    """(BGR image, ink labels, boxes, style, dpi) of one page, all from the seed; without a style, one of `styles`.
    `lone_marks`: the share of a table's cells that hold one mark or a number of one or two digits; `small_print`:
    the share of pages in small print set close; `browser_tables`: the share of tables set as a browser prints a
    ruled table with a numbered first column; `capitals`: the share of pages whose paragraphs set runs of words in
    capitals."""
    rng = np.random.default_rng([seed, 0xD37])
    comp = Composer(seed, fonts, rng, lone_marks, small_print, browser_tables, capitals)
    dpi = dpi or int(rng.choice([150, 200, 200, 300, 300]))
    page = comp.compose(dpi)
    style = style or styles[int(rng.integers(len(styles)))]
    gray = np.asarray(page.img).copy()
    bgr, ink, boxes = damage(gray, page.ink, page.boxes, rng, style, dpi)
    return bgr, ink, boxes, style, dpi


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--first", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--held-out", action="store_true", help="the held-out fonts (bench pages)")
    ap.add_argument("--sets", default="clean,scan,fax,copy,photo")
    a = ap.parse_args()
    fonts = render.held_out_fonts() if a.held_out else render.training_fonts()
    cv2.setNumThreads(1)
    for style in a.sets.split(","):
        d = Path(a.out) / style
        d.mkdir(parents=True, exist_ok=True)
        for seed in range(a.first, a.first + a.count):
            bgr, ink, boxes, _, _ = make_page(seed, fonts, style)
            stem = d / f"{seed:07d}"
            cv2.imwrite(str(stem) + ".png", bgr)
            cv2.imwrite(str(stem) + ".ink.png", ink)
            det_targets.write_truth(str(stem) + ".json", bgr.shape[1], bgr.shape[0], boxes)


if __name__ == "__main__":
    main()
