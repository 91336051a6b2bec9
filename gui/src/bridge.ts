// The whole contract between the front-end and the desktop shell. The shell injects
// `window.__VARNO_BRIDGE__` before any script of the page runs; nothing else in the
// front-end touches it. Commands go to the shell as script messages (never as requests),
// so the page's content policy can refuse every fetch.

/** Window operations the shell grants to the main window. */
export type WindowOp = "minimize" | "toggleMaximize" | "close" | "startDragging" | "startResizeDragging";

/** Directions of a resize drag, named as the shell names them. */
export type ResizeDirection =
  "North" | "South" | "East" | "West" | "NorthEast" | "NorthWest" | "SouthEast" | "SouthWest";

/** What the shell injects. */
export interface ShellBridge {
  /** Runs a named command; resolves with its JSON answer, rejects with a text. */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** Listens to a window event; returns the function that stops listening. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** Runs a granted window operation; `direction` only for `startResizeDragging`. */
  windowOp(op: WindowOp, direction?: ResizeDirection): Promise<void> | void;
  /** Native folder picker starting at `start` ("" for none); null when cancelled. */
  pickFolder(start: string): Promise<string | null>;
}

declare global {
  interface Window {
    __VARNO_BRIDGE__?: ShellBridge;
  }
}

const NO_SHELL = "Masaüstü uygulaması bulunamadı (sayfa Varno penceresi dışında açılmış).";

/** Whether the page runs inside the desktop window (or a stand-in of it). */
export function inShell(): boolean {
  return shell() !== undefined;
}

function shell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VARNO_BRIDGE__;
}

