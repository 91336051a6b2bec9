import { describe, expect, it } from "vitest";
import type { PageRecord } from "../../src/bridge";
import {
  allButton,
  barKinds,
  blockTitle,
  confidenceText,
  kindCounts,
  legendTypes,
  pruneKinds,
  statsLine,
  toggleKind,
  visibleResultPages,
  wholeDocumentNote,
  workBarFile,
} from "../../src/result/view";

const pg = (doc: string, kind: string | undefined, source = "ocr"): PageRecord => ({ doc, page: 1, kind, source });

describe("kind bar", () => {
  it("counts kinds, offers buttons in bar order only for present kinds", () => {
    const pages = [pg("a", "img"), pg("b", "pdf"), pg("c", undefined), pg("d", "img"), pg("e", "eml")];
    const counts = kindCounts(pages);
    expect(Object.fromEntries(counts)).toEqual({ img: 2, pdf: 1, "?": 1, eml: 1 });
    expect(barKinds(counts)).toEqual(["pdf", "img"]);
    expect(barKinds(kindCounts([pg("a", "pdf"), pg("b", undefined)]))).toEqual(["pdf"]);
  });

  it.each([
    [[], "pdf", 3, ["pdf"]],
    [["pdf"], "pdf", 3, []],
    [["pdf", "img"], "udf", 3, []],
    [["pdf"], "img", 2, []],
    [["img"], "pdf", 3, ["img", "pdf"]],
  ])("toggling %j with %s of %d buttons gives %j", (filter, kind, buttons, want) => {
    expect(toggleKind(filter, kind, buttons)).toEqual(want);
  });

  it("prunes kinds that left, keeping the same array when none did", () => {
    const counts = kindCounts([pg("a", "pdf"), pg("b", "udf")]);
    const f = ["pdf", "udf"];
    expect(pruneKinds(f, counts)).toBe(f);
    expect(pruneKinds(["img", "udf"], counts)).toEqual(["udf"]);
  });

  it.each([
    [5, undefined, 0, "Tümü (5)", undefined],
    [5, 8, 0, "Tümü (5)", undefined],
    [5, 8, 3, "Tümü (5 / 8)", "5 görünür / 8 toplam (3 dijital gizli)"],
  ])("all button of %d (%s, %d hidden)", (visible, all, hidden, text, title) => {
    expect(allButton(visible, all, hidden)).toEqual(title ? { text, title } : { text });
  });
});

describe("result lists and lines", () => {
  it("hides read-only sources unless wanted, then sorts and filters by kind", () => {
    const pages = [pg("a", "img"), pg("b", "pdf", "dijital"), pg("c", "pdf"), pg("d", "udf", "udf-metin")];
    expect(visibleResultPages(pages, false, []).map((p) => p.doc)).toEqual(["c", "a"]);
    expect(visibleResultPages(pages, true, []).map((p) => p.doc)).toEqual(["b", "c", "d", "a"]);
    expect(visibleResultPages(pages, true, ["udf"]).map((p) => p.doc)).toEqual(["d"]);
  });

  // Ten pages: three digital, three scanned, two UDF texts, one office document, one that failed.
  const ten = [
    ...["a", "b", "c"].map((d) => pg(d, "pdf", "dijital")),
    ...["d", "e"].map((d) => pg(d, "pdf", "ocr")),
    pg("f", "img", "karma"),
    ...["g", "h"].map((d) => pg(d, "udf", "udf-metin")),
    pg("i", "office", "office"),
    pg("j", "pdf", "hata"),
  ];
  it.each([
    [ten, { digital_pages: 3, ocr_pages: 3, hata: 1 }, true, 0, "3 dijital · 3 OCR · 3 UDF/Office · 1 hata"],
    [
      ten,
      { digital_pages: 3, ocr_pages: 3 },
      false,
      6,
      "3 dijital · 3 OCR · 3 UDF/Office · 1 hata · 6 salt okunur sayfa gizli",
    ],
    [ten.slice(0, 6), { digital_pages: 3, ocr_pages: 3 }, true, 3, "3 dijital · 3 OCR"],
    [ten.slice(0, 4), null, false, 3, "projeden açıldı · 3 dijital · 1 OCR · 3 salt okunur sayfa gizli"],
    [[], null, false, 0, "projeden açıldı · 0 dijital · 0 OCR"],
  ])("stats of %#: the parts add up to the pages", (pages, stats, show, hidden, want) => {
    expect(statsLine(pages, stats, show, hidden)).toBe(want);
  });

  it("legend, tooltips and confidence", () => {
    const b = (type: string, score?: number) => ({ type, x: 0, y: 0, w: 1, h: 1, score });
    expect(legendTypes([b("text"), b("table"), b("text"), b("qr")])).toEqual(["text", "table", "qr"]);
    expect(blockTitle(b("table", 0.876))).toBe("Tablo · %88");
    expect(blockTitle(b("mystery"))).toBe("mystery · %0");
    expect(confidenceText(0.9)).toBe("güven %90,0");
    expect(confidenceText(0.9734)).toBe("güven %97,3");
    expect(confidenceText(undefined)).toBe("güven %0,0");
  });

  it("work bar file: review file, result file, their documents, then the progress name", () => {
    const p = (doc: string, file?: string): PageRecord => ({ doc, page: 1, file });
    expect(workBarFile(p("a", "/in/a.pdf"), p("b", "/in/b.pdf"), "c")).toBe("/in/a.pdf");
    expect(workBarFile(p("a"), p("b", "/in/b.pdf"), "c")).toBe("/in/b.pdf");
    expect(workBarFile(p("a"), p("b"), "c")).toBe("a");
    expect(workBarFile(undefined, p("b"), "c")).toBe("b");
    expect(workBarFile(undefined, undefined, "c.pdf")).toBe("c.pdf");
    expect(workBarFile(undefined, undefined, undefined)).toBe("");
  });
});

describe("whole-document note", () => {
  const at = (doc: string, page: number, source: string): PageRecord => ({ doc, key: doc, page, source });
  it.each([
    [[], ""],
    [[at("a.pdf", 1, "ocr"), at("b.pdf", 1, "dijital")], ""],
    // Two office documents and a court file's text, one of them with an attachment page: three documents.
    [
      [at("a.docx", 1, "office"), at("b.xlsx", 1, "office"), at("c.udf", 1, "udf-metin"), at("c.udf", 2, "ocr")],
      "3 Office/UDF belgesi burada birer sayfa sayıldı; İnceleme modu bu belgeleri dizip sayfalarına böler, bu yüzden aynı klasörün sayfa toplamı orada daha büyük olabilir.",
    ],
  ])("%j", (pages, want) => {
    expect(wholeDocumentNote(pages)).toBe(want);
  });
});
