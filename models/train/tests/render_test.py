"""Recognition lines: a line of next to no ink, whose drawn margins cross, is left out rather than stopping the
training's worker (an en dash in Old Standard Italic at 28 px, drawn in a round's 2,170th step)."""
import sys
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import render  # noqa: E402

FONT = "/usr/share/fonts/truetype/fonts-oldstandard/OldStandard-Italic.ttf"
# The generator's state at that line.
STATE = {"bit_generator": "PCG64",
         "state": {"state": 230961492573172677450003508413648128673, "inc": 1292117793865060678816763882360379491},
         "has_uint32": 1, "uinteger": 1425887421}


class RenderLine(unittest.TestCase):
    @unittest.skipUnless(Path(FONT).exists(), "fonts-oldstandard is not installed")
    def test_a_box_whose_margins_cross_gives_no_line(self):
        rng = np.random.default_rng()
        rng.bit_generator.state = STATE
        crop, text = render.render_line("–", FONT, 28, rng)
        self.assertIsNone(crop)
        self.assertEqual(text, "–")


if __name__ == "__main__":
    unittest.main()
