"""Renders text lines as the engine crops them from office scans: a detector-like box, widened along its top edge
by 0.35 × its height at each end, degraded like a scan and resized to height 48."""
import functools
import glob
import io
import math
import os
import re

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

HEIGHT = 48

GYRE = "/usr/share/texmf/fonts/opentype/public/tex-gyre/"
FONT_GLOBS = [
    "/usr/share/fonts/truetype/liberation2/*.ttf",
    "/usr/share/fonts/truetype/crosextra/*.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVu*.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-*.ttf",
    "/usr/share/fonts/truetype/noto/NotoSerif-*.ttf",
    "/usr/share/fonts/truetype/noto/NotoMono-*.ttf",
    "/usr/share/fonts/opentype/urw-base35/*.otf",
    "/usr/share/fonts/truetype/freefont/*.ttf",
    "/usr/share/fonts/opentype/linux-libertine/*.otf",
    # The second model's families (their Debian packages are in make-rec-model; the held-out families below).
    GYRE + "texgyreadventor-*.otf", GYRE + "texgyrebonum-*.otf", GYRE + "texgyrecursor-*.otf",
    GYRE + "texgyreheros-*.otf", GYRE + "texgyreheroscn-*.otf", GYRE + "texgyrepagella-*.otf",
    GYRE + "texgyreschola-*.otf", GYRE + "texgyretermes-*.otf",
    "/usr/share/fonts/truetype/croscore/*.ttf",
    "/usr/share/fonts/opentype/stix/STIXGeneral*.otf",
    "/usr/share/fonts/opentype/junicode/Junicode*.otf",
    "/usr/share/fonts/truetype/hack/*.ttf",
    "/usr/share/fonts/truetype/inconsolata/*.otf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-*.ttf",
    "/usr/share/fonts/truetype/firacode/*.ttf",
    "/usr/share/fonts/opentype/cabin/*.otf",
    "/usr/share/fonts/truetype/quicksand/*.ttf",
    "/usr/share/fonts/truetype/comfortaa/*.ttf",
    "/usr/share/fonts/fonts-go/*.ttf",
    "/usr/share/fonts/truetype/mononoki/*.ttf",
    "/usr/share/fonts/truetype/oxygen/*.ttf",
    "/usr/share/fonts/truetype/andika/*.ttf",
    "/usr/share/fonts/truetype/manrope/*.ttf",
    # Faces with hairline strokes, as in a Didone or a Computer Modern: a copier's toner breaks their hairlines, a
    # comma's tail and the bar of a 4 first.
    "/usr/share/fonts/truetype/fonts-oldstandard/OldStandard-*.ttf",
    "/usr/share/fonts/opentype/didot/GFSDidot*.otf",
    "/usr/share/fonts/truetype/doulos/DoulosSIL-*.ttf",
    # Held out (never trained on): the bench's pages and the held-out lines.
    "/usr/share/texmf/fonts/opentype/public/lm/lmroman10-*.otf",
    "/usr/share/texmf/fonts/opentype/public/lm/lmsans10-*.otf",
    "/usr/share/fonts/truetype/cmu/cmunrm.ttf",
    "/usr/share/fonts/opentype/cantarell/Cantarell-*.otf",
]
# The hairline faces above, which a round may draw more often than their share of the families.
HAIRLINE = ("OldStandard", "GFSDidot")
# Never seen in training: the held-out line images and the bench's pages use them.
HELD_OUT = ("FreeSerif", "LinBiolinum", "lmroman", "lmsans", "cmun", "Cantarell")
SKIP = ("MathTeX", "ExtraLight", "StandardSymbols", "D050000L", "Z003", "LinLibertine_DR", "LinLibertine_M",
        "LinBiolinum_K", "Thin", "Hairline", "-math", "Math", "Slanted-", "Light")
# A face must draw every Turkish letter to be used at all.
TURKISH = "çğıöşüÇĞİÖŞÜ"


