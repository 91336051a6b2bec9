// The numbers of the scan report, computed once so the cards, the file list and the closing line agree,
// also after the user unticks files.
import type { ScanReport } from "./bridge";

export interface ScanCounts {
  /**
   * Files found: the documents of the selected kinds, the archives listed beside them and the files that will not
   * be processed (unsupported kinds, archives that cannot be opened), so that every file listed is counted.
   */
  found: number;
  /** Files found that no job processes: unsupported kinds and archives that cannot be opened. */
  unsupported: number;
  /** Files the job will take: found, less the duplicates and the files unticked. */
  toProcess: number;
  /** Rows of the file list and how many of them are ticked. */
  listed: number;
  ticked: number;
  /** The input holds nothing a job could process (whatever the ticks). */
  nothing: boolean;
  /**
   * Documents the progress screen will count, about: the files to process with each ticked archive replaced by
   * the documents in it and each message's attachments added (copies among those are only found when they are
   * taken out).
   */
  documents: number;
}

const baseName = (p: string): string => p.split(/[\\/]/).pop() ?? p;

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

export function scanCounts(r: ScanReport, excluded: ReadonlySet<string>): ScanCounts {
  const files = r.files ?? [];
  const archives = files.filter((f) => f.kind === "arsiv").length;
  const ticked = files.filter((f) => !excluded.has(f.path)).length;
  const offered = count(r.to_process) + archives;
  // Without a file list nothing can be unticked.
  const toProcess = r.files === undefined ? offered : Math.max(0, offered - (files.length - ticked));
  const unsupported = (r.skipped ?? []).length + (r.archives?.unsupported ?? []).length;
  // A ticked archive is replaced by the documents in it; an unticked one brings none.
  const archiveFiles = files.filter((f) => f.kind === "arsiv");
  const unticked = archiveFiles.filter((f) => excluded.has(f.path));
  const left = (it: { name?: string; path?: string }) =>
    unticked.some((f) => (it.path ? f.path === it.path : baseName(f.rel || f.path) === baseName(it.name ?? "")));
  const items = r.archives?.items ?? [];
  const archiveDocs =
    items.length > 0
      ? items.filter((it) => !left(it)).reduce((n, it) => n + count(it.docs), 0)
      : unticked.length < archiveFiles.length || archiveFiles.length === 0
        ? count(r.archives?.docs)
        : 0;
  const tickedArchives = archiveFiles.length - unticked.length;
  return {
    found: count(r.total_files) + archives + unsupported,
    unsupported,
    toProcess,
    listed: files.length,
    ticked,
    nothing: offered === 0,
    documents: Math.max(0, toProcess - tickedArchives) + archiveDocs + count(r.mail?.docs),
  };
}
