// The front-end's state and every change made to it, as one reducer: each rule that ties fields
// together is written once here and can be tested without a browser. Talking to the shell stays
// with the callers, which dispatch what they asked for and what came back.
import type { Dispatch } from "react";
import type {
  AnalyzeResult,
  HardwareReport,
  JobResult,
  PageRecord,
  ProgressPayload,
  ProjectEntry,
  RuntimeStatus,
  ScanProgress,
  ScanReport,
  UpdateInfo,
  ZoneRecord,
} from "../bridge";
import { correctableScan, pageKey } from "../pages";
import { estimateProgress, nextRemainingEstimate } from "../progress";
import {
  blocksFromZones,
  mergeProblems,
  pushBounded,
  replacePage,
  restoreSnapshot,
  samePage,
  snapshot,
} from "../review";
import type { UiSettings } from "../settings";
import type { ResumeOffer, Screen, SinglePageTarget } from "./types";

/** Errors about the folder fields, stale once a folder changes. */
export const FOLDERS_MISSING = "Lütfen girdi ve çıktı klasörünü seçin.";
export const OUTPUT_MISSING = "Önce çıktı klasörünü seçin.";

/** What the window says after a cancel: the outputs stay as they were, the report tells of the cancel. */
export const CANCELLED_PROCESS_TEXT =
  "İş İPTAL edildi — gösterilen sonuç EKSİK. Sonuç dosyaları (Varno_*.md) güncellenmedi, öncekiler korunuyor; işlem raporu iptali ve işlenmeyen belgeleri bildiriyor.";
/** A cancelled quick run over a reviewed project that put the project back as it was before the run. */
export const CANCELLED_GIVEN_BACK_TEXT =
  "İş İPTAL edildi — proje klasörü iş öncesindeki gibi bırakıldı: önceki inceleme oturumu, rapor ve sonuç dosyaları korunuyor (🗂️ Projeyi aç ile açabilirsiniz).";
export const CANCELLED_RECOGNITION_TEXT =
  'Tanıma İPTAL edildi — gösterilen sonuç EKSİK. Sonuç dosyaları (Varno_*.md) güncellenmedi, öncekiler korunuyor; işlem raporu iptali bildiriyor. Tamamı için yeniden "Onayla" deyin.';
const CANCELLED_ANALYSIS_FOLLOWED_TEXT = "Analiz İPTAL edildi — gösterilen liste EKSİK.";
const NOTHING_TO_PROCESS_TEXT = "İşlenecek sayfa bulunamadı — girdide işlenecek belge yok.";

export interface AppState {
  settings: UiSettings;
  /** The project name was typed (or taken from a project) and is not replaced by suggestions. */
  projNameEdited: boolean;
  screen: Screen;
  errorText: string;
  settingsOpen: boolean;

  runtimeStatus: RuntimeStatus | null;
  hardwareReport: HardwareReport | null;
  appVersionText: string;

  offeredUpdate: UpdateInfo | null;
  updateDownloading: boolean;
  updateDownloaded: boolean;
  updateInstalling: boolean;
  /** The download's share in percent, -1 while unknown. */
  updatePercent: number;
  updateCheckText: string;

  /** The projects dialog's list; null while the dialog is closed. */
  projectList: ProjectEntry[] | null;
  projectListLoading: boolean;
  resumeOffer: ResumeOffer | null;

  scanning: boolean;
  scanProgress: ScanProgress | null;
  scanReport: ScanReport | null;
  excluded: ReadonlySet<string>;

  lastProgress: ProgressPayload | null;
  /** The finished share of the running job; it never goes back while the job runs. */
  progressFraction: number;
  /** Page counts of the documents the progress stream has named (document number → pages). */
  docPageCounts: ReadonlyMap<number, number>;
  elapsedSeconds: number;
  remainingEstimate: number;
  pauseRequested: boolean;
  pauseConfirmed: boolean;
  /** The busy screen stands for one page processed again: it offers no pause or cancel. */
  singlePageRun: boolean;
  /** Counts the entries to the busy screen: the clock starts again at each. */
  busyRun: number;