# OpenCV's own stroke faces draw printable ASCII only; pages drawn by programs (and our own tests) use them.
HERSHEY = {"hershey:simplex": cv2.FONT_HERSHEY_SIMPLEX, "hershey:duplex": cv2.FONT_HERSHEY_DUPLEX,
           "hershey:complex": cv2.FONT_HERSHEY_COMPLEX, "hershey:triplex": cv2.FONT_HERSHEY_TRIPLEX,
           "hershey:plain": cv2.FONT_HERSHEY_PLAIN}
ASCII = frozenset(chr(c) for c in range(32, 127))
_TO_ASCII = str.maketrans("çğıöşüÇĞİÖŞÜâîûÂÎÛ", "cgiosuCGIOSUaiuAIU")


def all_fonts():
    out = []
    for g in FONT_GLOBS:
        out.extend(sorted(glob.glob(g)))
    out = [f for f in out if not any(s in os.path.basename(f) for s in SKIP)]
    return [f for f in out if all(c in font_chars(f) for c in TURKISH)]


def training_fonts():
    return [f for f in all_fonts() if not any(h in os.path.basename(f) for h in HELD_OUT)]


def held_out_fonts():
    return [f for f in all_fonts() if any(h in os.path.basename(f) for h in HELD_OUT)]


@functools.lru_cache(maxsize=None)
def font_chars(path):
    if path in HERSHEY:
        return ASCII
    from fontTools.ttLib import TTFont
    with TTFont(path, lazy=True) as f:
        return frozenset(chr(c) for c in f.getBestCmap().keys())


@functools.lru_cache(maxsize=2048)
def load_font(path, px):
    return ImageFont.truetype(path, px)


def printable(text, path):
    """The text with the characters this font cannot draw left out (spaces squeezed)."""
    chars = font_chars(path)
    if path in HERSHEY:
        text = text.translate(_TO_ASCII)
    kept = "".join(c for c in text if c == " " or c in chars)
    return " ".join(kept.split())


def _draw(canvas, xy, text, font, stroke, tracking=0.0, word_gap=0.0, tab=None):
    draw = ImageDraw.Draw(canvas)
    if tracking == 0.0 and word_gap == 0.0 and tab is None:
        draw.text(xy, text, font=font, fill=0, stroke_width=stroke, stroke_fill=0)
        return
    # Letter-spaced headings, the stretched spaces of justified lines and a tab's gap: one character at a time.
    x, y = xy
    for i, c in enumerate(text):
        draw.text((x, y), c, font=font, fill=0, stroke_width=stroke, stroke_fill=0)
        x += font.getlength(c) + tracking + (word_gap if c == " " else 0.0) + (tab[1] if tab and i == tab[0] else 0.0)


def _spaced_width(text, font, tracking, word_gap, tab=None):
    return (sum(font.getlength(c) for c in text) + tracking * len(text) + word_gap * text.count(" ") +
            (tab[1] if tab else 0.0))


# A list item's number or a key set before a tab: the gap after "2)" or "1-", or before a key's colon, is a tab's
# width on the page and one space in the text.
_TABBED = re.compile(r"^(?:\(?[0-9]{1,2}[).-]|[a-zçğıöşü]\)|[IVX]{1,4}[.)-]) |^[^:]{2,30}?( ):")


def tab_gap(text, px, rng):
    """(index of the space drawn a tab wide, its extra width) for a line that has one, else None."""
    m = _TABBED.search(text)
    if m is None:
        return None
    at = m.start(1) if m.group(1) else m.end() - 1
    return at, px * rng.uniform(0.6, 2.5)


