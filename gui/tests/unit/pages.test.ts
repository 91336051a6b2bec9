import { describe, expect, it } from "vitest";
import type { PageRecord } from "../../src/bridge";
import { isReadOnlySource, pageKey, sortByKind, toPageEdit } from "../../src/pages";

const pg = (doc: string, page: number, kind?: string, extra: Partial<PageRecord> = {}): PageRecord => ({
  doc,
  page,
  kind,
  ...extra,
});

describe("page helpers", () => {
  it("pageKey prefers key over doc", () => {
    expect(pageKey(pg("a.pdf", 1, "pdf", { key: "k1" }))).toBe("k1");
    expect(pageKey(pg("a.pdf", 1, "pdf", { key: "" }))).toBe("a.pdf");
    expect(pageKey(pg("a.pdf", 1))).toBe("a.pdf");
  });

  it("sortByKind orders pdf, udf, img, office, others, stable within a kind", () => {
    const pages = [
      pg("x", 1, "other"),
      pg("o", 1, "office"),
      pg("p2", 1, "pdf"),
      pg("i", 1, "img"),
      pg("p1", 2, "pdf"),
      pg("u", 1, "udf"),
    ];
    expect(sortByKind(pages, []).map((p) => p.doc)).toEqual(["p2", "p1", "u", "i", "o", "x"]);
    expect(sortByKind(pages, ["img", "pdf"]).map((p) => p.doc)).toEqual(["p2", "p1", "i"]);
  });

  it.each([
    ["dijital", true],
    ["udf-metin", true],
    ["office", true],
    ["ocr", false],
    ["karma", false],
    ["hata", false],
    [undefined, false],
  ])("isReadOnlySource(%s) = %s", (src, ro) => {
    expect(isReadOnlySource(src)).toBe(ro);
  });

  it("PageEdit carries blocks only for an edited page that is not recognised", () => {
    const z = [{ x: 1, y: 2, w: 3, h: 4, type: "text" }];
    expect(toPageEdit(pg("d", 2, "pdf", { key: "k", zones: z, orient: 90, needs_review: true }), true)).toEqual({
      doc: "d",
      key: "k",
      page: 2,
      zones: z,
      orient: 90,
    });
    const b = [{ type: "qr", x: 0, y: 0, w: 5, h: 5 }];
    expect(toPageEdit(pg("d", 3, "pdf", { blocks: b, blocks_edited: true }), false)).toEqual({
      doc: "d",
      key: "d",
      page: 3,
      zones: [],
      blocks: b,
      blocks_edited: true,
    });
  });
});
