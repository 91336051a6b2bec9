// The review and result screens and what they share with the main component.
import type { Dispatch, MutableRefObject, SetStateAction } from "react";
import type { JobResult, PageRecord } from "../bridge";
import type { UiSettings } from "../settings";
import type { ResumeOffer, Screen, ScreenHooks, SinglePageTarget } from "../App";
import { pageKey } from "../pages";
import { snapshot } from "../review";
import { ReviewBody, ReviewSideInfo } from "./ReviewBody";
import { ResultMain, ResultSideInfo } from "./ResultView";

/** What the review and result screens read and change in the main component. */
export interface ScreenWork {
  settings: UiSettings;
  update: (patch: Partial<UiSettings>) => void;
  setScreen: (s: Screen) => void;
  setErrorText: (t: string) => void;
  analysisPages: PageRecord[];
  setAnalysisPages: Dispatch<SetStateAction<PageRecord[]>>;
  resultPages: PageRecord[];
  setResultPages: Dispatch<SetStateAction<PageRecord[]>>;
  resultStats: JobResult["stats"] | null;
  problems: string[];
  /** Whether the problem list also stands in the project's report file. */
  reportWritten: boolean;
  problemsOpen: boolean;
  setProblemsOpen: (v: boolean) => void;
  pageIndex: number;
  setPageIndex: Dispatch<SetStateAction<number>>;
  kindFilter: string[];
  /** Sets the kind filter and goes back to the first page. */
  setKindFilter: (f: string[]) => void;
  /** The review screen's visible list (before `pageIndex`), and the result view's. */
  reviewVisible: PageRecord[];
  resultVisible: PageRecord[];
  singlePageTarget: SinglePageTarget | null;
  setSinglePageTarget: (t: SinglePageTarget | null) => void;
  /** The page as it was when its single-page re-edit began. */
  singleBackup: MutableRefObject<PageRecord | null>;
  setResumeOffer: (o: ResumeOffer | null) => void;
  boxMismatchPage: string | null;
  setBoxMismatchPage: (v: string | null) => void;
  showBlocks: boolean;
  setShowBlocks: (v: boolean) => void;
  positionedView: boolean;
  setPositionedView: (v: boolean) => void;
  hoveredBlock: number | null;
  setHoveredBlock: (v: number | null) => void;
  autoDeskew: boolean;
  setAutoDeskew: (v: boolean) => void;
  singlePageRun: boolean;
  setSinglePageRun: (v: boolean) => void;
  enterBusy: () => void;
  clearUndoHistory: () => void;
  undoStack: MutableRefObject<unknown[]>;
  redoStack: MutableRefObject<unknown[]>;
  /** The global keys call these (go by an offset, undo, redo). */
  hooks: MutableRefObject<ScreenHooks>;
  startRecognition: (pages: PageRecord[]) => Promise<void>;
  openOutputFolder: () => void;
}

/** Opens one recognised page for correction; only that page is then shown on the review screen. */
export function fixThisPage(work: ScreenWork, page: PageRecord): void {
  work.singleBackup.current = snapshot([page])[0];
  work.setResumeOffer(null);
  work.setSinglePageTarget({ key: pageKey(page), page: page.page });
  work.setAnalysisPages(work.resultPages);
  work.setPageIndex(0);
  work.clearUndoHistory();
  work.setScreen("review");
}

export function ReviewScreen({ work }: { work: ScreenWork }) {
  return <ReviewBody work={work} />;
}

/** The review screen's sidebar button. */
export function ReviewSideControls({ work }: { work: ScreenWork }) {
  return (
    <button
      className="btn"
      onClick={() => {
        work.setAnalysisPages([]);
        work.clearUndoHistory();
        work.setSinglePageTarget(null);
        work.singleBackup.current = null;
        work.setErrorText("");
        work.setScreen("config");
      }}
    >
      ↩ Baştan
    </button>
  );
}

export { ReviewSideInfo };

export function ResultScreen({ work }: { work: ScreenWork }) {
  return <ResultMain work={work} />;
}

export function ResultSideControls({ work }: { work: ScreenWork }) {
  return (
    <button
      className="btn"
      onClick={() => {
        work.setErrorText("");
        work.setScreen("config");
      }}
    >
      ↩ Yeni iş
    </button>
  );
}

export function ResultSide({ work }: { work: ScreenWork }) {
  return <ResultSideInfo work={work} onFix={(p) => fixThisPage(work, p)} />;
}
