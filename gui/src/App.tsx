// The main component: holds all state of the front-end and draws every screen.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  commands,
  listen,
  type HardwareReport,
  type JobArgs,
  type JobResult,
  type PageRecord,
  type ProgressPayload,
  type ProjectEntry,
  type RuntimeStatus,
  type ScanProgress,
  type ScanReport,
  type UpdateInfo,
} from "./bridge";
import { selectedTypes } from "./labels";
import { toPageEdit } from "./pages";
import { reviewBase, visibleReviewPages } from "./review";
import { projectDir, splitProjectFolder, trimTrailingSeparators } from "./paths";
import { estimateProgress, nextRemainingEstimate } from "./progress";
import { loadSettings, saveSettings, type UiSettings } from "./settings";
import { BusyPanel } from "./ui/BusyPanel";
import { ConfigMain } from "./ui/ConfigMain";
import { EngineOverlay, ResizeGrips, TitleBar, UpdateBanner } from "./ui/Frame";
import { ProjectsDialog } from "./ui/ProjectsDialog";
import { visibleResultPages, barKinds, digitalFiltered, kindCounts, pruneKinds, workBarFile } from "./result/view";
import { WorkBar } from "./ui/Shared";
import {
  ResultScreen,
  ResultSide,
  ResultSideControls,
  ReviewScreen,
  ReviewSideControls,
  ReviewSideInfo,
  type ScreenWork,
} from "./ui/WorkScreens";
import { ScanPanel } from "./ui/ScanPanel";
import { ConfirmDialog, type ConfirmQuestion } from "./ui/ConfirmDialog";
import { scanCounts } from "./scanCounts";
import { ScanReportView } from "./ui/ScanReport";
import { SettingsDialog } from "./ui/SettingsDialog";
import { Sidebar } from "./ui/Sidebar";
import { forgetZoom } from "./viewMemory";

export type Screen = "config" | "scan" | "busy" | "review" | "result";

/** Hooks the review and result screens hand to the global keys. */
export interface ScreenHooks {
  go?: (offset: number) => void;
  undo?: () => void;
  redo?: () => void;
}

export interface ResumeOffer {
  dir: string;
  review: number;
}

export interface SinglePageTarget {
  key: string;
  page: number;
}

const HARDWARE_RETRY_MS = 15_000;
const SCAN_POLL_MS = 400;
const BUSY_TICK_MS = 500;
const PAUSE_POLL_MS = 500;
const REATTACH_TRIES = 12;
const REATTACH_WAIT_MS = 500;

/** Errors about the folder fields, stale once a folder or the project name changes. */
const FOLDERS_MISSING = "Lütfen girdi ve çıktı klasörünü seçin.";
const OUTPUT_MISSING = "Önce çıktı klasörünü seçin.";

/** What the window says after a cancel: the outputs stay as they were, the report tells of the cancel. */
export const CANCELLED_PROCESS_TEXT =
  "İş İPTAL edildi — gösterilen sonuç EKSİK. Sonuç dosyaları (Varno_*.md) güncellenmedi, öncekiler korunuyor; işlem raporu iptali ve işlenmeyen belgeleri bildiriyor.";
export const CANCELLED_RECOGNITION_TEXT =
  'Tanıma İPTAL edildi — gösterilen sonuç EKSİK. Sonuç dosyaları (Varno_*.md) güncellenmedi, öncekiler korunuyor; işlem raporu iptali bildiriyor. Tamamı için yeniden "Onayla" deyin.';

export const CANCEL_QUESTION: ConfirmQuestion = {
  title: "İş iptal edilsin mi?",
  text: "Henüz işlenmemiş belgeler işlenmeden kalır ve sonuç EKSİK olur. Sonra sürdürmek için iptal yerine DURAKLAT'ı kullanın.",
  yes: "Evet, iptal et",
  no: "Hayır, sürsün",
};

/** Two folder texts name the same folder when they differ only by trailing separators. */
function sameFolder(a: string, b: string): boolean {
  return trimTrailingSeparators(a) === trimTrailingSeparators(b);
}

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function isTextTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  return t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
}

