// The review screen: one page at a time in the zone editor, turned and straightened through
// the service, corrections mirrored to the service's session a moment after each change.
import { useCallback, useEffect, useRef, useState, type MutableRefObject, type ReactNode } from "react";
import { commands, errorText, type PageRecord, type ZoneRecord } from "../bridge";
import { ZoneEditor } from "../editor/ZoneEditor";
import { pageId, pageKey, toPageEdit } from "../pages";
import { sourceLabel } from "../result/layout";
import { MarkdownView } from "../result/MarkdownView";
import {
  nextAngle,
  partialSaveText,
  reviewBase,
  saveIsBusy,
  turnAllFailureText,
  turnAllQuestion,
  linesOutsideZones,
  zonesFromBlocks,
} from "../review";
import type { UiSettings } from "../settings";
import type { AppDispatch } from "../state/appState";
import type { ScreenHooks, SinglePageTarget } from "../state/types";
import { KindBar, PageBadges } from "./Shared";

export const SAVE_DELAY_MS = 1200;
export const SAVE_RETRY_MS = 2000;
const SAVE_RETRIES = 3;

/** The review screen's sidebar button. */
export function ReviewSideControls({ dispatch }: { dispatch: AppDispatch }) {
  return (
    <button className="btn" onClick={() => dispatch({ type: "reviewLeft" })}>
      ↩ Baştan
    </button>
  );
}

/** The review screen's sidebar part below the error line: the counters, or why nothing is shown. */
export function ReviewSideInfo(p: { pages: readonly PageRecord[]; showReadonly: boolean; visibleCount: number }) {
  const needsCount = p.pages.filter((q) => q.needs_review === true).length;
  const others = p.pages.length - needsCount;
  return (
    <div className="side-info">
      <div className="side-stats">
        <b>İnceleme: {needsCount} OCR sayfası</b>
        <div className="dim">
          {p.showReadonly ? `${others} salt-okunur gösteriliyor` : `${others} dijital otomatik geçti`}
        </div>
      </div>
      {p.visibleCount === 0 && (
        <p className="review-empty">
          <b>Gösterilecek sayfa yok.</b> Seçili filtrelerle eşleşen inceleme sayfası bulunmuyor — bu işte OCR gerektiren
          sayfa olmayabilir. <b>↩ Baştan</b> ile yeni bir iş başlatabilir ya da <b>🗂️ Projeyi aç</b> ile sonucu
          görüntüleyebilirsiniz.
        </p>
      )}
    </div>
  );
}

export interface ReviewBodyProps {
  /** The whole review list, and the part of it shown, in the order shown. */
  pages: PageRecord[];
  visible: PageRecord[];
  pageIndex: number;
  settings: Pick<UiSettings, "showReadonly" | "zoneMode" | "useTrt">;
  kindFilter: string[];
  singlePageTarget: SinglePageTarget | null;
  /** The page as it was when its single-page correction began. */
  singleBackup: PageRecord | null;
  autoDeskew: boolean;
  rawMarkdown: boolean;
  canUndo: boolean;
  canRedo: boolean;
  /** The problem list drawn above the page. */
  problems: ReactNode;
  dispatch: AppDispatch;
  /** The global keys call these (go by an offset, undo, redo). */
  hooks: MutableRefObject<ScreenHooks>;
  /** Starts recognition of the reviewed list. */
  onConfirm: (pages: PageRecord[]) => void;
}

