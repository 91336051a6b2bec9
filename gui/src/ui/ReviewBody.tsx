// The review screen: one page at a time in the zone editor, turned and straightened through
// the service, corrections mirrored to the service's session a moment after each change.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, errorText, type PageRecord, type ZoneRecord } from "../bridge";
import { ZoneEditor } from "../editor/ZoneEditor";
import { pageId, pageKey, toPageEdit } from "../pages";
import { sourceLabel } from "../result/layout";
import {
  blocksFromZones,
  nextAngle,
  partialSaveText,
  pushBounded,
  replacePage,
  restoreSnapshot,
  reviewBase,
  samePage,
  saveIsBusy,
  snapshot,
  turnAllFailureText,
  turnAllQuestion,
  zonesFromBlocks,
} from "../review";
import { KindBar, PageBadges, ProblemsPanel } from "./Shared";
import type { ScreenWork } from "./WorkScreens";

export const SAVE_DELAY_MS = 1200;
export const SAVE_RETRY_MS = 2000;
const SAVE_RETRIES = 3;

/** The review screen's sidebar part below the error line: the counters, or why nothing is shown. */
export function ReviewSideInfo({ work }: { work: ScreenWork }) {
  const pages = work.analysisPages;
  const needsCount = pages.filter((p) => p.needs_review === true).length;
  const others = pages.length - needsCount;
  return (
    <div className="side-info">
      <div className="side-stats">
        <b>İnceleme: {needsCount} OCR sayfası</b>
        <div className="dim">
          {work.settings.showReadonly ? `${others} salt-okunur gösteriliyor` : `${others} dijital otomatik geçti`}
        </div>
      </div>
      {work.reviewVisible.length === 0 && (
        <p className="review-empty">
          <b>Gösterilecek sayfa yok.</b> Seçili filtrelerle eşleşen inceleme sayfası bulunmuyor — bu işte OCR gerektiren
          sayfa olmayabilir. <b>↩ Baştan</b> ile yeni bir iş başlatabilir ya da <b>🗂️ Projeyi aç</b> ile sonucu
          görüntüleyebilirsiniz.
        </p>
      )}
    </div>
  );
}

