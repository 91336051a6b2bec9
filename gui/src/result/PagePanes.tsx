// The two panes of a result page: the image with its recognised blocks drawn over it, and the
// text set at the blocks' places. Every document text is put in as text, never as markup; a
// font's family and colour only ever become style values.
import type { CSSProperties } from "react";
import type { BlockRecord, PageRecord } from "../bridge";
import { kindColor } from "../editor/zoneMath";
import {
  blockFontSize,
  canvasMeasure,
  cellBorder,
  cellFill,
  cellFontSize,
  fontFamily,
  lineFontSize,
  lineHeights,
} from "./layout";
import { blockTitle } from "./view";

export interface PaneProps {
  page: PageRecord;
  hovered: number | null;
  setHovered: (i: number | null) => void;
}

const pct = (v: number, whole: number) => `${whole > 0 ? (v / whole) * 100 : 0}%`;
const cqw = (v: number) => `${v}cqw`;

function boxStyle(b: { x: number; y: number; w: number; h: number }, W: number, H: number): CSSProperties {
  return { position: "absolute", left: pct(b.x, W), top: pct(b.y, H), width: pct(b.w, W), height: pct(b.h, H) };
}

/** The page image and, when wanted, the block overlay. */
export function ImagePane({
  page,
  hovered,
  setHovered,
  showBlocks,
  failed,
  onLoad,
  onError,
}: PaneProps & { showBlocks: boolean; failed: boolean; onLoad: (w: number, h: number) => void; onError: () => void }) {
  const W = page.ocr_w ?? 0;
  const H = page.ocr_h ?? 0;
  const blocks = page.blocks ?? [];
  const alt = `⚠️ sayfa ${page.page} görüntüsü yüklenemedi`;
  return (
    <div className={`page-box${failed ? " failed" : ""}`} style={{ aspectRatio: `${W} / ${H}` }}>
      {failed ? (
        <div className="page-img-failed">{alt}</div>
      ) : (
        <img
          className="page-img"
          src={page.img}
          alt={alt}
          draggable={false}
          onLoad={(e) => onLoad(e.currentTarget.naturalWidth, e.currentTarget.naturalHeight)}
          onError={onError}
        />
      )}
      {showBlocks && (
        <>
          {blocks.map((b, i) =>
            b.poly ? null : (
              <div
                key={i}
                className="qc-block"
                data-block={i}
                title={blockTitle(b)}
                style={{
                  ...boxStyle(b, W, H),
                  border: `1.5px solid ${kindColor(b.type)}`,
                  background: hovered === i ? `${kindColor(b.type)}33` : undefined,
                }}
                onMouseEnter={() => setHovered(i)}
                onMouseLeave={() => setHovered(null)}
              />
            ),
          )}
          <svg className="qc-poly" viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none">
            {blocks.map((b, i) =>
              b.poly ? (
                <polygon
                  key={i}
                  data-block={i}
                  points={b.poly.map((p) => `${p[0]},${p[1]}`).join(" ")}
                  stroke={kindColor(b.type)}
                  strokeWidth={2}
                  vectorEffect="non-scaling-stroke"
                  fill={hovered === i ? `${kindColor(b.type)}33` : "transparent"}
                  onMouseEnter={() => setHovered(i)}
                  onMouseLeave={() => setHovered(null)}
                >
                  <title>{blockTitle(b)}</title>
                </polygon>
              ) : null,
            )}
          </svg>
        </>
      )}
    </div>
  );
}

