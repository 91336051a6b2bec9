// Main area of the configuration screen: hardware band, interrupted review, welcome panel.
import type { HardwareReport } from "../bridge";
import { shortPath } from "../paths";
import type { UiSettings } from "../settings";
import type { ResumeOffer } from "../state/types";

interface Props {
  s: UiSettings;
  projectDirText: string;
  hardwareReport: HardwareReport | null;
  resumeOffer: ResumeOffer | null;
  onResume: (dir: string) => void;
  onDismissResume: () => void;
  projectListLoading: boolean;
  onOpenProjects: () => void;
}

export const CPU_NOTE = "ℹ️ Tanıma bu bilgisayarın işlemcisinde (CPU) çalışır — kullanılabilir ekran kartı yok.";

/** The hardware band's tooltip: where the verdict came from, never the service's sentence about a card it lacks. */
function probeTitle(hw: HardwareReport): string {
  return hw.nvml_error
    ? "Donanım taraması — NVML: " + hw.nvml_error
    : "Açılış donanım taraması (NVML): ekran kartı / sürücü / bellek uygunluğu";
}

export function ConfigMain(p: Props) {
  const { s, hardwareReport: hw } = p;
  const name = s.projName.trim();
  const ready = s.input !== "" && s.output !== "";
  return (
    <section className="screen-body config">
      {hw && hw.verdict === "none" && (
        // Recognition runs on the processor where no usable card is found: a fact, not a fault.
        <div className="band info" data-verdict="none" title={probeTitle(hw)}>
          {CPU_NOTE}
        </div>
      )}
      {hw && hw.verdict !== "trt" && hw.verdict !== "none" && (
        <div className="band warn" data-verdict={hw.verdict} title={probeTitle(hw)}>
          {hw.verdict === "uykuda" ? "🔌" : "⚠️"} {hw.message ?? ""}
        </div>
      )}
      {p.resumeOffer && (
        <div className="band resume">
          <span>
            ⏸ Yarım kalan inceleme bulundu — <b>{p.resumeOffer.review} OCR sayfası</b> (kazara kapanmış).
          </span>
          <span className="grow" />
          <button className="btn primary" onClick={() => p.onResume(p.resumeOffer!.dir)}>
            ↩ Kaldığın yerden devam et
          </button>
          <button className="btn" onClick={p.onDismissResume}>
            Yok say
          </button>
        </div>
      )}
      <div className="welcome card">
        <div className="mark">◎</div>
        <h1>Belge analizine hazır</h1>
        <p className="muted">
          {s.reviewMode
            ? "İnceleme modu — önce yön ve alanlar tespit edilir, onayınızdan sonra OCR yapılır."
            : "Hızlı mod — analiz ve OCR tek seferde koşar, inceleme adımı atlanır."}
        </p>
        <ol className="steps">
          <li className={s.input !== "" ? "done" : ""} data-step="input">
            <span className="step-no">1</span>
            <div>
              <div className="step-title">Girdi klasörü</div>
              <div className="step-text" title={s.input !== "" ? s.input : undefined}>
                {s.input !== "" ? shortPath(s.input) : "Sol panelden seçin"}
              </div>
            </div>
          </li>
          <li className={s.output !== "" ? "done" : ""} data-step="project">
            <span className="step-no">2</span>
            <div>
              <div className="step-title">Proje</div>
              <div className="step-text" title={p.projectDirText}>
                {name !== "" ? name : s.output !== "" ? "adsız (köke yazılır)" : "Çıktı klasörünü seçin"}
              </div>
            </div>
          </li>
          <li className={ready ? "ready" : ""} data-step="run">
            <span className="step-no">3</span>
            <div>
              <div className="step-title">{s.reviewMode ? "Analiz et" : "Başlat"}</div>
              <div className="step-text">{ready ? "Hazır — soldaki ▶ düğmesine basın" : "Önce klasörleri seçin"}</div>
            </div>
          </li>
        </ol>
        <button className="btn" disabled={s.output === "" || p.projectListLoading} onClick={p.onOpenProjects}>
          🗂️ Önceki bir projeyi aç
        </button>
        <div className="dim small">PDF · UDF · Görsel · Office · e-posta · zip — dijital sayfa OCR'sız okunur</div>
      </div>
    </section>
  );
}
