// The review and result screens and what they share with the main component.
import type { Dispatch, MutableRefObject, SetStateAction } from "react";
import type { JobResult, PageRecord } from "../bridge";
import type { UiSettings } from "../settings";
import type { ResumeOffer, Screen, ScreenHooks, SinglePageTarget } from "../App";
import { ReviewBody } from "./ReviewBody";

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
  problemsOpen: boolean;
  setProblemsOpen: (v: boolean) => void;
  pageIndex: number;
  setPageIndex: Dispatch<SetStateAction<number>>;
  singlePageTarget: SinglePageTarget | null;
  setSinglePageTarget: (t: SinglePageTarget | null) => void;
  setResumeOffer: (o: ResumeOffer | null) => void;
  boxMismatchPage: string | null;
  setBoxMismatchPage: (v: string | null) => void;
  singlePageRun: boolean;
  setSinglePageRun: (v: boolean) => void;
  enterBusy: () => void;
  clearUndoHistory: () => void;
  undoStack: MutableRefObject<unknown[]>;
  redoStack: MutableRefObject<unknown[]>;
  /** The global keys call these (go by an offset, undo, redo). */
  hooks: MutableRefObject<ScreenHooks>;
  startRecognition: (pages: PageRecord[]) => Promise<void>;
}

export function ReviewScreen({ work }: { work: ScreenWork }) {
  return (
    <>
      <div className="row review-back">
        <button
          className="btn"
          onClick={() => {
            work.setAnalysisPages([]);
            work.clearUndoHistory();
            work.setSinglePageTarget(null);
            work.setScreen("config");
          }}
        >
          ↩ Baştan
        </button>
      </div>
      <ReviewBody work={work} />
    </>
  );
}

export function ResultScreen({ work }: { work: ScreenWork }) {
  return (
    <section className="screen-body result" data-pages={work.resultPages.length}>
      <h2 className="screen-title">Sonuç</h2>
      <p className="dim">{work.resultPages.length} sayfa</p>
      <button className="btn" onClick={() => work.setScreen("config")}>
        ↩ Yeni iş
      </button>
    </section>
  );
}
