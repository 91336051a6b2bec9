// Geometry of the zone editor: kinds, box merging, moves, resizes, polygons and zoom limits.
// Kept free of the DOM so that every rule can be checked without a browser.
import type { ZoneRecord } from "../bridge";

export interface ZoneKind {
  key: string;
  label: string;
  color: string;
}

/** The kinds a zone can be given, in the drop-down's order, then the locked text-layer kind. */
export const ZONE_KINDS: readonly ZoneKind[] = [
  { key: "text", label: "Metin", color: "#3b82f6" },
  { key: "title", label: "Başlık", color: "#22c55e" },
  { key: "table", label: "Tablo", color: "#f59e0b" },
  { key: "figure", label: "Figür/Resim", color: "#a855f7" },
  { key: "hdrftr", label: "Üst/Alt bilgi", color: "#64748b" },
  { key: "seal", label: "Mühür", color: "#ef4444" },
  { key: "formula", label: "Formül", color: "#14b8a6" },
  { key: "qr", label: "QR kod", color: "#06b6d4" },
  { key: "barcode", label: "Barkod", color: "#facc15" },
  { key: "dijital", label: "Dijital (kilitli)", color: "#15803d" },
];

/** Kinds offered when retyping a zone (all but the locked text-layer kind). */
export const ASSIGNABLE_KINDS: readonly ZoneKind[] = ZONE_KINDS.slice(0, 9);

/** Kinds that have a drawing tool, in toolbar order. */
export const DRAW_KINDS: readonly string[] = ["text", "title", "table", "figure", "seal", "qr", "barcode"];

export function kindLabel(key: string): string {
  return ZONE_KINDS.find((k) => k.key === key)?.label ?? key;
}

