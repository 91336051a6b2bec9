// The window frame the page draws itself: title bar, resize grips, engine overlay and the
// update banner.
import { windowOp, type ResizeDirection, type RuntimeStatus, type UpdateInfo } from "../bridge";

export function TitleBar() {
  return (
    <div
      className="titlebar"
      onMouseDown={(e) => {
        if (e.button === 0 && !(e.target as HTMLElement).closest("button")) windowOp("startDragging");
      }}
    >
      <span className="title">Varno OCR</span>
      <span className="grow" />
      <button className="win-btn" title="Küçült" onClick={() => windowOp("minimize")}>
        ─
      </button>
      <button className="win-btn" title="Büyüt / Geri" onClick={() => windowOp("toggleMaximize")}>
        ▢
      </button>
      <button className="win-btn close" title="Kapat" onClick={() => windowOp("close")}>
        ✕
      </button>
    </div>
  );
}

const GRIPS: readonly { dir: ResizeDirection; cls: string }[] = [
  { dir: "North", cls: "n" },
  { dir: "South", cls: "s" },
  { dir: "East", cls: "e" },
  { dir: "West", cls: "w" },
  { dir: "NorthWest", cls: "nw" },
  { dir: "NorthEast", cls: "ne" },
  { dir: "SouthWest", cls: "sw" },
  { dir: "SouthEast", cls: "se" },
];

export function ResizeGrips() {
  return (
    <>
      {GRIPS.map((g) => (
        <div
          key={g.dir}
          className={"grip grip-" + g.cls}
          data-dir={g.dir}
          onMouseDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            windowOp("startResizeDragging", g.dir);
          }}
        />
      ))}
    </>
  );
}

export function EngineOverlay({ status }: { status: RuntimeStatus }) {
  return (
    <div className="engine-overlay" role="dialog" aria-modal="true">
      <div className="card">
        <h2>⚙ Varno — Motor denetimi</h2>
        <p>{status.message || "Motor hazırlanıyor…"}</p>
        {status.state === "missing" && (
          <p className="warn-text">
            Kurulum eksik veya bozuk görünüyor. <b>Varno Kurulum</b> programını yeniden çalıştırın — eksik bileşenleri
            tespit edip yalnız onları indirir.
          </p>
        )}
        {status.state === "error" && (
          <p className="danger-text">Hata oluştu. Uygulamayı yeniden başlatın; sürerse Varno Kurulum ile onarın.</p>
        )}
      </div>
    </div>
  );
}

export interface UpdateBannerProps {
  info: UpdateInfo;
  installing: boolean;
  downloaded: boolean;
  downloading: boolean;
  percent: number;
  onDownload: () => void;
  onInstall: () => void;
  onLater: () => void;
  onDismiss: () => void;
}

export function UpdateBanner(p: UpdateBannerProps) {
  const v = <b>v{p.info.version}</b>;
  let body;
  if (p.installing) {
    body = (
      <>
        <div className="banner-text" data-state="installing">
          ⚙ {v} kuruluyor… Uygulama birazdan kapanıp yeni sürümle açılacak.
        </div>
        <div className="bar indeterminate">
          <span />
        </div>
      </>
    );
  } else if (p.downloaded) {
    body = (
      <>
        <div className="banner-text" data-state="downloaded">
          ✓ {v} indirildi ve doğrulandı — kurulum birkaç saniye sürer, uygulama kendiliğinden yeniden açılır.
        </div>
        <div className="row">
          <button className="btn primary" onClick={p.onInstall}>
            Şimdi kur
          </button>
          <button className="btn" onClick={p.onLater}>
            Daha sonra
          </button>
        </div>
      </>
    );
  } else if (p.downloading) {
    const known = p.percent >= 0;
    body = (
      <>
        <div className="banner-text" data-state="downloading">
          ⬆ Yeni sürüm {v} indiriliyor…
        </div>
        <div className="bar">
          <span className="fill" style={{ width: `${known ? p.percent : 12}%` }} />
        </div>
        <div className="bar-label">{known ? `%${p.percent} indiriliyor…` : "İndiriliyor…"}</div>
      </>
    );
  } else {
    body = (
      <>
        <div className="banner-text" data-state="offered">
          ⬆ Yeni sürüm {v} mevcut.{p.info.app_only ? " · küçük/hızlı güncelleme" : ""}
        </div>
        <div className="row">
          <button className="btn primary" onClick={p.onDownload}>
            Güncellemeyi indir
          </button>
          <button className="btn" onClick={p.onDismiss}>
            Sonra
          </button>
        </div>
      </>
    );
  }
  return <div className="update-banner card">{body}</div>;
}
