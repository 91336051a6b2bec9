// A pan-and-zoom pane of the result view. Its zoom and fit mode are remembered per store key
// for the life of the window, so that turning pages keeps the user's view.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { clampZoom } from "../editor/zoneMath";
import { recallZoom, rememberZoom, type ViewZoom } from "../viewMemory";
import { fitPaneZoom } from "./layout";

export interface ZoomPaneProps {
  storeKey: string;
  /** The shown page; a new one applies the fit mode again. */
  pageId: string;
  ocrW: number;
  ocrH: number;
  children: ReactNode;
}

const STEP_BUTTON = 1.25;
const STEP_WHEEL = 1.15;

interface Anchor {
  fx: number;
  fy: number;
  ox: number;
  oy: number;
}

export function ZoomPane({ storeKey, pageId, ocrW, ocrH, children }: ZoomPaneProps) {
  const [view, setView] = useState<ViewZoom>(() => recallZoom(storeKey) ?? { zoom: 1, mode: "width" });
  const current = useRef(view);
  const scrollRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const anchor = useRef<Anchor | null>(null);
  const pan = useRef<{ x: number; y: number; sl: number; st: number } | null>(null);
  const [panning, setPanning] = useState(false);

  const apply = useCallback(
    (v: ViewZoom) => {
      current.current = v;
      rememberZoom(storeKey, v);
      setView(v);
    },
    [storeKey],
  );

  const fitPage = useCallback(() => {
    const s = scrollRef.current;
    const c = contentRef.current;
    if (!s) return;
    const cs = getComputedStyle(s);
    const vw = s.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const vh = s.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
    const img = c?.querySelector("img");
    const ratio =
      ocrW > 0 && ocrH > 0
        ? ocrH / ocrW
        : img && img.naturalWidth > 0
          ? img.naturalHeight / img.naturalWidth
          : c && c.offsetWidth > 0
            ? c.offsetHeight / c.offsetWidth
            : 0;
    const z = fitPaneZoom(vw, vh, ratio);
    if (z === null) return;
    const cur = current.current;
    apply({ zoom: Math.abs(z - cur.zoom) > 0.002 ? z : cur.zoom, mode: "page" });
  }, [ocrW, ocrH, apply]);

  // A new page or page size: fit again, back to full width, or keep a zoom chosen by hand.
  useLayoutEffect(() => {
    const mode = current.current.mode;
    if (mode === "page") fitPage();
    else if (mode === "width" && current.current.zoom !== 1) apply({ zoom: 1, mode: "width" });
  }, [pageId, ocrW, ocrH, fitPage, apply]);

  useEffect(() => {
    const s = scrollRef.current;
    if (!s || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      if (current.current.mode === "page") fitPage();
    });
    ro.observe(s);
    return () => ro.disconnect();
  }, [fitPage]);

  // Keep the noted content point under the same pane offset after the new width is laid out.
  useLayoutEffect(() => {
    const a = anchor.current;
    const s = scrollRef.current;
    const c = contentRef.current;
    anchor.current = null;
    if (!a || !s || !c) return;
    s.scrollLeft = c.offsetLeft + a.fx * c.offsetWidth - a.ox;
    s.scrollTop = c.offsetTop + a.fy * c.offsetHeight - a.oy;
  }, [view.zoom]);

  const zoomAt = useCallback(
    (next: number, clientX?: number, clientY?: number) => {
      const s = scrollRef.current;
      const c = contentRef.current;
      const z = clampZoom(next);
      if (z === current.current.zoom) return;
      if (s && c) {
        const sr = s.getBoundingClientRect();
        const cr = c.getBoundingClientRect();
        const x = clientX ?? sr.left + s.clientWidth / 2;
        const y = clientY ?? sr.top + s.clientHeight / 2;
        anchor.current = {
          fx: cr.width > 0 ? (x - cr.left) / cr.width : 0,
          fy: cr.height > 0 ? (y - cr.top) / cr.height : 0,
          ox: x - sr.left,
          oy: y - sr.top,
        };
      }
      apply({ zoom: z, mode: "manual" });
    },
    [apply],
  );

  // Ctrl + wheel zooms instead of scrolling; React's wheel listener is passive, so add our own.
  useEffect(() => {
    const s = scrollRef.current;
    if (!s) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const z = current.current.zoom;
      zoomAt(e.deltaY < 0 ? z * STEP_WHEEL : z / STEP_WHEEL, e.clientX, e.clientY);
    };
    s.addEventListener("wheel", onWheel, { passive: false });
    return () => s.removeEventListener("wheel", onWheel);
  }, [zoomAt]);

  useEffect(() => {
    if (!panning) return;
    const move = (e: MouseEvent) => {
      const p = pan.current;
      const s = scrollRef.current;
      if (!p || !s) return;
      s.scrollLeft = p.sl - (e.clientX - p.x);
      s.scrollTop = p.st - (e.clientY - p.y);
    };
    const up = () => {
      pan.current = null;
      setPanning(false);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [panning]);

  return (
    <div className="zoom-pane" data-store={storeKey}>
      <div className="zp-tools">
        <button className="btn small" title="Yakınlaş" onClick={() => zoomAt(view.zoom * STEP_BUTTON)}>
          +
        </button>
        <button className="btn small" title="Uzaklaş" onClick={() => zoomAt(view.zoom / STEP_BUTTON)}>
          −
        </button>
        <button
          className={`btn small${view.mode === "width" ? " on" : ""}`}
          title="Sayfa GENİŞLİĞİNE sığdır (dikey kaydırılır)"
          onClick={() => apply({ zoom: 1, mode: "width" })}
        >
          ↔
        </button>
        <button
          className={`btn small${view.mode === "page" ? " on" : ""}`}
          title="TÜM sayfayı görünür alana sığdır (baştan sona görünür)"
          onClick={() => {
            apply({ ...current.current, mode: "page" });
            fitPage();
          }}
        >
          ⤢
        </button>
        <span className="zp-zoom">%{Math.round(view.zoom * 100)}</span>
      </div>
      <div
        className="zp-scroll"
        ref={scrollRef}
        style={{ cursor: panning ? "grabbing" : "grab" }}
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          const s = scrollRef.current;
          if (!s) return;
          e.preventDefault();
          pan.current = { x: e.clientX, y: e.clientY, sl: s.scrollLeft, st: s.scrollTop };
          setPanning(true);
        }}
      >
        <div className="zp-content" ref={contentRef} style={{ width: `${view.zoom * 100}%` }}>
          {children}
        </div>
      </div>
    </div>
  );
}
