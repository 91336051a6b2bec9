// Jobs: the analysis or quick processing started from the scan screen, recognition of the
// reviewed list, and pause and cancel while one runs.
import { useCallback, type MutableRefObject } from "react";
import { commands, type JobArgs, type PageRecord } from "../bridge";
import { selectedTypes } from "../labels";
import { toPageEdit } from "../pages";
import { projectDir } from "../paths";
import { afterAnalysis, type AppDispatch, type AppState } from "../state/appState";
import type { ConfirmQuestion } from "../ui/ConfirmDialog";
import { forgetZoom } from "../viewMemory";

export const CANCEL_QUESTION: ConfirmQuestion = {
  title: "İş iptal edilsin mi?",
  text: "Henüz işlenmemiş belgeler işlenmeden kalır ve sonuç EKSİK olur. Sonra sürdürmek için iptal yerine DURAKLAT'ı kullanın.",
  yes: "Evet, iptal et",
  no: "Hayır, sürsün",
};

export function useJobs(
  dispatch: AppDispatch,
  latest: MutableRefObject<AppState>,
  ask: (q: ConfirmQuestion) => Promise<boolean>,
) {
  // Recognition of reviewed pages (the review screen's confirm step; an analysis without
  // pages to review comes here at once).
  const startRecognition = useCallback(
    async (pages: PageRecord[]) => {
      const cur = latest.current.settings;
      dispatch({ type: "busyEntered" });
      try {
        const r = await commands.recognize({
          pages: pages.map((p) => toPageEdit(p, false)),
          zoneMode: cur.zoneMode,
          useTrt: cur.useTrt,
          output: projectDir(cur.output, cur.projName),
        });
        dispatch({ type: "recognitionEnded", reply: r ?? null });
      } catch (e) {
        dispatch({ type: "jobFailed", text: String(e), screen: "review" });
      }
    },
    [dispatch, latest],
  );

  const startJob = useCallback(async () => {
    const { settings: cur, excluded } = latest.current;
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
      exclude: [...excluded],
    };
    dispatch({ type: "jobStarted" });
    forgetZoom("qc-");
    if (cur.reviewMode) {
      let r;
      try {
        r = await commands.analyze(args);
      } catch (e) {
        dispatch({ type: "jobFailed", text: String(e), screen: "config" });
        return;
      }
      dispatch({ type: "analysisEnded", reply: r ?? null });
      if (afterAnalysis(r ?? null).recognize) await startRecognition(r?.pages ?? []);
    } else {
      let r;
      try {
        r = await commands.process(args);
      } catch (e) {
        dispatch({ type: "jobFailed", text: String(e), screen: "config" });
        return;
      }
      dispatch({ type: "processEnded", reply: r ?? null });
    }
  }, [dispatch, latest, startRecognition]);

  const togglePause = useCallback(async () => {
    const paused = !latest.current.pauseRequested;
    try {
      await (paused ? commands.pause() : commands.resume());
      dispatch({ type: "pauseAsked", paused });
    } catch (e) {
      dispatch({ type: "set", patch: { errorText: "Duraklat/devam isteği iletilemedi: " + String(e) } });
    }
  }, [dispatch, latest]);

  const requestCancel = useCallback(async () => {
    if (!(await ask(CANCEL_QUESTION))) return;
    try {
      await commands.cancel();
    } catch (e) {
      dispatch({ type: "set", patch: { errorText: "İptal isteği iletilemedi: " + String(e) } });
    }
  }, [dispatch, ask]);

  return { startJob, startRecognition, togglePause, requestCancel };
}
