import { describe, expect, it } from "vitest";
import { estimateProgress, nextRemainingEstimate, stageLabel } from "../../src/progress";

describe("estimateProgress", () => {
  it("three documents: 10 pages, then page 4 of 6 of the second gives 14 of 24", () => {
    const counts = new Map<number, number>();
    estimateProgress({ i: 1, n: 3, npages: 10, page: 10 }, counts);
    const f = estimateProgress({ i: 2, n: 3, npages: 6, page: 4 }, counts);
    expect(f).toBeCloseTo(14 / 24, 10);
    expect(f).toBeCloseTo(0.58, 2);
  });

  it("without page counts the total is n × 1 and only the page counts", () => {
    expect(estimateProgress({ n: 4, page: 1 }, new Map())).toBeCloseTo(0.25, 10);
    expect(estimateProgress({ ndocs: 2 }, new Map())).toBe(0);
  });

  it("stops below 1 and is 0 without a record", () => {
    const counts = new Map<number, number>();
    expect(estimateProgress({ i: 1, n: 1, npages: 5, page: 5 }, counts)).toBe(0.99);
    expect(estimateProgress(null, counts)).toBe(0);
  });

  it("a later smaller estimate does not move the bar back when folded with max", () => {
    const counts = new Map<number, number>();
    let bar = 0;
    const feed = [
      { i: 1, n: 2, npages: 2, page: 2 }, // 2 of 4
      { i: 2, n: 2, npages: 40, page: 1 }, // 3 of 42: smaller
      { i: 2, n: 2, npages: 40, page: 30 },
    ];
    const seen: number[] = [];
    for (const p of feed) {
      bar = Math.max(bar, estimateProgress(p, counts));
      seen.push(bar);
    }
    expect(seen[1]).toBe(seen[0]);
    expect(seen[2]).toBeGreaterThan(seen[1]);
  });
});

describe("remaining time", () => {
  it("waits for 3 s and 5 %, then smooths 0.8 / 0.2", () => {
    expect(nextRemainingEstimate(Number.NaN, 2, 0.5)).toBeNaN();
    expect(nextRemainingEstimate(Number.NaN, 10, 0.05)).toBeNaN();
    const first = nextRemainingEstimate(Number.NaN, 10, 0.5);
    expect(first).toBe(10);
    expect(nextRemainingEstimate(first, 20, 0.5)).toBeCloseTo(0.8 * 10 + 0.2 * 20, 10);
  });
});

describe("stage labels", () => {
  it.each([
    ["analyze", "Analiz (yön+alan)"],
    ["engine_warm", "OCR motoru hazırlanıyor"],
    ["something_new", "something_new"],
    [undefined, "başlıyor"],
    ["toString", "toString"],
  ])("%s → %s", (k, label) => {
    expect(stageLabel(k)).toBe(label);
  });
});
