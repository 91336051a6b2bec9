// Progress of a running file scan.
import type { ScanProgress } from "../bridge";
import { scanStageLabel } from "../labels";

export function ScanPanel({ progress }: { progress: ScanProgress | null }) {
  const n = progress?.n ?? 0;
  const i = progress?.i ?? 0;
  return (
    <div className="card scan-panel">
      {n ? (
        <div className="bar">
          <span className="fill" style={{ width: `${Math.round((100 * i) / Math.max(1, n))}%` }} />
        </div>
      ) : (
        <div className="bar indeterminate">
          <span />
        </div>
      )}
      <div className="strong">Dosya taraması</div>
      <div className="stage-line">
        ⏳ {scanStageLabel(progress?.asama)}
        {n ? ` — ${i}/${n}` : "…"}
      </div>
      <div className="dim small">Belge açılmaz, OCR yapılmaz; yalnız dosyalar listelenip karşılaştırılır.</div>
    </div>
  );
}
