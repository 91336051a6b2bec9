// The numbers of the scan report, computed once so the cards, the file list and the closing line agree,
// also after the user unticks files.
import type { ScanReport } from "./bridge";

export interface ScanCounts {
  /** Files found: the documents of the selected kinds and the archives listed beside them. */
  found: number;
  /** Files the job will take: found, less the duplicates and the files unticked. */
  toProcess: number;
  /** Rows of the file list and how many of them are ticked. */
  listed: number;
  ticked: number;
  /** The input holds nothing a job could process (whatever the ticks). */
  nothing: boolean;
}

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

export function scanCounts(r: ScanReport, excluded: ReadonlySet<string>): ScanCounts {
  const files = r.files ?? [];
  const archives = files.filter((f) => f.kind === "arsiv").length;
  const ticked = files.filter((f) => !excluded.has(f.path)).length;
  const offered = count(r.to_process) + archives;
  // Without a file list nothing can be unticked.
  const toProcess = r.files === undefined ? offered : Math.max(0, offered - (files.length - ticked));
  return {
    found: count(r.total_files) + archives,
    toProcess,
    listed: files.length,
    ticked,
    nothing: offered === 0,
  };
}
