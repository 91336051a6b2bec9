// The zone editor: draws a page's zones over its image and turns pointer gestures into whole
// new zone arrays. It owns only view state; the caller keeps the zones and the undo history.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent, WheelEvent as ReactWheelEvent } from "react";
import type { ZoneRecord } from "../bridge";
import "./editor.css";
import {
  ASSIGNABLE_KINDS,
  DRAW_KINDS,
  HANDLES,
  clampZoom,
  closesPolygon,
  createdRect,
  digitalTolerance,
  fitWholePage,
  kindColor,
  kindLabel,
  learnedTitle,
  mergeNearBoxes,
  movedPoly,
  movedVertex,
  movedZone,
  polygonZone,
  resizedZone,
  toImagePixels,
  wheelZoom,
  type Box,
  type Handle,
  type Point,
} from "./zoneMath";

export interface ZoneEditorProps {
  img: string | undefined;
  ocrW: number;
  ocrH: number;
  zones: ZoneRecord[];
  onChange: (zones: ZoneRecord[]) => void;
  readOnly?: boolean;
  onCommitStart?: () => void;
  /** Recognised lines that no zone holds, drawn faintly: they stay in the result. */
  freeLines?: readonly { x: number; y: number; w: number; h: number; text: string }[];
}

type Drag =
  | { mode: "pan"; sx: number; sy: number; sl: number; st: number }
  | { mode: "create"; kind: string; start: Point }
  | { mode: "move"; index: number; start: Point; zone: ZoneRecord }
  | { mode: "resize"; index: number; start: Point; zone: ZoneRecord; handle: Handle }
  | { mode: "polymove"; index: number; start: Point; zone: ZoneRecord; pts: Point[] }
  | { mode: "vertex"; index: number; vi: number };

const PAD = 14;

/** Whether keys belong to a form field rather than to the page. */
export function typingTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  return t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable;
}

const isFixed = (z: ZoneRecord) => z.locked === true || z.type === "dijital";

const HANDLE_POS: Record<Handle, [string, string, string]> = {
  nw: ["-6px", "-6px", "nwse-resize"],
  n: ["50%", "-6px", "ns-resize"],
  ne: ["calc(100% + 6px)", "-6px", "nesw-resize"],
  e: ["calc(100% + 6px)", "50%", "ew-resize"],
  se: ["calc(100% + 6px)", "calc(100% + 6px)", "nwse-resize"],
  s: ["50%", "calc(100% + 6px)", "ns-resize"],
  sw: ["-6px", "calc(100% + 6px)", "nesw-resize"],
  w: ["-6px", "50%", "ew-resize"],
};