export function ReviewBody(props: ReviewBodyProps) {
  const { pages, visible, dispatch, hooks } = props;
  const idx = Math.min(props.pageIndex, Math.max(0, visible.length - 1));
  const page = visible[idx] as PageRecord | undefined;
  const [status, setStatus] = useState("");
  const guard = useRef(false);
  const latest = useRef(pages);
  latest.current = pages;
  // Timers and replies that outlive a drawing read the newest properties.
  const w = useRef(props);
  w.current = props;
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  const setError = useCallback((text: string) => dispatch({ type: "set", patch: { errorText: text } }), [dispatch]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (props.pageIndex !== idx) dispatch({ type: "set", patch: { pageIndex: idx } });
  }, [idx, props.pageIndex, dispatch]);

  const cancelSave = () => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = null;
  };

  // Debounced mirror of the review list into the service's session.
  const save = useCallback(
    async (attempt: number) => {
      saveTimer.current = null;
      try {
        const r = await commands.saveZones({ pages: latest.current.map((p) => toPageEdit(p, true)) });
        const partial = partialSaveText(r);
        if (partial) setError(partial);
      } catch (e) {
        const text = errorText(e);
        if (!alive.current) return;
        if (saveIsBusy(text) && attempt < SAVE_RETRIES) {
          saveTimer.current = setTimeout(() => void save(attempt + 1), SAVE_RETRY_MS);
        } else {
          setError(`Düzeltmeler oturuma kaydedilemedi (çökme kurtarması bunları içermez): ${text}`);
        }
      }
    },
    [setError],
  );

  useEffect(() => {
    cancelSave();
    saveTimer.current = setTimeout(() => void save(0), SAVE_DELAY_MS);
    return cancelSave;
  }, [pages, save]);

  const recordUndo = useCallback(() => dispatch({ type: "undoPoint" }), [dispatch]);
  const undo = useCallback(() => dispatch({ type: "undo" }), [dispatch]);
  const redo = useCallback(() => dispatch({ type: "redo" }), [dispatch]);
  const go = useCallback(
    (d: number) => dispatch({ type: "go", delta: d, count: visible.length }),
    [visible.length, dispatch],
  );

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
    dispatch({ type: "pagePatched", page: target, patch });

  const turn = async (p: PageRecord, delta: number, deskew: boolean) => {
    if (guard.current) return;
    guard.current = true;
    const angle = nextAngle(p.orient, delta);
    setStatus(`${p.doc} s${p.page} yön uygulanıyor (${angle}°)...`);
    try {
      const r = await commands.relayout({ doc: pageKey(p), page: p.page, orient: angle, deskew });
      patchPage(p, r ?? {});
      dispatch({ type: "undoCleared" });
    } catch (e) {
      setError(errorText(e));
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
    dispatch({ type: "undoCleared" });
    const fail = turnAllFailureText(notes, todo.length);
    if (fail) setError(fail);
    setStatus("");
    guard.current = false;
  };

  const confirmAll = () => {
    cancelSave();
    props.onConfirm(latest.current);
  };

  const reprocess = async () => {
    const wk = w.current;
    const target = wk.singlePageTarget;
    if (!target) return;
    const p = latest.current.find((q) => pageKey(q) === target.key && q.page === target.page);
    if (!p) {
      setError("Sayfa bulunamadı.");
      return;
    }
    cancelSave();
    dispatch({ type: "busyEntered", singlePage: true });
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
      dispatch({
        type: "pageReprocessed",
        page: next && typeof next === "object" ? next : null,
        outputsError: r?.outputs_written === false ? (r.output_error ?? "") : null,
      });
    } catch (e) {
      dispatch({ type: "reprocessFailed", text: errorText(e) });
    }
  };

  const abandon = () => {
    const backup = w.current.singleBackup;
    cancelSave();
    dispatch({ type: "singleAbandoned" });
    if (!backup) return;
    const { blocks: _b, blocks_edited: _e, ...edit } = toPageEdit(backup, true);
    commands.saveZones({ pages: [edit] }).catch((e) => {
      setError(`Vazgeçilen düzeltmeler oturumdan geri alınamadı: ${errorText(e)}`);
    });
  };

  const onZones = (p: PageRecord, zones: ZoneRecord[]) => dispatch({ type: "zonesEdited", page: p, zones });

  const base = reviewBase(pages, props.settings.showReadonly, props.singlePageTarget);
  const single = props.singlePageTarget !== null;
  const autoDeskew = props.autoDeskew;

  return (
    <section className="screen-body review" data-pages={visible.length}>
      {props.problems}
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
            <button
              className="btn"
              title="Sonraki sayfa (→)"
              disabled={idx >= visible.length - 1}
              onClick={() => go(1)}
            >
              ▶
            </button>
            <button className="btn" title="Geri al (Ctrl+Z)" disabled={!props.canUndo} onClick={undo}>
              ↶
            </button>
            <button className="btn" title="İleri al (Ctrl+Y)" disabled={!props.canRedo} onClick={redo}>
              ↷
            </button>
            {page.needs_review && (
              <span className="orient-group">
                Yön:
                <button className="btn" title="90° sola" onClick={() => void turn(page, -90, autoDeskew)}>
                  ⟲
                </button>
                <button className="btn" title="90° sağa" onClick={() => void turn(page, 90, autoDeskew)}>
                  ⟳
                </button>
                <button className="btn" title="180°" onClick={() => void turn(page, 180, autoDeskew)}>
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
                    const next = !autoDeskew;
                    dispatch({ type: "set", patch: { autoDeskew: next } });
                    void turn(page, 0, next);
                  }}
                >
                  {autoDeskew ? "☑" : "☐"} düzleştir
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
      <KindBar
        pages={base}
        filter={props.kindFilter}
        setFilter={(filter) => dispatch({ type: "kindFilter", filter })}
      />
      {page && (
        <div className="review-page">
          {page.needs_review ? (
            <ZoneEditor
              key={pageId(page)}
              img={page.img}
              ocrW={page.ocr_w ?? 0}
              ocrH={page.ocr_h ?? 0}
              zones={page.zones ?? []}
              freeLines={linesOutsideZones(page.blocks ?? [], page.zones ?? [])}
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
              <MarkdownView
                md={page.md || page.text || ""}
                raw={props.rawMarkdown}
                setRaw={(raw) => dispatch({ type: "set", patch: { rawMarkdown: raw } })}
              />
            </div>
          )}
          {status !== "" && <div className="relayout-status">{status}</div>}
        </div>
      )}
    </section>
  );
}
