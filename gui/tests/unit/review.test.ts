import { describe, expect, it } from "vitest";
import type { BlockRecord, PageRecord } from "../../src/bridge";
import { toPageEdit } from "../../src/pages";
import {
  BLOCK_INDEX,
  blocksFromZones,
  mergeProblems,
  nextAngle,
  partialSaveText,
  pushBounded,
  restoreSnapshot,
  reviewBase,
  saveIsBusy,
  snapshot,
  turnAllFailureText,
  visibleReviewPages,
  zonesFromBlocks,
  linesOutsideZones,
} from "../../src/review";

describe("turning", () => {
  it.each([
    [359.9, 1, 0.9],
    [0, -90, 270],
    [undefined, 90, 90],
    [0.1, -0.2, 359.9],
    [270, 180, 90],
    [10.005, 0.2, 10.21],
    [359.999, 0, 0],
  ])("%s turned by %s gives %s", (o, d, want) => {
    const a = nextAngle(o, d);
    expect(a).toBe(want);
    expect(Math.round(a * 100) / 100).toBe(a);
  });

  it("failures of turning all pages: heading, five notes at most, then an ellipsis", () => {
    expect(turnAllFailureText([], 7)).toBeNull();
    expect(turnAllFailureText(["a s1: x"], 7)).toBe("1/7 sayfada yön UYGULANAMADI:\na s1: x");
    const seven = Array.from({ length: 7 }, (_, i) => `d s${i + 1}: e`);
    expect(turnAllFailureText(seven, 7)!.split("\n")).toEqual([
      "7/7 sayfada yön UYGULANAMADI:",
      "d s1: e",
      "d s2: e",
      "d s3: e",
      "d s4: e",
      "d s5: e",
      "…",
    ]);
  });
});

describe("PageEdit", () => {
  const z = [{ type: "text", x: 1, y: 2, w: 30, h: 40 }];
  const b: BlockRecord[] = [{ type: "qr", x: 0, y: 0, w: 5, h: 5 }];
  it.each([
    ["review page with orient", { needs_review: true, orient: 90, zones: z }, true, { zones: z, orient: 90 }],
    ["review page without orient", { needs_review: true, zones: z }, true, { zones: z }],
    ["recognize never sends orient", { needs_review: true, orient: 90 }, false, { zones: [] }],
    ["review page never sends blocks", { needs_review: true, blocks: b, blocks_edited: true }, false, { zones: [] }],
    ["unedited read-only page", { needs_review: false, blocks: b }, true, { zones: [] }],
    [
      "edited read-only page",
      { needs_review: false, blocks: b, blocks_edited: true },
      false,
      { zones: [], blocks: b, blocks_edited: true },
    ],
    [
      "edited read-only page without blocks",
      { needs_review: false, blocks_edited: true },
      false,
      { zones: [], blocks: [], blocks_edited: true },
    ],
  ])("%s", (_n, extra: Partial<PageRecord>, withOrient, want) => {
    const p: PageRecord = { doc: "a.pdf", key: "k", page: 2, ...extra };
    expect(toPageEdit(p, withOrient)).toEqual({ doc: "a.pdf", key: "k", page: 2, ...want });
  });
});

describe("undo snapshots", () => {
  const blocks: BlockRecord[] = [{ type: "text", x: 0, y: 0, w: 1, h: 1 }];
  const list = (): PageRecord[] => [
    {
      doc: "a",
      key: "ka",
      page: 1,
      img: "i1",
      orient: 0,
      zones: [{ type: "text", x: 1, y: 1, w: 20, h: 20 }],
      blocks,
    },
    { doc: "a", key: "ka", page: 2, img: "i2", zones: [] },
  ];

  it("copies pages, zone arrays and zones but shares blocks", () => {
    const cur = list();
    const s = snapshot(cur);
    expect(s).toEqual(cur);
    expect(s[0]).not.toBe(cur[0]);
    expect(s[0].zones).not.toBe(cur[0].zones);
    expect(s[0].zones![0]).not.toBe(cur[0].zones![0]);
    expect(s[0].blocks).toBe(cur[0].blocks);
  });

  it("restore takes only zones, blocks and blocks_edited; other pages stay", () => {
    const s = snapshot(list());
    const later: PageRecord[] = [
      { ...list()[0], img: "new", orient: 90, zones: [], blocks: [], blocks_edited: true },
      { doc: "a", key: "ka", page: 2, img: "i2", zones: [{ type: "seal", x: 0, y: 0, w: 9, h: 9 }] },
      { doc: "b", page: 1, zones: [{ type: "title", x: 0, y: 0, w: 9, h: 9 }] },
    ];
    const r = restoreSnapshot(later, s);
    expect(r[0]).toEqual({ ...later[0], zones: s[0].zones, blocks, blocks_edited: undefined });
    expect("blocks_edited" in r[0]).toBe(false);
    expect(r[0].img).toBe("new");
    expect(r[0].orient).toBe(90);
    expect(r[1].zones).toEqual([]);
    expect(r[2]).toBe(later[2]);
    expect(later[1].zones).toHaveLength(1);
  });

  it("61 recorded changes leave 60 to undo, the oldest dropped", () => {
    const stack: number[] = [];
    for (let i = 1; i <= 61; i++) pushBounded(stack, i);
    expect(stack).toHaveLength(60);
    expect(stack[0]).toBe(2);
    expect(stack[59]).toBe(61);
  });
});

