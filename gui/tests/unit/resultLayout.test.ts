import { describe, expect, it } from "vitest";
import type { BlockRecord } from "../../src/bridge";
import {
  MONO,
  SANS,
  SERIF,
  blockFontSize,
  cellBorder,
  cellFill,
  cellFontSize,
  fitPaneZoom,
  fontFamily,
  layoutWarnTitle,
  lineFontSize,
  lineHeights,
  pageBoxMismatch,
  sourceBadge,
  textWidth,
} from "../../src/result/layout";

describe("fonts", () => {
  it.each([
    ["TimesNewRomanPSMT", SERIF],
    ["Georgia-Bold", SERIF],
    ["BookAntiqua", SERIF],
    ["Book Antiqua", SERIF],
    ["MinionPro-Regular", SERIF],
    ["DejaVuSans", SANS],
    ["CourierNewPS", MONO],
    ["Consolas", MONO],
    ["LiberationMono", MONO],
    ["Arial", SANS],
    [undefined, SANS],
    ["", SANS],
  ])("%s → %s", (f, want) => {
    expect(fontFamily(f)).toBe(want);
  });

  it("text width falls back to 0.52 per character", () => {
    expect(textWidth("abcd", SANS)).toBeCloseTo(2.08);
    expect(textWidth("çğış", SANS, () => 0)).toBeCloseTo(2.08);
    expect(textWidth("abcd", SANS, () => 3)).toBe(3);
  });

  it("block text size from height and line count, capped by the font size", () => {
    const b: BlockRecord = { type: "text", x: 0, y: 0, w: 500, h: 100, text: "a\nb" };
    expect(blockFontSize(b, 1000)).toBeCloseTo(4.1); // 100 / (1000 × 2) × 100 × 0.82
    expect(blockFontSize({ ...b, font: { size: 20 } }, 1000)).toBeCloseTo(2);
    expect(blockFontSize({ ...b, grid: [["a"], ["b"], ["c"], ["d"]] }, 1000)).toBeCloseTo(2.05);
    expect(blockFontSize({ ...b, text: undefined }, 1000)).toBeCloseTo(8.2);
  });

  it.each([
    ["gap of 2 (not above 3)", 2, [10, 10]],
    ["gap of 40 (not below 30)", 40, [10, 10]],
    ["gap of 8", 8, [8, 10]],
  ])("line heights with a %s", (_n, gap, want) => {
    expect(
      lineHeights([
        { y: 100, h: 10 },
        { y: 100 + gap, h: 10 },
      ]),
    ).toEqual(want);
  });

  it("line size: width-fitted, font-capped, height-capped", () => {
    const m = () => 10; // every text 10 px wide at 1 px
    expect(lineFontSize({ w: 1000, h: 20, text: "x" }, 20, undefined, 1000, m)).toBeCloseTo(1.6); // 0.8 × 20
    expect(lineFontSize({ w: 100, h: 20, text: "x" }, 20, undefined, 1000, m)).toBeCloseTo(0.985);
    expect(lineFontSize({ w: 1000, h: 20, text: "x" }, 20, { size: 12 }, 1000, m)).toBeCloseTo(1.2);
    expect(lineFontSize({ w: 1000, h: 20, text: "x" }, 10, undefined, 1000, m)).toBeCloseTo(0.92);
  });

  it("cell size: widest word, whole text, height, at least 3", () => {
    const m = (t: string) => t.length;
    expect(cellFontSize({ w: 100, h: 20, text: "" }, 1000, m)).toBeCloseTo(1.2); // 0.6 × 20
    expect(cellFontSize({ w: 100, h: 20, text: "abcdefghij klm" }, 1000, m)).toBeCloseTo((0.94 * 100) / 14 / 10);
    expect(cellFontSize({ w: 10, h: 20, text: "abcdefghij\nk" }, 1000, m)).toBeCloseTo(0.3); // floor of 3
    expect(cellFontSize({ w: 1000, h: 5, text: "a", font: { size: 30 } }, 1000, m)).toBeCloseTo(0.46);
  });
});

describe("tables", () => {
  const cells = (n: number) => Array.from({ length: n }, () => ({ x: 0, y: 0, w: 10, h: 10, text: "" }));
  it.each([
    ["bordered, 80 cells", { bordered: true, cells: cells(80), h: 600 }, false, "1px solid #b8bcc8"],
    ["bordered, 81 cells", { bordered: true, cells: cells(81), h: 100 }, false, "none"],
    ["bordered, full cell", { bordered: true, cells: cells(2), h: 100 }, true, "none"],
    ["bordered, taller than 0.6 of the page", { bordered: true, cells: cells(2), h: 601 }, false, "none"],
    ["recognised table", { ocr_table: true, cells: cells(2), h: 100 }, false, "1px solid #d5d9e2"],
    ["plain", { cells: cells(2), h: 100 }, false, "none"],
  ])("%s", (_n, extra, full, want) => {
    const b: BlockRecord = { type: "table", x: 0, y: 0, w: 100, ...extra };
    expect(cellBorder(b, full, 1000)).toBe(want);
  });

  it.each([
    [[1, 0.5, 0], "rgb(255, 128, 0)"],
    [[1, 0.5], "transparent"],
    [null, "transparent"],
    [["a", 0, 0], "transparent"],
  ])("fill %j", (f, want) => {
    expect(cellFill(f)).toBe(want);
  });
});

describe("page boxes and badges", () => {
  it.each([
    [2000, 1000, 1500, 1000, true],
    [1000, 1000, 1010, 1000, false],
    [0, 0, 1000, 1000, false],
  ])("image %i × %i against %i × %i", (nw, nh, ow, oh, want) => {
    expect(pageBoxMismatch(nw, nh, ow, oh)).toBe(want);
  });

  it.each([
    [1000, 500, 1, 0.5],
    [1000, 2000, 1, 1],
    [1000, 50, 1, 0.1],
    [4, 500, 1, null],
  ])("fit pane %i × %i ratio %s", (vw, vh, r, want) => {
    const z = fitPaneZoom(vw, vh, r);
    if (want === null) expect(z).toBeNull();
    else expect(z).toBeCloseTo(want);
  });

  it("source badges, unknown sources in grey", () => {
    expect(sourceBadge(undefined)).toEqual({
      label: "OCR (tarama)",
      color: "#3b82f6",
      text: "#3b82f6",
      background: "#3b82f622",
    });
    expect(sourceBadge("hata")).toEqual({ label: "hata", color: "#64748b", text: "#aeb4cc", background: "#64748b22" });
    expect(sourceBadge("constructor").label).toBe("constructor");
  });

  it("layout-warning title rounds the ratio", () => {
    expect(layoutWarnTitle(0.376)).toMatch(/^Görünür içeriğin ~%38'i /);
    expect(layoutWarnTitle(undefined)).toMatch(/~%0'i/);
  });
});