export function kindColor(key: string): string {
  return ZONE_KINDS.find((k) => k.key === key)?.color ?? "#3b82f6";
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type Point = [number, number];

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 8;

export function clampZoom(z: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A pointer offset inside the drawn image, as clamped recognition-image pixels. */
export function toImagePixels(
  offX: number,
  offY: number,
  drawnW: number,
  drawnH: number,
  ocrW: number,
  ocrH: number,
): Point {
  const x = drawnW > 0 ? (offX * ocrW) / drawnW : 0;
  const y = drawnH > 0 ? (offY * ocrH) / drawnH : 0;
  return [clamp(x, 0, ocrW), clamp(y, 0, ocrH)];
}

/**
 * Joins boxes that overlap or lie within `tol` of each other, repeating passes until one
 * merges nothing (a box can join a chain only after a later box bridged the gap).
 */
export function mergeNearBoxes(boxes: readonly Box[], tol: number): Box[] {
  let cur = boxes.filter((b) => b.w > 0 && b.h > 0).map((b) => ({ l: b.x, t: b.y, r: b.x + b.w, b: b.y + b.h }));
  for (;;) {
    let merged = false;
    const out: { l: number; t: number; r: number; b: number }[] = [];
    for (const c of cur) {
      const o = out.find((u) => c.l <= u.r + tol && c.r >= u.l - tol && c.t <= u.b + tol && c.b >= u.t - tol);
      if (o) {
        o.l = Math.min(o.l, c.l);
        o.t = Math.min(o.t, c.t);
        o.r = Math.max(o.r, c.r);
        o.b = Math.max(o.b, c.b);
        merged = true;
      } else {
        out.push({ ...c });
      }
    }
    cur = out;
    if (!merged) break;
  }
  return cur.map((c) => ({ x: c.l, y: c.t, w: c.r - c.l, h: c.b - c.t }));
}

/** The merge tolerance of text-layer areas: 0.9 × the median height, 12 without boxes. */
export function digitalTolerance(boxes: readonly Box[]): number {
  if (boxes.length === 0) return 12;
  const hs = boxes.map((b) => b.h).sort((a, b) => a - b);
  return 0.9 * hs[Math.floor(hs.length / 2)];
}

/** A rectangle drawn from `a` to `b`, kept only when both sides exceed 12 pixels. */
export function createdRect(a: Point, b: Point): Box | null {
  const w = Math.abs(b[0] - a[0]);
  const h = Math.abs(b[1] - a[1]);
  if (w <= 12 || h <= 12) return null;
  return {
    x: Math.round(Math.min(a[0], b[0])),
    y: Math.round(Math.min(a[1], b[1])),
    w: Math.round(w),
    h: Math.round(h),
  };
}

/** The zone moved by the pointer travel, kept inside the image (x 0 when wider than it). */
export function movedZone(start: ZoneRecord, dx: number, dy: number, ocrW: number, ocrH: number): ZoneRecord {
  return {
    ...start,
    x: Math.round(clamp(start.x + dx, 0, Math.max(0, ocrW - start.w))),
    y: Math.round(clamp(start.y + dy, 0, Math.max(0, ocrH - start.h))),
  };
}

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

/** The zone resized from its start by a handle dragged to `p`; never mirrored, at least 8 wide and high. */
export function resizedZone(start: ZoneRecord, handle: Handle, p: Point): ZoneRecord {
  let { x, y, w, h } = start;
  if (handle.includes("e")) w = p[0] - start.x;
  if (handle.includes("s")) h = p[1] - start.y;
  if (handle.includes("w")) {
    x = p[0];
    w = start.x + start.w - p[0];
  }
  if (handle.startsWith("n")) {
    y = p[1];
    h = start.y + start.h - p[1];
  }
  return {
    ...start,
    x: Math.round(x),
    y: Math.round(y),
    w: Math.round(Math.max(8, w)),
    h: Math.round(Math.max(8, h)),
  };
}

/** The bounding box of points, rounded. */
export function polyBounds(pts: readonly Point[]): Box {
  const xs = pts.map((p) => p[0]);
  const ys = pts.map((p) => p[1]);
  const x0 = Math.min(...xs);
  const y0 = Math.min(...ys);
  return {
    x: Math.round(x0),
    y: Math.round(y0),
    w: Math.round(Math.max(...xs) - x0),
    h: Math.round(Math.max(...ys) - y0),
  };
}

/** The polygon zone with every point moved by the travel, its box recomputed. */
export function movedPoly(start: ZoneRecord, startPts: readonly Point[], dx: number, dy: number): ZoneRecord {
  const poly = startPts.map((p): Point => [Math.round(p[0] + dx), Math.round(p[1] + dy)]);
  return { ...start, poly, ...polyBounds(poly) };
}

/** The polygon zone with one point set to `p`, its box recomputed. */
export function movedVertex(z: ZoneRecord, index: number, p: Point): ZoneRecord {
  const poly = (z.poly ?? []).map((q, i): Point => (i === index ? [Math.round(p[0]), Math.round(p[1])] : [q[0], q[1]]));
  return { ...z, poly, ...polyBounds(poly) };
}

/** The distance within which a click closes a polygon: 1.2 % of the larger image side. */
export function snapDistance(ocrW: number, ocrH: number): number {
  return 0.012 * Math.max(ocrW, ocrH);
}

/** Whether a click at `hover` closes the polygon drawn so far. */
export function closesPolygon(pts: readonly Point[], hover: Point | null, ocrW: number, ocrH: number): boolean {
  if (pts.length < 3 || !hover) return false;
  return Math.hypot(hover[0] - pts[0][0], hover[1] - pts[0][1]) < snapDistance(ocrW, ocrH);
}

/** The zone a finished polygon makes, or null with fewer than three points. */
export function polygonZone(pts: readonly Point[]): ZoneRecord | null {
  if (pts.length < 3) return null;
  const poly = pts.map((p): Point => [Math.round(p[0]), Math.round(p[1])]);
  return { type: "figure", label: "figure", poly, ...polyBounds(poly) };
}

/** Zoom that shows the whole page in an area of inner size w × h, or null when it cannot be known. */
export function fitWholePage(innerW: number, innerH: number, ocrW?: number, ocrH?: number): number | null {
  const W = innerW - 28;
  const H = innerH - 28;
  if (W <= 4 || H <= 4 || !ocrW || !ocrH) return null;
  return Math.max(MIN_ZOOM, Math.min(1, (H * ocrW) / (W * ocrH)));
}

/** The next zoom of a Ctrl + wheel step, kept within its limits. */
export function wheelZoom(zoom: number, deltaY: number): number {
  return clampZoom(deltaY < 0 ? zoom * 1.15 : zoom / 1.15);
}

/** The tooltip of a learned zone. */
export function learnedTitle(learned: { rule?: unknown; was?: string }): string {
  const was =
    learned.was !== undefined && learned.was !== "" ? ` (önce: ${kindLabel(learned.was)})` : " (önerilen alan)";
  return `Öğrenilmiş kural ${String(learned.rule ?? "")}${was} — düzeltirseniz kural bunu öğrenir`;
}
