import { describe, expect, it } from "vitest";
import type { ZoneRecord } from "../../src/bridge";
import {
  HANDLES,
  closesPolygon,
  createdRect,
  digitalTolerance,
  fitWholePage,
  kindColor,
  kindLabel,
  learnedTitle,
  mergeNearBoxes,
  movedPoly,
  movedVertex,
  movedZone,
  polygonZone,
  resizedZone,
  toImagePixels,
  wheelZoom,
  type Handle,
} from "../../src/editor/zoneMath";

describe("mergeNearBoxes", () => {
  it("needs a second pass when a later box bridges two earlier ones", () => {
    // A and C are far apart; B overlaps both, but joins A's output box only after C was appended.
    const boxes = [
      { x: 0, y: 0, w: 10, h: 10 },
      { x: 100, y: 0, w: 10, h: 10 },
      { x: 5, y: 0, w: 100, h: 10 },
    ];
    expect(mergeNearBoxes(boxes, 0)).toEqual([{ x: 0, y: 0, w: 110, h: 10 }]);
  });

  it.each([
    ["within tolerance", 5, 1],
    ["just outside tolerance", 4, 2],
  ])("joins boxes %s", (_n, tol, count) => {
    const boxes = [
      { x: 0, y: 0, w: 10, h: 10 },
      { x: 15, y: 0, w: 10, h: 10 },
    ];
    expect(mergeNearBoxes(boxes, tol)).toHaveLength(count);
  });

  it("drops boxes without area and keeps the input untouched", () => {
    const boxes = [
      { x: 0, y: 0, w: 0, h: 10 },
      { x: 0, y: 0, w: 10, h: -1 },
      { x: 50, y: 50, w: 5, h: 5 },
    ];
    const copy = JSON.parse(JSON.stringify(boxes));
    expect(mergeNearBoxes(boxes, 100)).toEqual([{ x: 50, y: 50, w: 5, h: 5 }]);
    expect(boxes).toEqual(copy);
  });

  it("tolerance is 0.9 of the median height, 12 without boxes", () => {
    expect(digitalTolerance([])).toBe(12);
    const hs = [30, 10, 20, 40].map((h) => ({ x: 0, y: 0, w: 1, h }));
    expect(digitalTolerance(hs)).toBeCloseTo(27); // sorted 10 20 30 40, index 2
  });
});

describe("drawing and moving", () => {
  it.each([
    [[0, 0], [12, 40], null],
    [[0, 0], [40, 12], null],
    [[0, 0], [13, 13], { x: 0, y: 0, w: 13, h: 13 }],
    [[50.4, 60.6], [10.2, 20.1], { x: 10, y: 20, w: 40, h: 41 }],
  ] as const)("rectangle from %j to %j", (a, b, want) => {
    expect(createdRect([a[0], a[1]], [b[0], b[1]])).toEqual(want);
  });

  const z: ZoneRecord = { type: "text", label: "text", x: 100, y: 100, w: 200, h: 50, score: 0.5 };
  it.each([
    ["against the right edge", z, 10_000, 0, { x: 800, y: 100 }],
    ["against the top-left", z, -500, -500, { x: 0, y: 0 }],
    ["wider than the image", { ...z, w: 1500 }, 300, 0, { x: 0, y: 100 }],
    ["rounded", z, 1.6, -0.4, { x: 102, y: 100 }],
  ])("move %s", (_n, start, dx, dy, want) => {
    const out = movedZone(start, dx, dy, 1000, 800);
    expect({ x: out.x, y: out.y }).toEqual(want);
    expect(out.w).toBe(start.w);
    expect(out.score).toBe(0.5);
    expect(out).not.toBe(start);
  });

  const r: ZoneRecord = { type: "text", x: 100, y: 100, w: 100, h: 100 };
  it.each([
    ["e", [250, 0], { x: 100, y: 100, w: 150, h: 100 }],
    ["s", [0, 260], { x: 100, y: 100, w: 100, h: 160 }],
    ["w", [50, 0], { x: 50, y: 100, w: 150, h: 100 }],
    ["n", [0, 40], { x: 100, y: 40, w: 100, h: 160 }],
    ["se", [300, 300], { x: 100, y: 100, w: 200, h: 200 }],
    ["nw", [90.4, 80.6], { x: 90, y: 81, w: 110, h: 119 }],
    ["ne", [150, 150], { x: 100, y: 150, w: 50, h: 50 }],
    ["sw", [150, 150], { x: 150, y: 100, w: 50, h: 50 }],
    // Past the opposite edge: 8 pixels at the pointer, never mirrored.
    ["w", [400, 0], { x: 400, y: 100, w: 8, h: 100 }],
    ["e", [20, 0], { x: 100, y: 100, w: 8, h: 100 }],
    ["n", [0, 500], { x: 100, y: 500, w: 100, h: 8 }],
    ["s", [0, 10], { x: 100, y: 100, w: 100, h: 8 }],
  ] as const)("resize from %s to %j", (h, p, want) => {
    const out = resizedZone(r, h as Handle, [p[0], p[1]]);
    expect({ x: out.x, y: out.y, w: out.w, h: out.h }).toEqual(want);
  });

  it("offers eight distinct handles", () => {
    expect(new Set(HANDLES).size).toBe(8);
  });

  it("pointer positions are clamped to the image", () => {
    expect(toImagePixels(-20, 500, 500, 400, 1000, 800)).toEqual([0, 800]);
    expect(toImagePixels(250, 100, 500, 400, 1000, 800)).toEqual([500, 200]);
  });
});