export function ReviewBody({ work }: { work: ScreenWork }) {
  const pages = work.analysisPages;
  const visible = work.reviewVisible;
  const idx = Math.min(work.pageIndex, Math.max(0, visible.length - 1));
  const page = visible[idx] as PageRecord | undefined;
  const [status, setStatus] = useState("");
  const [, setStacks] = useState(0);
  const guard = useRef(false);
  const latest = useRef(pages);
  latest.current = pages;
  // The main component hands a new work object with every drawing; timers read the newest.
  const w = useRef(work);
  w.current = work;
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  const { setPageIndex } = work;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (work.pageIndex !== idx) setPageIndex(idx);
  }, [idx, work.pageIndex, setPageIndex]);

  const bumpStacks = () => setStacks((n) => n + 1);

  const clearHistory = useCallback(() => {
    w.current.clearUndoHistory();
    setStacks((n) => n + 1);
  }, []);

  const cancelSave = () => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = null;
  };

  // Debounced mirror of the review list into the service's session.
  const save = useCallback(async (attempt: number) => {
    saveTimer.current = null;
    try {
      const r = await commands.saveZones({ pages: latest.current.map((p) => toPageEdit(p, true)) });
      const partial = partialSaveText(r);
      if (partial) w.current.setErrorText(partial);
    } catch (e) {
      const text = errorText(e);
      if (!alive.current) return;
      if (saveIsBusy(text) && attempt < SAVE_RETRIES) {
        saveTimer.current = setTimeout(() => void save(attempt + 1), SAVE_RETRY_MS);
      } else {
        w.current.setErrorText(`Düzeltmeler oturuma kaydedilemedi (çökme kurtarması bunları içermez): ${text}`);
      }
    }
  }, []);

  useEffect(() => {
    cancelSave();
    saveTimer.current = setTimeout(() => void save(0), SAVE_DELAY_MS);
    return cancelSave;
  }, [pages, save]);

  const recordUndo = useCallback(() => {
    pushBounded(w.current.undoStack.current, snapshot(latest.current));
    w.current.redoStack.current = [];
    bumpStacks();
  }, []);

  const undo = useCallback(() => {
    const snap = w.current.undoStack.current.pop() as PageRecord[] | undefined;
    if (!snap) return;
    pushBounded(w.current.redoStack.current, snapshot(latest.current));
    w.current.setAnalysisPages((cur) => restoreSnapshot(cur, snap));
    bumpStacks();
  }, []);

  const redo = useCallback(() => {
    const snap = w.current.redoStack.current.pop() as PageRecord[] | undefined;
    if (!snap) return;
    pushBounded(w.current.undoStack.current, snapshot(latest.current));
    w.current.setAnalysisPages((cur) => restoreSnapshot(cur, snap));
    bumpStacks();
  }, []);

  const go = useCallback(
    (d: number) => setPageIndex((i) => Math.max(0, Math.min(visible.length - 1, i + d))),
    [visible.length, setPageIndex],
  );

  const { hooks } = work;
  useEffect(() => {
    const h = hooks.current;
    h.undo = undo;
    h.redo = redo;
    h.go = go;
    return () => {
      h.undo = undefined;
      h.redo = undefined;
      h.go = undefined;
    };
  }, [undo, redo, go, hooks]);

  const patchPage = (target: PageRecord, patch: Partial<PageRecord>) =>
    w.current.setAnalysisPages((cur) => cur.map((p) => (samePage(p, target) ? { ...p, ...patch } : p)));

  const turn = async (p: PageRecord, delta: number, deskew: boolean) => {
    if (guard.current) return;
    guard.current = true;
    const angle = nextAngle(p.orient, delta);
    setStatus(`${p.doc} s${p.page} yön uygulanıyor (${angle}°)...`);
    try {
      const r = await commands.relayout({ doc: pageKey(p), page: p.page, orient: angle, deskew });
      patchPage(p, r ?? {});
      clearHistory();
    } catch (e) {
      w.current.setErrorText(errorText(e));
    } finally {
      setStatus("");
      guard.current = false;
    }
  };

  const turnAll = async () => {
    if (guard.current) return;
    const todo = latest.current.filter((p) => p.needs_review === true);
    if (!window.confirm(turnAllQuestion(todo.length, 90))) return;
    guard.current = true;
    const notes: string[] = [];
    for (let i = 0; i < todo.length; i++) {
      const p = todo[i];
      setStatus(`Tümüne yön uygulanıyor ${i + 1}/${todo.length}...`);
      try {
        const r = await commands.relayout({
          doc: pageKey(p),
          page: p.page,
          orient: nextAngle(p.orient, 90),
          deskew: w.current.autoDeskew,
        });
        patchPage(p, r ?? {});
      } catch (e) {
        notes.push(`${p.doc} s${p.page}: ${errorText(e)}`);
      }
    }
    clearHistory();
    const fail = turnAllFailureText(notes, todo.length);
    if (fail) w.current.setErrorText(fail);
    setStatus("");
    guard.current = false;
  };

  const confirmAll = () => {
    cancelSave();
    void work.startRecognition(latest.current);
  };

  const reprocess = async () => {
    const wk = w.current;
    const target = wk.singlePageTarget;
    if (!target) return;
    const p = latest.current.find((q) => pageKey(q) === target.key && q.page === target.page);
    if (!p) {
      wk.setErrorText("Sayfa bulunamadı.");
      return;
    }
    cancelSave();
    wk.enterBusy();
    wk.setSinglePageRun(true);
    try {
      const r = await commands.reprocessPage({
        doc: pageKey(p),
        page: p.page,
        zones: p.zones ?? [],
        blocks: p.blocks ?? [],
        orient: typeof p.orient === "number" ? p.orient : null,
        deskew: wk.autoDeskew,
        zoneMode: wk.settings.zoneMode,
        useTrt: wk.settings.useTrt,
      });
      const next = r?.page;
      if (next && typeof next === "object") {
        wk.setResultPages((cur) => replacePage(cur, next));
        wk.setAnalysisPages((cur) => replacePage(cur, next));
      }
      if (r?.outputs_written === false)
        wk.setErrorText(
          `Sayfa yeniden işlendi ama rapor dosyaları güncellenemedi: ${r.output_error || "bilinmeyen hata"}`,
        );
      wk.setSinglePageTarget(null);
      wk.singleBackup.current = null;
      wk.setPageIndex(0);
      wk.setScreen("result");
    } catch (e) {
      wk.setErrorText(errorText(e));
      wk.setScreen("review");
    } finally {
      wk.setSinglePageRun(false);
    }
  };

  const abandon = () => {
    const wk = w.current;
    const backup = wk.singleBackup.current;
    wk.singleBackup.current = null;
    cancelSave();
    wk.setSinglePageTarget(null);
    wk.setScreen("result");
    if (!backup) return;
    wk.setAnalysisPages((cur) => replacePage(cur, backup));
    const { blocks: _b, blocks_edited: _e, ...edit } = toPageEdit(backup, true);
    commands.saveZones({ pages: [edit] }).catch((e) => {
      w.current.setErrorText(`Vazgeçilen düzeltmeler oturumdan geri alınamadı: ${errorText(e)}`);
    });
  };

  const onZones = (p: PageRecord, zones: ZoneRecord[]) => {
    if (p.needs_review) patchPage(p, { zones });
    else patchPage(p, { blocks: blocksFromZones(p.blocks ?? [], zones), blocks_edited: true });
  };

  const base = reviewBase(pages, work.settings.showReadonly, work.singlePageTarget);
  const single = work.singlePageTarget !== null;

  return (
    <section className="screen-body review" data-pages={visible.length}>
      <ProblemsPanel problems={work.problems} reportWritten={work.reportWritten} open={work.problemsOpen} setOpen={work.setProblemsOpen} />
      {page && (
        <>
          <div className="row review-title">
            <PageBadges page={page} />
            <span className="counter">
              İnceleme {idx + 1}/{visible.length}
              {page.needs_review ? "" : " · 🔒 salt okunur"}
            </span>
          </div>
          <div className="row review-nav">
            <button className="btn" title="Önceki sayfa (←)" disabled={idx === 0} onClick={() => go(-1)}>
              ◀
            </button>
            <button className="btn" title="Sonraki sayfa (→)" disabled={idx >= visible.length - 1} onClick={() => go(1)}>
              ▶
            </button>
            <button className="btn" title="Geri al (Ctrl+Z)" disabled={work.undoStack.current.length === 0} onClick={undo}>
              ↶
            </button>
            <button className="btn" title="İleri al (Ctrl+Y)" disabled={work.redoStack.current.length === 0} onClick={redo}>
              ↷
            </button>
            {page.needs_review && (
              <span className="orient-group">
                Yön:
                <button className="btn" title="90° sola" onClick={() => void turn(page, -90, work.autoDeskew)}>
                  ⟲
                </button>
                <button className="btn" title="90° sağa" onClick={() => void turn(page, 90, work.autoDeskew)}>
                  ⟳
                </button>
                <button className="btn" title="180°" onClick={() => void turn(page, 180, work.autoDeskew)}>
                  180°
                </button>
                <button className="btn" title="-1°" onClick={() => void turn(page, -1, false)}>
                  −1
                </button>
                <button className="btn" title="-0.2°" onClick={() => void turn(page, -0.2, false)}>
                  −.2
                </button>
                <span className="angle">{(page.orient ?? 0).toFixed(1)}°</span>
                <button className="btn" title="+0.2°" onClick={() => void turn(page, 0.2, false)}>
                  +.2
                </button>
                <button className="btn" title="+1°" onClick={() => void turn(page, 1, false)}>
                  +1
                </button>
                <button
                  className="btn"
                  title="Otomatik düzleştir aç/kapa"
                  onClick={() => {
                    const next = !work.autoDeskew;
                    work.setAutoDeskew(next);
                    void turn(page, 0, next);
                  }}
                >
                  {work.autoDeskew ? "☑" : "☐"} düzleştir
                </button>
                <button className="btn" title="Tüm sayfalara 90°" onClick={() => void turnAll()}>
                  tümüne ⟳
                </button>
              </span>
            )}
            <span className="grow" />
            {single ? (
              <>
                <button className="btn" onClick={abandon}>
                  ↩ Vazgeç
                </button>
                <button
                  className="btn primary"
                  title="Yalnız bu sayfayı yeniden OCR'la ve raporu güncelle"
                  onClick={() => void reprocess()}
                >
                  🔄 Bu sayfayı yeniden işle
                </button>
              </>
            ) : (
              <button className="btn primary" onClick={confirmAll}>
                ✓ Onayla → OCR Yap
              </button>
            )}
          </div>
        </>
      )}
      <KindBar pages={base} filter={work.kindFilter} setFilter={work.setKindFilter} />
      {page && (
        <div className="review-page">
          {page.needs_review ? (
            <ZoneEditor
              key={pageId(page)}
              img={page.img}
              ocrW={page.ocr_w ?? 0}
              ocrH={page.ocr_h ?? 0}
              zones={page.zones ?? []}
              onCommitStart={recordUndo}
              onChange={(z) => onZones(page, z)}
            />
          ) : page.img ? (
            <ZoneEditor
              key={`ro#${pageId(page)}`}
              img={page.img}
              ocrW={page.ocr_w ?? 0}
              ocrH={page.ocr_h ?? 0}
              zones={zonesFromBlocks(page.blocks ?? [])}
              readOnly
              onCommitStart={recordUndo}
              onChange={(z) => onZones(page, z)}
            />
          ) : (
            <div className="readonly-text">
              <h3>🔒 Salt okunur — {sourceLabel(page.source)} (OCR yapılmaz, inceleme amaçlı)</h3>
              <pre>{page.md || page.text || ""}</pre>
            </div>
          )}
          {status !== "" && <div className="relayout-status">{status}</div>}
        </div>
      )}
    </section>
  );
}