  analysisPages: PageRecord[];
  resultPages: PageRecord[];
  resultStats: JobResult["stats"] | null;
  problems: string[];
  problemsOpen: boolean;
  /** Whether the problem list also stands in the project's report file. */
  reportWritten: boolean;
  pageIndex: number;
  kindFilter: string[];
  singlePageTarget: SinglePageTarget | null;
  /** The page as it was when its single-page correction began. */
  singleBackup: PageRecord | null;
  /** Where the result view stood when a single-page correction began; it comes back there. */
  fixReturn: { pageIndex: number; kindFilter: string[] } | null;
  /** Snapshots of the review list to go back to, newest last. */
  undoStack: PageRecord[][];
  redoStack: PageRecord[][];
  boxMismatchPage: string | null;
  showBlocks: boolean;
  positionedView: boolean;
  /** Markdown panes show the text as written to the file instead of drawn. */
  rawMarkdown: boolean;
  hoveredBlock: number | null;
  autoDeskew: boolean;
}

export function initialAppState(settings: UiSettings, projNameEdited: boolean): AppState {
  return {
    settings,
    projNameEdited,
    screen: "config",
    errorText: "",
    settingsOpen: false,
    runtimeStatus: null,
    hardwareReport: null,
    appVersionText: "",
    offeredUpdate: null,
    updateDownloading: false,
    updateDownloaded: false,
    updateInstalling: false,
    updatePercent: -1,
    updateCheckText: "",
    projectList: null,
    projectListLoading: false,
    resumeOffer: null,
    scanning: false,
    scanProgress: null,
    scanReport: null,
    excluded: new Set(),
    lastProgress: null,
    progressFraction: 0,
    docPageCounts: new Map(),
    elapsedSeconds: 0,
    remainingEstimate: Number.NaN,
    pauseRequested: false,
    pauseConfirmed: false,
    singlePageRun: false,
    busyRun: 0,
    analysisPages: [],
    resultPages: [],
    resultStats: null,
    problems: [],
    problemsOpen: true,
    reportWritten: false,
    pageIndex: 0,
    kindFilter: [],
    singlePageTarget: null,
    singleBackup: null,
    fixReturn: null,
    undoStack: [],
    redoStack: [],
    boxMismatchPage: null,
    showBlocks: true,
    positionedView: true,
    rawMarkdown: false,
    hoveredBlock: null,
    autoDeskew: true,
  };
}

/** Fields that change on their own, with no rule tying them to other fields. */
export type PlainField =
  | "screen"
  | "errorText"
  | "settingsOpen"
  | "runtimeStatus"
  | "appVersionText"
  | "offeredUpdate"
  | "updateDownloading"
  | "updateDownloaded"
  | "updateInstalling"
  | "updatePercent"
  | "updateCheckText"
  | "projectList"
  | "projectListLoading"
  | "resumeOffer"
  | "scanReport"
  | "scanProgress"
  | "excluded"
  | "problemsOpen"
  | "pageIndex"
  | "boxMismatchPage"
  | "showBlocks"
  | "positionedView"
  | "rawMarkdown"
  | "hoveredBlock"
  | "autoDeskew";

