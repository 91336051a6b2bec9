"""The composed pages' line truth, as Chromium lays a page out: a key or a list's mark set in an inline-block span is
part of its line unless an em or more from the text beside it, as the drawn pages keep it (det_pages.SPLIT_GAP); a
region set inline-block (a stamp) is boxed on its own however close it stands; a stamp's ring and a stamp set askew
are no lines at all."""
import json
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SHOOT = HERE.parent / "layout_shoot.mjs"
PLAYWRIGHT = HERE.parents[2] / "gui" / "node_modules" / "playwright-core"
CHROMIUM = Path("/usr/bin/chromium")

# Each row its own paragraph, 20 px type (an em is 20 px): the text of each fragment is told by its left edge.
ROWS = [
    # A key with its colon and value straight after it: one line.
    '<span style="display:inline-block">DAVA</span>: Alacak davası',
    # A key set in a column eight ems wide: the value stands at the column's edge, far from the key.
    '<span style="display:inline-block;min-width:8em">ESAS NO</span>: 2024/1187',
    # A list's mark in a span two ems wide: "10)" fills most of it, its text is half an em on.
    '<span style="display:inline-block;min-width:2em">10)</span>Başvurma harcı',
    # The same span holding a narrow mark: an em and more to the text, two lines.
    '<span style="display:inline-block;width:3em">a)</span>Tebligat gideri',
    # A stamp set inline-block beside the text: its words are its own line.
    'Onaylayan <div data-label="seal" style="display:inline-block;padding:0 2px;border:1px solid #888">ASLIDIR</div>',
]


@unittest.skipUnless(PLAYWRIGHT.exists() and CHROMIUM.exists() and shutil.which("node"),
                     "needs node, playwright-core under gui/node_modules and /usr/bin/chromium")
class LineTruth(unittest.TestCase):
    def lines(self, rows=ROWS):
        with tempfile.TemporaryDirectory() as tmp:
            html = Path(tmp) / "page.html"
            rows = "".join(f'<div data-label="text" style="margin:0 0 20px 0">{r}</div>' for r in rows)
            html.write_text('<!doctype html><html lang="tr"><head><meta charset="utf-8"><style>'
                            "html,body{margin:0;padding:0;background:#fff}body{padding:40px;"
                            "font:20px 'DejaVu Sans'}</style></head><body>" + rows + "</body></html>",
                            encoding="utf-8")
            job = json.dumps({"seed": 1, "kind": "test", "dpi": 96, "html": str(html)})
            out = subprocess.run(["node", str(SHOOT), "--work", str(Path(tmp) / "png"), "--jobs", "1", "--lines"],
                                 input=job + "\n", capture_output=True, text=True, timeout=120)
            self.assertEqual(out.returncode, 0, out.stderr)
            rec = json.loads(out.stdout.strip().splitlines()[-1])
        rows = {}
        for line in rec["lines"]:
            x0, y0, x1, y1 = line["box"]
            rows.setdefault(round((y0 + y1) / 2 / 10), []).append((x0, x1))
        return [sorted(r) for _, r in sorted(rows.items())]

    def test_marks_and_keys_join_their_line_unless_an_em_apart(self):
        rows = self.lines()
        self.assertEqual([len(r) for r in rows], [1, 2, 1, 2, 2], rows)
        aligned, far_mark = rows[1], rows[3]
        self.assertGreaterEqual(aligned[1][0] - aligned[0][1], 20)
        self.assertGreaterEqual(far_mark[1][0] - far_mark[0][1], 20)

    def test_a_stamps_ring_and_a_stamp_set_askew_are_no_lines(self):
        # A round stamp over a signature's name, as the composer sets it: the ring's words run along a circle, the
        # browser's bounds of them cover the stamp's upper half and the name. Beside it, a square stamp turned by the
        # box that places it. What is left: the name, the word in the stamp's middle, and the paragraph under both.
        ring = ('<svg data-label="seal" width="160" height="160" style="position:absolute;left:0;top:0">'
                '<defs><path id="r" d="M 20 80 A 60 60 0 1 1 140 80 A 60 60 0 1 1 20 80"/></defs>'
                '<circle cx="80" cy="80" r="70" fill="none" stroke="#333" stroke-width="3"/>'
                '<text font-size="14" fill="#333"><textPath href="#r">T.C. ÇORUM 22. TÜKETİCİ MAHKEMESİ</textPath>'
                '</text><text x="80" y="84" font-size="12" text-anchor="middle">MÜHÜR</text></svg>')
        askew = ('<div style="position:absolute;left:260px;top:20px;transform:rotate(-8deg)">'
                 '<div data-label="seal" style="border:2px solid #333;padding:4px">ALINDI<br>E. 2026/793</div></div>')
        rows = [f'<div style="position:relative;height:170px;padding:60px 0 0 30px">Ceren Sarıgül{ring}{askew}</div>',
                'Gereği bilgilerinize rica olunur.']
        found = sorted(x for row in self.lines(rows) for x in row)
        self.assertEqual(len(found), 3, found)


if __name__ == "__main__":
    unittest.main()
