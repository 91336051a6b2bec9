// The sidebar: brand row, folders and project, file types, mode, the controls of the screen,
// the error line and the credits.
import { pickFolder } from "../bridge";
import { FILE_TYPES } from "../labels";
import { shortPath } from "../paths";
import type { UiSettings } from "../settings";
import type { Screen } from "../state/types";
import { Logo } from "./Logo";

export interface SidebarProps {
  s: UiSettings;
  update: (patch: Partial<UiSettings>) => void;
  screen: Screen;
  locked: boolean;
  projectDirText: string;
  onProjName: (v: string) => void;
  onRestoreSuggestion: () => void;
  projectListLoading: boolean;
  onOpenProjects: () => void;
  onOpenOutput: () => void;
  scanning: boolean;
  onRun: () => void;
  onContinue: () => void;
  /** False when the scan found nothing to process. */
  canContinue: boolean;
  onAbandon: () => void;
  showJobControls: boolean;
  pauseRequested: boolean;
  onTogglePause: () => void;
  onCancel: () => void;
  errorText: string;
  onOpenSettings: () => void;
  /** Controls of the review and result screens, drawn where the run button stands. */
  screenControls?: React.ReactNode;
  /** What the review and result screens show under the error line. */
  screenInfo?: React.ReactNode;
  /** The hardware report found a card the engine can use: the credits then name its libraries too. */
  gpu: boolean;
}

export function Sidebar(p: SidebarProps) {
  const { s, update, locked } = p;
  const pick = async (field: "input" | "output") => {
    try {
      const chosen = await pickFolder(s[field]);
      if (chosen !== null) update({ [field]: chosen });
    } catch {
      // a dialog that could not open changes nothing
    }
  };
  const dark = s.theme === "dark";
  return (
    <aside className="sidebar">
      <div className="brand">
        <Logo size={22} />
        <span className="brand-name">
          <b>VARNO</b> OCR
        </span>
        <span className="grow" />
        <button
          className="icon-btn"
          title={dark ? "Açık temaya geç" : "Koyu temaya geç"}
          onClick={() => update({ theme: dark ? "light" : "dark" })}
        >
          {dark ? "☀" : "☾"}
        </button>
        <button className="icon-btn" title="Ayarlar" onClick={p.onOpenSettings}>
          ⚙
        </button>
      </div>

      <FolderField
        id="f-input"
        label="Girdi klasörü"
        icon="📁"
        value={s.input}
        disabled={locked}
        onChange={(v) => update({ input: v })}
        onPick={() => void pick("input")}
      />
      <FolderField
        id="f-output"
        label="Çıktı klasörü"
        icon="💾"
        value={s.output}
        disabled={locked}
        onChange={(v) => update({ output: v })}
        onPick={() => void pick("output")}
      />

      <label className="field-label" htmlFor="f-proj">
        Proje adı
      </label>
      <div className="field-row">
        <input
          id="f-proj"
          className="field"
          value={s.projName}
          placeholder="Girdiden önerilir"
          spellCheck={false}
          disabled={locked}
          onChange={(e) => p.onProjName(e.target.value)}
        />
        <button className="btn square" title="Öneriyi geri getir" disabled={locked} onClick={p.onRestoreSuggestion}>
          ↺
        </button>
      </div>
      {s.projName.trim() !== "" && (
        <div className="path-line" title={p.projectDirText}>
          📁 {shortPath(p.projectDirText)}
        </div>
      )}
      <div className="row two">
        <button className="btn" disabled={locked || p.projectListLoading} onClick={p.onOpenProjects}>
          🗂️ Projeyi aç
        </button>
        <button className="btn" disabled={s.output === ""} onClick={p.onOpenOutput}>
          📂 Klasörü aç
        </button>
      </div>

      <div className="field-label">İşlenecek türler</div>
      <div className="types">
        {FILE_TYPES.map((t) => (
          <button
            key={t.key}
            className={"toggle" + (s.types[t.key] ? " on" : "")}
            data-type={t.key}
            disabled={locked}
            onClick={() => update({ types: { ...s.types, [t.key]: !s.types[t.key] } })}
          >
            {s.types[t.key] ? "☑" : "☐"} {t.label}
          </button>
        ))}
      </div>

      <button
        className="mode-btn"
        disabled={locked}
        title={
          s.reviewMode
            ? "Hızlı moda geç: inceleme adımı olmadan tek seferde OCR"
            : "İnceleme moduna geç: OCR öncesi yön ve alanları düzeltirsiniz"
        }
        onClick={() => update({ reviewMode: !s.reviewMode })}
      >
        Mod: <b>{s.reviewMode ? "İnceleme" : "Hızlı"}</b> ⇄
      </button>
      <div className="hint">
        {s.reviewMode ? "yön+alan düzelt → onayla → OCR" : "tek seferde OCR — inceleme adımı yok"}
      </div>

      <div className="controls">
        {p.screen === "config" && (
          <button className="btn run" disabled={p.scanning} onClick={p.onRun}>
            {p.scanning ? "⏳ DOSYALAR TARANIYOR…" : "▶ " + (s.reviewMode ? "ANALİZ ET" : "BAŞLAT")}
          </button>
        )}
        {p.screen === "scan" && (
          <>
            <button
              className="btn run"
              disabled={!p.canContinue}
              title={p.canContinue ? undefined : "İşlenecek dosya yok"}
              onClick={p.onContinue}
            >
              ▶ DEVAM ET
            </button>
            <button className="btn" onClick={p.onAbandon}>
              ↩ VAZGEÇ
            </button>
          </>
        )}
        {p.showJobControls && (
          <>
            <button className="btn run" onClick={p.onTogglePause}>
              {p.pauseRequested ? "▶ DEVAM" : "⏸ DURAKLAT"}
            </button>
            <button className="btn danger" onClick={p.onCancel}>
              ■ İPTAL
            </button>
          </>
        )}
        {p.screenControls}
      </div>
      {p.errorText !== "" && (
        <div className="error-line" role="alert">
          {p.errorText}
        </div>
      )}
      {p.screenInfo}

      <span className="grow" />
      <div
        className="credits"
        title={`PaddleOCR, ${p.gpu ? "TensorRT, CUDA, " : ""}ONNX Runtime, PDFium ve ZXing bileşenlerini kullanır; lisanslar: THIRD_PARTY_NOTICES.txt`}
      >
        <div>{p.gpu ? "PaddleOCR · TensorRT · CUDA · ONNX Runtime" : "PaddleOCR · ONNX Runtime"}</div>
        <div>PDFium · ZXing</div>
      </div>
    </aside>
  );
}

/** A folder path field with its picker button. */
function FolderField(p: {
  id: string;
  label: string;
  icon: string;
  value: string;
  disabled: boolean;
  onChange: (v: string) => void;
  onPick: () => void;
}) {
  return (
    <>
      <label className="field-label" htmlFor={p.id}>
        {p.label}
      </label>
      <div className="field-row">
        <input
          id={p.id}
          className="field"
          value={p.value}
          placeholder={"Yolu yapıştır veya " + p.icon}
          spellCheck={false}
          disabled={p.disabled}
          onChange={(e) => p.onChange(e.target.value)}
        />
        <button className="btn square" title="Klasör seç" disabled={p.disabled} onClick={p.onPick}>
          {p.icon}
        </button>
      </div>
    </>
  );
}
