// Projects: the scan that precedes a job (with the question when the project holds another
// input), the projects dialog, resuming an interrupted review, the suggested project name and
// the output folder.
import { useCallback, useEffect, useRef, type MutableRefObject } from "react";
import { commands, type ProjectEntry } from "../bridge";
import { selectedTypes } from "../labels";
import { projectDir, sameFolder, trimTrailingSeparators } from "../paths";
import { FOLDERS_MISSING, OUTPUT_MISSING, type AppDispatch, type AppState } from "../state/appState";
import type { ConfirmQuestion } from "../ui/ConfirmDialog";
import { forgetZoom } from "../viewMemory";

const SCAN_POLL_MS = 400;

export function useProjects(
  dispatch: AppDispatch,
  latest: MutableRefObject<AppState>,
  ask: (q: ConfirmQuestion) => Promise<boolean>,
) {
  const setError = useCallback((text: string) => dispatch({ type: "set", patch: { errorText: text } }), [dispatch]);

  const scanStarting = useRef(false);
  const startScan = useCallback(async () => {
    const cur = latest.current.settings;
    if (cur.input === "" || cur.output === "") {
      setError(FOLDERS_MISSING);
      return;
    }
    const types = selectedTypes(cur.types);
    if (types.length === 0) {
      setError("En az bir dosya türü seçin.");
      return;
    }
    if (scanStarting.current) return;
    setError("");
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
        setError('Başka bir proje adı yazın ya da "↺" ile girdiye göre önerilen adı alın.');
        return;
      }
    }
    dispatch({ type: "scanStarted" });
    const poll = setInterval(() => {
      commands.scanProgress().then(
        (p) => {
          if (p && typeof p.asama === "string" && p.asama !== "") dispatch({ type: "set", patch: { scanProgress: p } });
        },
        () => {},
      );
    }, SCAN_POLL_MS);
    try {
      const r = await commands.scan({
        input: cur.input,
        fileTypes: types,
        useDedup: cur.useDedup,
        dedupByteVerify: true,
      });
      const refused = (r as { error?: unknown } | null)?.error;
      // The input itself is wrong (missing, unreadable): there is nothing to go on with.
      if (typeof refused === "string" && refused !== "")
        dispatch({ type: "scanEnded", report: null, failure: refused, refused: true });
      else dispatch({ type: "scanEnded", report: r });
    } catch (e) {
      dispatch({ type: "scanEnded", report: null, failure: String(e) });
    } finally {
      clearInterval(poll);
    }
  }, [dispatch, latest, ask, setError]);

  const openProjectsDialog = useCallback(async () => {
    const out = latest.current.settings.output;
    if (out === "") {
      setError(OUTPUT_MISSING);
      return;
    }
    dispatch({ type: "set", patch: { projectListLoading: true, errorText: "", projectList: [] } });
    try {
      const r = await commands.projects({ root: out });
      dispatch({ type: "set", patch: { projectList: Array.isArray(r?.projects) ? r.projects : [] } });
    } catch (e) {
      dispatch({ type: "set", patch: { projectList: [], errorText: String(e) } });
    } finally {
      dispatch({ type: "set", patch: { projectListLoading: false } });
    }
  }, [dispatch, latest, setError]);

  const openProject = useCallback(
    async (entry: ProjectEntry) => {
      dispatch({ type: "set", patch: { projectListLoading: true, errorText: "" } });
      try {
        const r = await commands.loadReview({ output: entry.dir });
        if (!r?.found) {
          setError(`"${entry.name}" projesinde geri yüklenecek oturum yok (yalnız çıktı dosyaları var).`);
          return;
        }
        forgetZoom("qc-");
        dispatch({ type: "projectOpened", entry, pages: r.pages ?? [], recognized: r.session_status === "recognized" });
      } catch (e) {
        setError(String(e));
      } finally {
        dispatch({ type: "set", patch: { projectListLoading: false } });
      }
    },
    [dispatch, setError],
  );

  const resumeSession = useCallback(
    async (dir: string) => {
      dispatch({ type: "set", patch: { resumeOffer: null } });
      try {
        const r = await commands.loadReview({ output: dir });
        if (!r?.found) {
          setError("Yarım kalan oturum artık bulunamadı.");
          return;
        }
        forgetZoom("qc-");
        dispatch({ type: "sessionResumed", pages: r.pages ?? [] });
      } catch (e) {
        setError(String(e));
      }
    },
    [dispatch, setError],
  );

  const openOutputFolder = useCallback(async () => {
    const cur = latest.current.settings;
    try {
      await commands.openFolder({ path: projectDir(cur.output, cur.projName) });
    } catch {
      try {
        await commands.openFolder({ path: cur.output });
      } catch (e) {
        setError(String(e));
      }
    }
  }, [latest, setError]);

  const openResultFile = useCallback(
    async (name: string) => {
      const cur = latest.current.settings;
      try {
        await commands.openFile({ path: trimTrailingSeparators(projectDir(cur.output, cur.projName)) + "/" + name });
      } catch (e) {
        setError(String(e));
      }
    },
    [latest, setError],
  );

  return { startScan, openProjectsDialog, openProject, resumeSession, openOutputFolder, openResultFile };
}

/** Asks for a project name whenever the input folder changes and no name was typed; a late answer is dropped. */
export function useNameSuggestion(
  s: Pick<AppState, "settings" | "projNameEdited">,
  dispatch: AppDispatch,
  latest: MutableRefObject<AppState>,
) {
  const input = s.settings.input;
  const edited = s.projNameEdited;
  const seqRef = useRef(0);
  useEffect(() => {
    if (input === "" || edited) return;
    const seq = ++seqRef.current;
    commands.projectSuggest({ input, root: latest.current.settings.output || "" }).then(
      (r) => {
        // A late answer (the input or the typed-name flag changed since) is dropped.
        if (seq !== seqRef.current || latest.current.projNameEdited) return;
        if (typeof r?.name === "string" && r.name !== "") dispatch({ type: "settings", patch: { projName: r.name } });
      },
      () => {},
    );
    return () => {
      seqRef.current++;
    };
  }, [input, edited, dispatch, latest]);
}
