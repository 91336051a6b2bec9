// The result view: one recognised page at a time, its image with the block overlay on the left
// and its text at the blocks' places (or its Markdown) on the right.
import { useEffect, useState, type MutableRefObject, type ReactNode } from "react";
import type { JobResult, PageRecord } from "../bridge";
import { kindColor, kindLabel } from "../editor/zoneMath";
import { isReadOnlySource, pageId } from "../pages";
import { pageBoxMismatch } from "../result/layout";
import { MarkdownView } from "../result/MarkdownView";
import { ImagePane, TextPane } from "../result/PagePanes";
import {
  confidenceText,
  digitalFiltered,
  legendTypes,
  resultFileName,
  statsLine,
  wholeDocumentNote,
} from "../result/view";
import { ZoomPane } from "../result/ZoomPane";
import type { AppDispatch } from "../state/appState";
import type { ScreenHooks } from "../state/types";
import { KindBar, PageBadges } from "./Shared";

const BOX_TITLE =
  "Bu sayfanın PDF sayfa kutusu, içindeki gerçek görüntünün en/boy oranıyla UYUŞMUYOR (belgeyi üreten yazılımın hatası — örn. 1 piksel = 1 punto varsayımı). Görüntü, gerçek oranına göre gösteriliyor; ölçüler bu sayfada güvenilmez olabilir.";

/** The result screen's sidebar button. */
export function ResultSideControls({ dispatch }: { dispatch: AppDispatch }) {
  return (
    <button className="btn" onClick={() => dispatch({ type: "set", patch: { errorText: "", screen: "config" } })}>
      ↩ Yeni iş
    </button>
  );
}

export interface ResultMainProps {
  /** Every recognised page, and the part of it shown. */
  pages: PageRecord[];
  visible: PageRecord[];
  pageIndex: number;
  showDigital: boolean;
  kindFilter: string[];
  boxMismatchPage: string | null;
  showBlocks: boolean;
  positionedView: boolean;
  rawMarkdown: boolean;
  hoveredBlock: number | null;
  /** The problem list drawn above the page. */
  problems: ReactNode;
  dispatch: AppDispatch;
  /** The global keys call `go` to turn pages. */
  hooks: MutableRefObject<ScreenHooks>;
}

