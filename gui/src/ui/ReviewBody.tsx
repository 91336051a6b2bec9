// The review screen: one page at a time in the zone editor, turned and straightened through
// the service, corrections mirrored to the service's session a moment after each change.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { commands, errorText, type PageRecord, type ZoneRecord } from "../bridge";
import { ZoneEditor } from "../editor/ZoneEditor";
import { pageKey, sortByKind, toPageEdit } from "../pages";
import { sourceBadge, sourceLabel } from "../result/layout";
import {
  blocksFromZones,
  nextAngle,
  partialSaveText,
  pushBounded,
  restoreSnapshot,
  saveIsBusy,
  snapshot,
  turnAllFailureText,
  turnAllQuestion,
  zonesFromBlocks,
} from "../review";
import type { ScreenWork } from "./WorkScreens";

export const SAVE_DELAY_MS = 1200;
export const SAVE_RETRY_MS = 2000;
const SAVE_RETRIES = 3;

/** The pages the review screen shows, in the order it shows them. */
export function visibleReviewPages(
  pages: readonly PageRecord[],
  showReadonly: boolean,
  target: { key: string; page: number } | null,
  kinds: readonly string[] = [],
): PageRecord[] {
  const base = target
    ? pages.filter((p) => pageKey(p) === target.key && p.page === target.page)
    : pages.filter((p) => showReadonly || p.needs_review === true);
  return sortByKind(base, kinds);
}