describe("polygons", () => {
  it("snap is 1.2 % of the larger side and needs three points", () => {
    const pts: [number, number][] = [
      [0, 0],
      [100, 0],
      [100, 100],
    ];
    expect(closesPolygon(pts, [11, 0], 1000, 500)).toBe(true); // snap 12
    expect(closesPolygon(pts, [12, 0], 1000, 500)).toBe(false);
    expect(closesPolygon(pts.slice(0, 2), [1, 0], 1000, 500)).toBe(false);
    expect(closesPolygon(pts, null, 1000, 500)).toBe(false);
  });

  it("a polygon needs three points and gets its rounded bounding box", () => {
    expect(
      polygonZone([
        [0, 0],
        [5, 5],
      ]),
    ).toBeNull();
    expect(
      polygonZone([
        [10.4, 20.6],
        [110.5, 20],
        [60, 90.2],
      ]),
    ).toEqual({
      type: "figure",
      label: "figure",
      poly: [
        [10, 21],
        [111, 20],
        [60, 90],
      ],
      x: 10,
      y: 20,
      w: 101,
      h: 70,
    });
  });

  it("moving a polygon or one corner recomputes the box; points may leave the image", () => {
    const start: ZoneRecord = {
      type: "figure",
      x: 0,
      y: 0,
      w: 10,
      h: 10,
      poly: [
        [0, 0],
        [10, 0],
        [10, 10],
      ],
    };
    const m = movedPoly(start, start.poly!, -5.4, 2.6);
    expect(m.poly).toEqual([
      [-5, 3],
      [5, 3],
      [5, 13],
    ]);
    expect({ x: m.x, y: m.y, w: m.w, h: m.h }).toEqual({ x: -5, y: 3, w: 10, h: 10 });
    const v = movedVertex(start, 2, [30.7, 40.2]);
    expect({ x: v.x, y: v.y, w: v.w, h: v.h }).toEqual({ x: 0, y: 0, w: 31, h: 40 });
    expect(start.poly).toEqual([
      [0, 0],
      [10, 0],
      [10, 10],
    ]);
  });
});

describe("zoom and labels", () => {
  it.each([
    [1028, 828, 1000, 800, 1],
    [1028, 428, 1000, 1000, 0.4],
    [1028, 60, 1000, 1000, 0.1],
    [30, 800, 1000, 1000, null],
    [1028, 828, 0, 800, null],
  ])("fit %i × %i for a %i × %i page", (w, h, ow, oh, want) => {
    const z = fitWholePage(w, h, ow, oh);
    if (want === null) expect(z).toBeNull();
    else expect(z).toBeCloseTo(want);
  });

  it("Ctrl + wheel stops at 10 % and 800 %", () => {
    expect(wheelZoom(7.9, -1)).toBe(8);
    expect(wheelZoom(0.105, 1)).toBe(0.1);
    expect(wheelZoom(1, -1)).toBeCloseTo(1.15);
  });

  it("unknown kinds keep their key and the text colour", () => {
    expect(kindLabel("seal")).toBe("Mühür");
    expect(kindLabel("stamp")).toBe("stamp");
    expect(kindColor("stamp")).toBe("#3b82f6");
    expect(kindColor("dijital")).toBe("#15803d");
  });

  it("learned zone tooltips", () => {
    expect(learnedTitle({ rule: 7, was: "text" })).toBe(
      "Öğrenilmiş kural 7 (önce: Metin) — düzeltirseniz kural bunu öğrenir",
    );
    expect(learnedTitle({ rule: "r1" })).toBe("Öğrenilmiş kural r1 (önerilen alan) — düzeltirseniz kural bunu öğrenir");
  });
});
