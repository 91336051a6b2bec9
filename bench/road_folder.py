"""Lays out the road bench's case folder from the OCR bench's pages (ocr/bench/make_turkish_pages.py): the first
IMAGES pages as single-page image files as they came (PNG scans of 150 to 300 dpi, JPEG phone photos), the next
PDF_PAGES pages as one scanned PDF ("tarama.pdf": each page a JPEG at its own resolution, as a scanner's PDF holds
them). Pages are taken from the sets in turn, so both parts mix clean and damaged pages and their sizes.

    /usr/bin/python3 bench/road_folder.py PAGES_JSON CASE_DIR IMAGES PDF_PAGES

Writes CASE_DIR and prints the page images it used, one path a line, in folder order.
"""
import io
import json
import shutil
import sys
from pathlib import Path

from PIL import Image


def interleaved(sets):
    """The pages of all sets, one of each set in turn."""
    lists = [s["pages"] for s in sets]
    for k in range(max((len(pages) for pages in lists), default=0)):
        for pages in lists:
            if k < len(pages):
                yield pages[k]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    manifest, case = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8")), Path(sys.argv[2])
    images, pdf_pages = int(sys.argv[3]), int(sys.argv[4])
    pages = list(interleaved(manifest["sets"]))
    if len(pages) < images + pdf_pages:
        sys.exit("sayfa yetmiyor: %d var, %d gerek" % (len(pages), images + pdf_pages))
    case.mkdir(parents=True, exist_ok=True)
    used = []
    for number, page in enumerate(pages[:images], 1):
        source = Path(page["image"])
        shutil.copyfile(source, case / ("tarama_%03d%s" % (number, source.suffix)))
        used.append(str(source))
    scanned = pages[images:images + pdf_pages]
    if scanned:
        frames = []
        for page in scanned:
            with Image.open(page["image"]) as picture:
                encoded = io.BytesIO()
                picture.convert("RGB").save(encoded, "JPEG", quality=85, dpi=(page["dpi"], page["dpi"]))
            frames.append((Image.open(io.BytesIO(encoded.getvalue())), page["dpi"]))
            used.append(page["image"])
        first, dpi = frames[0]
        # One resolution for the file: a scanner's PDF has one; the pages of other resolutions keep their pixels.
        first.save(case / "tarama.pdf", "PDF", save_all=True, append_images=[f for f, _ in frames[1:]],
                   resolution=float(dpi))
    print("\n".join(used))


if __name__ == "__main__":
    main()