export function ReviewBody({ work }: { work: ScreenWork }) {
  const pages = work.analysisPages;
  const visible = useMemo(
    () => visibleReviewPages(pages, work.settings.showReadonly, work.singlePageTarget),
    [pages, work.settings.showReadonly, work.singlePageTarget],
  );
  const idx = Math.min(work.pageIndex, Math.max(0, visible.length - 1));
  const page = visible[idx] as PageRecord | undefined;
  const [autoDeskew, setAutoDeskew] = useState(true);
  const [status, setStatus] = useState("");
  const [, setStacks] = useState(0);
  const guard = useRef(false);
  const latest = useRef(pages);
  latest.current = pages;
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (work.pageIndex !== idx) work.setPageIndex(idx);
  }, [idx, work]);

  const bumpStacks = () => setStacks((n) => n + 1);

  const clearHistory = useCallback(() => {
    work.clearUndoHistory();
    setStacks((n) => n + 1);
  }, [work]);

  // Debounced mirror of the review list into the service's session.
  const save = useCallback(
    async (attempt: number) => {
      saveTimer.current = null;
      try {
        const r = await commands.saveZones({ pages: latest.current.map((p) => toPageEdit(p, true)) });
        const partial = partialSaveText(r);
        if (partial) work.setErrorText(partial);
      } catch (e) {
        const text = errorText(e);
        if (saveIsBusy(text) && attempt < SAVE_RETRIES) {
          saveTimer.current = setTimeout(() => void save(attempt + 1), SAVE_RETRY_MS);
        } else {
          work.setErrorText(`Düzeltmeler oturuma kaydedilemedi (çökme kurtarması bunları içermez): ${text}`);
        }
      }
    },
    [work],
  );

  useEffect(() => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => void save(0), SAVE_DELAY_MS);
    return () => {
      if (saveTimer.current) clearTimeout(saveTimer.current);
      saveTimer.current = null;
    };
  }, [pages, save]);

  const recordUndo = useCallback(() => {
    pushBounded(work.undoStack.current, snapshot(latest.current));
    work.redoStack.current = [];
    bumpStacks();
  }, [work]);

  const undo = useCallback(() => {
    const snap = work.undoStack.current.pop() as PageRecord[] | undefined;
    if (!snap) return;
    pushBounded(work.redoStack.current, snapshot(latest.current));
    work.setAnalysisPages((cur) => restoreSnapshot(cur, snap));
    bumpStacks();
  }, [work]);

  const redo = useCallback(() => {
    const snap = work.redoStack.current.pop() as PageRecord[] | undefined;
    if (!snap) return;
    pushBounded(work.undoStack.current, snapshot(latest.current));
    work.setAnalysisPages((cur) => restoreSnapshot(cur, snap));
    bumpStacks();
  }, [work]);

  const go = useCallback(
    (d: number) => work.setPageIndex((i) => Math.max(0, Math.min(visible.length - 1, i + d))),
    [visible.length, work],
  );

  useEffect(() => {
    const h = work.hooks.current;
    h.undo = undo;
    h.redo = redo;
    h.go = go;
    return () => {
      h.undo = undefined;
      h.redo = undefined;
      h.go = undefined;
    };
  }, [undo, redo, go, work]);

  const patchPage = (target: PageRecord, patch: Partial<PageRecord>) =>
    work.setAnalysisPages((cur) =>
      cur.map((p) => (pageKey(p) === pageKey(target) && p.page === target.page ? { ...p, ...patch } : p)),
    );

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
      work.setErrorText(errorText(e));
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
        const r = await commands.relayout({ doc: pageKey(p), page: p.page, orient: nextAngle(p.orient, 90), deskew: autoDeskew });
        patchPage(p, r ?? {});
      } catch (e) {
        notes.push(`${p.doc} s${p.page}: ${errorText(e)}`);
      }
    }
    clearHistory();
    const fail = turnAllFailureText(notes, todo.length);
    if (fail) work.setErrorText(fail);
    setStatus("");
    guard.current = false;
  };

  const confirmAll = () => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = null;
    void work.startRecognition(latest.current);
  };

  const onZones = (p: PageRecord, zones: ZoneRecord[]) => {
    if (p.needs_review) patchPage(p, { zones });
    else patchPage(p, { blocks: blocksFromZones(p.blocks ?? [], zones), blocks_edited: true });
  };

  const needsCount = pages.filter((p) => p.needs_review === true).length;
  const others = pages.length - needsCount;

  if (!page) {
    return (
      <section className="screen-body review" data-pages={0}>
        <p className="review-empty">
          <b>Gösterilecek sayfa yok.</b> Seçili filtrelerle eşleşen inceleme sayfası bulunmuyor — bu işte OCR gerektiren
          sayfa olmayabilir. <b>↩ Baştan</b> ile yeni bir iş başlatabilir ya da <b>🗂️ Projeyi aç</b> ile sonucu
          görüntüleyebilirsiniz.
        </p>
        <p className="dim">
          İnceleme: {needsCount} OCR sayfası ·{" "}
          {work.settings.showReadonly ? `${others} salt-okunur gösteriliyor` : `${others} dijital otomatik geçti`}
        </p>
      </section>
    );
  }

  const badge = sourceBadge(page.source);
  const id = `${pageKey(page)}#${page.page}`;
  const ocrW = page.ocr_w ?? 0;
  const ocrH = page.ocr_h ?? 0;

  return (
    <section className="screen-body review" data-pages={visible.length}>
      <div className="row review-title">
        <span className="badge" style={{ color: badge.text, borderColor: badge.color, background: badge.background }}>
          {badge.label}
        </span>
        <span className="counter">
          İnceleme {idx + 1}/{visible.length}
          {page.needs_review ? "" : " · 🔒 salt okunur"}
        </span>
        <span className="dim">
          İnceleme: {needsCount} OCR sayfası ·{" "}
          {work.settings.showReadonly ? `${others} salt-okunur gösteriliyor` : `${others} dijital otomatik geçti`}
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
                setAutoDeskew(next);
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
        <button className="btn primary" onClick={confirmAll}>
          ✓ Onayla → OCR Yap
        </button>
      </div>
      <div className="review-page">
        {page.needs_review ? (
          <ZoneEditor
            key={id}
            img={page.img}
            ocrW={ocrW}
            ocrH={ocrH}
            zones={page.zones ?? []}
            onCommitStart={recordUndo}
            onChange={(z) => onZones(page, z)}
          />
        ) : page.img ? (
          <ZoneEditor
            key={`ro#${id}`}
            img={page.img}
            ocrW={ocrW}
            ocrH={ocrH}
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
    </section>
  );
}