def _hershey_canvas(text, face, px, rng, extra_lines):
    scale = px / 30.0
    thickness = int(max(1, round(px / rng.uniform(12, 30))))
    kind = cv2.LINE_AA if rng.random() < 0.7 else cv2.LINE_8
    (tw, th), base = cv2.getTextSize(text, face, scale, thickness)
    spacing = (th + base) * (1.3 + 0.4 * rng.random())
    margin = int(px * 1.6) + 8
    img = np.full((th + base + 2 * margin, tw + 2 * margin), 255, np.uint8)
    cv2.putText(img, text, (margin, margin + th), face, scale, 0, thickness, kind)
    ink = img.copy()
    for which, other in extra_lines:
        y = int(margin + th + (-spacing if which < 0 else spacing))
        cv2.putText(img, other, (margin + int(rng.integers(-px, px + 1)), y), face, scale, 0, thickness, kind)
    return ink, img, spacing


def render_line(text, font_path, px, rng, extra_lines=(), clean=False):
    """Returns (crop as a BGR uint8 image at its native size, text actually drawn) or (None, text)."""
    if font_path in HERSHEY:
        ink, hershey_img, spacing = _hershey_canvas(text, HERSHEY[font_path], px, rng, extra_lines)
        extra_lines = ()
    else:
        hershey_img = None
        font = load_font(font_path, px)
        stroke = 1 if (not clean and px >= 36 and rng.random() < 0.08) else 0
        x0, y0, x1, y1 = font.getbbox(text, stroke_width=stroke)
        if x1 - x0 < 2:
            return None, text
        tracking = word_gap = 0.0
        tab = None
        if not clean:
            k = rng.random()
            if k < 0.06 and len(text) <= 40:  # a letter-spaced heading
                tracking = px * rng.uniform(0.08, 0.6)
                word_gap = px * rng.uniform(0.0, 0.8)
            elif k < 0.3 and " " in text:  # a justified line's wider spaces
                word_gap = px * rng.uniform(0.05, 0.6)
            if rng.random() < 0.5:
                tab = tab_gap(text, px, rng)
        if tracking or word_gap or tab:
            x1 = x0 + int(_spaced_width(text, font, tracking, word_gap, tab)) + 2
        spacing = px * (1.15 + 0.35 * rng.random())
        margin = int(px * 1.6) + 8
        width = x1 - x0 + 2 * margin
        height = int(y1 - y0 + 2 * margin)
        canvas = Image.new("L", (width, height), 255)
        ox, oy = margin - x0, margin - y0
        _draw(canvas, (ox, oy), text, font, stroke, tracking, word_gap, tab)
        ink = np.asarray(canvas)
    rows = np.where(ink.min(axis=1) < 160)[0]
    cols = np.where(ink.min(axis=0) < 160)[0]
    if rows.size == 0 or cols.size == 0:
        return None, text
    top, bottom, left, right = rows[0], rows[-1] + 1, cols[0], cols[-1] + 1
    # Neighbouring lines, whose ascenders and descenders reach into a loose box.
    for which, other in extra_lines:
        oy2 = oy + (-spacing if which < 0 else spacing)
        _draw(canvas, (ox + rng.integers(-px, px + 1), oy2), other, font, 0)
    img = hershey_img if hershey_img is not None else np.asarray(canvas).copy()
    if not clean and hershey_img is None and rng.random() < 0.08:
        # An upright face slanted by the program that set it, as a word processor draws "italic" for a family that
        # has none: the letters lean without the italic's own shapes.
        slant = rng.uniform(0.12, 0.25)
        m = np.float32([[1, -slant, slant * (top + bottom) / 2], [0, 1, 0]])
        img = cv2.warpAffine(img, m, (img.shape[1], img.shape[0]), flags=cv2.INTER_LINEAR, borderValue=255)
        cols = np.where(img[top:bottom].min(axis=0) < 160)[0]
        if cols.size:
            left, right = cols[0], cols[-1] + 1
    if not clean and rng.random() < 0.35:  # a slightly skewed page: the text turns inside the detector's box
        angle = rng.uniform(-0.8, 0.8)
        m = cv2.getRotationMatrix2D(((left + right) / 2, (top + bottom) / 2), angle, 1.0)
        img = cv2.warpAffine(img, m, (img.shape[1], img.shape[0]), flags=cv2.INTER_LINEAR, borderValue=255)
        turned = img.copy()
        turned[:max(0, int(top - spacing * 0.6))] = 255
        turned[int(bottom + spacing * 0.6):] = 255
        rows = np.where(turned.min(axis=1) < 160)[0]
        if rows.size:
            top, bottom = min(top, rows[0]), max(bottom, rows[-1] + 1)

    if not clean:
        if rng.random() < 0.12:  # a ruling line under or through the text
            y = int(bottom + px * rng.uniform(0.05, 0.3)) if rng.random() < 0.7 else int((top + bottom) / 2)
            t = max(1, int(px * rng.uniform(0.03, 0.08)))
            cv2.line(img, (0, y), (img.shape[1], y), int(rng.integers(0, 120)), t)
        if rng.random() < 0.08:  # table cell borders at both ends
            t = max(1, int(px * rng.uniform(0.03, 0.07)))
            for x in (left - int(px * rng.uniform(0.2, 0.6)), right + int(px * rng.uniform(0.2, 0.6))):
                cv2.line(img, (x, 0), (x, img.shape[0]), int(rng.integers(0, 100)), t)

    # The detector's box: the ink with a loose, uneven border.
    ink_h = bottom - top
    ref = max(ink_h, px * 0.5)
    choice = 1.0 if clean else rng.random()
    if clean:
        pt, pb, pl, pr = 0.2 * ref, 0.2 * ref, 0.15 * ref, 0.15 * ref
    elif choice < 0.45:
        # Our own detection model's boxes on the same pages (ocr_bench's clean and English sets at 200 and 300 dpi,
        # 1,221 lines, the engine's unclip at 1.2): close to the ink at the top and, under descenders, at the bottom,
        # where a comma's tail or a cedilla may touch the edge; a line without descenders (a heading in capitals,
        # a number) sits in the middle of a box sized for a line that has them. Capitals centred in their crop must
        # still read as capitals.
        descends = any(c in text for c in "gjpqyçşţ,;()[]{}|/Q")
        pl, pr = rng.normal(0.04, 0.08) * ref, rng.normal(0.02, 0.08) * ref
        if descends:
            pt, pb = rng.normal(0.09, 0.07) * ref, rng.normal(0.04, 0.06) * ref
        else:
            pt, pb = rng.normal(0.16, 0.11) * ref, rng.normal(0.19, 0.12) * ref
    elif choice < 0.7:
        # The engine's own boxes on word-processor pages at 200 and 300 dpi (measured with the detection model at its
        # usual scale): tight at the top, loose below the baseline, and at the right end often a few pixels short of
        # the last character's ink, which the widening along the top edge must make up for.
        pl, pr = rng.normal(0.10, 0.06) * ref, rng.normal(0.06, 0.07) * ref
        pt, pb = rng.normal(0.03, 0.08) * ref, rng.normal(0.29, 0.09) * ref
    else:
        # The detector's boxes are off the ink by up to a quarter of its height either way, often cutting into
        # ascenders or descenders; at the ends the widening along the top edge makes up for a box that stops short.
        centre = (top + bottom) / 2 + rng.uniform(-0.22, 0.22) * ref
        half = ref * rng.uniform(0.8, 1.5) / 2
        pt, pb = top - (centre - half), (centre + half) - bottom
        pl, pr = rng.uniform(-0.25, 0.4) * ref, rng.uniform(-0.25, 0.4) * ref
    bx0, bx1 = left - pl, right + pr
    by0, by1 = top - pt, bottom + pb
    if by1 <= by0:
        # A line of next to no ink (dots, a dash) measured against the font's size: the drawn margins can cross,
        # leaving no box to crop.
        return None, text
    quad = np.float32([[bx0, by0], [bx1, by0], [bx1, by1], [bx0, by1]])
    if not clean and rng.random() < 0.3:  # a box a little off square, as a detector's polygon is
        quad += rng.normal(0, 0.03 * (by1 - by0), size=quad.shape).astype(np.float32)
    crop = crop_text_box(img, quad)
    if crop is None or min(crop.shape[:2]) < 2:
        return None, text
    return crop, text


