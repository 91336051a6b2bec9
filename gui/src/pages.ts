// Page helpers shared by the screens.
import type { PageEdit, PageRecord } from "./bridge";

/** The document key of a page: its `key`, else its `doc`. */
export function pageKey(p: PageRecord): string {
  return typeof p.key === "string" && p.key !== "" ? p.key : p.doc;
}

/** One string that names a page: key, "#", page number. */
export function pageId(p: PageRecord): string {
  return `${pageKey(p)}#${p.page}`;
}

const KIND_ORDER = ["pdf", "udf", "img", "office"];

/** Pages of the given kinds (all when none is given), ordered pdf, udf, img, office, others. */
export function sortByKind(pages: readonly PageRecord[], kinds: readonly string[]): PageRecord[] {
  const rank = (k: string | undefined) => {
    const i = KIND_ORDER.indexOf(k ?? "");
    return i < 0 ? KIND_ORDER.length : i;
  };
  return pages
    .map((p, i) => ({ p, i }))
    .filter(({ p }) => kinds.length === 0 || kinds.includes(p.kind ?? ""))
    .sort((a, b) => rank(a.p.kind) - rank(b.p.kind) || a.i - b.i)
    .map(({ p }) => p);
}

/** Sources whose pages keep the document's own text and are never recognised. */
export function isReadOnlySource(source: string | undefined): boolean {
  return source === "dijital" || source === "udf-metin" || source === "office";
}

/**
 * A recognised scan (or the image part of a mixed page) that keeps its zones: corrected again, it opens with its
 * zones and tools, as it did before recognition, and not as a read-only page.
 */
export function correctableScan(p: PageRecord): boolean {
  return (
    (p.source === "ocr" || p.source === "karma") &&
    Array.isArray(p.zones) &&
    typeof p.img === "string" &&
    p.img !== "" &&
    (p.ocr_w ?? 0) > 0 &&
    (p.ocr_h ?? 0) > 0
  );
}

/** The edit the service applies to one page; `orient` only for `save_zones`, and only when the page has one. */
export function toPageEdit(p: PageRecord, withOrient: boolean): PageEdit {
  const e: PageEdit = { doc: p.doc, key: pageKey(p), page: p.page, zones: p.zones ?? [] };
  if (withOrient && typeof p.orient === "number") e.orient = p.orient;
  if (!p.needs_review && p.blocks_edited === true) {
    e.blocks = p.blocks ?? [];
    e.blocks_edited = true;
  }
  return e;
}