export function ZoneEditor({
  img,
  ocrW,
  ocrH,
  zones,
  onChange,
  readOnly = false,
  onCommitStart,
  freeLines = [],
}: ZoneEditorProps) {
  const [tool, setTool] = useState<string>("select");
  const [sel, setSel] = useState<number | null>(null);
  const [pts, setPts] = useState<Point[]>([]);
  const [hover, setHover] = useState<Point | null>(null);
  const [rect, setRect] = useState<Box | null>(null);
  const [zoom, setZoom] = useState(1);
  const [failed, setFailed] = useState(false);
  const scrollRef = useRef<HTMLDivElement>(null);
  const imgRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const pending = useRef<ZoneRecord[] | null>(null);
  const frame = useRef<number | null>(null);
  const anchor = useRef<{ fx: number; fy: number; ox: number; oy: number } | null>(null);
  const latest = useRef({ zones, onChange, onCommitStart });
  latest.current = { zones, onChange, onCommitStart };

  const commit = () => latest.current.onCommitStart?.();

  const flush = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    const p = pending.current;
    pending.current = null;
    if (p) latest.current.onChange(p);
  }, []);

  // During a drag the newest array waits for the next frame; earlier ones are superseded.
  const deliverLater = (next: ZoneRecord[]) => {
    pending.current = next;
    if (frame.current === null) {
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        const p = pending.current;
        pending.current = null;
        if (p) latest.current.onChange(p);
      });
    }
  };

  useEffect(() => flush, [flush]);

  const toPx = (e: { clientX: number; clientY: number }): Point => {
    const r = imgRef.current?.getBoundingClientRect();
    if (!r) return [0, 0];
    return toImagePixels(e.clientX - r.left, e.clientY - r.top, r.width, r.height, ocrW, ocrH);
  };

  const fit = useCallback(() => {
    const s = scrollRef.current;
    if (!s) return;
    const z = fitWholePage(s.clientWidth, s.clientHeight, ocrW, ocrH);
    if (z !== null) setZoom(z);
  }, [ocrW, ocrH]);

  useLayoutEffect(() => {
    fit();
    const id = requestAnimationFrame(fit);
    return () => cancelAnimationFrame(id);
  }, [img, fit]);

  useEffect(() => setFailed(false), [img]);

  // Keep the image point that was under the pointer under it after a wheel zoom.
  useLayoutEffect(() => {
    const a = anchor.current;
    const s = scrollRef.current;
    const im = imgRef.current;
    if (!a || !s || !im) return;
    anchor.current = null;
    s.scrollLeft = im.offsetLeft + a.fx * im.offsetWidth - a.ox;
    s.scrollTop = im.offsetTop + a.fy * im.offsetHeight - a.oy;
  }, [zoom]);

  const finishPolygon = () => {
    const z = polygonZone(pts);
    if (z) {
      commit();
      latest.current.onChange([...latest.current.zones, z]);
      setSel(latest.current.zones.length);
    }
    setPts([]);
    setHover(null);
    setTool("select");
  };

  const removeSelected = () => {
    if (sel === null || sel >= zones.length) return;
    commit();
    flush();
    latest.current.onChange(latest.current.zones.filter((_, i) => i !== sel));
    setSel(null);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typingTarget(e.target)) return;
      if (e.key === "Escape") {
        setPts([]);
        setHover(null);
        setTool("select");
        drag.current = null;
        setRect(null);
        flush();
      } else if (e.key === "Enter" && tool === "poly") {
        e.preventDefault();
        finishPolygon();
      } else if ((e.key === "Delete" || e.key === "Backspace") && sel !== null) {
        e.preventDefault();
        removeSelected();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const onMove = (e: MouseEvent) => {
    const d = drag.current;
    if (!d) return;
    const s = scrollRef.current;
    if (d.mode === "pan") {
      if (s) {
        s.scrollLeft = d.sl - (e.clientX - d.sx);
        s.scrollTop = d.st - (e.clientY - d.sy);
      }
      return;
    }
    const p = toPx(e);
    if (d.mode === "create") {
      setRect({
        x: Math.min(d.start[0], p[0]),
        y: Math.min(d.start[1], p[1]),
        w: Math.abs(p[0] - d.start[0]),
        h: Math.abs(p[1] - d.start[1]),
      });
      return;
    }
    const base = pending.current ?? latest.current.zones;
    let z: ZoneRecord;
    if (d.mode === "move") z = movedZone(d.zone, p[0] - d.start[0], p[1] - d.start[1], ocrW, ocrH);
    else if (d.mode === "resize") z = resizedZone(d.zone, d.handle, p);
    else if (d.mode === "polymove") z = movedPoly(d.zone, d.pts, p[0] - d.start[0], p[1] - d.start[1]);
    else z = movedVertex(base[d.index], d.vi, p);
    deliverLater(base.map((q, i) => (i === d.index ? z : q)));
  };

  const onUp = (e: MouseEvent) => {
    const d = drag.current;
    drag.current = null;
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
    if (d?.mode === "create") {
      const r = createdRect(d.start, toPx(e));
      setRect(null);
      if (r) {
        commit();
        latest.current.onChange([...latest.current.zones, { type: d.kind, label: d.kind, ...r }]);
        setSel(latest.current.zones.length);
        setTool("select");
      }
      return;
    }
    flush();
  };

  const startDrag = (d: Drag) => {
    drag.current = d;
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };

  const onPageDown = (e: ReactMouseEvent) => {
    if (e.button === 1) {
      e.preventDefault();
      if (readOnly) return;
      setTool(tool === "select" ? "hand" : "select");
      setSel(null);
      setPts([]);
      setRect(null);
      return;
    }
    if (e.button !== 0) return;
    const s = scrollRef.current;
    if (readOnly || tool === "hand") {
      startDrag({ mode: "pan", sx: e.clientX, sy: e.clientY, sl: s?.scrollLeft ?? 0, st: s?.scrollTop ?? 0 });
      return;
    }
    if (tool === "poly") return;
    if (tool === "select") setSel(null);
    startDrag({ mode: "create", kind: tool === "select" ? "text" : tool, start: toPx(e) });
  };

  const onPageClick = (e: ReactMouseEvent) => {
    if (readOnly || tool !== "poly" || e.button !== 0) return;
    const p = toPx(e);
    if (closesPolygon(pts, p, ocrW, ocrH)) finishPolygon();
    else setPts([...pts, p]);
  };

  const onZoneDown = (e: ReactMouseEvent, i: number) => {
    if (e.button !== 0 || tool !== "select") return;
    e.stopPropagation();
    if (sel !== i) {
      setSel(i);
      return;
    }
    commit();
    const z = zones[i];
    const start = toPx(e);
    if (z.poly) startDrag({ mode: "polymove", index: i, start, zone: z, pts: z.poly.map((p): Point => [p[0], p[1]]) });
    else startDrag({ mode: "move", index: i, start, zone: z });
  };

  const onHandleDown = (e: ReactMouseEvent, i: number, handle: Handle) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    commit();
    startDrag({ mode: "resize", index: i, start: toPx(e), zone: zones[i], handle });
  };

  const onVertexDown = (e: ReactMouseEvent, i: number, vi: number) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    commit();
    startDrag({ mode: "vertex", index: i, vi });
  };

  const onWheel = (e: ReactWheelEvent) => {
    if (!e.ctrlKey) return;
    const next = wheelZoom(zoom, e.deltaY);
    if (next === zoom) return;
    const s = scrollRef.current;
    const im = imgRef.current;
    if (s && im) {
      const r = im.getBoundingClientRect();
      const sr = s.getBoundingClientRect();
      anchor.current = {
        fx: r.width > 0 ? (e.clientX - r.left) / r.width : 0,
        fy: r.height > 0 ? (e.clientY - r.top) / r.height : 0,
        ox: e.clientX - sr.left,
        oy: e.clientY - sr.top,
      };
    }
    setZoom(next);
  };

  // Ctrl + wheel must not scroll the page; React's wheel listener is passive, so add our own.
  useEffect(() => {
    const s = scrollRef.current;
    if (!s) return;
    const stop = (e: WheelEvent) => {
      if (e.ctrlKey) e.preventDefault();
    };
    s.addEventListener("wheel", stop, { passive: false });
    return () => s.removeEventListener("wheel", stop);
  }, []);

  const chooseTool = (t: string) => {
    setTool(t);
    setPts([]);
    setHover(null);
    if (t !== "select") setSel(null);
  };

  const digital = zones.filter((z) => z.type === "dijital" && !z.poly);
  const merged = digital.length >= 2 ? mergeNearBoxes(digital, digitalTolerance(digital)) : digital;
  const learnedCount = zones.filter((z) => z.learned).length;
  const selected = sel !== null && sel < zones.length ? zones[sel] : null;
  const pctX = (v: number) => `${(v / ocrW) * 100}%`;
  const pctY = (v: number) => `${(v / ocrH) * 100}%`;
  const snap = tool === "poly" && closesPolygon(pts, hover, ocrW, ocrH);
  const cursor = tool === "hand" ? "grab" : tool === "select" ? "default" : "crosshair";

  const hint =
    tool === "poly"
      ? "Tıkla = köşe ekle · başlangıca yaklaş+tıkla veya Enter = kapat · Esc = iptal"
      : tool === "select"
        ? "Boş alana sürükle = metin · alana tıkla = seç"
        : tool === "hand"
          ? ""
          : `Sürükle = ${kindLabel(tool)} kutusu çiz`;

  return (
    <div className="zone-editor">
      {/* Two rows of fixed height: choosing a tool never moves the page under the pointer. */}
      <div className="ze-toolbar">
        <div className="ze-row">
          {readOnly ? (
            <span style={{ color: "#15803d" }}>🔒 Salt okunur — dijital içerik (OCR yapılmaz, yalnızca inceleme)</span>
          ) : (
            <>
              <span>Ekle:</span>
              <button
                className={`btn ${tool === "select" ? "on" : ""}`}
                onClick={() => {
                  setTool("select");
                  setPts([]);
                  setHover(null);
                }}
              >
                ↖ Seç
              </button>
              {DRAW_KINDS.map((k) => (
                <button
                  key={k}
                  className={`btn ${tool === k ? "on" : ""}`}
                  style={tool === k ? { outline: `2px solid ${kindColor(k)}`, color: kindColor(k) } : undefined}
                  onClick={() => chooseTool(k)}
                >
                  + {kindLabel(k)}
                </button>
              ))}
              <button className={`btn ${tool === "poly" ? "on" : ""}`} onClick={() => chooseTool("poly")}>
                ⬠ Poligon
              </button>
              <button className={`btn ${tool === "hand" ? "on" : ""}`} onClick={() => chooseTool("hand")}>
                ✋ Kaydır
              </button>
              {tool === "poly" && (
                <button className="btn" onClick={finishPolygon}>
                  ✓ Bitir ({pts.length})
                </button>
              )}
            </>
          )}
        </div>
        <div className="ze-row">
          <button className="btn" title="Uzaklaş" onClick={() => setZoom(clampZoom(zoom / 1.25))}>
            🔍−
          </button>
          <button className="btn" title="Yakınlaş" onClick={() => setZoom(clampZoom(zoom * 1.25))}>
            🔍+
          </button>
          <button
            className="btn"
            title="Sayfa GENİŞLİĞİNE sığdır (uzun sayfada dikey kaydırılır)"
            onClick={() => setZoom(1)}
          >
            ↔ Genişlik
          </button>
          <button className="btn" title="TÜM sayfayı görünür ekrana sığdır (baştan sona görünür)" onClick={fit}>
            ⤢ Tüm sayfa
          </button>
          <span className="ze-zoom">%{Math.round(zoom * 100)}</span>
          <span className="ze-sep" />
          {!readOnly &&
            (selected ? (
              <>
                <select
                  value={selected.type}
                  onChange={(e) => {
                    const k = e.target.value;
                    commit();
                    latest.current.onChange(zones.map((z, i) => (i === sel ? { ...z, type: k, label: k } : z)));
                    e.target.blur();
                  }}
                >
                  {ASSIGNABLE_KINDS.map((k) => (
                    <option key={k.key} value={k.key}>
                      {k.label}
                    </option>
                  ))}
                </select>
                <button className="btn" onClick={removeSelected}>
                  🗑 Sil
                </button>
              </>
            ) : (
              <span className="dim ze-hint">{hint}</span>
            ))}
          <span className="ze-count">{zones.length} alan</span>
          {freeLines.length > 0 && (
            <span
              className="ze-free-count"
              title="Turuncu kesikli çizgili satırlar hiçbir alanın içinde değil; sonuçta yine de yer alırlar."
            >
              ⚠ {freeLines.length} satır alan dışında (sonuçta yine yer alır)
            </span>
          )}
          {learnedCount > 0 && (
            <span
              className="ze-learned"
              title="Bu sayfada geçmiş düzeltmelerinizden öğrenilmiş kural(lar) uygulandı (★ işaretli alanlar). Yanlışsa düzeltin — sistem bunu da öğrenir."
            >
              ★{learnedCount} öğrenilmiş
            </span>
          )}
          {digital.length > 0 && (
            <span title="Çizgili yeşil alanlar belgenin dijital (gömülü metinli) bölgeleridir; OCR yapılmaz, düzenlenemez.">
              🔒 çizgili yeşil = dijital (OCR&apos;sız)
            </span>
          )}
        </div>
      </div>
      <div
        className="ze-scroll"
        ref={scrollRef}
        style={{ padding: PAD, overflow: "auto", cursor }}
        onMouseDown={onPageDown}
        onClick={onPageClick}
        onMouseMove={(e) => {
          if (tool === "poly" && !readOnly) setHover(toPx(e));
        }}
        onWheel={onWheel}
      >
        <div
          className={`ze-image${failed ? " failed" : ""}`}
          ref={imgRef}
          style={{
            position: "relative",
            width: `${zoom * 100}%`,
            aspectRatio: failed ? undefined : `${ocrW} / ${ocrH}`,
          }}
        >
          {failed ? (
            <div className="ze-img-failed">⚠️ sayfa görüntüsü yüklenemedi</div>
          ) : (
            img && (
              <img
                src={img}
                alt=""
                draggable={false}
                style={{ display: "block", width: "100%", height: "100%" }}
                onError={() => setFailed(true)}
              />
            )
          )}
          {freeLines.map((l, i) => (
            <div
              key={`f${i}`}
              className="ze-free-line"
              style={{ position: "absolute", left: pctX(l.x), top: pctY(l.y), width: pctX(l.w), height: pctY(l.h) }}
            />
          ))}
          {merged.map((b, i) => (
            <div
              key={`d${i}`}
              className="ze-digital"
              style={{ position: "absolute", left: pctX(b.x), top: pctY(b.y), width: pctX(b.w), height: pctY(b.h) }}
            />
          ))}
          {zones.map((z, i) =>
            z.locked === true && z.type !== "dijital" && !z.poly ? (
              <div
                key={`l${i}`}
                className="ze-locked"
                style={{
                  position: "absolute",
                  left: pctX(z.x),
                  top: pctY(z.y),
                  width: pctX(z.w),
                  height: pctY(z.h),
                  border: `2px dashed ${kindColor(z.type)}`,
                  background: `${kindColor(z.type)}12`,
                  pointerEvents: "none",
                }}
              >
                <span className="ze-label" style={{ background: kindColor(z.type) }}>
                  🔒 {kindLabel(z.type)}
                </span>
              </div>
            ) : null,
          )}
          <svg
            className="ze-poly"
            viewBox={`0 0 ${ocrW} ${ocrH}`}
            preserveAspectRatio="none"
            style={{
              position: "absolute",
              inset: 0,
              width: "100%",
              height: "100%",
              pointerEvents: "none",
              overflow: "visible",
            }}
          >
            {zones.map((z, i) =>
              z.poly && !isFixed(z) ? (
                <polygon
                  key={i}
                  data-zone={i}
                  points={z.poly.map((p) => p.join(",")).join(" ")}
                  fill={`${kindColor(z.type)}${sel === i ? "33" : "1c"}`}
                  stroke={kindColor(z.type)}
                  strokeWidth={2}
                  vectorEffect="non-scaling-stroke"
                  style={{ pointerEvents: "all", cursor: "move" }}
                  onMouseDown={(e) => onZoneDown(e, i)}
                />
              ) : null,
            )}
            {pts.length > 0 && (
              <>
                <polyline
                  points={pts.map((p) => p.join(",")).join(" ")}
                  fill="none"
                  stroke="#2563eb"
                  strokeWidth={2}
                  strokeDasharray="6 4"
                  vectorEffect="non-scaling-stroke"
                />
                {hover && (
                  <line
                    x1={pts[pts.length - 1][0]}
                    y1={pts[pts.length - 1][1]}
                    x2={hover[0]}
                    y2={hover[1]}
                    stroke="#2563eb"
                    strokeWidth={1.5}
                    strokeDasharray="4 3"
                    vectorEffect="non-scaling-stroke"
                  />
                )}
                {snap && hover && (
                  <line
                    x1={hover[0]}
                    y1={hover[1]}
                    x2={pts[0][0]}
                    y2={pts[0][1]}
                    stroke="#22c55e"
                    strokeWidth={2}
                    vectorEffect="non-scaling-stroke"
                  />
                )}
              </>
            )}
          </svg>
          {pts.map((p, k) => (
            <span
              key={`p${k}`}
              className="ze-dot"
              style={{
                position: "absolute",
                left: pctX(p[0]),
                top: pctY(p[1]),
                width: k === 0 && snap ? 14 : 8,
                height: k === 0 && snap ? 14 : 8,
                background: k === 0 && snap ? "#22c55e" : "#2563eb",
              }}
            />
          ))}
          {zones.map((z, i) => {
            if (isFixed(z)) return null;
            const color = kindColor(z.type);
            const isSel = sel === i;
            const label = `${z.learned ? "★ " : ""}${kindLabel(z.type)}`;
            const title = z.learned ? learnedTitle(z.learned) : undefined;
            if (z.poly) {
              if (!isSel) {
                return (
                  <span
                    key={`pl${i}`}
                    className="ze-label"
                    title={title}
                    style={{
                      position: "absolute",
                      left: pctX(z.x),
                      top: pctY(z.y),
                      background: color,
                      pointerEvents: "none",
                    }}
                  >
                    {label}
                  </span>
                );
              }
              if (readOnly) return null;
              return z.poly.map((p, vi) => (
                <span
                  key={`v${i}-${vi}`}
                  className="ze-vertex"
                  data-vertex={vi}
                  style={{ position: "absolute", left: pctX(p[0]), top: pctY(p[1]), borderColor: color }}
                  onMouseDown={(e) => onVertexDown(e, i, vi)}
                />
              ));
            }
            return (
              <div
                key={`z${i}`}
                className={`ze-zone${isSel ? " selected" : ""}`}
                data-zone={i}
                title={title}
                onMouseDown={(e) => onZoneDown(e, i)}
                style={{
                  position: "absolute",
                  left: pctX(z.x),
                  top: pctY(z.y),
                  width: pctX(z.w),
                  height: pctY(z.h),
                  border: `2px solid ${color}`,
                  background: `${color}${isSel ? "26" : "12"}`,
                  zIndex: isSel ? 3 : 2,
                  cursor: tool === "select" ? "move" : undefined,
                  pointerEvents: tool === "select" ? "auto" : "none",
                }}
              >
                {!isSel && (
                  <span className="ze-label" style={{ background: color }}>
                    {label}
                  </span>
                )}
                {isSel &&
                  tool === "select" &&
                  HANDLES.map((h) => (
                    <span
                      key={h}
                      className="ze-handle"
                      data-handle={h}
                      style={{ left: HANDLE_POS[h][0], top: HANDLE_POS[h][1], cursor: HANDLE_POS[h][2] }}
                      onMouseDown={(e) => onHandleDown(e, i, h)}
                    />
                  ))}
              </div>
            );
          })}
          {rect && (
            <div
              className="ze-creating"
              style={{
                position: "absolute",
                left: pctX(rect.x),
                top: pctY(rect.y),
                width: pctX(rect.w),
                height: pctY(rect.h),
              }}
            />
          )}
        </div>
      </div>
    </div>
  );
}
