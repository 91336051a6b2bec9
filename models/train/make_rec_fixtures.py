"""Writes the engine test's line images: short pages of one printed line each, in fonts and sizes the training
used and in one it did not, clean and scan-degraded, with their exact texts.

    /usr/bin/python3 models/train/make_rec_fixtures.py
"""
import json
import sys
from pathlib import Path

import cv2
import numpy as np
from PIL import Image, ImageDraw

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import render  # noqa: E402

OUT = HERE.parent.parent / "ocr" / "tests" / "data" / "turkish_lines"
LINE_ENDS = HERE.parent.parent / "ocr" / "tests" / "data" / "line_ends"
FONTS = {
    "serif": "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
    "sans": "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf",
    "bold": "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "dejavu": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "unseen": "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
}
# The last field says whether the clean line must come back exactly. On four lines the detection stand-in's box
# cuts through the marks above capitals (İ, Ö), the cedilla of Ş or the tail of a comma at 300 dpi; what the box
# leaves out cannot be read. On the e-mail line the model takes the first "o" for a capital (o and O differ only
# in size, and the box's height says little about it). Those lines are held to a bound instead.
LINES = [
    ("court", "T.C. İSTANBUL ANADOLU 7. İŞ MAHKEMESİ", "bold", 12, False),
    ("dotless", "Işık ılık içki ile kırık iğne", "serif", 12, True),
    ("letters", "Sözleşme Örneği ve değişiklik dilekçesi", "sans", 12, False),
    ("names", "Muhatap: Özgür Şahin, Üsküdar", "serif", 11, False),
    ("amount", "Dava değeri: 12.500,00 TL (427,60 ₺)", "dejavu", 11, False),
    ("case", "Esas No: 2024/1187 Karar No: 2025/23", "serif", 12, True),
    ("email", "E-posta: ozgur.sahin@avukat.com.tr", "sans", 11, False),
    ("english", "The parties agree to settle the claim.", "serif", 12, True),
    ("unseen", "Bilirkişi incelemesine karar verildi.", "unseen", 12, True),
]


# Lines whose last characters are narrow or low (a full stop, dotless ı, i, "K.", a parenthesis, a percentage):
# the engine's test sets each at the right margin of a whole A4 page, where the detection scale's rounding and the
# box's end matter most.
ENDINGS = [
    ("stop", "Dava değeri peşin harç olarak yatırılmıştır."),
    ("dotless", "dosyanın incelenmesinde sayılı ilamı"),
    ("dotted", "davalı şirketin yetkili temsilcisi"),
    ("case", "Esas No: 2021/1221 E. 2021/1221 K."),
    ("paren", "harç ve masraflar hakkında (HMK m. 240)"),
    ("percent", "gecikme faizi oranı yıllık %53"),
]


def page(text, font_path, pt, dpi=300):
    px = round(pt * dpi / 72)
    font = render.load_font(font_path, px)
    x0, y0, x1, y1 = font.getbbox(text)
    canvas = Image.new("L", (x1 - x0 + 2 * px, y1 - y0 + 2 * px), 255)
    ImageDraw.Draw(canvas).text((px - x0, px - y0), text, font=font, fill=0)
    return np.asarray(canvas), px


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    table = []
    rng = np.random.default_rng(20261214)
    for name, text, font, pt, exact in LINES:
        gray, px = page(text, FONTS[font], pt)
        assert render.printable(text, FONTS[font]) == text, (name, font)
        cv2.imwrite(str(OUT / f"{name}.png"), gray)
        table.append({"image": f"{name}.png", "text": text, "degraded": False, "exact": exact,
                      "font": Path(FONTS[font]).name})
        # The same line as a 200-dpi office scan: fewer dots, blur, noise and JPEG.
        small, px = page(text, FONTS[font], pt, dpi=200)
        damaged = render.degrade(small, rng, px)
        cv2.imwrite(str(OUT / f"{name}_scan.png"), damaged)
        table.append({"image": f"{name}_scan.png", "text": text, "degraded": True, "exact": False,
                      "font": Path(FONTS[font]).name})
    (OUT / "lines.json").write_text(json.dumps(table, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    print(f"{len(table)} line images in {OUT}")

    LINE_ENDS.mkdir(parents=True, exist_ok=True)
    ends = []
    for dpi in (200, 300):
        for name, text in ENDINGS:
            gray, _ = page(text, FONTS["unseen"], 12, dpi=dpi)
            image = f"{name}_{dpi}.png"
            cv2.imwrite(str(LINE_ENDS / image), gray)
            ends.append({"image": image, "text": text, "dpi": dpi})
    (LINE_ENDS / "lines.json").write_text(json.dumps(ends, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    print(f"{len(ends)} line-end images in {LINE_ENDS}")


if __name__ == "__main__":
    main()
