// Progress of a running job as the busy screen shows it.
import type { ProgressPayload } from "./bridge";

/**
 * The finished share of a job, from one progress record. Page counts of the documents seen so
 * far are kept in `docPageCounts` (document number → pages) and stand in for the documents
 * not yet seen. Never 1: the job has ended only when its command returns.
 */
export function estimateProgress(p: ProgressPayload | null | undefined, docPageCounts: Map<number, number>): number {
  if (!p) return 0;
  const docs = num(p.n) ?? num(p.ndocs) ?? 1;
  const current = num(p.i) ?? 0;
  const npages = num(p.npages);
  if (current > 0 && npages !== undefined) docPageCounts.set(current, npages);
  let known = 0;
  for (const c of docPageCounts.values()) known += c;
  const recorded = docPageCounts.size;
  const mean = recorded > 0 ? known / recorded : 1;
  const total = known + Math.max(0, docs - recorded) * mean;
  let done = 0;
  for (const [doc, c] of docPageCounts) if (doc < current) done += c;
  done += num(p.page) ?? 0;
  return total > 0 ? Math.min(0.99, done / total) : 0;
}

function num(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

/** Smoothed remaining seconds; NaN until 3 s have passed and 5 % is done. */
export function nextRemainingEstimate(previous: number, elapsedSeconds: number, fraction: number): number {
  if (!(elapsedSeconds > 3 && fraction > 0.05)) return previous;
  const raw = elapsedSeconds / fraction - elapsedSeconds;
  return Number.isNaN(previous) ? raw : 0.8 * previous + 0.2 * raw;
}

export const STAGE_LABELS: Readonly<Record<string, string>> = {
  start: "Başlıyor",
  read: "Okunuyor",
  render: "Render",
  orientation: "Yön tespiti",
  analyze: "Analiz (yön+alan)",
  analyzed: "Analiz bitti",
  ocr: "Metin tanıma (OCR)",
  layout: "Düzen analizi",
  done: "Bitti",
  finish: "Tamamlandı",
  typeset: "Sayfa görünümü hazırlanıyor",
  engine_warm: "OCR motoru hazırlanıyor",
  engine_build: "OCR motoru bu ekran kartı için ilk kez derleniyor — birkaç dakika sürebilir, uygulama donmuş değil",
};

export function stageLabel(stage: unknown): string {
  if (typeof stage !== "string") return "başlıyor";
  return Object.prototype.hasOwnProperty.call(STAGE_LABELS, stage) ? STAGE_LABELS[stage] : stage;
}