/** Every rejection reaches the screens as a plain text. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return "bilinmeyen hata";
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

/** Calls a command by name; the rejection is always a text. */
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = shell();
  if (!b) throw NO_SHELL;
  try {
    return (await b.invoke(name, args)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

/** Listens to a window event; the returned function stops listening (safe to call twice). */
export function listen<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): () => void {
  const b = shell();
  if (!b) return () => {};
  let live = true;
  const off = b.listen(event, (p) => {
    if (live) handler(p as EventPayloads[E]);
  });
  return () => {
    if (!live) return;
    live = false;
    off();
  };
}

/** Window operations never report failures to the user. */
export function windowOp(op: WindowOp, direction?: ResizeDirection): void {
  const b = shell();
  if (!b) return;
  try {
    const r = b.windowOp(op, direction);
    if (r && typeof (r as Promise<void>).catch === "function") (r as Promise<void>).catch(() => {});
  } catch {
    // a refused window operation changes nothing on the page
  }
}

/** Native folder picker; null when cancelled or when no shell is present. */
export async function pickFolder(start: string): Promise<string | null> {
  const b = shell();
  if (!b) return null;
  const r = await b.pickFolder(start);
  return typeof r === "string" && r !== "" ? r : null;
}

// ---------------------------------------------------------------------------
// Records the service sends (through the commands) and the front-end reads.

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

export interface ZoneRecord {
  x: number;
  y: number;
  w: number;
  h: number;
  type: string;
  label?: string;
  score?: number;
  poly?: [number, number][];
  learned?: { rule?: Json; was?: string };
  text?: string;
  code_text?: string;
  [k: string]: unknown;
}

export interface FontInfo {
  family?: string;
  bold?: boolean;
  italic?: boolean;
  color?: string;
  size?: number;
}

export interface BlockRecord {
  type: string;
  x: number;
  y: number;
  w: number;
  h: number;
  poly?: [number, number][];
  score?: number;
  text?: string;
  lines?: { x: number; y: number; w: number; h: number; text: string }[];
  font?: FontInfo;
  grid?: Json;
  cells?: { x: number; y: number; w: number; h: number; text: string; fill?: Json; font?: FontInfo; full?: Json }[];
  bordered?: boolean;
  ocr_table?: boolean;
  [k: string]: unknown;
}

export interface PageRecord {
  doc: string;
  key?: string;
  page: number;
  kind?: string;
  source?: string;
  needs_review?: boolean;
  img?: string;
  ocr_w?: number;
  ocr_h?: number;
  orient?: number;
  zones?: ZoneRecord[];
  blocks?: BlockRecord[];
  blocks_edited?: boolean;
  md?: string;
  text?: string;
  score?: number;
  file?: string;
  layout_warn?: { warn?: boolean; ratio?: number };
  [k: string]: unknown;
}

/** One page of `save_zones` and `recognize`. */
export interface PageEdit {
  doc: string;
  key: string;
  page: number;
  zones: ZoneRecord[];
  orient?: number;
  blocks?: BlockRecord[];
  blocks_edited?: boolean;
}

export type JobStatus = "running" | "cancelled" | "error" | string;

/** Reply of `analyze` and of `reattach` with "/analyze_result". */
export interface AnalyzeResult {
  pages?: PageRecord[];
  status?: JobStatus;
  error?: string | null;
  sorunlar?: string[];
  haric?: string[];
  /** Whether the job report (Varno_Islem_Raporu.md) was written into the project folder. */
  report_written?: boolean;
}

/** Reply of `process`, `recognize` and of `reattach` with "/result". */
export interface JobResult extends AnalyzeResult {
  stats?: { digital_pages?: number; ocr_pages?: number; hata?: number; [k: string]: unknown } | null;
}

export interface HealthReply {
  status?: string;
  kind?: string;
  output?: string;
  pid?: number;
  progress_seq?: number;
  pause_ack?: boolean;
  paused?: boolean;
  progress_done?: boolean;
  pages?: number;
  ok?: boolean;
  engine?: string;
  motor?: string;
}

export interface HardwareReport {
  verdict: "trt" | "cuda" | "none" | "uykuda" | string;
  message?: string;
  nvml_error?: string;
  [k: string]: unknown;
}

export interface UpdateInfo {
  version: string;
  notes?: string;
  url?: string;
  sha256?: string;
  sig?: string;
  app_only?: boolean;
}

export interface ScanFile {
  path: string;
  rel: string;
  kind: string;
  size: number;
}

export interface ScanContainerItem {
  name: string;
  path?: string;
  docs?: number;
  skipped?: number;
  error?: string | null;
  files?: string[];
}

export interface ScanReport {
  total_files: number;
  to_process: number;
  dropped: number;
  total_bytes: number;
  saved_bytes: number;
  by_kind: { kind: string; label: string; count: number; bytes: number }[];
  groups: {
    keep: string;
    keep_path?: string;
    size: number;
    sha256: string;
    dropped: string[];
    byte_verified: boolean;
  }[];
  errors: { file: string; error: string }[];
  collisions: { a: string; b: string }[];
  skipped?: string[];
  skipped_by_ext?: { ext: string; count: number; bytes: number; reason: string }[];
  files?: ScanFile[];
  archives?: { count?: number; docs?: number; items?: ScanContainerItem[]; unsupported?: string[] };
  mail?: { count?: number; docs?: number; items?: ScanContainerItem[] };
  own_output?: string[];
  report_md?: string;
  use_dedup?: boolean;
}

export interface ScanProgress {
  asama?: string;
  i?: number;
  n?: number;
}

export interface ProjectEntry {
  name: string;
  dir: string;
  has_manifest?: boolean;
  has_pages?: boolean;
  can_reopen?: boolean;
  input?: string;
  /** "fast" for a project of the quick mode, which keeps no session to review. */
  mode?: string | null;
  status?: string;
  counts?: { docs?: number; pages?: number };
  updated?: string;
  mtime?: number;
}

export interface LoadReviewReply {
  found: boolean;
  pages?: PageRecord[];
  review?: number;
  session_status?: string;
}

export interface ReprocessReply {
  page?: PageRecord;
  mode?: string;
  outputs_written?: boolean;
  output_error?: string;
}

// ---------------------------------------------------------------------------
// Window events.

/** One progress record of the service's stream, without its `kind`. */
export interface ProgressPayload {
  type?: string;
  i?: number;
  n?: number;
  ndocs?: number;
  name?: string;
  page?: number;
  npages?: number;
  pages_total?: number;
  stage?: string;
  [k: string]: unknown;
}

export interface RuntimeStatus {
  state: string;
  pct?: number;
  message?: string;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
}

export interface EventPayloads {
  "pipeline-progress": ProgressPayload;
  "runtime-status": RuntimeStatus;
  "update-progress": UpdateProgress;
  "update-intent": null;
}

export type EventName = keyof EventPayloads;

// ---------------------------------------------------------------------------
// The 25 commands, with their camelCase arguments.

export interface JobArgs {
  input: string;
  output: string;
  useTrt: boolean;
  dpi: number;
  useDigital: boolean;
  fileTypes: string[] | null;
  zoneMode: string;
  useDedup?: boolean;
  dedupByteVerify?: boolean;
  exclude?: string[];
}

export const commands = {
  process: (a: JobArgs) => invoke<JobResult>("process", { ...a }),
  analyze: (a: JobArgs) => invoke<AnalyzeResult>("analyze", { ...a }),
  recognize: (a: { pages: PageEdit[] | null; zoneMode: string; useTrt: boolean; output?: string | null }) =>
    invoke<JobResult>("recognize", { ...a }),
  reattach: (a: { from: number; resultPath: "/analyze_result" | "/result" }) => invoke<JobResult>("reattach", { ...a }),
  relayout: (a: { doc: string; page: number; orient: number; deskew: boolean }) =>
    invoke<PageRecord>("relayout", { ...a }),
  reprocessPage: (a: {
    doc: string;
    page: number;
    zones?: ZoneRecord[] | null;
    blocks?: BlockRecord[] | null;
    orient?: number | null;
    deskew?: boolean | null;
    zoneMode: string;
    useTrt: boolean;
  }) => invoke<ReprocessReply>("reprocess_page", { ...a }),
  saveZones: (a: { pages: PageEdit[] }) =>
    invoke<{ ok?: boolean; applied?: number; requested?: number; error?: string }>("save_zones", { ...a }),
  loadReview: (a: { output: string }) => invoke<LoadReviewReply>("load_review", { ...a }),
  scan: (a: { input: string; fileTypes: string[] | null; useDedup: boolean; dedupByteVerify: boolean }) =>
    invoke<ScanReport>("scan", { ...a }),
  scanProgress: () => invoke<ScanProgress>("scan_progress"),
  hardware: () => invoke<HardwareReport>("hardware"),
  projects: (a: { root: string }) => invoke<{ projects?: ProjectEntry[] }>("projects", { ...a }),
  projectSuggest: (a: { input: string; root: string }) =>
    invoke<{ name?: string; exists?: boolean }>("project_suggest", { ...a }),
  checkUpdate: () => invoke<UpdateInfo | null>("check_update"),
  downloadUpdate: () => invoke<UpdateInfo>("download_update"),
  jobStatus: () => invoke<HealthReply>("job_status"),
  pause: () => invoke<null>("pause"),
  resume: () => invoke<null>("resume"),
  cancel: () => invoke<null>("cancel"),
  openFolder: (a: { path: string }) => invoke<null>("open_folder", { ...a }),
  openFile: (a: { path: string }) => invoke<null>("open_file", { ...a }),
  openUrl: (a: { url: string }) => invoke<null>("open_url", { ...a }),
  appVersion: () => invoke<string>("app_version"),
  runtimePresent: () => invoke<boolean>("runtime_present"),
  runInstaller: () => invoke<null>("run_installer"),
  takeUpdateIntent: () => invoke<boolean>("take_update_intent"),
} as const;

/** The names the shell must answer, in the order of the command table. */
export const COMMAND_NAMES = [
  "process",
  "analyze",
  "recognize",
  "reattach",
  "relayout",
  "reprocess_page",
  "save_zones",
  "load_review",
  "scan",
  "scan_progress",
  "hardware",
  "projects",
  "project_suggest",
  "check_update",
  "download_update",
  "job_status",
  "pause",
  "resume",
  "cancel",
  "open_folder",
  "open_file",
  "open_url",
  "app_version",
  "runtime_present",
  "run_installer",
  "take_update_intent",
] as const;

export const EVENT_NAMES: readonly EventName[] = [
  "pipeline-progress",
  "runtime-status",
  "update-progress",
  "update-intent",
];