export type AppAction =
  | { type: "set"; patch: Partial<Pick<AppState, PlainField>> }
  /** Settings changed; an error about the folder fields goes when a folder changes. */
  | { type: "settings"; patch: Partial<UiSettings> }
  | { type: "projNameTyped"; name: string }
  /** The typed name is dropped; the suggestion for the input folder comes back. */
  | { type: "projNameReset" }
  /** A job found running writes to this project: the fields follow it. */
  | { type: "projectFollowed"; output: string; projName: string }
  /** The shell says the engine is not installed yet; a status report already received is newer. */
  | { type: "engineAbsent" }
  | { type: "hardware"; report: HardwareReport | null }
  | { type: "updateProgress"; downloaded: unknown; total: unknown }
  | { type: "scanStarted" }
  /** The scan call returned: with a report, failed (`failure`), or refused its input (then no report screen). */
  | { type: "scanEnded"; report: ScanReport | null; failure?: string; refused?: boolean }
  | { type: "busyEntered"; singlePage?: boolean }
  /** A job starts from the scan screen: the busy screen, and the outcome of the last job forgotten. */
  | { type: "jobStarted" }
  | { type: "progress"; payload: unknown }
  | { type: "tick"; elapsedSeconds: number }
  | { type: "pauseAsked"; paused: boolean }
  | { type: "pauseAcknowledged" }
  | { type: "jobFailed"; text: string; screen: Screen }
  | { type: "analysisEnded"; reply: AnalyzeResult | null }
  | { type: "recognitionEnded"; reply: JobResult | null }
  | { type: "processEnded"; reply: JobResult | null }
  /** The reply of a job that was running when the window opened, followed to its end. */
  | { type: "reattachEnded"; analysis: boolean; reply: JobResult | null }
  | { type: "projectOpened"; entry: ProjectEntry; pages: PageRecord[]; recognized: boolean }
  | { type: "sessionResumed"; pages: PageRecord[] }
  | { type: "kindFilter"; filter: string[] }
  /** Pages by `delta` within a visible list of `count` pages. */
  | { type: "go"; delta: number; count: number }
  | { type: "pagePatched"; page: PageRecord; patch: Partial<PageRecord> }
  | { type: "zonesEdited"; page: PageRecord; zones: ZoneRecord[] }
  | { type: "undoPoint" }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "undoCleared" }
  /** "↩ Baştan": the review list is dropped and the configuration screen shown. */
  | { type: "reviewLeft" }
  /** One recognised page opens on the review screen for correction. */
  | { type: "pageFixStarted"; page: PageRecord }
  | { type: "singleAbandoned" }
  /** The page came back processed again; `outputsError` is set when the report files could not be updated. */
  | { type: "pageReprocessed"; page: PageRecord | null; outputsError: string | null }
  | { type: "reprocessFailed"; text: string };

export type AppDispatch = Dispatch<AppAction>;

/** The reply's error line for a job that ended in error or was cancelled; null when it finished. */
function endedText(reply: AnalyzeResult | null, errorDefault: string, cancelledText: string): string | null {
  if (reply?.status === "error") return reply.error || errorDefault;
  if (reply?.status === "cancelled") return cancelledText;
  return null;
}

/**
 * What follows an analysis: the screen to show and its error line, or `recognize` when every
 * page found needs no review and recognition starts at once.
 */
export function afterAnalysis(reply: AnalyzeResult | null): {
  screen: Screen;
  errorText: string | null;
  recognize: boolean;
} {
  const pages = reply?.pages ?? [];
  const some = pages.length > 0 ? "review" : "config";
  if (reply?.status === "error")
    return { screen: some, errorText: reply.error || "Analiz hatayla bitti.", recognize: false };
  if (reply?.status === "cancelled")
    return {
      screen: some,
      errorText: `Analiz İPTAL edildi — liste EKSİK (${pages.length} sayfa). Eksik listeyle OCR yapmak raporu da eksik yapar; tamamı için analizi yeniden başlatın.`,
      recognize: false,
    };
  // Nothing was found to recognise: the project is left as it is.
  if (pages.length === 0) return { screen: "config", errorText: NOTHING_TO_PROCESS_TEXT, recognize: false };
  if (!pages.some((p) => p.needs_review)) return { screen: "busy", errorText: null, recognize: true };
  return { screen: "review", errorText: null, recognize: false };
}