def _round(x):
    """Halves away from zero, as the engine rounds (Python's round takes halves to the even neighbour)."""
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def _distance(a, b):
    d = (a - b).astype(np.float64)
    return math.sqrt(d[0] * d[0] + d[1] * d[1])


def order_quad(quad):
    """The corners top left, top right, bottom right, bottom left: the two leftmost are the left ones (of two at the
    same height the second counts as the upper), as the engine orders a detected box."""
    pts = sorted(np.asarray(quad, np.float32).reshape(4, 2), key=lambda p: p[0])

    def split(first, second):
        return (first, second) if first[1] < second[1] else (second, first)

    tl, bl = split(pts[0], pts[1])
    tr, br = split(pts[2], pts[3])
    return tl, tr, br, bl


def crop_text_box(image, quad):
    """The engine's crop of a detected box: its corners ordered, the box stretched along its top edge by 0.35 times
    its height at each end (so a box that stops short of a line's first or last letter still reads it) and raised
    at the top by a twentieth of its height (so the dot of an İ cut by the box's top is kept), cut out upright, and
    turned a quarter when it stands 1.5 times taller than wide. None when nothing is left. The arithmetic is the
    engine's, in single precision where it keeps single precision."""
    tl, tr, br, bl = order_quad(quad)
    edge = tr - tl
    length = np.float32(_distance(tr, tl))
    if length > 1.0:
        extension = np.float32(0.35) * np.float32(max(_distance(br, tr), _distance(bl, tl)))
        shift = edge * np.float32(extension / length)
        tl, bl, tr, br = tl - shift, bl - shift, tr + shift, br + shift
        rise = (tl - bl) * np.float32(0.05)
        tl, tr = tl + rise, tr + rise
    w = _round(max(_distance(br, bl), _distance(tr, tl)))
    h = _round(max(_distance(tr, br), _distance(tl, bl)))
    if w < 1 or h < 1:
        return None
    source = np.float32([tl, tr, br, bl])
    target = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    t = cv2.getPerspectiveTransform(source, target)
    crop = cv2.warpPerspective(image, t, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    if h / max(w, 1) >= 1.5:
        crop = cv2.rotate(crop, cv2.ROTATE_90_CLOCKWISE)
    return crop


def degrade(gray, rng, px):
    """Scan-like damage at the scan's own resolution; returns a BGR uint8 image."""
    g = gray.astype(np.float32)
    h, w = g.shape
    r = rng.random
    if r() < 0.3:  # fax-like: fewer dots, then up again, often binarised
        f = rng.uniform(0.35, 0.75)
        small = cv2.resize(g, (max(2, int(w * f)), max(2, int(h * f))), interpolation=cv2.INTER_AREA)
        if r() < 0.6:
            small = np.where(small < rng.uniform(110, 190), 0.0, 255.0).astype(np.float32)
        g = cv2.resize(small, (w, h), interpolation=cv2.INTER_NEAREST if r() < 0.5 else cv2.INTER_LINEAR)
    k = r()
    if k < 0.12:  # thin strokes
        g = cv2.dilate(g, np.ones((2, 2), np.uint8))
    elif k < 0.24:  # bold strokes
        g = cv2.erode(g, np.ones((2, 2), np.uint8))
    if r() < 0.5:
        s = rng.uniform(0.3, 1.0) * max(1.0, px / 40)
        g = cv2.GaussianBlur(g, (0, 0), s)
    if r() < 0.12:
        g = np.where(g < rng.uniform(90, 200), 0.0, 255.0).astype(np.float32)
    # Paper and ink.
    a = g / 255.0
    paper = np.array([255, 255, 255], np.float32) - rng.uniform(0, 45) * (rng.random(3) ** 2 if r() < 0.5 else 1.0)
    if r() < 0.15:
        ink = np.array([rng.uniform(60, 140), rng.uniform(0, 50), rng.uniform(0, 40)], np.float32)  # blue (BGR)
    else:
        ink = np.full(3, rng.uniform(0, 90), np.float32)
    img = a[..., None] * paper + (1 - a[..., None]) * ink
    if r() < 0.2:  # uneven lighting
        ramp = np.linspace(rng.uniform(-30, 0), rng.uniform(-30, 0), w, dtype=np.float32)
        img += ramp[None, :, None]
    if r() < 0.15:
        # A shadow over part of the line, as a phone or a hand casts on a photographed page: its soft edge crosses the
        # line at any angle and the shade takes a third to a half of the light, ink and paper alike. Without it, paper
        # darker than about 180 was never seen, and the shaded part of a photographed line lost its spaces and dots.
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        angle = rng.uniform(0, 2 * np.pi)
        side = (xx - rng.uniform(-0.2, 1.2) * w) * np.cos(angle) + (yy - h / 2) * np.sin(angle)
        edge = rng.uniform(0.5, 3.0) * max(px, 8)
        img *= (1.0 - rng.uniform(0.3, 0.55) / (1.0 + np.exp(-side / edge)))[..., None]
    if r() < 0.55:
        img += rng.standard_normal(img.shape, dtype=np.float32) * rng.uniform(2, 14)
    if r() < 0.15:  # speckles
        n = int(w * h * rng.uniform(0.0005, 0.004))
        ys, xs = rng.integers(0, h, n), rng.integers(0, w, n)
        img[ys, xs] = rng.uniform(0, 80)
    img = np.clip(img, 0, 255).astype(np.uint8)
    if r() < 0.4:
        ok, buf = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(25, 92))])
        img = cv2.imdecode(buf, cv2.IMREAD_COLOR)
    return img


