// Names the screens, the state module and the composition share.

export type Screen = "config" | "scan" | "busy" | "review" | "result";

/** Hooks the review and result screens hand to the global keys. */
export interface ScreenHooks {
  go?: (offset: number) => void;
  undo?: () => void;
  redo?: () => void;
}

/** An interrupted review of the stored project, offered on the configuration screen. */
export interface ResumeOffer {
  dir: string;
  review: number;
}

/** The one recognised page that is being corrected again; the review screen then shows only it. */
export interface SinglePageTarget {
  key: string;
  page: number;
}