describe("read-only pages", () => {
  const blocks: BlockRecord[] = [
    { type: "text", x: 0, y: 0, w: 100, h: 20, text: "Metin" },
    { type: "figure", x: 0, y: 30, w: 100, h: 20 },
    { type: "qr", x: 200, y: 0, w: 50, h: 50, text: "https://x" },
    { type: "table", x: 0, y: 60, w: 100, h: 100 },
    {
      type: "barcode",
      x: 300,
      y: 0,
      w: 80,
      h: 20,
      poly: [
        [300, 0],
        [380, 0],
        [380, 20],
      ],
    },
  ];

  it("code boxes become editable zones, other text-bearing blocks locked text-layer zones", () => {
    const z = zonesFromBlocks(blocks);
    expect(z.map((q) => [q.type, q.locked === true, q[BLOCK_INDEX]])).toEqual([
      ["dijital", true, undefined],
      ["qr", false, 2],
      ["dijital", true, undefined],
      ["barcode", false, 4],
    ]);
    expect(z[3].poly).toEqual(blocks[4].poly);
  });

  it("blocks follow moved code zones and lose deleted ones", () => {
    const z = zonesFromBlocks(blocks);
    const edited = [z[0], { ...z[1], x: 210, y: 5 }, z[2]]; // barcode deleted
    const out = blocksFromZones(blocks, edited);
    expect(out.map((b) => b.type)).toEqual(["text", "figure", "qr", "table"]);
    expect(out[2]).toEqual({ ...blocks[2], x: 210, y: 5 });
    expect(out[0]).toBe(blocks[0]);
    expect(blocks[2].x).toBe(200);
  });
});

describe("reply texts", () => {
  it.each([
    [
      { applied: 1, requested: 3 },
      "Düzeltmelerin 2/3 tanesi oturuma KAYDEDİLEMEDİ (servis bu sayfaları tanımıyor — servis yeniden başlamış olabilir; projeyi yeniden açın).",
    ],
    [{ applied: 3, requested: 3 }, null],
    [{ requested: 3 }, null],
    [null, null],
  ])("partial save %j", (reply, want) => {
    expect(partialSaveText(reply)).toBe(want);
  });

  it.each([
    ["HTTP 409", true],
    ["Servis meşgul: iş çalışıyor", true],
    ["Servise bağlanılamadı: x", false],
  ])("busy %s", (e, want) => {
    expect(saveIsBusy(e)).toBe(want);
  });

  it("problems are merged without duplicates, in order", () => {
    expect(mergeProblems(["a", "b"], ["b", "c", "a", "c", 5])).toEqual(["a", "b", "c"]);
    expect(mergeProblems(["a"], undefined)).toEqual(["a"]);
  });
});

describe("visible review list", () => {
  const p = (doc: string, page: number, kind: string, needs: boolean): PageRecord => ({
    doc,
    key: `${doc}#k`,
    page,
    kind,
    needs_review: needs,
  });
  const pages = [p("a", 1, "img", true), p("b", 1, "pdf", false), p("b", 2, "pdf", true), p("c", 1, "udf", true)];
  const ids = (l: PageRecord[]) => l.map((q) => `${q.doc}${q.page}`);

  it.each([
    [false, null, [], ["b2", "c1", "a1"]],
    [true, null, [], ["b1", "b2", "c1", "a1"]],
    [true, null, ["img", "udf"], ["c1", "a1"]],
    // The single-page target shows its page whatever the other filters say.
    [false, { key: "b#k", page: 1 }, [], ["b1"]],
    [false, { key: "b", page: 1 }, [], []],
  ])("read-only %s, target %j, kinds %j", (showReadonly, target, kinds, want) => {
    expect(ids(visibleReviewPages(pages, showReadonly, target, kinds))).toEqual(want);
  });

  it("the kind bar counts the list before the kind filter", () => {
    expect(ids(reviewBase(pages, false, null))).toEqual(["a1", "b2", "c1"]);
  });
});

describe("lines outside every zone", () => {
  const line = (x: number, y: number, text: string) => ({ x, y, w: 200, h: 30, text });
  const blocks = [
    { type: "text", x: 0, y: 0, w: 0, h: 0, lines: [line(100, 100, "ESAS NO: 2024/117"), line(100, 400, "gövde")] },
    { type: "text", x: 0, y: 0, w: 0, h: 0, lines: [line(900, 1500, "sayfa 1")] },
    { type: "qr", x: 0, y: 0, w: 0, h: 0 },
  ] as BlockRecord[];
  const zone = (x: number, y: number, w: number, h: number) => ({ type: "text", label: "text", x, y, w, h });
  it.each([
    ["no zones", [], ["ESAS NO: 2024/117", "gövde", "sayfa 1"]],
    ["a body zone", [zone(50, 350, 800, 200)], ["ESAS NO: 2024/117", "sayfa 1"]],
    // A line half inside counts by its middle.
    ["a zone over half the case number", [zone(0, 0, 200, 1000)], ["sayfa 1"]],
    ["zones over all", [zone(0, 0, 1240, 1754)], []],
  ])("%s", (_, zones, want) => {
    expect(linesOutsideZones(blocks, zones).map((l) => l.text)).toEqual(want);
  });
});