def photographed(gray, rng, px, dpi):
    """A line of a phone photo of a scanned page: the scan's damage first, then the phone's softer focus, at the page's
    own resolution however small the print, and its stronger JPEG. Returns a BGR uint8 image."""
    bgr = degrade(gray, rng, px)
    bgr = cv2.GaussianBlur(bgr, (0, 0), rng.uniform(0.5, 1.5) * dpi / 200)
    ok, buf = cv2.imencode(".jpg", bgr, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(40, 86))])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)


def office_damage(gray, rng, px, copied_twice=0.5):
    """What office machines do to a page, at the line's own resolution: a fax (a third of them in standard mode, with
    half the rows), or one or two passes through a copier whose toner fills strokes in one place and breaks them up
    in another (two passes, a copy of a copy, for `copied_twice` of the copies). Returns a grey uint8 image of the
    same size."""
    a = gray.astype(np.float32)
    h, w = a.shape
    unit = max(0.5, px / 45.0)  # the damage's sizes are those of a 300-dpi page of 11-point text
    if rng.random() < 0.45:
        if rng.random() < 1 / 3 and h >= 8:
            half = cv2.resize(a, (w, h // 2), interpolation=cv2.INTER_AREA)
            a = cv2.resize(half, (w, h), interpolation=cv2.INTER_NEAREST)
        a = a + rng.standard_normal(a.shape, dtype=np.float32) * 22
        a = np.where(a < rng.uniform(140, 175), 0.0, 255.0).astype(np.float32)
        a[rng.random(a.shape) < 0.0004] = 0
        if rng.random() < 0.3:  # a row the sensor missed
            row = int(rng.integers(0, h))
            start = int(rng.integers(0, max(1, w // 2)))
            a[row, start:start + int(rng.integers(w // 8 + 1, w // 2 + 2))] = rng.choice([0.0, 255.0])
    else:
        for _ in range(1 if rng.random() < 1.0 - copied_twice else 2):
            a = cv2.GaussianBlur(a, (0, 0), rng.uniform(0.9, 1.3) * unit)
            xx = np.arange(w, dtype=np.float32)[None, :]
            threshold = 150 + 25 * np.sin(xx / max(w, 1) * rng.uniform(0.3, 1.5) + rng.uniform(0, 6))
            a = 255.0 / (1.0 + np.exp(-(a - threshold) / 18.0))
            a[rng.random(a.shape) < 0.0015] = 20
            a[(rng.random(a.shape) < 0.02) & (a < 128)] = 200
            a = a + rng.standard_normal(a.shape, dtype=np.float32) * 8
    return np.clip(a, 0, 255).astype(np.uint8)


def family_of(path):
    name = os.path.splitext(os.path.basename(path))[0]
    for sep in "-_":
        name = name.split(sep)[0]
    return re.sub(r"(bold|oblique|italic|regular)+$", "", name.lower().rstrip("0123456789"))


def target_width(w, h):
    return min(3200, max(16, _round(w * HEIGHT / max(h, 1))))


def to_input(bgr):
    """The engine's resize and scaling: height 48, [-1, 1], channels first (B, G, R)."""
    tw = target_width(bgr.shape[1], bgr.shape[0])
    resized = cv2.resize(bgr, (tw, HEIGHT), interpolation=cv2.INTER_LINEAR)
    return ((resized.astype(np.float32) / 255.0 - 0.5) * 2.0).transpose(2, 0, 1)


class LineMaker:
    def __init__(self, source, fonts, rng, hershey=True, long_share=0.0, office_share=0.0, hairline_share=0.0,
                 small_photo_share=0.0, copied_twice=0.5):
        self.source, self.fonts, self.rng, self.hershey = source, fonts, rng, hershey
        self.long_share, self.office_share = long_share, office_share
        self.hairline_share, self.small_photo_share = hairline_share, small_photo_share
        self.copied_twice = copied_twice

    def reseed(self, rng, text_seed):
        """Draws from here on as a maker made with this generator and text seed would."""
        self.rng = rng
        self.source.reseed(text_seed)

    def font(self):
        """A family first, then one of its faces, so that families with many faces do not crowd out the rest."""
        if not hasattr(self, "_families"):
            families = {}
            for f in self.fonts:
                families.setdefault(family_of(f), []).append(f)
            self._families = [families[k] for k in sorted(families)]
            self._hairline = [faces for faces in self._families
                              if any(h in os.path.basename(faces[0]) for h in HAIRLINE)]
        if self.hairline_share > 0 and self._hairline and self.rng.random() < self.hairline_share:
            faces = self._hairline[self.rng.integers(len(self._hairline))]
            return faces[self.rng.integers(len(faces))]
        faces = self._families[self.rng.integers(len(self._families))]
        return faces[self.rng.integers(len(faces))]

    def sample(self, clean=False):
        rng = self.rng
        for _ in range(20):
            if self.hershey and rng.random() < 0.04:
                font = list(HERSHEY)[rng.integers(len(HERSHEY))]
            else:
                font = self.font()
            long = self.long_share > 0 and rng.random() < self.long_share
            text = printable(self.source.long_line() if long else self.source.line(), font)
            if not text:
                continue
            # Small print of a photographed page (footers, table rows, references): 6 to 9 points at the page's
            # resolution, blurred twice. Drawn only when a round asks for it, so other rounds' lines stay the same.
            small_photo = not clean and self.small_photo_share > 0 and rng.random() < self.small_photo_share
            if small_photo:
                pt, dpi = rng.uniform(6, 9), rng.choice([150, 200, 200, 240, 300])
            else:
                pt = rng.uniform(8, 16)
                dpi = rng.choice([150, 200, 200, 240, 300, 300, 400]) if not clean else 300
            px = int(round(pt * dpi / 72))
            extra = []
            if not clean and rng.random() < 0.25:
                extra.append((-1, printable(self.source.line(), font)))
            if not clean and rng.random() < 0.25:
                extra.append((1, printable(self.source.line(), font)))
            crop, text = render_line(text, font, px, rng, extra, clean)
            if crop is None:
                continue
            if clean:
                bgr = cv2.cvtColor(crop, cv2.COLOR_GRAY2BGR)
            elif small_photo:
                bgr = photographed(crop, rng, px, dpi)
            elif self.office_share > 0 and rng.random() < self.office_share:
                crop = office_damage(crop, rng, px, self.copied_twice)
                bgr = degrade(crop, rng, px) if rng.random() < 0.5 else cv2.cvtColor(crop, cv2.COLOR_GRAY2BGR)
            else:
                bgr = degrade(crop, rng, px)
            return bgr, text
        raise RuntimeError("no line could be rendered")


# Boxes of the crop fixture, as a detector could give them: a line's box, a skewed line's box listed from another
# corner, a box whose crop scales to a width of exactly half a pixel more than a whole one at the model's height
# (84.5), and a box that runs off the page.
FIXTURE_BOXES = [
    [[40.3, 30.7], [690.6, 30.2], [690.9, 92.4], [40.1, 92.8]],
    [[700.5, 180.0], [60.2, 150.5], [61.0, 215.25], [701.0, 246.75]],
    [[100.0, 300.0], [201.8, 300.0], [201.8, 396.0], [100.0, 396.0]],
    [[-20.5, 430.0], [300.0, 431.5], [300.0, 521.0], [-20.5, 520.0]],
]


def write_crop_fixture(folder):
    """Writes folder/page.png (printed lines on a tinted page), folder/crop_N.png (the training's crop of each of
    FIXTURE_BOXES from that file as read back) and folder/crops.json ([{"quad", "crop", "target_width"}])."""
    import json
    from pathlib import Path
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    font = load_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 40)
    page = Image.new("L", (1200, 540), 255)
    draw = ImageDraw.Draw(page)
    draw.text((50, 40), "T.C. İSTANBUL 7. İŞ MAHKEMESİ", font=font, fill=0)
    draw.text((105, 320), "Esas", font=font, fill=0)
    draw.text((10, 440), "Dava değeri: 12.500,00 TL", font=font, fill=0)
    skewed = Image.new("L", (660, 70), 255)
    ImageDraw.Draw(skewed).text((10, 5), "Karar No: 2025/23 ve gerekçesi", font=font, fill=0)
    page.paste(skewed.rotate(-2.6, resample=Image.BILINEAR, expand=False, fillcolor=255), (55, 160))
    gray = np.asarray(page).astype(np.float32) / 255.0
    # Blue ink on yellowish paper, so that a channel mixed up shows.
    bgr = gray[..., None] * np.float32([205, 240, 250]) + (1 - gray[..., None]) * np.float32([120, 30, 10])
    cv2.imwrite(str(folder / "page.png"), np.clip(bgr, 0, 255).astype(np.uint8))
    image = cv2.imread(str(folder / "page.png"), cv2.IMREAD_COLOR)
    table = []
    for i, quad in enumerate(FIXTURE_BOXES):
        crop = crop_text_box(image, np.float32(quad))
        cv2.imwrite(str(folder / f"crop_{i}.png"), crop)
        table.append({"quad": quad, "crop": f"crop_{i}.png", "target_width": target_width(crop.shape[1],
                                                                                          crop.shape[0])})
    (folder / "crops.json").write_text(json.dumps(table, indent=1))


if __name__ == "__main__":
    import argparse
    ap = argparse.ArgumentParser(description="writes the fixture a test compares with the engine's crops")
    ap.add_argument("--crop-fixture", required=True, metavar="DIR")
    write_crop_fixture(ap.parse_args().crop_fixture)
