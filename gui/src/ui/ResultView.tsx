// The result view: one recognised page at a time, its image with the block overlay on the left
// and its text at the blocks' places (or its Markdown) on the right.
import { useEffect, useState } from "react";
import type { PageRecord } from "../bridge";
import { kindColor, kindLabel } from "../editor/zoneMath";
import { isReadOnlySource, pageId } from "../pages";
import { pageBoxMismatch } from "../result/layout";
import { ImagePane, TextPane } from "../result/PagePanes";
import { confidenceText, digitalFiltered, legendTypes, statsLine } from "../result/view";
import { ZoomPane } from "../result/ZoomPane";
import { KindBar, PageBadges, ProblemsPanel } from "./Shared";
import type { ScreenWork } from "./WorkScreens";

const BOX_TITLE =
  "Bu sayfanın PDF sayfa kutusu, içindeki gerçek görüntünün en/boy oranıyla UYUŞMUYOR (belgeyi üreten yazılımın hatası — örn. 1 piksel = 1 punto varsayımı). Görüntü, gerçek oranına göre gösteriliyor; ölçüler bu sayfada güvenilmez olabilir.";

/** The shown result page, or undefined. */
export function currentResultPage(work: ScreenWork): PageRecord | undefined {
  return work.resultVisible[Math.min(work.pageIndex, Math.max(0, work.resultVisible.length - 1))];
}

export function ResultMain({ work }: { work: ScreenWork }) {
  const visible = work.resultVisible;
  const idx = Math.min(work.pageIndex, Math.max(0, visible.length - 1));
  const page = visible[idx] as PageRecord | undefined;
  const [failedImg, setFailedImg] = useState<string | null>(null);
  const { hooks, setPageIndex, setHoveredBlock } = work;

  useEffect(() => {
    if (work.pageIndex !== idx) setPageIndex(idx);
  }, [idx, work.pageIndex, setPageIndex]);

  useEffect(() => {
    const h = hooks.current;
    h.go = (d: number) => {
      setPageIndex((i) => Math.max(0, Math.min(visible.length - 1, i + d)));
      setHoveredBlock(null);
    };
    return () => {
      h.go = undefined;
    };
  }, [hooks, visible.length, setPageIndex, setHoveredBlock]);

  const shown = digitalFiltered(work.resultPages, work.settings.showDigital);
  const hidden = work.resultPages.length - shown.length;
  const go = (d: number) => hooks.current.go?.(d);

  const pid = page ? pageId(page) : "";
  const W = page?.ocr_w ?? 0;
  const H = page?.ocr_h ?? 0;
  const withImage = page !== undefined && typeof page.img === "string" && page.img !== "" && W > 0;
  const blocks = page?.blocks ?? [];

  return (
    <section className="screen-body result" data-pages={visible.length}>
      <ProblemsPanel problems={work.problems} reportWritten={work.reportWritten} open={work.problemsOpen} setOpen={work.setProblemsOpen} />
      {work.resultPages.length > 0 && visible.length === 0 && (
        <div className="all-digital">
          <p>
            ✓ {work.resultPages.length} sayfa — hepsi <b>dijital/UDF</b> (kontrol gerektiren OCR yok).
          </p>
          <button
            className="btn"
            onClick={() => {
              work.update({ showDigital: true });
              setPageIndex(0);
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
            {work.boxMismatchPage === pid && (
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
            <button className="btn" title="Sonraki sayfa (→)" disabled={idx >= visible.length - 1} onClick={() => go(1)}>
              ▶
            </button>
            {withImage && (
              <>
                <button
                  className={`btn blocks-toggle${work.showBlocks ? " on" : ""}`}
                  title="Blok/yerleşim katmanını göster/gizle"
                  onClick={() => work.setShowBlocks(!work.showBlocks)}
                >
                  <span className="dot" /> Bloklar ({blocks.length})
                </button>
                <span className="seg">
                  <button
                    className={`btn${work.positionedView ? " on" : ""}`}
                    onClick={() => work.setPositionedView(true)}
                  >
                    Konumlu
                  </button>
                  <button
                    className={`btn${work.positionedView ? "" : " on"}`}
                    onClick={() => work.setPositionedView(false)}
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
        filter={work.kindFilter}
        setFilter={work.setKindFilter}
        all={work.resultPages.length}
        hidden={hidden}
      />
      {page &&
        (withImage ? (
          <div className="result-panes">
            <ZoomPane storeKey="qc-sol" pageId={pid} ocrW={W} ocrH={H}>
              <ImagePane
                page={page}
                hovered={work.hoveredBlock}
                setHovered={work.setHoveredBlock}
                showBlocks={work.showBlocks}
                failed={failedImg === page.img}
                onError={() => setFailedImg(page.img ?? null)}
                onLoad={(nw, nh) => {
                  setFailedImg(null);
                  work.setBoxMismatchPage(pageBoxMismatch(nw, nh, W, H) ? pid : null);
                }}
              />
            </ZoomPane>
            {work.positionedView ? (
              <ZoomPane storeKey="qc-sag" pageId={pid} ocrW={W} ocrH={H}>
                <TextPane page={page} hovered={work.hoveredBlock} setHovered={work.setHoveredBlock} />
              </ZoomPane>
            ) : (
              <pre className="md-pane">{page.md ?? ""}</pre>
            )}
          </div>
        ) : (
          <div className="text-only">
            <h3>📄 Dijital metin belgesi (görsel/konum yok)</h3>
            <pre>{page.md || page.text || ""}</pre>
          </div>
        ))}
    </section>
  );
}

/** The result screen's sidebar part below the error line. */
export function ResultSideInfo({ work, onFix }: { work: ScreenWork; onFix: (p: PageRecord) => void }) {
  if (work.resultPages.length === 0) return null;
  const page = currentResultPage(work);
  const hidden = work.resultPages.length - digitalFiltered(work.resultPages, work.settings.showDigital).length;
  const types = legendTypes(page?.blocks ?? []);
  return (
    <div className="side-info">
      <div className="side-stats">
        <b>✓ {work.resultPages.length} sayfa</b>
        <div className="dim">{statsLine(work.resultPages, work.resultStats, work.settings.showDigital, hidden)}</div>
      </div>
      {page && !isReadOnlySource(page.source) && (
        <button
          className="btn"
          title="Bu sayfanın alanlarını/yönünü düzelt ve yalnız onu yeniden OCR'la"
          onClick={() => onFix(page)}
        >
          ✏️ Bu sayfayı düzelt
        </button>
      )}
      <button className="btn" onClick={work.openOutputFolder}>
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
