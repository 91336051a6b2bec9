"""The detection targets without training: whatever map the training's weights accept must come back, through the
engine's post-processing (done again in deteval), as the boxes of the truth. A point the weights leave out is one the
network may draw either way, so both extremes are tried: every such point off, and every such point on."""
import json
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import det_targets  # noqa: E402
import deteval  # noqa: E402


def fixture():
    with tempfile.TemporaryDirectory() as tmp:
        det_targets.fixture(tmp)
        _, _, truth = det_targets.read_truth(Path(tmp) / "fixture.json")
        geometry = json.loads((Path(tmp) / "fixture.map.json").read_text())
    return [q for _, q in truth], geometry


def best_iou(truth, found):
    _, _, iou = deteval.match(truth, found, at=0.0)
    return iou.max(axis=1) if found else np.zeros(len(truth))


class AcceptedMapsGiveTheBoxesBack(unittest.TestCase):
    def test_fixture_page(self):
        truth, g = fixture()
        back_x, back_y = g["back_x"], g["back_y"]
        prob, weight = det_targets.make_targets(truth, g["height"], g["width"], 1.0 / back_x, 1.0 / back_y)
        free = weight == 0
        for name, drawn in [("free points off", np.where(free, 0.0, prob)),
                            ("free points on", np.where(free, 1.0, prob))]:
            found = deteval.boxes_from_map(drawn.astype(np.float32), back_x, back_y)
            self.assertEqual(len(found), len(truth), name)
            iou = best_iou(truth, found)
            # A kernel left free up to its box grows back to twice the line's height: IoU about 0.35.
            self.assertGreaterEqual(float(iou.min()), 0.7, f"{name}: {np.round(iou, 2)}")

    def test_band_around_a_kernel_is_background(self):
        # One long line, 12 map points high, alone on the map: everything off its kernel is asked to be 0 and counted,
        # up to and past its box's edge; the band inside the box, which keeps close rows apart, counts more.
        quad = [[20.0, 20.0], [220.0, 20.0], [220.0, 32.0], [20.0, 32.0]]
        prob, weight = det_targets.make_targets([quad], 60, 240)
        rows = np.where(prob[:, 120] > 0)[0]
        self.assertGreater(len(rows), 0)
        self.assertTrue((weight > 0).all())
        self.assertTrue((weight[prob > 0] == 1).all())
        self.assertEqual(float(weight[21, 120]), det_targets.BAND_WEIGHT)
        self.assertEqual(float(weight[10, 120]), 1.0)
        self.assertEqual(float(weight[40, 120]), 1.0)
        self.assertGreater(det_targets.BAND_WEIGHT, 1.0)
        # The kernel keeps the middle of the line, well inside its box.
        self.assertEqual(rows[0] - 20, 32 - rows[-1])
        self.assertGreaterEqual(rows[0] - 20, 3)

    def test_rows_set_with_no_leading_keep_their_marks_and_stand_apart(self):
        # Long lines 8 to 32 map points high, at every offset between two map points, set with no leading: the boxes
        # the engine grows from the kernels hold each line (a kernel measured a point short still reaches its marks),
        # grow it by a quarter at most, and come back one box a row. A heading stands as far off its ink, for its
        # size, as a body line: a box a twentieth higher than its capitals reads them as small letters.
        rng = np.random.default_rng(3)
        for height in (8.0, 10.0, 12.0, 14.0, 18.0, 24.0, 32.0):
            ratios = []
            for _ in range(12):
                y0, x0 = 20.0 + rng.random(), 10.0 + rng.random()
                rows = [[[x0, y], [x0 + 400, y], [x0 + 400, y + height], [x0, y + height]]
                        for y in (y0, y0 + height, y0 + 2 * height)]
                prob, _ = det_targets.make_targets(rows, 160, 440)
                found = deteval.boxes_from_map(prob, 1.0, 1.0, det_targets.MODEL_SETTINGS)
                self.assertEqual(len(found), 3, f"height {height}")
                ratios += [det_targets.quad_sides(det_targets.order_quad(f))[1] / height for f in found]
            self.assertGreaterEqual(min(ratios), 0.9, f"height {height}")
            self.assertLessEqual(float(np.mean(ratios)), 1.25, f"height {height}")
            if height >= 12:
                self.assertGreaterEqual(float(np.mean(ratios)), 1.14, f"height {height}")

    def test_a_lone_digit_has_a_kernel(self):
        # A digit of a numbered column, 6 × 11 map points, beside a long line: its kernel is found and counted.
        digit = [[10.0, 10.0], [16.0, 10.0], [16.0, 21.0], [10.0, 21.0]]
        line = [[30.0, 10.0], [230.0, 10.0], [230.0, 22.0], [30.0, 22.0]]
        prob, weight = det_targets.make_targets([digit, line], 40, 260)
        self.assertEqual(float(prob[15, 13]), 1.0)
        self.assertEqual(float(weight[15, 13]), 1.0)
        self.assertEqual(float(weight[16, 130]), 1.0)

    def test_boxes_too_small_for_the_engine_are_left_out(self):
        # A mark 2 points high has no kernel the engine would keep: its points count neither way, while a line
        # beside it is counted as usual.
        small = [[10.0, 10.0], [14.0, 10.0], [14.0, 12.0], [10.0, 12.0]]
        line = [[30.0, 10.0], [130.0, 10.0], [130.0, 22.0], [30.0, 22.0]]
        prob, weight = det_targets.make_targets([small, line], 40, 160)
        self.assertEqual(float(prob[9:14, 9:16].max()), 0.0)
        self.assertEqual(float(weight[11, 12]), 0.0)
        self.assertEqual(float(weight[16, 80]), 1.0)
        self.assertEqual(float(prob[16, 80]), 1.0)
        self.assertEqual(float(weight[30, 80]), 1.0)


if __name__ == "__main__":
    unittest.main()
