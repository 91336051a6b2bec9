// Records as the document service sends them, made small and explicit for the screens' tests.
import type { PageRecord, ScanReport } from "../../src/bridge";

export function page(doc: string, n: number, extra: Partial<PageRecord> = {}): PageRecord {
  return {
    doc,
    key: doc,
    page: n,
    kind: "pdf",
    source: "ocr",
    needs_review: true,
    ocr_w: 1240,
    ocr_h: 1754,
    orient: 0,
    zones: [{ x: 100, y: 120, w: 900, h: 200, type: "text", label: "text", score: 0.93 }],
    blocks: [],
    md: "",
    score: 0.9,
    ...extra,
  };
}

/** A scan report in the service's shape; every list present, as the service sends it. */
export function scanReport(extra: Partial<ScanReport> = {}): ScanReport {
  return {
    total_files: 3,
    to_process: 3,
    dropped: 0,
    total_bytes: 3 * 1024 * 1024,
    saved_bytes: 0,
    by_kind: [
      { kind: "pdf", label: "PDF", count: 2, bytes: 2 * 1024 * 1024 },
      { kind: "img", label: "Görsel", count: 1, bytes: 1024 * 1024 },
    ],
    groups: [],
    errors: [],
    collisions: [],
    skipped: [],
    skipped_by_ext: [],
    files: [
      { path: "/data/in/dilekçe.pdf", rel: "dilekçe.pdf", kind: "pdf", size: 1024 * 1024 },
      { path: "/data/in/alt/bilirkişi raporu.pdf", rel: "alt/bilirkişi raporu.pdf", kind: "pdf", size: 1024 * 1024 },
      { path: "/data/in/tarama-001.tif", rel: "tarama-001.tif", kind: "img", size: 1024 * 1024 },
    ],
    archives: { count: 0, docs: 0, items: [], unsupported: [] },
    mail: { count: 0, docs: 0, items: [] },
    own_output: [],
    report_md: "# Tarama",
    use_dedup: true,
    ...extra,
  };
}

/** The settings record of a user who already chose folders and a project. */
export const READY = { input: "/data/in", output: "/data/out", projName: "dava" };
