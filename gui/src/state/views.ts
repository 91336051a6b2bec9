// Lists the screens show, derived from the state.
import type { PageRecord } from "../bridge";
import { digitalFiltered, visibleResultPages } from "../result/view";
import { reviewBase, visibleReviewPages } from "../review";
import type { AppState } from "./appState";

type Lists = Pick<
  AppState,
  "screen" | "settings" | "analysisPages" | "resultPages" | "singlePageTarget" | "kindFilter"
>;

/** The review screen's visible list, in the order it shows it. */
export function reviewVisible(s: Lists): PageRecord[] {
  return visibleReviewPages(s.analysisPages, s.settings.showReadonly, s.singlePageTarget, s.kindFilter);
}

/** The result screen's visible list. */
export function resultVisible(s: Lists): PageRecord[] {
  return visibleResultPages(s.resultPages, s.settings.showDigital, s.kindFilter);
}

/** The list the kind bar of the shown screen counts, or null on a screen without one. */
export function kindBarList(s: Lists): PageRecord[] | null {
  if (s.screen === "review") return reviewBase(s.analysisPages, s.settings.showReadonly, s.singlePageTarget);
  if (s.screen === "result") return digitalFiltered(s.resultPages, s.settings.showDigital);
  return null;
}

/** The index shown of a list: the stored one, kept within the list. */
export function shownIndex(list: readonly PageRecord[], index: number): number {
  return Math.min(index, Math.max(0, list.length - 1));
}
