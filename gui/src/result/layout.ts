// Sizes and styles of the positioned text reconstruction and of the page panes, free of the DOM.
import type { BlockRecord, FontInfo } from "../bridge";

export const SERIF = "Georgia, 'Times New Roman', serif";
export const MONO = "'Courier New', Consolas, monospace";
export const SANS = "Arial, 'Segoe UI', Helvetica, sans-serif";

/** The CSS family for a document font name. */
export function fontFamily(family: string | undefined): string {
  const f = (family ?? "").toLowerCase();
  if (/times|georgia|serif|roman|minion|garamond|book ?antiqua/.test(f)) return SERIF;
  if (/courier|consol|mono/.test(f)) return MONO;
  return SANS;
}

/** Width of a text at a 1-pixel font of a family; 0 or less means "unknown". */
export type MeasureText = (text: string, family: string) => number;

/** The width of `text` at a 1-pixel font, 0.52 per character when measuring is unavailable. */
export function textWidth(text: string, family: string, measure?: MeasureText): number {
  const m = measure ? measure(text, family) : 0;
  return m > 0 ? m : 0.52 * [...text].length;
}

let canvasCtx: CanvasRenderingContext2D | null | undefined;

/** Measures on a 2D canvas of the web view; returns 0 where there is none. */
export const canvasMeasure: MeasureText = (text, family) => {
  if (canvasCtx === undefined) {
    try {
      canvasCtx = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
    } catch {
      canvasCtx = null;
    }
  }
  if (!canvasCtx) return 0;
  canvasCtx.font = `100px ${family}`;
  return canvasCtx.measureText(text).width / 100;
};

const pct = (px: number, W: number) => (px / W) * 100;

/** Font size of a block's own text, in percent of the page width. */
export function blockFontSize(b: BlockRecord, W: number): number {
  const rows = Array.isArray(b.grid) ? b.grid.length : (b.text ?? "").split("\n").length;
  const lines = Math.max(1, rows);
  let size = (b.h / (W * lines)) * 100 * 0.82;
  const fs = b.font?.size;
  if (typeof fs === "number" && fs > 0) size = Math.min(size, pct(fs, W));
  return size;
}

/** The shown height of each line: its own, or the gap to the next line when that is between 0.3 and 3 of it. */
export function lineHeights(
  lines: readonly {
    y: number;
    h: number;
  }[],
): number[] {
  return lines.map((l, i) => {
    const next = lines[i + 1];
    if (!next) return l.h;
    const gap = next.y - l.y;
    return gap > 0.3 * l.h && gap < 3 * l.h ? Math.min(l.h, gap) : l.h;
  });
}

/**
 * Font size of one line, in percent of the page width. The text is measured in the family the line is drawn in
 * (the block's, else the page's sans-serif), so it fits its width.
 */
export function lineFontSize(
  line: { w: number; h: number; text: string },
  shownH: number,
  font: FontInfo | undefined,
  W: number,
  measure?: MeasureText,
): number {
  let s = 0.8 * line.h;
  if (line.text) {
    const fam = fontFamily(font?.family);
    s = Math.min(s, (0.985 * line.w) / textWidth(line.text, fam, measure));
  }
  if (typeof font?.size === "number" && font.size > 0) s = Math.min(s, font.size);
  s = Math.min(s, 0.92 * shownH);
  return pct(s, W);
}

/** Font size of one table cell, in percent of the page width. */
export function cellFontSize(
  cell: { w: number; h: number; text: string; font?: FontInfo },
  W: number,
  measure?: MeasureText,
): number {
  const fs = cell.font?.size;
  let s = typeof fs === "number" && fs > 0 ? fs : Math.max(0.6 * cell.h, 6);
  const fam = fontFamily(cell.font?.family);
  if (cell.text) {
    const words = cell.text.split(/\s+/).filter((w) => w !== "");
    const widest = Math.max(0, ...words.map((w) => textWidth(w, fam, measure)));
    if (widest > 0) s = Math.min(s, (0.88 * cell.w) / widest);
    if (!cell.text.includes("\n")) {
      const tw = textWidth(cell.text.trim(), fam, measure);
      if (tw > 0) s = Math.min(s, (0.94 * cell.w) / tw);
    }
  }
  s = Math.min(s, 0.92 * cell.h);
  s = Math.max(s, 3);
  return pct(s, W);
}

/** The border of a table's cells: none for full cells and dense tables. */
export function cellBorder(b: BlockRecord, full: boolean, pageH: number): string {
  const dense = (b.cells?.length ?? 0) > 80 || b.h > 0.6 * pageH;
  if (full || dense) return "none";
  if (b.bordered) return "1px solid #b8bcc8";
  if (b.ocr_table) return "1px solid #d5d9e2";
  return "none";
}

/** A cell's background from its three colour parts (0 to 1). */
export function cellFill(fill: unknown): string {
  if (!Array.isArray(fill) || fill.length < 3 || !fill.slice(0, 3).every((v) => typeof v === "number")) {
    return "transparent";
  }
  const [r, g, b] = (fill as number[]).map((v) => Math.round(v * 255));
  return `rgb(${r}, ${g}, ${b})`;
}

/** Whether the image's own aspect ratio differs from the recorded page size by more than 2 %. */
export function pageBoxMismatch(natW: number, natH: number, ocrW: number, ocrH: number): boolean {
  if (!(natW > 0 && natH > 0 && ocrW > 0 && ocrH > 0)) return false;
  const want = ocrW / ocrH;
  return Math.abs(natW / natH - want) / want > 0.02;
}

/** The zoom that fits a page of height/width `ratio` into a pane of inner size vw × vh, or null. */
export function fitPaneZoom(vw: number, vh: number, ratio: number): number | null {
  if (vw <= 4 || vh <= 4 || !(ratio > 0)) return null;
  return Math.max(0.1, Math.min(1, vh / (vw * ratio)));
}

export interface SourceBadge {
  label: string;
  color: string;
  text: string;
  background: string;
}

const SOURCES: Record<string, [string, string]> = {
  dijital: ["Dijital (OCR'sız)", "#22c55e"],
  ocr: ["OCR (tarama)", "#3b82f6"],
  karma: ["Karma (dijital+OCR)", "#f59e0b"],
  "udf-metin": ["UDF metin", "#a855f7"],
  office: ["Office", "#14b8a6"],
};

/** Label and colours of the page-source badge (a missing source counts as `ocr`). */
export function sourceBadge(source: string | undefined): SourceBadge {
  const s = source ?? "ocr";
  const known = Object.prototype.hasOwnProperty.call(SOURCES, s) ? SOURCES[s] : undefined;
  if (known) return { label: known[0], color: known[1], text: known[1], background: `${known[1]}22` };
  return { label: s, color: "#64748b", text: "#aeb4cc", background: "#64748b22" };
}

/** The page-source label, the raw source when it has none. */
export function sourceLabel(source: string | undefined): string {
  return sourceBadge(source).label;
}

/** Title of the layout-warning badge. */
export function layoutWarnTitle(ratio: number | undefined): string {
  return `Görünür içeriğin ~%${Math.round(
    (ratio ?? 0) * 100,
  )}'i çıkarılan dijital metinle KAPLI DEĞİL — olası veri kaybı / kayma. '.md' ile metni kontrol edin; gerekirse bu sayfayı OCR'a alın.`;
}
