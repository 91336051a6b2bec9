// Rules of the result view and of the pieces it shares with the review screen (kind bar,
// statistics line, legend, work bar), kept free of the DOM.
import type { BlockRecord, JobResult, PageRecord } from "../bridge";
import { kindLabel } from "../editor/zoneMath";
import { isReadOnlySource, pageKey, sortByKind } from "../pages";

/** The file kinds the kind bar offers, in its order. */
export const BAR_KINDS = ["pdf", "udf", "img", "office"] as const;

const FILE_KIND_LABELS: Readonly<Record<string, string>> = { pdf: "PDF", udf: "UDF", img: "Görsel", office: "Office" };

/** The label of a file kind; an unknown kind is shown as it stands. */
export function fileKindLabel(kind: string): string {
  return Object.prototype.hasOwnProperty.call(FILE_KIND_LABELS, kind) ? FILE_KIND_LABELS[kind] : kind;
}

const RESULT_FILES: Readonly<Record<string, string>> = {
  pdf: "Varno_PDF.md",
  img: "Varno_Gorsel.md",
  office: "Varno_Office.md",
  udf: "Varno_UDF.md",
};

/** The result file in the project folder that holds a page of this kind; a page without a kind is a PDF's. */
export function resultFileName(kind: unknown): string | null {
  const k = typeof kind === "string" ? kind : "pdf";
  return Object.prototype.hasOwnProperty.call(RESULT_FILES, k) ? RESULT_FILES[k] : null;
}

/** Pages per file kind ("?" for a page without one). */
export function kindCounts(pages: readonly PageRecord[]): Map<string, number> {
  const m = new Map<string, number>();
  for (const p of pages) {
    const k = typeof p.kind === "string" ? p.kind : "?";
    m.set(k, (m.get(k) ?? 0) + 1);
  }
  return m;
}

/** The kinds that get a button, in bar order; the bar is shown only with two or more. */
export function barKinds(counts: ReadonlyMap<string, number>): string[] {
  return BAR_KINDS.filter((k) => (counts.get(k) ?? 0) > 0);
}

/** The kind filter after a click on one kind's button: picking every button means all again. */
export function toggleKind(filter: readonly string[], kind: string, buttons: number): string[] {
  const next = filter.includes(kind) ? filter.filter((k) => k !== kind) : [...filter, kind];
  return next.length >= buttons ? [] : next;
}

/** The kind filter without the kinds that no longer occur; the same array when nothing left. */
export function pruneKinds(filter: string[], counts: ReadonlyMap<string, number>): string[] {
  const kept = filter.filter((k) => (counts.get(k) ?? 0) > 0);
  return kept.length === filter.length ? filter : kept;
}

/** Text and title of the kind bar's "all" button; `all` and `hidden` only on the result screen. */
export function allButton(visible: number, all?: number, hidden = 0): { text: string; title?: string } {
  if (all === undefined || hidden <= 0) return { text: `Tümü (${visible})` };
  return {
    text: `Tümü (${visible} / ${all})`,
    title: `${visible} görünür / ${all} toplam (${hidden} dijital gizli)`,
  };
}

/** The result pages the view shows: read-only sources hidden unless wanted, then sorted and filtered. */
export function visibleResultPages(
  pages: readonly PageRecord[],
  showDigital: boolean,
  kinds: readonly string[],
): PageRecord[] {
  return sortByKind(digitalFiltered(pages, showDigital), kinds);
}

/** The result pages after the read-only filter alone (the kind bar counts these). */
export function digitalFiltered(pages: readonly PageRecord[], showDigital: boolean): PageRecord[] {
  return showDigital ? [...pages] : pages.filter((p) => !isReadOnlySource(p.source));
}

/**
 * The sidebar's statistics line of the result screen: the pages by how they were read, so the parts add up to
 * the page count above it, then how many read-only pages the view hides.
 */
export function statsLine(
  pages: readonly PageRecord[],
  stats: JobResult["stats"] | null,
  showDigital: boolean,
  hidden: number,
): string {
  let digital = 0;
  let other = 0;
  let failed = 0;
  for (const p of pages) {
    if (p.source === "dijital") digital++;
    else if (isReadOnlySource(p.source)) other++;
    else if (p.source === "hata") failed++;
  }
  const ocr = pages.length - digital - other - failed;
  let s = stats ? "" : "projeden açıldı · ";
  s += `${digital} dijital · ${ocr} OCR`;
  if (other > 0) s += ` · ${other} UDF/Office`;
  if (failed > 0) s += ` · ${failed} hata`;
  if (!showDigital && hidden > 0) s += ` · ${hidden} salt okunur sayfa gizli`;
  return s;
}

/**
 * Why the same folder counts fewer pages here than on the review road: the quick road reads an office document or
 * a court file's text as one page, while an analysis typesets it and counts the typeset pages. Empty when the
 * result holds no such page.
 */
export function wholeDocumentNote(pages: readonly PageRecord[]): string {
  const docs = new Set<string>();
  for (const p of pages) if (p.source === "office" || p.source === "udf-metin") docs.add(pageKey(p));
  if (docs.size === 0) return "";
  return (
    `${docs.size} Office/UDF belgesi burada birer sayfa sayıldı; İnceleme modu bu belgeleri dizip sayfalarına ` +
    "böler, bu yüzden aynı klasörün sayfa toplamı orada daha büyük olabilir."
  );
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** Block types of a page in the order of first occurrence (the legend). */
export function legendTypes(blocks: readonly BlockRecord[]): string[] {
  const out: string[] = [];
  for (const b of blocks) if (!out.includes(b.type)) out.push(b.type);
  return out;
}

/** A block's tooltip: its kind label and its confidence in whole percent. */
export function blockTitle(b: BlockRecord): string {
  return `${kindLabel(b.type)} · %${Math.round(num(b.score) * 100)}`;
}

/** The confidence shown at the right of the title row, with the decimal comma Turkish writes. */
export function confidenceText(score: unknown): string {
  return `güven %${(num(score) * 100).toFixed(1).replace(".", ",")}`;
}

/**
 * The file named in the work bar: the shown review page's file, else the shown result page's,
 * else their documents, else the document the progress stream names.
 */
export function workBarFile(
  review: PageRecord | undefined,
  result: PageRecord | undefined,
  progressName: unknown,
): string {
  for (const v of [review?.file, result?.file, review?.doc, result?.doc, progressName])
    if (typeof v === "string" && v !== "") return v;
  return "";
}