function busy(s: AppState, singlePage: boolean): AppState {
  return {
    ...s,
    errorText: "",
    lastProgress: null,
    progressFraction: 0,
    elapsedSeconds: 0,
    docPageCounts: new Map(),
    remainingEstimate: Number.NaN,
    pauseRequested: false,
    pauseConfirmed: false,
    singlePageRun: singlePage,
    busyRun: s.busyRun + 1,
    screen: "busy",
  };
}

const noHistory: Pick<AppState, "undoStack" | "redoStack"> = { undoStack: [], redoStack: [] };

/** The result view at the page and filter it showed before a single-page correction. */
function backToResult(s: AppState): AppState {
  const back = s.fixReturn;
  return {
    ...s,
    fixReturn: null,
    pageIndex: back?.pageIndex ?? 0,
    kindFilter: back?.kindFilter ?? s.kindFilter,
    screen: "result",
  };
}

function pushed(stack: readonly PageRecord[][], snap: PageRecord[]): PageRecord[][] {
  const next = [...stack];
  pushBounded(next, snap);
  return next;
}

export function appReducer(s: AppState, a: AppAction): AppState {
  switch (a.type) {
    case "set":
      return { ...s, ...a.patch };

    case "settings": {
      const settings = { ...s.settings, ...a.patch };
      const foldersChanged = settings.input !== s.settings.input || settings.output !== s.settings.output;
      const stale = foldersChanged && (s.errorText === FOLDERS_MISSING || s.errorText === OUTPUT_MISSING);
      // A scan report speaks of the input folder it was made for: another folder needs a scan of its own.
      const otherInput = settings.input !== s.settings.input && s.scanReport !== null;
      return {
        ...s,
        settings,
        errorText: stale ? "" : s.errorText,
        ...(otherInput
          ? { scanReport: null, excluded: new Set<string>(), screen: s.screen === "scan" ? "config" : s.screen }
          : {}),
      };
    }
    case "projNameTyped":
      return { ...s, settings: { ...s.settings, projName: a.name }, projNameEdited: true };
    case "projNameReset":
      return { ...s, settings: { ...s.settings, projName: "" }, projNameEdited: false };
    case "projectFollowed":
      return appReducer(
        { ...s, projNameEdited: true },
        { type: "settings", patch: { output: a.output, projName: a.projName } },
      );

    case "engineAbsent":
      return s.runtimeStatus
        ? s
        : { ...s, runtimeStatus: { state: "checking", pct: 0, message: "Motor denetleniyor…" } };
    case "hardware":
      // A card that only runs CUDA cannot take the TensorRT engine.
      return a.report?.verdict === "cuda"
        ? { ...s, hardwareReport: a.report, settings: { ...s.settings, useTrt: false } }
        : { ...s, hardwareReport: a.report };
    case "updateProgress": {
      const total = Number(a.total);
      const done = Number(a.downloaded);
      return { ...s, updatePercent: total > 0 ? Math.min(100, Math.round((done / total) * 100)) : -1 };
    }

    case "scanStarted":
      return { ...s, scanning: true, scanProgress: { asama: "liste" }, excluded: new Set() };
    case "scanEnded":
      return {
        ...s,
        scanning: false,
        scanProgress: null,
        scanReport: a.report,
        errorText: a.failure !== undefined ? "Dosya taraması yapılamadı: " + a.failure : s.errorText,
        screen: a.refused ? s.screen : "scan",
      };

    case "busyEntered":
      return busy(s, a.singlePage === true);
    case "jobStarted":
      return {
        ...busy(s, false),
        analysisPages: [],
        resultPages: [],
        resultStats: null,
        pageIndex: 0,
        problems: [],
        problemsOpen: true,
        reportWritten: false,
        boxMismatchPage: null,
        ...noHistory,
        singlePageTarget: null,
        singleBackup: null,
        fixReturn: null,
        resumeOffer: null,
      };
    case "progress": {
      const payload = (a.payload && typeof a.payload === "object" ? a.payload : {}) as ProgressPayload;
      const counts = new Map(s.docPageCounts);
      const progressFraction = Math.max(s.progressFraction, estimateProgress(payload, counts));
      const remainingEstimate =
        s.screen === "busy"
          ? nextRemainingEstimate(s.remainingEstimate, s.elapsedSeconds, progressFraction)
          : s.remainingEstimate;
      return { ...s, lastProgress: payload, docPageCounts: counts, progressFraction, remainingEstimate };
    }
    case "tick":
      if (s.screen !== "busy" || a.elapsedSeconds === s.elapsedSeconds) return s;
      return {
        ...s,
        elapsedSeconds: a.elapsedSeconds,
        remainingEstimate: nextRemainingEstimate(s.remainingEstimate, a.elapsedSeconds, s.progressFraction),
      };
    case "pauseAsked":
      return { ...s, pauseRequested: a.paused, pauseConfirmed: false };
    case "pauseAcknowledged":
      return { ...s, pauseConfirmed: true };

    case "jobFailed":
      return { ...s, errorText: a.text, screen: a.screen };
    case "analysisEnded": {
      const next = afterAnalysis(a.reply);
      return {
        ...s,
        problems: a.reply?.sorunlar ?? [],
        reportWritten: a.reply?.report_written === true,
        analysisPages: a.reply?.pages ?? [],
        pageIndex: 0,
        screen: next.screen,
        errorText: next.errorText ?? s.errorText,
      };
    }
    case "recognitionEnded":
      return {
        ...s,
        resultPages: a.reply?.pages ?? [],
        resultStats: a.reply?.stats ?? null,
        pageIndex: 0,
        screen: "result",
        problems: mergeProblems(s.problems, a.reply?.sorunlar),
        reportWritten: a.reply?.report_written === true,
        errorText: endedText(a.reply, "Hata", CANCELLED_RECOGNITION_TEXT) ?? s.errorText,
      };
    case "processEnded":
      // A run cancelled before it had a page leaves nothing to show: the configuration screen says what happened
      // (and, when the run gave the project back, that the folder is as it was).
      if (a.reply?.status === "cancelled" && (a.reply.pages ?? []).length === 0)
        return {
          ...s,
          resultPages: [],
          resultStats: null,
          pageIndex: 0,
          screen: "config",
          problems: a.reply.sorunlar ?? [],
          reportWritten: a.reply.report_written === true,
          errorText: a.reply.report_written === false ? CANCELLED_GIVEN_BACK_TEXT : CANCELLED_PROCESS_TEXT,
        };
      return {
        ...s,
        resultPages: a.reply?.pages ?? [],
        resultStats: a.reply?.stats ?? null,
        pageIndex: 0,
        screen: "result",
        problems: a.reply?.sorunlar ?? [],
        reportWritten: a.reply?.report_written === true,
        errorText: endedText(a.reply, "Hata", CANCELLED_PROCESS_TEXT) ?? s.errorText,
      };
    case "reattachEnded": {
      const text = endedText(
        a.reply,
        "İş hatayla bitti.",
        a.analysis ? CANCELLED_ANALYSIS_FOLLOWED_TEXT : CANCELLED_PROCESS_TEXT,
      );
      const t = { ...s, errorText: text ?? s.errorText, reportWritten: a.reply?.report_written === true };
      if (a.analysis) {
        const pages = a.reply?.pages ?? [];
        return { ...t, analysisPages: pages, pageIndex: 0, screen: pages.length > 0 ? "review" : "config" };
      }
      return { ...t, resultPages: a.reply?.pages ?? [], resultStats: a.reply?.stats ?? null, screen: "result" };
    }

    case "projectOpened": {
      const { entry, pages } = a;
      const patch: Partial<UiSettings> = entry.input
        ? { projName: entry.name, input: entry.input }
        : { projName: entry.name };
      const t = appReducer(s, { type: "settings", patch });
      return {
        ...t,
        problems: [],
        reportWritten: false,
        projNameEdited: true,
        analysisPages: pages,
        resultPages: pages,
        resultStats: null,
        pageIndex: 0,
        ...noHistory,
        singlePageTarget: null,
        resumeOffer: null,
        screen: a.recognized || !pages.some((p) => p.needs_review) ? "result" : "review",
        projectList: null,
      };
    }
    case "sessionResumed":
      return {
        ...s,
        ...noHistory,
        singlePageTarget: null,
        analysisPages: a.pages,
        pageIndex: 0,
        screen: "review",
      };

    case "kindFilter":
      return { ...s, kindFilter: a.filter, pageIndex: 0 };
    case "go":
      return { ...s, pageIndex: Math.max(0, Math.min(a.count - 1, s.pageIndex + a.delta)) };
    case "pagePatched":
      return {
        ...s,
        analysisPages: s.analysisPages.map((p) => (samePage(p, a.page) ? { ...p, ...a.patch } : p)),
      };
    case "zonesEdited": {
      // A page under review owns its zones; a read-only page's zones stand for its code blocks.
      const patch: Partial<PageRecord> = a.page.needs_review
        ? { zones: a.zones }
        : { blocks: blocksFromZones(a.page.blocks ?? [], a.zones), blocks_edited: true };
      return appReducer(s, { type: "pagePatched", page: a.page, patch });
    }
    case "undoPoint":
      return { ...s, undoStack: pushed(s.undoStack, snapshot(s.analysisPages)), redoStack: [] };
    case "undo": {
      const snap = s.undoStack.at(-1);
      if (!snap) return s;
      return {
        ...s,
        undoStack: s.undoStack.slice(0, -1),
        redoStack: pushed(s.redoStack, snapshot(s.analysisPages)),
        analysisPages: restoreSnapshot(s.analysisPages, snap),
      };
    }
    case "redo": {
      const snap = s.redoStack.at(-1);
      if (!snap) return s;
      return {
        ...s,
        redoStack: s.redoStack.slice(0, -1),
        undoStack: pushed(s.undoStack, snapshot(s.analysisPages)),
        analysisPages: restoreSnapshot(s.analysisPages, snap),
      };
    }
    case "undoCleared":
      return { ...s, ...noHistory };

    case "reviewLeft":
      return {
        ...s,
        analysisPages: [],
        ...noHistory,
        singlePageTarget: null,
        singleBackup: null,
        errorText: "",
        screen: "config",
      };
    case "pageFixStarted": {
      // A recognised scan is corrected as it was reviewed: its zones in the editor, not locked as read-only.
      const open = correctableScan(a.page) ? { ...a.page, needs_review: true } : a.page;
      return {
        ...s,
        singleBackup: snapshot([a.page])[0],
        fixReturn: { pageIndex: s.pageIndex, kindFilter: s.kindFilter },
        resumeOffer: null,
        singlePageTarget: { key: pageKey(a.page), page: a.page.page },
        analysisPages: s.resultPages.map((p) => (samePage(p, a.page) ? open : p)),
        pageIndex: 0,
        ...noHistory,
        screen: "review",
      };
    }
    case "singleAbandoned": {
      const backup = s.singleBackup;
      const t: AppState = { ...backToResult(s), singleBackup: null, singlePageTarget: null };
      return backup ? { ...t, analysisPages: replacePage(t.analysisPages, backup) } : t;
    }
    case "pageReprocessed": {
      const page = a.page;
      const t = page
        ? { ...s, resultPages: replacePage(s.resultPages, page), analysisPages: replacePage(s.analysisPages, page) }
        : s;
      return {
        ...backToResult(t),
        errorText:
          a.outputsError !== null
            ? `Sayfa yeniden işlendi ama rapor dosyaları güncellenemedi: ${a.outputsError || "bilinmeyen hata"}`
            : t.errorText,
        singlePageTarget: null,
        singleBackup: null,
        singlePageRun: false,
      };
    }
    case "reprocessFailed":
      return { ...s, errorText: a.text, screen: "review", singlePageRun: false };
  }
}
