// The main component: puts the state, the flows that talk to the shell and the screens together.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { commands, type PageRecord } from "./bridge";
import { useBusyClock } from "./flows/busyClock";
import { useJobs } from "./flows/jobs";
import { useGlobalKeys } from "./flows/keys";
import { useNameSuggestion, useProjects } from "./flows/projects";
import { useStartup } from "./flows/startup";
import { useUpdates } from "./flows/updates";
import { projectDir } from "./paths";
import { barKinds, kindCounts, pruneKinds, workBarFile } from "./result/view";
import { scanCounts } from "./scanCounts";
import { loadSettings, saveSettings, type UiSettings } from "./settings";
import { appReducer, initialAppState, type AppAction } from "./state/appState";
import type { ScreenHooks } from "./state/types";
import { kindBarList, resultVisible, reviewVisible, shownIndex } from "./state/views";
import { BusyPanel } from "./ui/BusyPanel";
import { ConfigMain } from "./ui/ConfigMain";
import { ConfirmDialog, useConfirm } from "./ui/ConfirmDialog";
import { EngineOverlay, ResizeGrips, TitleBar, UpdateBanner } from "./ui/Frame";
import { ProjectsDialog } from "./ui/ProjectsDialog";
import { ResultMain, ResultSideControls, ResultSideInfo } from "./ui/ResultView";
import { ReviewBody, ReviewSideControls, ReviewSideInfo } from "./ui/ReviewBody";
import { ScanPanel } from "./ui/ScanPanel";
import { ScanReportView } from "./ui/ScanReport";
import { SettingsDialog } from "./ui/SettingsDialog";
import { ProblemsPanel, WorkBar } from "./ui/Shared";
import { Sidebar } from "./ui/Sidebar";

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function App() {
  const [initial] = useState(() => {
    const loaded = loadSettings(storage());
    document.documentElement.setAttribute("data-theme", loaded.settings.theme);
    return loaded;
  });
  const [state, dispatch] = useReducer(appReducer, initial, (l) => initialAppState(l.settings, l.projNameEdited));
  const s = state.settings;
  // The latest state, for flows that outlive one drawing.
  const latest = useRef(state);
  latest.current = state;
  const hooks = useRef<ScreenHooks>({});
  const set = (patch: Extract<AppAction, { type: "set" }>["patch"]) => dispatch({ type: "set", patch });
  const update = useCallback((patch: Partial<UiSettings>) => dispatch({ type: "settings", patch }), []);
  const currentScreen = useCallback(() => latest.current.screen, []);

  // Settings: written once at start and whenever a value changes; theme on the root element.
  useEffect(() => saveSettings(storage(), s), [s]);
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-theme", s.theme);
  }, [s.theme]);

  const { question, ask } = useConfirm();
  useStartup(dispatch, latest, initial.settings);
  const updates = useUpdates(dispatch);
  const jobs = useJobs(dispatch, latest, ask);
  const projects = useProjects(dispatch, latest, ask);
  useNameSuggestion(state, dispatch, latest);
  useBusyClock(state, dispatch);
  useGlobalKeys(currentScreen, hooks);

  // Visible lists of the review and result screens, and the kind filter they share.
  const reviewList = useMemo(
    () => reviewVisible(state),
    [state.analysisPages, s.showReadonly, state.singlePageTarget, state.kindFilter],
  );
  const resultList = useMemo(() => resultVisible(state), [state.resultPages, s.showDigital, state.kindFilter]);
  const barList = useMemo(
    () => kindBarList(state),
    [state.screen, state.analysisPages, state.resultPages, s.showReadonly, s.showDigital, state.singlePageTarget],
  );
  // Kinds that no longer occur in the shown screen's list leave the filter.
  const kindFilter = state.kindFilter;
  useEffect(() => {
    if (!barList) return;
    const counts = kindCounts(barList);
    // With one kind left the bar is hidden: a filter then could only hide pages.
    const kept = barKinds(counts).length < 2 ? [] : pruneKinds(kindFilter, counts);
    if (kept.length !== kindFilter.length) dispatch({ type: "kindFilter", filter: kept });
  }, [barList, kindFilter]);

  const { screen } = state;
  const shownResult: PageRecord | undefined = resultList[shownIndex(resultList, state.pageIndex)];
  const workFile = workBarFile(
    screen === "review" ? reviewList[shownIndex(reviewList, state.pageIndex)] : undefined,
    screen === "result" ? shownResult : undefined,
    screen === "busy" ? state.lastProgress?.name : undefined,
  );
  const rs = state.runtimeStatus;
  const overlay = rs && rs.state && rs.state !== "ready" ? rs : null;
  const locked = screen === "busy" || screen === "review";
  const pDir = projectDir(s.output, s.projName);
  const openOutput = () => void projects.openOutputFolder();
  const problems = (
    <ProblemsPanel
      problems={state.problems}
      reportWritten={state.reportWritten}
      open={state.problemsOpen}
      setOpen={(v) => set({ problemsOpen: v })}
    />
  );

  return (
    <div className="app" data-screen={screen} data-theme-name={s.theme}>
      <div className="frame">
        <Sidebar
          s={s}
          update={update}
          screen={screen}
          gpu={state.hardwareReport?.verdict === "trt" || state.hardwareReport?.verdict === "cuda"}
          locked={locked}
          projectDirText={pDir}
          onProjName={(v) => dispatch({ type: "projNameTyped", name: v })}
          onRestoreSuggestion={() => dispatch({ type: "projNameReset" })}
          projectListLoading={state.projectListLoading}
          onOpenProjects={() => void projects.openProjectsDialog()}
          onOpenOutput={openOutput}
          scanning={state.scanning}
          onRun={() => void projects.startScan()}
          onContinue={() => void jobs.startJob()}
          canContinue={state.scanReport === null || !scanCounts(state.scanReport, state.excluded).nothing}
          onAbandon={() => set({ screen: "config", scanReport: null, errorText: "" })}
          showJobControls={screen === "busy" && !state.singlePageRun}
          pauseRequested={state.pauseRequested}
          onTogglePause={() => void jobs.togglePause()}
          onCancel={() => void jobs.requestCancel()}
          errorText={state.errorText}
          onOpenSettings={() => set({ settingsOpen: true })}
          screenControls={
            screen === "review" ? (
              <ReviewSideControls dispatch={dispatch} />
            ) : screen === "result" ? (
              <ResultSideControls dispatch={dispatch} />
            ) : undefined
          }
          screenInfo={
            screen === "review" ? (
              <ReviewSideInfo
                pages={state.analysisPages}
                showReadonly={s.showReadonly}
                visibleCount={reviewList.length}
              />
            ) : screen === "result" ? (
              <ResultSideInfo
                pages={state.resultPages}
                page={shownResult}
                stats={state.resultStats}
                showDigital={s.showDigital}
                onFix={(page) => dispatch({ type: "pageFixStarted", page })}
                onOpenOutput={openOutput}
                onOpenFile={(name) => void projects.openResultFile(name)}
              />
            ) : undefined
          }
        />
        <main className="main">
          <div className="main-scroll">
            {screen === "config" && (
              <>
                {state.scanning && <ScanPanel progress={state.scanProgress} />}
                <ConfigMain
                  s={s}
                  projectDirText={pDir}
                  hardwareReport={state.hardwareReport}
                  resumeOffer={state.resumeOffer}
                  onResume={(dir) => void projects.resumeSession(dir)}
                  onDismissResume={() => set({ resumeOffer: null })}
                  projectListLoading={state.projectListLoading}
                  onOpenProjects={() => void projects.openProjectsDialog()}
                />
              </>
            )}
            {screen === "scan" && (
              <ScanReportView
                report={state.scanReport}
                useDedup={s.useDedup}
                reviewMode={s.reviewMode}
                excluded={state.excluded}
                setExcluded={(excluded) => set({ excluded })}
              />
            )}
            {screen === "busy" && (
              <BusyPanel
                last={state.lastProgress}
                fraction={state.progressFraction}
                elapsed={state.elapsedSeconds}
                remaining={state.remainingEstimate}
                pauseRequested={state.pauseRequested}
                pauseConfirmed={state.pauseConfirmed}
              />
            )}
            {screen === "review" && (
              <ReviewBody
                pages={state.analysisPages}
                visible={reviewList}
                pageIndex={state.pageIndex}
                settings={s}
                kindFilter={state.kindFilter}
                singlePageTarget={state.singlePageTarget}
                singleBackup={state.singleBackup}
                autoDeskew={state.autoDeskew}
                rawMarkdown={state.rawMarkdown}
                canUndo={state.undoStack.length > 0}
                canRedo={state.redoStack.length > 0}
                problems={problems}
                dispatch={dispatch}
                hooks={hooks}
                onConfirm={(pages) => void jobs.startRecognition(pages)}
              />
            )}
            {screen === "result" && (
              <ResultMain
                pages={state.resultPages}
                visible={resultList}
                pageIndex={state.pageIndex}
                showDigital={s.showDigital}
                kindFilter={state.kindFilter}
                boxMismatchPage={state.boxMismatchPage}
                showBlocks={state.showBlocks}
                positionedView={state.positionedView}
                rawMarkdown={state.rawMarkdown}
                hoveredBlock={state.hoveredBlock}
                problems={problems}
                dispatch={dispatch}
                hooks={hooks}
              />
            )}
          </div>
          <WorkBar input={s.input} file={workFile} />
        </main>
      </div>
      {state.settingsOpen && (
        <SettingsDialog
          s={s}
          update={update}
          hardwareReport={state.hardwareReport}
          appVersionText={state.appVersionText}
          updateCheckText={state.updateCheckText}
          onCheckUpdate={() => void updates.check()}
          onClose={() => set({ settingsOpen: false })}
        />
      )}
      {state.projectList !== null && (
        <ProjectsDialog
          root={s.output}
          list={state.projectList}
          loading={state.projectListLoading}
          onOpen={(e) => void projects.openProject(e)}
          onShow={(e) => void commands.openFolder({ path: e.dir }).catch(() => {})}
          onClose={() => set({ projectList: null })}
        />
      )}
      {question && <ConfirmDialog q={question.q} onAnswer={question.answer} />}
      {state.offeredUpdate && (
        <UpdateBanner
          info={state.offeredUpdate}
          installing={state.updateInstalling}
          downloaded={state.updateDownloaded}
          downloading={state.updateDownloading}
          percent={state.updatePercent}
          onDownload={() => void updates.download()}
          onInstall={() => void updates.install()}
          onLater={() => set({ offeredUpdate: null, updateDownloaded: false })}
          onDismiss={() => set({ offeredUpdate: null })}
        />
      )}
      {overlay && <EngineOverlay status={overlay} />}
      <TitleBar />
      <ResizeGrips />
    </div>
  );
}