/** The text of each block at its place, sized to the page box's width. */
export function TextPane({ page, hovered, setHovered }: PaneProps) {
  const W = page.ocr_w ?? 0;
  const H = page.ocr_h ?? 0;
  const blocks = page.blocks ?? [];
  return (
    <div className="page-box recon" style={{ aspectRatio: `${W} / ${H}` }}>
      <img className="page-img faint" src={page.img} alt="" draggable={false} />
      {blocks.map((b, i) => {
        const color = kindColor(b.type);
        const style: CSSProperties = {
          ...boxStyle(b, W, H),
          borderLeft: `2px solid ${color}`,
          background: hovered === i ? `${color}22` : undefined,
        };
        if (typeof b.font?.family === "string" && b.font.family !== "") {
          style.fontFamily = fontFamily(b.font.family);
          style.fontWeight = b.font.bold === true ? 700 : 400;
        }
        if (typeof b.font?.color === "string" && b.font.color !== "") style.color = b.font.color;
        return (
          <div
            key={i}
            className="recon-block"
            data-block={i}
            style={style}
            onMouseEnter={() => setHovered(i)}
            onMouseLeave={() => setHovered(null)}
          >
            <BlockContent b={b} W={W} H={H} />
          </div>
        );
      })}
    </div>
  );
}

function BlockContent({ b, W, H }: { b: BlockRecord; W: number; H: number }) {
  if (b.type === "table" && Array.isArray(b.cells) && b.cells.length > 0) {
    const bw = Math.max(1, b.w);
    const bh = Math.max(1, b.h);
    return (
      <>
        {b.cells.map((c, k) => {
          if (!(c.w > 0 && c.h > 0)) return null;
          const text = typeof c.text === "string" ? c.text : "";
          const full = c.full === true;
          const style: CSSProperties = {
            position: "absolute",
            left: pct(c.x - b.x, bw),
            top: pct(c.y - b.y, bh),
            width: pct(c.w, bw),
            height: pct(c.h, bh),
            background: cellFill(c.fill),
            fontSize: cqw(cellFontSize({ w: c.w, h: c.h, text, font: c.font }, W, canvasMeasure)),
            fontFamily: fontFamily(c.font?.family),
            fontWeight: c.font?.bold === true ? 700 : 400,
            fontStyle: c.font?.italic === true ? "italic" : undefined,
            whiteSpace: full ? "pre-wrap" : text.includes("\n") ? "normal" : "nowrap",
            border: cellBorder(b, full, H),
          };
          if (typeof c.font?.color === "string" && c.font.color !== "") style.color = c.font.color;
          return (
            <div key={k} className="recon-cell" style={style}>
              {text}
            </div>
          );
        })}
      </>
    );
  }
  if (b.type === "table" && Array.isArray(b.grid)) {
    return (
      <table className="recon-grid" style={{ fontSize: cqw(blockFontSize(b, W)) }}>
        <tbody>
          {b.grid.map((row, r) => (
            <tr key={r}>
              {(Array.isArray(row) ? row : [row]).map((cell, k) => (
                <td key={k}>{cell === null || cell === undefined ? "" : String(cell)}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    );
  }
  if (Array.isArray(b.lines) && b.lines.length > 0) {
    const shown = lineHeights(b.lines);
    const bw = Math.max(1, b.w);
    const bh = Math.max(1, b.h);
    return (
      <>
        {b.lines.map((l, k) => {
          const text = typeof l.text === "string" ? l.text : "";
          return (
            <div
              key={k}
              className="recon-line"
              style={{
                position: "absolute",
                left: pct(l.x - b.x, bw),
                top: pct(l.y - b.y, bh),
                width: pct(l.w, bw),
                height: pct(shown[k], bh),
                fontFamily: fontFamily(b.font?.family),
                fontSize: cqw(lineFontSize({ w: l.w, h: l.h, text }, shown[k], b.font, W, canvasMeasure)),
              }}
            >
              {text}
            </div>
          );
        })}
      </>
    );
  }
  if (b.type === "qr" || b.type === "barcode") {
    return <div className="recon-code">{b.type === "qr" ? "▦" : "|||"}</div>;
  }
  return (
    <div className="recon-text" style={{ fontSize: cqw(blockFontSize(b, W)) }}>
      {typeof b.text === "string" ? b.text : ""}
    </div>
  );
}
