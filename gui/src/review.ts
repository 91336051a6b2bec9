// Rules of the review screen that need no browser: angles, undo snapshots, the read-only
// page's zones derived from its code blocks, and the texts built from replies.
import type { BlockRecord, PageRecord, ZoneRecord } from "./bridge";
import { pageKey, sortByKind } from "./pages";

/** The new absolute angle after turning by `delta`: within 0 .. 360, at most two decimals. */
export function nextAngle(orient: number | undefined, delta: number): number {
  let a = ((orient ?? 0) + delta) % 360;
  if (a < 0) a += 360;
  a = Math.round(a * 100) / 100;
  return a >= 360 ? a - 360 : a;
}

/** Whether two pages are the same page of the same document. */
export function samePage(a: PageRecord, b: PageRecord): boolean {
  return pageKey(a) === pageKey(b) && a.page === b.page;
}

/** A copy of the review list in which pages, zone arrays and zones are copied; blocks are shared. */
export function snapshot(pages: readonly PageRecord[]): PageRecord[] {
  return pages.map((p) => {
    const c: PageRecord = { ...p };
    if (p.zones) c.zones = p.zones.map((z) => ({ ...z }));
    return c;
  });
}

/** The current list with each page's zones, blocks and blocks_edited taken from the snapshot. */
export function restoreSnapshot(current: readonly PageRecord[], snap: readonly PageRecord[]): PageRecord[] {
  return current.map((p) => {
    const s = snap.find((q) => samePage(p, q));
    if (!s) return p;
    const c: PageRecord = { ...p };
    for (const k of ["zones", "blocks", "blocks_edited"] as const) {
      if (s[k] === undefined) delete c[k];
      else (c as Record<string, unknown>)[k] = k === "zones" ? (s.zones ?? []).map((z) => ({ ...z })) : s[k];
    }
    return c;
  });
}

export const UNDO_LIMIT = 60;

/** Pushes a snapshot, dropping the oldest beyond the limit. */
export function pushBounded<T>(stack: T[], item: T, limit = UNDO_LIMIT): void {
  stack.push(item);
  while (stack.length > limit) stack.shift();
}

/** Where a read-only page's code-box zone came from in its block array. */
export const BLOCK_INDEX = "block_index";

const isCode = (t: string) => t === "qr" || t === "barcode";

/** A recognised line's box, in the page's recognition pixels. */
export interface LineBox {
  x: number;
  y: number;
  w: number;
  h: number;
  text: string;
}

/**
 * The recognised lines of a page whose middle lies in no zone. The result keeps them all the same; the editor
 * shows them, so that nobody redraws zones for fear of losing such a line.
 */
export function linesOutsideZones(blocks: readonly BlockRecord[], zones: readonly ZoneRecord[]): LineBox[] {
  const inside = (x: number, y: number) => zones.some((z) => x >= z.x && x <= z.x + z.w && y >= z.y && y <= z.y + z.h);
  const out: LineBox[] = [];
  for (const b of blocks)
    for (const l of b.lines ?? []) {
      if (![l.x, l.y, l.w, l.h].every(Number.isFinite)) continue;
      if (!inside(l.x + l.w / 2, l.y + l.h / 2)) out.push({ x: l.x, y: l.y, w: l.w, h: l.h, text: l.text ?? "" });
    }
  return out;
}

/** Zones shown for a read-only page: code boxes editable, other text-bearing blocks locked. */
export function zonesFromBlocks(blocks: readonly BlockRecord[]): ZoneRecord[] {
  const out: ZoneRecord[] = [];
  blocks.forEach((b, i) => {
    const hasText = typeof b.text === "string" && b.text !== "";
    if (!hasText && b.type !== "table" && !isCode(b.type)) return;
    if (isCode(b.type)) {
      const z: ZoneRecord = { type: b.type, label: b.type, x: b.x, y: b.y, w: b.w, h: b.h, [BLOCK_INDEX]: i };
      if (b.poly) z.poly = b.poly;
      out.push(z);
    } else {
      out.push({ type: "dijital", label: "dijital", x: b.x, y: b.y, w: b.w, h: b.h, locked: true });
    }
  });
  return out;
}

/** The blocks after an edit of the read-only zones: code boxes follow their zones or go with them. */
export function blocksFromZones(blocks: readonly BlockRecord[], zones: readonly ZoneRecord[]): BlockRecord[] {
  const out: BlockRecord[] = [];
  blocks.forEach((b, i) => {
    if (!isCode(b.type)) {
      out.push(b);
      return;
    }
    const z = zones.find((q) => q[BLOCK_INDEX] === i);
    if (!z) return;
    const nb: BlockRecord = { ...b, x: z.x, y: z.y, w: z.w, h: z.h };
    if (z.poly) nb.poly = z.poly;
    out.push(nb);
  });
  return out;
}

/** The error line after turning every page, or null when none failed. */
export function turnAllFailureText(notes: readonly string[], count: number): string | null {
  if (notes.length === 0) return null;
  const lines = notes.slice(0, 5);
  if (notes.length > 5) lines.push("…");
  return `${notes.length}/${count} sayfada yön UYGULANAMADI:\n${lines.join("\n")}`;
}

/** The confirmation question before turning every page. */
export function turnAllQuestion(count: number, delta: number): string {
  return `${count} sayfanın yönü ${
    delta
  }° değişecek ve bu sayfalardaki alanlar OTOMATİK alanlarla yeniden oluşturulacak (elle yaptığınız alan düzeltmeleri silinir). Devam edilsin mi?`;
}

/** The error line of a save that the service applied only in part, or null. */
export function partialSaveText(reply: unknown): string | null {
  if (typeof reply !== "object" || reply === null) return null;
  const { applied, requested } = reply as {
    applied?: unknown;
    requested?: unknown;
  };
  if (typeof applied !== "number" || typeof requested !== "number" || applied >= requested) return null;
  return `Düzeltmelerin ${requested - applied}/${
    requested
  } tanesi oturuma KAYDEDİLEMEDİ (servis bu sayfaları tanımıyor — servis yeniden başlamış olabilir; projeyi yeniden açın).`;
}

/** Whether a failed save is worth retrying: the service is busy with a job. */
export function saveIsBusy(error: string): boolean {
  return error.includes("409") || error.includes("çalışıyor");
}

/** The earlier problems followed by the new ones, without duplicates. */
export function mergeProblems(earlier: readonly string[], added: unknown): string[] {
  const out = [...earlier];
  if (Array.isArray(added)) for (const a of added) if (typeof a === "string" && !out.includes(a)) out.push(a);
  return out;
}

/** Replaces the page with the same key and number by `next`. */
export function replacePage(pages: readonly PageRecord[], next: PageRecord): PageRecord[] {
  return pages.map((p) => (samePage(p, next) ? next : p));
}

/** The pages of the review list that the screen offers, before the kind filter. */
export function reviewBase(
  pages: readonly PageRecord[],
  showReadonly: boolean,
  target: { key: string; page: number } | null,
): PageRecord[] {
  return target
    ? pages.filter((p) => pageKey(p) === target.key && p.page === target.page)
    : pages.filter((p) => showReadonly || p.needs_review === true);
}

/** The pages the review screen shows, in the order it shows them. */
export function visibleReviewPages(
  pages: readonly PageRecord[],
  showReadonly: boolean,
  target: { key: string; page: number } | null,
  kinds: readonly string[] = [],
): PageRecord[] {
  return sortByKind(reviewBase(pages, showReadonly, target), kinds);
}
