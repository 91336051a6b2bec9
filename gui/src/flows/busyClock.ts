// The busy screen's clock (paused time left out) and the wait for the service to confirm a pause.
import { useEffect, useRef } from "react";
import { commands } from "../bridge";
import type { AppDispatch, AppState } from "../state/appState";

const TICK_MS = 500;
const PAUSE_POLL_MS = 500;

export function useBusyClock(
  s: Pick<AppState, "screen" | "busyRun" | "pauseRequested" | "pauseConfirmed">,
  dispatch: AppDispatch,
) {
  const { screen, busyRun, pauseRequested, pauseConfirmed } = s;
  const startTime = useRef(0);
  const pauseStartedAt = useRef(0);
  const pausedTotal = useRef(0);

  // Declared before the pause bookkeeping: a new run forgets the last run's pause first.
  useEffect(() => {
    startTime.current = Date.now();
    pauseStartedAt.current = 0;
    pausedTotal.current = 0;
  }, [busyRun]);

  useEffect(() => {
    if (pauseRequested) {
      if (pauseStartedAt.current === 0) pauseStartedAt.current = Date.now();
    } else if (pauseStartedAt.current !== 0) {
      pausedTotal.current += Date.now() - pauseStartedAt.current;
      pauseStartedAt.current = 0;
    }
  }, [pauseRequested]);

  useEffect(() => {
    if (screen !== "busy") return;
    const t = setInterval(() => {
      if (pauseStartedAt.current !== 0) return;
      dispatch({ type: "tick", elapsedSeconds: (Date.now() - startTime.current - pausedTotal.current) / 1000 });
    }, TICK_MS);
    return () => clearInterval(t);
  }, [screen, dispatch]);

  // Pause acknowledgement: the service stops between pages.
  useEffect(() => {
    if (!pauseRequested || pauseConfirmed) return;
    let alive = true;
    const t = setInterval(() => {
      commands.jobStatus().then(
        (h) => {
          if (alive && (h?.pause_ack === true || (typeof h?.status === "string" && h.status !== "running")))
            dispatch({ type: "pauseAcknowledged" });
        },
        () => {},
      );
    }, PAUSE_POLL_MS);
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, [pauseRequested, pauseConfirmed, dispatch]);
}
