// What the window asks once it opens: progress and engine events, the engine and version, the
// hardware, a job still running in the service, and an interrupted review of the stored project.
import { useEffect, type MutableRefObject } from "react";
import { commands, listen } from "../bridge";
import { projectDir, splitProjectFolder, trimTrailingSeparators } from "../paths";
import type { UiSettings } from "../settings";
import type { AppDispatch, AppState } from "../state/appState";

const HARDWARE_RETRY_MS = 15_000;
const REATTACH_TRIES = 12;
const REATTACH_WAIT_MS = 500;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function useStartup(dispatch: AppDispatch, latest: MutableRefObject<AppState>, stored: UiSettings) {
  useEffect(() => {
    let alive = true;
    const offs = [
      // Progress events act whatever the screen.
      listen("pipeline-progress", (p) => dispatch({ type: "progress", payload: p })),
      listen("runtime-status", (st) => {
        if (st && typeof st === "object") dispatch({ type: "set", patch: { runtimeStatus: st } });
      }),
    ];
    commands.runtimePresent().then(
      (present) => {
        if (alive && present === false) dispatch({ type: "engineAbsent" });
      },
      () => {},
    );
    commands.appVersion().then(
      (v) => alive && dispatch({ type: "set", patch: { appVersionText: typeof v === "string" ? v : "" } }),
      () => {},
    );

    // Hardware: asked again every 15 s until a card answers.
    let hwTimer: ReturnType<typeof setTimeout> | undefined;
    const askHardware = async () => {
      try {
        const r = await commands.hardware();
        if (!alive) return;
        dispatch({ type: "hardware", report: r });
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
      dispatch({ type: "busyEntered" });
      const kind = h.kind || (latest.current.settings.reviewMode ? "analyze" : "process");
      if (typeof h.output === "string") {
        const split = splitProjectFolder(h.output);
        if (split) dispatch({ type: "projectFollowed", output: split.output, projName: split.projName });
      }
      try {
        const r = await commands.reattach({
          from: typeof h.progress_seq === "number" ? h.progress_seq : 0,
          resultPath: kind === "analyze" ? "/analyze_result" : "/result",
        });
        dispatch({ type: "reattachEnded", analysis: kind === "analyze", reply: r ?? null });
      } catch (e) {
        dispatch({ type: "jobFailed", text: "Arka planda süren işe bağlanılamadı: " + String(e), screen: "config" });
      }
    };
    void reattach();

    // An interrupted review of the stored project.
    if (stored.output !== "") {
      const dir = projectDir(trimTrailingSeparators(stored.output), stored.projName);
      commands.loadReview({ output: dir }).then(
        (r) => {
          if (alive && r?.found === true && (r.review ?? 0) > 0 && r.session_status !== "recognized")
            dispatch({ type: "set", patch: { resumeOffer: { dir, review: r.review ?? 0 } } });
        },
        () => {},
      );
    }

    return () => {
      alive = false;
      clearTimeout(hwTimer);
      offs.forEach((off) => off());
    };
  }, [dispatch, latest, stored]);
}
