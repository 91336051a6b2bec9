// The settings dialog: job options, version and the manual update check.
import type { HardwareReport } from "../bridge";
import { DPI_CHOICES, type UiSettings } from "../settings";

interface Props {
  s: UiSettings;
  update: (patch: Partial<UiSettings>) => void;
  hardwareReport: HardwareReport | null;
  appVersionText: string;
  updateCheckText: string;
  onCheckUpdate: () => void;
  onClose: () => void;
}

function Seg<T>(p: {
  value: T;
  options: readonly { v: T; label: string; disabled?: boolean; title?: string }[];
  set: (v: T) => void;
}) {
  return (
    <div className="seg">
      {p.options.map((o) => (
        <button
          key={o.label}
          className={"seg-btn" + (o.v === p.value ? " active" : "")}
          disabled={o.disabled}
          title={o.title}
          onClick={() => p.set(o.v)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function SettingsDialog(p: Props) {
  const { s, update } = p;
  const trtBlocked = p.hardwareReport !== null && p.hardwareReport.verdict !== "trt";
  // Without a usable card there is no engine to choose: recognition runs on the processor.
  const cpuOnly = p.hardwareReport?.verdict === "none";
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="card dialog settings" role="dialog" aria-label="Ayarlar">
        <div className="dialog-head">
          <h2>⚙ Ayarlar</h2>
          <button className="icon-btn" onClick={p.onClose}>
            ✕
          </button>
        </div>

        <div className="opt">
          <div className="opt-label">Çalışma modu</div>
          <Seg
            value={s.reviewMode}
            options={[
              { v: true, label: "İnceleme" },
              { v: false, label: "Hızlı" },
            ]}
            set={(v) => update({ reviewMode: v })}
          />
          <div className="hint">İnceleme: OCR öncesi yön+alanları düzeltirsiniz. Hızlı: tek seferde OCR.</div>
        </div>

        <div className="opt">
          <div className="opt-label">Çıkarma yöntemi</div>
          <Seg
            value={s.useDigital}
            options={[
              { v: true, label: "Dijital + OCR" },
              { v: false, label: "Her şeyi OCR" },
            ]}
            set={(v) => update({ useDigital: v })}
          />
          <div className="hint">Dijital + OCR: temiz dijital metin OCR'sız; tarama/bozuk OCR.</div>
        </div>

        <div className="opt">
          <div className="opt-label">Mükerrer dosya filtresi</div>
          <Seg
            value={s.useDedup}
            options={[
              { v: true, label: "Açık (önerilen)" },
              { v: false, label: "Kapalı" },
            ]}
            set={(v) => update({ useDedup: v })}
          />
          <div className="hint">
            {s.useDedup
              ? "Adı farklı olsa bile BİT DÜZEYİNDE aynı dosyalardan yalnız biri işlenir (boyut → SHA-256 → bayt-bayt doğrulama). Elenenler analiz öncesi raporda ve .md başlığında adıyla görünür."
              : "Bütün dosyalar ayrı ayrı işlenir — aynı belge birden çok kez OCR edilir ve rapora tekrar tekrar girer."}
          </div>
        </div>

        <div className="opt">
          <div className="opt-label">Zone (alan) OCR modu</div>
          {s.reviewMode ? (
            <>
              <Seg
                value={s.zoneMode}
                options={[
                  { v: "full", label: "Tam-sayfa + ata" },
                  { v: "strict", label: "Zone-otoriter" },
                ]}
                set={(v) => update({ zoneMode: v })}
              />
              <div className="hint">
                {s.zoneMode === "strict"
                  ? "Yalnız alan içleri OCR (eklediğin okunur, sildiğin atlanır; unutulan alan = kayıp)."
                  : "Tüm sayfa OCR → alanlara atanır (metin kaybolmaz; önerilen)."}
              </div>
            </>
          ) : (
            <div className="hint">Yalnız İnceleme modunda geçerlidir — Hızlı mod her zaman tam-sayfa OCR yapar.</div>
          )}
        </div>

        <div className="opt two-col">
          <div>
            <div className="opt-label">Motor</div>
            {cpuOnly ? (
              <>
                <div className="seg">
                  <span className="seg-btn active" data-engine="cpu">
                    İşlemci (CPU)
                  </span>
                </div>
                <div className="hint">Kullanılabilir ekran kartı yok; tanıma işlemcide (CPU) çalışır.</div>
              </>
            ) : (
              <Seg
                value={s.useTrt}
                options={[
                  {
                    v: true,
                    label: "TensorRT",
                    disabled: trtBlocked,
                    title: trtBlocked ? (p.hardwareReport?.message ?? "") : undefined,
                  },
                  { v: false, label: "CUDA" },
                ]}
                set={(v) => update({ useTrt: v })}
              />
            )}
          </div>
          <div>
            <label className="opt-label" htmlFor="f-dpi">
              OCR DPI
            </label>
            <select
              id="f-dpi"
              className="field"
              value={s.dpi}
              onChange={(e) => update({ dpi: Number(e.target.value) })}
            >
              {DPI_CHOICES.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
          </div>
        </div>

        <div className="opt">
          <button className="check" onClick={() => update({ showDigital: !s.showDigital })}>
            {s.showDigital ? "☑" : "☐"} Sonuç önizlemesinde dijital sayfaları da göster
          </button>
          <button className="check" onClick={() => update({ showReadonly: !s.showReadonly })}>
            {s.showReadonly ? "☑" : "☐"} Analizde salt-okunur (dijital/UDF/Office) sayfaları da göster (taralı, inceleme
            amaçlı)
          </button>
        </div>

        <div className="opt version">
          <div>
            Sürüm: <b>{p.appVersionText || "—"}</b>
          </div>
          <button className="btn" onClick={p.onCheckUpdate}>
            ⬆ Güncellemeleri denetle
          </button>
          {p.updateCheckText !== "" && <div className="accent-text">{p.updateCheckText}</div>}
          <div className="hint">
            Güncellemeler arka planda da otomatik denetlenir (ajan); yeni sürümde bildirim alırsınız.
          </div>
        </div>
        <button className="btn" onClick={p.onClose}>
          Kapat
        </button>
      </div>
    </div>
  );
}