export function App() {
  const [initial] = useState(() => {
    const loaded = loadSettings(storage());
    document.documentElement.setAttribute("data-theme", loaded.settings.theme);
    return loaded;
  });
  const [s, setS] = useState<UiSettings>(initial.settings);
  const [projNameEdited, setProjNameEdited] = useState(initial.projNameEdited);
  const update = useCallback((patch: Partial<UiSettings>) => setS((prev) => ({ ...prev, ...patch })), []);

  // Shell state.
  const [screen, setScreen] = useState<Screen>("config");
  const [errorText, setErrorText] = useState("");
  const [question, setQuestion] = useState<{ q: ConfirmQuestion; answer: (yes: boolean) => void } | null>(null);
  const ask = useCallback(
    (q: ConfirmQuestion) =>
      new Promise<boolean>((resolve) =>
        setQuestion({
          q,
          answer: (yes) => {
            setQuestion(null);
            resolve(yes);
          },
        }),
      ),
    [],
  );
  const [runtimeStatus, setRuntimeStatus] = useState<RuntimeStatus | null>(null);
  const [hardwareReport, setHardwareReport] = useState<HardwareReport | null>(null);
  const [appVersionText, setAppVersionText] = useState("");
  const [offeredUpdate, setOfferedUpdate] = useState<UpdateInfo | null>(null);
  const [updateDownloading, setUpdateDownloading] = useState(false);
  const [updateDownloaded, setUpdateDownloaded] = useState(false);
  const [updateInstalling, setUpdateInstalling] = useState(false);
  const [updatePercent, setUpdatePercent] = useState(-1);
  const [updateCheckText, setUpdateCheckText] = useState("");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const intentDownloadRunning = useRef(false);

  // Configuration screen.
  const [projectList, setProjectList] = useState<ProjectEntry[] | null>(null);
  const [projectListLoading, setProjectListLoading] = useState(false);
  const [resumeOffer, setResumeOffer] = useState<ResumeOffer | null>(null);

  // Scan.
  const [scanning, setScanning] = useState(false);
  const [scanProgress, setScanProgress] = useState<ScanProgress | null>(null);
  const [scanReport, setScanReport] = useState<ScanReport | null>(null);
  const [excluded, setExcluded] = useState<ReadonlySet<string>>(new Set());

  // Progress.
  const [lastProgress, setLastProgress] = useState<ProgressPayload | null>(null);
  const [progressFraction, setProgressFraction] = useState(0);
  const docPageCounts = useRef(new Map<number, number>());
  const [elapsedSeconds, setElapsedSeconds] = useState(0);
  const [remainingEstimate, setRemainingEstimate] = useState(Number.NaN);
  const startTime = useRef(0);
  const pauseStartedAt = useRef(0);
  const pausedTotal = useRef(0);
  const [pauseRequested, setPauseRequested] = useState(false);
  const [pauseConfirmed, setPauseConfirmed] = useState(false);
  const [singlePageRun, setSinglePageRun] = useState(false);

  // Outcome fields shared with the review and result screens.
  const [analysisPages, setAnalysisPages] = useState<PageRecord[]>([]);
  const [resultPages, setResultPages] = useState<PageRecord[]>([]);
  const [resultStats, setResultStats] = useState<JobResult["stats"] | null>(null);
  const [problems, setProblems] = useState<string[]>([]);
  const [problemsOpen, setProblemsOpen] = useState(true);
  const [reportWritten, setReportWritten] = useState(false);
  const [pageIndex, setPageIndex] = useState(0);
  const [singlePageTarget, setSinglePageTarget] = useState<SinglePageTarget | null>(null);
  const [boxMismatchPage, setBoxMismatchPage] = useState<string | null>(null);
  const [kindFilter, setKindFilterState] = useState<string[]>([]);
  const [showBlocks, setShowBlocks] = useState(true);
  const [positionedView, setPositionedView] = useState(true);
  const [hoveredBlock, setHoveredBlock] = useState<number | null>(null);
  const [autoDeskew, setAutoDeskew] = useState(true);
  const singleBackup = useRef<PageRecord | null>(null);
  const undoStack = useRef<unknown[]>([]);
  const redoStack = useRef<unknown[]>([]);
  const hooks = useRef<ScreenHooks>({});

  // The latest values, for flows that outlive one drawing.
  const latest = useRef({ s, screen, projNameEdited, excluded, analysisPages, problems });
  latest.current = { s, screen, projNameEdited, excluded, analysisPages, problems };

  const clearUndoHistory = useCallback(() => {
    undoStack.current = [];
    redoStack.current = [];
  }, []);

  // Settings: written once at start and whenever a value changes; theme on the root element.
  useEffect(() => saveSettings(storage(), s), [s]);
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-theme", s.theme);
  }, [s.theme]);

  // ---------------------------------------------------------------------------------------
  // Progress events, registered once; they act whatever the screen.
  const onProgress = useCallback((p: ProgressPayload) => {
    const payload = p && typeof p === "object" ? p : {};
    setLastProgress(payload);
    const est = estimateProgress(payload, docPageCounts.current);
    setProgressFraction((f) => Math.max(f, est));
  }, []);

  const enterBusy = useCallback(() => {
    setErrorText("");
    setLastProgress(null);
    setProgressFraction(0);
    setElapsedSeconds(0);
    docPageCounts.current = new Map();
    setRemainingEstimate(Number.NaN);
    setPauseRequested(false);
    setPauseConfirmed(false);
    pauseStartedAt.current = 0;
    pausedTotal.current = 0;
    startTime.current = Date.now();
    setScreen("busy");
  }, []);

  // ---------------------------------------------------------------------------------------
  // Updates.
  const downloadUpdate = useCallback(async () => {
    setUpdatePercent(0);
    setUpdateDownloading(true);
    try {
      await commands.downloadUpdate();
      setUpdateDownloaded(true);
    } catch (e) {
      setErrorText(String(e));
    } finally {
      setUpdateDownloading(false);
      setUpdatePercent(-1);
    }
  }, []);

  const runIntentHandler = useCallback(async () => {
    let wanted = false;
    try {
      wanted = await commands.takeUpdateIntent();
    } catch {
      return;
    }
    if (wanted !== true || intentDownloadRunning.current) return;
    let info: UpdateInfo | null;
    try {
      info = await commands.checkUpdate();
    } catch {
      return;
    }
    // Checked again: a second event may have started its download while this one asked.
    if (!info || intentDownloadRunning.current) return;
    setOfferedUpdate(info);
    intentDownloadRunning.current = true;
    try {
      await downloadUpdate();
    } finally {
      intentDownloadRunning.current = false;
    }
  }, [downloadUpdate]);

  const installUpdate = useCallback(async () => {
    setUpdateInstalling(true);
    try {
      await commands.runInstaller();
    } catch (e) {
      setUpdateInstalling(false);
      setErrorText(String(e));
    }
  }, []);

  const checkUpdateTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const manualUpdateCheck = useCallback(async () => {
    clearTimeout(checkUpdateTimer.current);
    setUpdateCheckText("Denetleniyor…");
    try {
      const info = await commands.checkUpdate();
      if (info) {
        setOfferedUpdate(info);
        setUpdateCheckText("");
      } else {
        setUpdateCheckText("En güncel sürümdesiniz.");
        checkUpdateTimer.current = setTimeout(() => setUpdateCheckText(""), 4000);
      }
    } catch (e) {
      setUpdateCheckText("");
      setErrorText(String(e));
    }
  }, []);

  // ---------------------------------------------------------------------------------------
  // Recognition of reviewed pages (the review screen's confirm step; an analysis without
  // pages to review comes here at once).
  const startRecognition = useCallback(
    async (pages: PageRecord[]) => {
      const cur = latest.current.s;
      enterBusy();
      try {
        const r = await commands.recognize({
          pages: pages.map((p) => toPageEdit(p, false)),
          zoneMode: cur.zoneMode,
          useTrt: cur.useTrt,
          output: projectDir(cur.output, cur.projName),
        });
        setResultPages(r?.pages ?? []);
        setResultStats(r?.stats ?? null);
        setPageIndex(0);
        setScreen("result");
        setProblems((prev) => {
          const seen = new Set(prev);
          const add = (r?.sorunlar ?? []).filter((x) => !seen.has(x) && (seen.add(x), true));
          return [...prev, ...add];
        });
        setReportWritten(r?.report_written === true);
        if (r?.status === "error") setErrorText(r.error || "Hata");
        else if (r?.status === "cancelled") setErrorText(CANCELLED_RECOGNITION_TEXT);
      } catch (e) {
        setErrorText(String(e));
        setScreen("review");
      }
    },
    [enterBusy],
  );

  // ---------------------------------------------------------------------------------------
  // Job start from the scan screen.
  const startJob = useCallback(async () => {
    const { s: cur, excluded: ex } = latest.current;
    const args: JobArgs = {
      input: cur.input,
      output: projectDir(cur.output, cur.projName),
      useTrt: cur.useTrt,
      dpi: cur.dpi,
      useDigital: cur.useDigital,
      fileTypes: selectedTypes(cur.types),
      zoneMode: cur.zoneMode,
      useDedup: cur.useDedup,
      dedupByteVerify: true,
      exclude: [...ex],
    };
    enterBusy();
    setAnalysisPages([]);
    setResultPages([]);
    setResultStats(null);
    setPageIndex(0);
    setProblems([]);
    setProblemsOpen(true);
    setReportWritten(false);
    setBoxMismatchPage(null);
    forgetZoom("qc-");
    clearUndoHistory();
    setSinglePageTarget(null);
    singleBackup.current = null;
    setResumeOffer(null);
    if (cur.reviewMode) {
      let r;
      try {
        r = await commands.analyze(args);
      } catch (e) {
        setErrorText(String(e));
        setScreen("config");
        return;
      }
      const pages = r?.pages ?? [];
      setProblems(r?.sorunlar ?? []);
      setReportWritten(r?.report_written === true);
      setAnalysisPages(pages);
      if (r?.status === "error") {
        setErrorText(r.error || "Analiz hatayla bitti.");
        setScreen(pages.length > 0 ? "review" : "config");
      } else if (r?.status === "cancelled") {
        setErrorText(
          `Analiz İPTAL edildi — liste EKSİK (${pages.length} sayfa). Eksik listeyle OCR yapmak raporu da eksik yapar; tamamı için analizi yeniden başlatın.`,
        );
        setPageIndex(0);
        setScreen(pages.length > 0 ? "review" : "config");
      } else if (pages.length === 0) {
        // Nothing was found to recognise: the project is left as it is.
        setErrorText("İşlenecek sayfa bulunamadı — girdide işlenecek belge yok.");
        setScreen("config");
      } else if (!pages.some((p) => p.needs_review)) {
        await startRecognition(pages);
      } else {
        setPageIndex(0);
        setScreen("review");
      }
    } else {
      let r;
      try {
        r = await commands.process(args);
      } catch (e) {
        setErrorText(String(e));
        setScreen("config");
        return;
      }
      setResultPages(r?.pages ?? []);
      setResultStats(r?.stats ?? null);
      setPageIndex(0);
      setScreen("result");
      setProblems(r?.sorunlar ?? []);
      setReportWritten(r?.report_written === true);
      if (r?.status === "error") setErrorText(r.error || "Hata");
      else if (r?.status === "cancelled") setErrorText(CANCELLED_PROCESS_TEXT);
    }
  }, [enterBusy, clearUndoHistory, startRecognition]);

  // ---------------------------------------------------------------------------------------
  // Start-up: events, engine check, version, updates, hardware, reattach and resume probes.
  useEffect(() => {
    let alive = true;
    const offs = [
      listen("pipeline-progress", onProgress),
      listen("runtime-status", (st) => {
        if (st && typeof st === "object") setRuntimeStatus(st);
      }),
      listen("update-progress", (u) => {
        const total = Number(u?.total);
        const done = Number(u?.downloaded);
        setUpdatePercent(total > 0 ? Math.min(100, Math.round((done / total) * 100)) : -1);
      }),
    ];
    commands.runtimePresent().then(
      (present) => {
        // An engine report that already arrived is newer than this answer.
        if (alive && present === false)
          setRuntimeStatus((prev) => prev ?? { state: "checking", pct: 0, message: "Motor denetleniyor…" });
      },
      () => {},
    );
    commands.appVersion().then(
      (v) => alive && setAppVersionText(typeof v === "string" ? v : ""),
      () => {},
    );
    offs.push(listen("update-intent", () => void runIntentHandler()));
    commands
      .checkUpdate()
      .then(
        (info) => {
          if (alive && info) setOfferedUpdate(info);
        },
        () => {},
      )
      .then(() => {
        if (alive) void runIntentHandler();
      });

    // Hardware: asked again every 15 s until a card answers.
    let hwTimer: ReturnType<typeof setTimeout> | undefined;
    const askHardware = async () => {
      try {
        const r = await commands.hardware();
        if (!alive) return;
        setHardwareReport(r);
        if (r?.verdict === "cuda") update({ useTrt: false });
        // A card that works, or none at all, is a final answer; only a sleeping card is asked about again.
        if (r?.verdict === "trt" || r?.verdict === "cuda" || r?.verdict === "none") return;
      } catch {
        // asked again below
      }
      if (alive) hwTimer = setTimeout(askHardware, HARDWARE_RETRY_MS);
    };
    void askHardware();

    // A job still running in the service (the window was reloaded or reopened).
    const reattach = async () => {
      let h = null;
      for (let n = 0; n < REATTACH_TRIES && alive; n++) {
        try {
          h = await commands.jobStatus();
          break;
        } catch {
          await sleep(REATTACH_WAIT_MS);
        }
      }
      if (!alive || !h || h.status !== "running") return;
      enterBusy();
      const kind = h.kind || (latest.current.s.reviewMode ? "analyze" : "process");
      if (typeof h.output === "string") {
        const split = splitProjectFolder(h.output);
        if (split) {
          update({ output: split.output, projName: split.projName });
          setProjNameEdited(true);
        }
      }
      try {
        const r = await commands.reattach({
          from: typeof h.progress_seq === "number" ? h.progress_seq : 0,
          resultPath: kind === "analyze" ? "/analyze_result" : "/result",
        });
        if (r?.status === "error") setErrorText(r.error || "İş hatayla bitti.");
        else if (r?.status === "cancelled")
          setErrorText(kind === "analyze" ? "Analiz İPTAL edildi — gösterilen liste EKSİK." : CANCELLED_PROCESS_TEXT);
        setReportWritten(r?.report_written === true);
        if (kind === "analyze") {
          const pages = r?.pages ?? [];
          setAnalysisPages(pages);
          setPageIndex(0);
          setScreen(pages.length > 0 ? "review" : "config");
        } else {
          setResultPages(r?.pages ?? []);
          setResultStats(r?.stats ?? null);
          setScreen("result");
        }
      } catch (e) {
        setErrorText("Arka planda süren işe bağlanılamadı: " + String(e));
        setScreen("config");
      }
    };
    void reattach();

    // An interrupted review of the stored project.
    const stored = initial.settings;
    if (stored.output !== "") {
      const dir = projectDir(trimTrailingSeparators(stored.output), stored.projName);
      commands.loadReview({ output: dir }).then(
        (r) => {
          if (alive && r?.found === true && (r.review ?? 0) > 0 && r.session_status !== "recognized")
            setResumeOffer({ dir, review: r.review ?? 0 });
        },
        () => {},
      );
    }

    return () => {
      alive = false;
      clearTimeout(hwTimer);
      offs.forEach((off) => off());
    };
  }, [initial, onProgress, runIntentHandler, enterBusy, update]);

  // ---------------------------------------------------------------------------------------
  // Busy clock and remaining time.
  useEffect(() => {
    if (screen !== "busy") return;
    const t = setInterval(() => {
      if (pauseStartedAt.current !== 0) return;
      setElapsedSeconds((Date.now() - startTime.current - pausedTotal.current) / 1000);
    }, BUSY_TICK_MS);
    return () => clearInterval(t);
  }, [screen]);

  useEffect(() => {
    if (screen !== "busy") return;
    setRemainingEstimate((prev) => nextRemainingEstimate(prev, elapsedSeconds, progressFraction));
  }, [screen, elapsedSeconds, progressFraction, lastProgress]);

  useEffect(() => {
    if (pauseRequested) {
      if (pauseStartedAt.current === 0) pauseStartedAt.current = Date.now();
    } else if (pauseStartedAt.current !== 0) {
      pausedTotal.current += Date.now() - pauseStartedAt.current;
      pauseStartedAt.current = 0;
    }
  }, [pauseRequested]);

  // Pause acknowledgement: the service stops between pages.
  useEffect(() => {
    if (!pauseRequested || pauseConfirmed) return;
    let alive = true;
    const t = setInterval(() => {
      commands.jobStatus().then(
        (h) => {
          if (alive && (h?.pause_ack === true || (typeof h?.status === "string" && h.status !== "running")))
            setPauseConfirmed(true);
        },
        () => {},
      );
    }, PAUSE_POLL_MS);
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, [pauseRequested, pauseConfirmed]);

  const togglePause = useCallback(async () => {
    if (pauseRequested) {
      try {
        await commands.resume();
        setPauseRequested(false);
        setPauseConfirmed(false);
      } catch (e) {
        setErrorText("Duraklat/devam isteği iletilemedi: " + String(e));
      }
    } else {
      try {
        await commands.pause();
        setPauseRequested(true);
        setPauseConfirmed(false);
      } catch (e) {
        setErrorText("Duraklat/devam isteği iletilemedi: " + String(e));
      }
    }
  }, [pauseRequested]);

  const requestCancel = useCallback(async () => {
    if (!(await ask(CANCEL_QUESTION))) return;
    try {
      await commands.cancel();
    } catch (e) {
      setErrorText("İptal isteği iletilemedi: " + String(e));
    }
  }, [ask]);

  // An error about the folder fields goes once they change.
  useEffect(() => {
    setErrorText((prev) => (prev === FOLDERS_MISSING || prev === OUTPUT_MISSING ? "" : prev));
  }, [s.input, s.output]);

  // ---------------------------------------------------------------------------------------
  // Project name suggestion: asked whenever the input folder changes and no name was typed.
  const suggestSeq = useRef(0);
  useEffect(() => {
    if (s.input === "" || projNameEdited) return;
    const seq = ++suggestSeq.current;
    commands.projectSuggest({ input: s.input, root: latest.current.s.output || "" }).then(
      (r) => {
        // A late answer (the input or the typed-name flag changed since) is dropped.
        if (seq !== suggestSeq.current || latest.current.projNameEdited) return;
        if (typeof r?.name === "string" && r.name !== "") update({ projName: r.name });
      },
      () => {},
    );
    return () => {
      suggestSeq.current++;
    };
  }, [s.input, projNameEdited, update]);

  // ---------------------------------------------------------------------------------------
  // Scan.
  const scanStarting = useRef(false);
  const startScan = useCallback(async () => {
    const cur = latest.current.s;
    if (cur.input === "" || cur.output === "") {
      setErrorText(FOLDERS_MISSING);
      return;
    }
    const types = selectedTypes(cur.types);
    if (types.length === 0) {
      setErrorText("En az bir dosya türü seçin.");
      return;
    }
    if (scanStarting.current) return;
    setErrorText("");
    // A project name that holds another input's results is only reused when the user says so.
    const target = projectDir(cur.output, cur.projName);
    let owner: ProjectEntry | undefined;
    scanStarting.current = true;
    try {
      const listed = await commands.projects({ root: cur.output });
      owner = (Array.isArray(listed?.projects) ? listed.projects : []).find(
        (e) =>
          typeof e.dir === "string" &&
          sameFolder(e.dir, target) &&
          typeof e.input === "string" &&
          e.input !== "" &&
          !sameFolder(e.input, cur.input),
      );
    } catch {
      // without the list the question cannot be asked; the job keeps its own safeguards
    } finally {
      scanStarting.current = false;
    }
    if (owner) {
      const name = cur.projName.trim() !== "" ? cur.projName.trim() : owner.name;
      const reuse = await ask({
        title: "Bu proje başka bir girdiye ait",
        text: `"${name}" projesi başka bir girdi klasörünün sonuçlarını tutuyor: ${owner.input}. Bu girdiyle devam ederseniz yeni iş o projeye yazılır ve oradaki oturum kenara alınır.`,
        yes: "Yine de bu projeye yaz",
        no: "Vazgeç",
      });
      if (!reuse) {
        setErrorText('Başka bir proje adı yazın ya da "↺" ile girdiye göre önerilen adı alın.');
        return;
      }
    }
    setScanning(true);
    setScanProgress({ asama: "liste" });
    setExcluded(new Set());
    const poll = setInterval(() => {
      commands.scanProgress().then(
        (p) => {
          if (p && typeof p.asama === "string" && p.asama !== "") setScanProgress(p);
        },
        () => {},
      );
    }, SCAN_POLL_MS);
    try {
      const r = await commands.scan({ input: cur.input, fileTypes: types, useDedup: cur.useDedup, dedupByteVerify: true });
      const refused = (r as { error?: unknown } | null)?.error;
      if (typeof refused === "string" && refused !== "") {
        // The input itself is wrong (missing, unreadable): there is nothing to go on with.
        setErrorText("Dosya taraması yapılamadı: " + refused);
        setScanReport(null);
        return;
      }
      setScanReport(r);
      setScreen("scan");
    } catch (e) {
      setErrorText("Dosya taraması yapılamadı: " + String(e));
      setScanReport(null);
      setScreen("scan");
    } finally {
      clearInterval(poll);
      setScanning(false);
      setScanProgress(null);
    }
  }, [ask]);

  const continueFromScan = useCallback(() => {
    setScreen("config");
    void startJob();
  }, [startJob]);

  const abandonScan = useCallback(() => {
    setScreen("config");
    setScanReport(null);
    setErrorText("");
  }, []);

  // ---------------------------------------------------------------------------------------
  // Projects and interrupted reviews.
  const openProjectsDialog = useCallback(async () => {
    const out = latest.current.s.output;
    if (out === "") {
      setErrorText(OUTPUT_MISSING);
      return;
    }
    setProjectListLoading(true);
    setErrorText("");
    setProjectList([]);
    try {
      const r = await commands.projects({ root: out });
      setProjectList(Array.isArray(r?.projects) ? r.projects : []);
    } catch (e) {
      setProjectList([]);
      setErrorText(String(e));
    } finally {
      setProjectListLoading(false);
    }
  }, []);

  const openProject = useCallback(
    async (entry: ProjectEntry) => {
      setProjectListLoading(true);
      setErrorText("");
      try {
        const r = await commands.loadReview({ output: entry.dir });
        if (!r?.found) {
          setErrorText(`"${entry.name}" projesinde geri yüklenecek oturum yok (yalnız çıktı dosyaları var).`);
          return;
        }
        setProblems([]);
        setReportWritten(false);
        update(entry.input ? { projName: entry.name, input: entry.input } : { projName: entry.name });
        setProjNameEdited(true);
        const pages = r.pages ?? [];
        setAnalysisPages(pages);
        setResultPages(pages);
        setResultStats(null);
        setPageIndex(0);
        forgetZoom("qc-");
        clearUndoHistory();
        setSinglePageTarget(null);
        setResumeOffer(null);
        setScreen(r.session_status === "recognized" || !pages.some((p) => p.needs_review) ? "result" : "review");
        setProjectList(null);
      } catch (e) {
        setErrorText(String(e));
      } finally {
        setProjectListLoading(false);
      }
    },
    [update, clearUndoHistory],
  );

  const resumeSession = useCallback(
    async (dir: string) => {
      setResumeOffer(null);
      try {
        const r = await commands.loadReview({ output: dir });
        if (!r?.found) {
          setErrorText("Yarım kalan oturum artık bulunamadı.");
          return;
        }
        clearUndoHistory();
        setSinglePageTarget(null);
        forgetZoom("qc-");
        setAnalysisPages(r.pages ?? []);
        setPageIndex(0);
        setScreen("review");
      } catch (e) {
        setErrorText(String(e));
      }
    },
    [clearUndoHistory],
  );

  const openOutputFolder = useCallback(async () => {
    const cur = latest.current.s;
    try {
      await commands.openFolder({ path: projectDir(cur.output, cur.projName) });
    } catch {
      try {
        await commands.openFolder({ path: cur.output });
      } catch (e) {
        setErrorText(String(e));
      }
    }
  }, []);

  // ---------------------------------------------------------------------------------------
  // Global keys and mouse buttons.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextTarget(e.target)) return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      const review = latest.current.screen === "review";
      const paging = review || latest.current.screen === "result";
      if (mod && k === "z" && !e.shiftKey) {
        e.preventDefault();
        if (review) hooks.current.undo?.();
      } else if (mod && (k === "y" || (k === "z" && e.shiftKey))) {
        e.preventDefault();
        if (review) hooks.current.redo?.();
      } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        if (paging) hooks.current.go?.(e.key === "ArrowLeft" ? -1 : 1);
      }
    };
    const isNav = (e: MouseEvent) => e.button === 3 || e.button === 4;
    const swallow = (e: MouseEvent) => {
      if (isNav(e)) e.preventDefault();
    };
    const onUp = (e: MouseEvent) => {
      if (!isNav(e)) return;
      e.preventDefault();
      const sc = latest.current.screen;
      if (sc === "review" || sc === "result") hooks.current.go?.(e.button === 3 ? -1 : 1);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", swallow);
    window.addEventListener("auxclick", swallow);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", swallow);
      window.removeEventListener("auxclick", swallow);
      window.removeEventListener("mouseup", onUp);
    };
  }, []);

  // ---------------------------------------------------------------------------------------
  // Visible lists of the review and result screens, and the kind filter they share.
  const setKindFilter = useCallback((f: string[]) => {
    setKindFilterState(f);
    setPageIndex(0);
  }, []);
  const reviewVisible = useMemo(
    () => visibleReviewPages(analysisPages, s.showReadonly, singlePageTarget, kindFilter),
    [analysisPages, s.showReadonly, singlePageTarget, kindFilter],
  );
  const resultVisible = useMemo(
    () => visibleResultPages(resultPages, s.showDigital, kindFilter),
    [resultPages, s.showDigital, kindFilter],
  );
  // Kinds that no longer occur in the shown screen's list leave the filter.
  const barList = useMemo(
    () =>
      screen === "review"
        ? reviewBase(analysisPages, s.showReadonly, singlePageTarget)
        : screen === "result"
          ? digitalFiltered(resultPages, s.showDigital)
          : null,
    [screen, analysisPages, resultPages, s.showReadonly, s.showDigital, singlePageTarget],
  );
  useEffect(() => {
    if (!barList) return;
    const counts = kindCounts(barList);
    // With one kind left the bar is hidden: a filter then could only hide pages.
    const kept = barKinds(counts).length < 2 ? [] : pruneKinds(kindFilter, counts);
    if (kept.length !== kindFilter.length) setKindFilter(kept);
  }, [barList, kindFilter, setKindFilter]);

  // ---------------------------------------------------------------------------------------
  // What the review and result screens read and change.
  const work: ScreenWork = {
    settings: s,
    update,
    setScreen,
    setErrorText,
    analysisPages,
    setAnalysisPages,
    resultPages,
    setResultPages,
    resultStats,
    problems,
    reportWritten,
    problemsOpen,
    setProblemsOpen,
    pageIndex,
    setPageIndex,
    kindFilter,
    setKindFilter,
    reviewVisible,
    resultVisible,
    singlePageTarget,
    setSinglePageTarget,
    singleBackup,
    setResumeOffer,
    boxMismatchPage,
    setBoxMismatchPage,
    showBlocks,
    setShowBlocks,
    positionedView,
    setPositionedView,
    hoveredBlock,
    setHoveredBlock,
    autoDeskew,
    setAutoDeskew,
    singlePageRun,
    setSinglePageRun,
    enterBusy,
    clearUndoHistory,
    undoStack,
    redoStack,
    hooks,
    startRecognition,
    openOutputFolder: () => void openOutputFolder(),
  };
  const clampIndex = (list: PageRecord[]) => list[Math.min(pageIndex, Math.max(0, list.length - 1))];
  const workFile = workBarFile(
    screen === "review" ? clampIndex(reviewVisible) : undefined,
    screen === "result" ? clampIndex(resultVisible) : undefined,
    screen === "busy" ? lastProgress?.name : undefined,
  );

  const overlay = runtimeStatus && runtimeStatus.state && runtimeStatus.state !== "ready" ? runtimeStatus : null;
  const locked = screen === "busy" || screen === "review";
  const pDir = projectDir(s.output, s.projName);

  return (
    <div className="app" data-screen={screen} data-theme-name={s.theme}>
      <div className="frame">
        <Sidebar
          s={s}
          update={update}
          screen={screen}
          locked={locked}
          projectDirText={pDir}
          onProjName={(v) => {
            update({ projName: v });
            setProjNameEdited(true);
          }}
          onRestoreSuggestion={() => {
            setProjNameEdited(false);
            update({ projName: "" });
          }}
          projectListLoading={projectListLoading}
          onOpenProjects={() => void openProjectsDialog()}
          onOpenOutput={() => void openOutputFolder()}
          scanning={scanning}
          onRun={() => void startScan()}
          onContinue={continueFromScan}
          canContinue={scanReport === null || !scanCounts(scanReport, excluded).nothing}
          onAbandon={abandonScan}
          showJobControls={screen === "busy" && !singlePageRun}
          pauseRequested={pauseRequested}
          onTogglePause={() => void togglePause()}
          onCancel={() => void requestCancel()}
          errorText={errorText}
          onOpenSettings={() => setSettingsOpen(true)}
          screenControls={
            screen === "review" ? (
              <ReviewSideControls work={work} />
            ) : screen === "result" ? (
              <ResultSideControls work={work} />
            ) : undefined
          }
          screenInfo={
            screen === "review" ? (
              <ReviewSideInfo work={work} />
            ) : screen === "result" ? (
              <ResultSide work={work} />
            ) : undefined
          }
        />
        <main className="main">
          <div className="main-scroll">
          {screen === "config" && (
            <>
              {scanning && <ScanPanel progress={scanProgress} />}
              <ConfigMain
                s={s}
                projectDirText={pDir}
                hardwareReport={hardwareReport}
                resumeOffer={resumeOffer}
                onResume={(dir) => void resumeSession(dir)}
                onDismissResume={() => setResumeOffer(null)}
                projectListLoading={projectListLoading}
                onOpenProjects={() => void openProjectsDialog()}
              />
            </>
          )}
          {screen === "scan" && (
            <ScanReportView
              report={scanReport}
              useDedup={s.useDedup}
              reviewMode={s.reviewMode}
              excluded={excluded}
              setExcluded={setExcluded}
            />
          )}
          {screen === "busy" && (
            <BusyPanel
              last={lastProgress}
              fraction={progressFraction}
              elapsed={elapsedSeconds}
              remaining={remainingEstimate}
              pauseRequested={pauseRequested}
              pauseConfirmed={pauseConfirmed}
            />
          )}
          {screen === "review" && <ReviewScreen work={work} />}
          {screen === "result" && <ResultScreen work={work} />}
          </div>
          <WorkBar input={s.input} file={workFile} />
        </main>
      </div>
      {settingsOpen && (
        <SettingsDialog
          s={s}
          update={update}
          hardwareReport={hardwareReport}
          appVersionText={appVersionText}
          updateCheckText={updateCheckText}
          onCheckUpdate={() => void manualUpdateCheck()}
          onClose={() => setSettingsOpen(false)}
        />
      )}
      {projectList !== null && (
        <ProjectsDialog
          root={s.output}
          list={projectList}
          loading={projectListLoading}
          onOpen={(e) => void openProject(e)}
          onShow={(e) => void commands.openFolder({ path: e.dir }).catch(() => {})}
          onClose={() => setProjectList(null)}
        />
      )}
      {question && <ConfirmDialog q={question.q} onAnswer={question.answer} />}
      {offeredUpdate && (
        <UpdateBanner
          info={offeredUpdate}
          installing={updateInstalling}
          downloaded={updateDownloaded}
          downloading={updateDownloading}
          percent={updatePercent}
          onDownload={() => void downloadUpdate()}
          onInstall={() => void installUpdate()}
          onLater={() => {
            setOfferedUpdate(null);
            setUpdateDownloaded(false);
          }}
          onDismiss={() => setOfferedUpdate(null)}
        />
      )}
      {overlay && <EngineOverlay status={overlay} />}
      <TitleBar />
      <ResizeGrips />
    </div>
  );
}
