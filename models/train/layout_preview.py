"""Draws the labelled boxes of generated pages onto copies of the images, to look at: layout_preview.py OUT_DIR PAGE.json..."""
import json
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

COLOURS = {"text": (0, 160, 0), "paragraph_title": (230, 0, 0), "doc_title": (200, 0, 200), "table": (0, 90, 255),
           "table_title": (0, 160, 255), "image": (255, 140, 0), "seal": (255, 0, 120), "number": (0, 200, 200),
           "header": (120, 60, 0), "footer": (120, 120, 0), "footnote": (90, 90, 200), "aside_text": (0, 100, 100),
           "figure_title": (255, 100, 0), "chart": (160, 0, 255), "chart_title": (200, 80, 255)}


def draw(meta_path, out_dir):
    meta = json.loads(Path(meta_path).read_text(encoding="utf-8"))
    img_path = Path(meta_path).with_suffix(".jpg")
    if not img_path.exists():
        img_path = Path(meta["png"])
    im = Image.open(img_path).convert("RGB")
    d = ImageDraw.Draw(im)
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", max(10, im.width // 90))
    for b in meta["boxes"]:
        c = COLOURS.get(b["label"], (0, 0, 0))
        x1, y1, x2, y2 = b["box"]
        d.rectangle([x1, y1, x2, y2], outline=c, width=max(1, im.width // 600))
        d.text((x1 + 2, y1 - font.size - 1), b["label"], fill=c, font=font)
    out = Path(out_dir) / (img_path.stem + ".preview.png")
    im.thumbnail((1240, 1754))
    im.save(out)
    return out


if __name__ == "__main__":
    Path(sys.argv[1]).mkdir(parents=True, exist_ok=True)
    for p in sys.argv[2:]:
        print(draw(p, sys.argv[1]))