export function ResultMain(props: ResultMainProps) {
  const { visible, dispatch, hooks } = props;
  const idx = Math.min(props.pageIndex, Math.max(0, visible.length - 1));
  const page = visible[idx] as PageRecord | undefined;
  const [failedImg, setFailedImg] = useState<string | null>(null);
  const setHovered = (v: number | null) => dispatch({ type: "set", patch: { hoveredBlock: v } });

  useEffect(() => {
    if (props.pageIndex !== idx) dispatch({ type: "set", patch: { pageIndex: idx } });
  }, [idx, props.pageIndex, dispatch]);

  useEffect(() => {
    const h = hooks.current;
    h.go = (d: number) => {
      dispatch({ type: "go", delta: d, count: visible.length });
      dispatch({ type: "set", patch: { hoveredBlock: null } });
    };
    return () => {
      h.go = undefined;
    };
  }, [hooks, visible.length, dispatch]);

  const all = props.pages;
  const shown = digitalFiltered(all, props.showDigital);
  const hidden = all.length - shown.length;
  const go = (d: number) => hooks.current.go?.(d);

  const pid = page ? pageId(page) : "";
  const W = page?.ocr_w ?? 0;
  const H = page?.ocr_h ?? 0;
  const withImage = page !== undefined && typeof page.img === "string" && page.img !== "" && W > 0;
  const blocks = page?.blocks ?? [];

  return (
    <section className="screen-body result" data-pages={visible.length}>
      {props.problems}
      {all.length > 0 && visible.length === 0 && (
        <div className="all-digital">
          <p>
            ✓ {all.length} sayfa — hepsi <b>dijital/UDF</b> (kontrol gerektiren OCR yok).
          </p>
          <button
            className="btn"
            onClick={() => {
              dispatch({ type: "settings", patch: { showDigital: true } });
              dispatch({ type: "set", patch: { pageIndex: 0 } });
            }}
          >
            ☐ Dijital sayfaları da göster
          </button>
        </div>
      )}
      {page && (
        <>
          <div className="row result-title">
            <PageBadges page={page} />
            {props.boxMismatchPage === pid && (
              <span className="badge warn-badge box-badge" title={BOX_TITLE}>
                ⚠️ Sayfa kutusu içerikle uyuşmuyor
              </span>
            )}
            <span className="counter">
              {idx + 1}/{visible.length}
            </span>
            <span className="grow" />
            <span className="dim confidence">{confidenceText(page.score)}</span>
          </div>
          <div className="row result-nav">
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
            {withImage && (
              <>
                <button
                  className={`btn blocks-toggle${props.showBlocks ? " on" : ""}`}
                  title="Blok/yerleşim katmanını göster/gizle"
                  onClick={() => dispatch({ type: "set", patch: { showBlocks: !props.showBlocks } })}
                >
                  <span className="dot" /> Bloklar ({blocks.length})
                </button>
                <span className="seg">
                  <button
                    className={`btn${props.positionedView ? " on" : ""}`}
                    onClick={() => dispatch({ type: "set", patch: { positionedView: true } })}
                  >
                    Konumlu
                  </button>
                  <button
                    className={`btn${props.positionedView ? "" : " on"}`}
                    onClick={() => dispatch({ type: "set", patch: { positionedView: false } })}
                  >
                    .md
                  </button>
                </span>
              </>
            )}
          </div>
        </>
      )}
      <KindBar
        pages={shown}
        filter={props.kindFilter}
        setFilter={(filter) => dispatch({ type: "kindFilter", filter })}
        all={all.length}
        hidden={hidden}
      />
      {page &&
        (withImage ? (
          <div className="result-panes">
            <ZoomPane storeKey="qc-sol" pageId={pid} ocrW={W} ocrH={H}>
              <ImagePane
                page={page}
                hovered={props.hoveredBlock}
                setHovered={setHovered}
                showBlocks={props.showBlocks}
                failed={failedImg === page.img}
                onError={() => setFailedImg(page.img ?? null)}
                onLoad={(nw, nh) => {
                  setFailedImg(null);
                  dispatch({ type: "set", patch: { boxMismatchPage: pageBoxMismatch(nw, nh, W, H) ? pid : null } });
                }}
              />
            </ZoomPane>
            {props.positionedView ? (
              <ZoomPane storeKey="qc-sag" pageId={pid} ocrW={W} ocrH={H}>
                <TextPane page={page} hovered={props.hoveredBlock} setHovered={setHovered} />
              </ZoomPane>
            ) : (
              <MarkdownView
                className="md-pane"
                md={page.md ?? ""}
                raw={props.rawMarkdown}
                setRaw={(raw) => dispatch({ type: "set", patch: { rawMarkdown: raw } })}
              />
            )}
          </div>
        ) : (
          <div className="text-only">
            <h3>📄 Dijital metin belgesi (görsel/konum yok)</h3>
            <MarkdownView
              md={page.md || page.text || ""}
              raw={props.rawMarkdown}
              setRaw={(raw) => dispatch({ type: "set", patch: { rawMarkdown: raw } })}
            />
          </div>
        ))}
    </section>
  );
}

/** The result screen's sidebar part below the error line. */
export function ResultSideInfo(p: {
  pages: PageRecord[];
  /** The page shown on the result screen. */
  page: PageRecord | undefined;
  stats: JobResult["stats"] | null;
  showDigital: boolean;
  onFix: (p: PageRecord) => void;
  onOpenOutput: () => void;
  onOpenFile: (name: string) => void;
}) {
  if (p.pages.length === 0) return null;
  const page = p.page;
  const hidden = p.pages.length - digitalFiltered(p.pages, p.showDigital).length;
  const types = legendTypes(page?.blocks ?? []);
  const file = page ? resultFileName(page.kind) : null;
  const note = wholeDocumentNote(p.pages);
  return (
    <div className="side-info">
      <div className="side-stats">
        <b>✓ {p.pages.length} sayfa</b>
        <div className="dim">{statsLine(p.pages, p.stats, p.showDigital, hidden)}</div>
        {note !== "" && <div className="dim count-note">ℹ️ {note}</div>}
      </div>
      {page && !isReadOnlySource(page.source) && (
        <button
          className="btn"
          title="Bu sayfanın alanlarını/yönünü düzelt ve yalnız onu yeniden OCR'la"
          onClick={() => p.onFix(page)}
        >
          ✏️ Bu sayfayı düzelt
        </button>
      )}
      {file && (
        <button className="btn" title={`${file} dosyasını varsayılan programla aç`} onClick={() => p.onOpenFile(file)}>
          📄 {file} dosyasını aç
        </button>
      )}
      <button className="btn" onClick={p.onOpenOutput}>
        📂 Çıktı klasörünü aç
      </button>
      {types.length > 0 && (
        <div className="legend">
          <div className="dim">Bölge türleri:</div>
          {types.map((t) => (
            <div key={t} className="legend-row">
              <span className="swatch" style={{ background: kindColor(t) }} /> {kindLabel(t)}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
