// Jobs: the analysis or quick processing started from the scan screen, recognition of the
// reviewed list, and pause and cancel while one runs.
import { useCallback, type MutableRefObject } from "react";
import { commands, type JobArgs, type PageRecord, type ProjectEntry } from "../bridge";
import { selectedTypes } from "../labels";
import { toPageEdit } from "../pages";
import { projectDir, sameFolder } from "../paths";
import { afterAnalysis, type AppDispatch, type AppState } from "../state/appState";
import type { ConfirmQuestion } from "../ui/ConfirmDialog";
import { forgetZoom } from "../viewMemory";

export const CANCEL_QUESTION: ConfirmQuestion = {
  title: "İş iptal edilsin mi?",
  text: "Henüz işlenmemiş belgeler işlenmeden kalır ve sonuç EKSİK olur. Sonra sürdürmek için iptal yerine DURAKLAT'ı kullanın. Siz karar verene dek iş bekletiliyor.",
  yes: "Evet, iptal et",
  no: "Hayır, sürsün",
};

/** The question before a job replaces the review session a project keeps. */
export function replaceReviewQuestion(name: string, quick: boolean): ConfirmQuestion {
  return {
    title: "İnceleme oturumu değiştirilsin mi?",
    text:
      `"${name}" projesinde kayıtlı bir inceleme oturumu (düzeltilmiş alanlar ve sayfalar) var. Yeni iş onun yerine geçer: eski oturum ".varno_pages_onceki_…" klasörüne kaldırılır ve projeden açılamaz.` +
      (quick ? " Hızlı iş, sonuçlarını yazmadan iptal edilirse oturum yerine geri konur." : ""),
    yes: "Evet, yeni işi başlat",
    no: "Vazgeç",
  };
}

/** The project that the job would write into, when it keeps a review session that could be opened again. */
async function reviewedProject(root: string, target: string): Promise<ProjectEntry | undefined> {
  try {
    const listed = await commands.projects({ root });
    return (Array.isArray(listed?.projects) ? listed.projects : []).find(
      (e) => typeof e.dir === "string" && sameFolder(e.dir, target) && e.can_reopen === true,
    );
  } catch {
    // without the list the question cannot be asked; the job still keeps the earlier session aside
    return undefined;
  }
}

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

  /** False when the user kept the reviewed project and no job started. */
  const startJob = useCallback(async (): Promise<boolean> => {
    const { settings: cur, excluded } = latest.current;
    const target = projectDir(cur.output, cur.projName);
    const reviewed = await reviewedProject(cur.output, target);
    if (reviewed && !(await ask(replaceReviewQuestion(reviewed.name, !cur.reviewMode)))) return false;
    const args: JobArgs = {
      input: cur.input,
      output: target,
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
        return true;
      }
      dispatch({ type: "analysisEnded", reply: r ?? null });
      if (afterAnalysis(r ?? null).recognize) await startRecognition(r?.pages ?? []);
    } else {
      let r;
      try {
        r = await commands.process(args);
      } catch (e) {
        dispatch({ type: "jobFailed", text: String(e), screen: "config" });
        return true;
      }
      dispatch({ type: "processEnded", reply: r ?? null });
    }
    return true;
  }, [dispatch, latest, ask, startRecognition]);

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
    // The run holds while the question is open, so that the answer decides over what it had done when asked.
    let heldHere = false;
    if (!latest.current.pauseRequested) {
      try {
        await commands.pause();
        dispatch({ type: "pauseAsked", paused: true });
        heldHere = true;
      } catch {
        // the question is asked all the same; the run goes on meanwhile
      }
    }
    if (!(await ask(CANCEL_QUESTION))) {
      if (heldHere) await togglePause();
      return;
    }
    try {
      await commands.cancel();
    } catch (e) {
      dispatch({ type: "set", patch: { errorText: "İptal isteği iletilemedi: " + String(e) } });
    }
  }, [dispatch, latest, ask, togglePause]);

  return { startJob, startRecognition, togglePause, requestCancel };
}
