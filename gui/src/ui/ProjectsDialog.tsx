// The projects dialog: earlier projects under the output folder.
import type { ProjectEntry } from "../bridge";

interface Props {
  root: string;
  list: ProjectEntry[];
  loading: boolean;
  onOpen: (e: ProjectEntry) => void;
  onShow: (e: ProjectEntry) => void;
  onClose: () => void;
}

function statusText(e: ProjectEntry): string {
  switch (e.status) {
    case "recognized":
      return "✓ tamamlandı";
    case "analyzed":
      return "⏸ inceleme yarım";
    case "analyzing":
      return "⚠️ yarıda kalmış";
    default:
      return e.has_manifest ? e.status || "" : "eski çıktı (künyesiz)";
  }
}

function metaLine(e: ProjectEntry): string {
  const parts = [statusText(e)];
  if (e.counts?.docs) parts.push(`${e.counts.docs} belge`);
  if (e.counts?.pages) parts.push(`${e.counts.pages} sayfa`);
  if (e.updated) parts.push(e.updated.slice(0, 10));
  // A record without a status starts with its counts, never with a lone separator.
  return parts.filter((part) => part !== "").join(" · ");
}

/** Why a project cannot be opened for review; empty when it can. */
export function noReopenReason(e: ProjectEntry): string {
  if (e.can_reopen) return "";
  if (e.mode === "fast")
    return "Hızlı modda işlendi — inceleme oturumu tutulmaz. Sonuç dosyalarını 📂 ile açabilirsiniz.";
  return "Geri yüklenecek oturum yok — yalnız çıktı dosyaları var (📂 ile açabilirsiniz).";
}

export function ProjectsDialog(p: Props) {
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="card dialog projects" role="dialog" aria-label="Projeyi aç">
        <div className="dialog-head">
          <h2>🗂️ Projeyi aç </h2>
          <button className="icon-btn" onClick={p.onClose}>
            ✕
          </button>
        </div>
        <div className="muted">
          Kök: <b>{p.root}</b>
        </div>
        {p.loading && <div className="dim">Yükleniyor…</div>}
        {!p.loading && p.list.length === 0 && (
          <div className="dim">Bu klasörde proje bulunamadı. Bir iş çalıştırdığınızda burada görünür.</div>
        )}
        <ul className="project-list">
          {p.list.map((e, i) => (
            <li key={i + e.dir} className={"project" + (e.can_reopen ? "" : " dimmed")}>
              <div className="grow">
                <b>{e.name}</b>
                <div className="dim small">{metaLine(e)}</div>
                {e.input && (
                  <div className="dim small" title={e.input}>
                    ↳ {e.input}
                  </div>
                )}
                {!e.can_reopen && <div className="small reason">{noReopenReason(e)}</div>}
              </div>
              <button
                className="btn"
                disabled={!e.can_reopen || p.loading}
                title={e.can_reopen ? "Taslakları ve düzeltmeleri geri yükle" : noReopenReason(e)}
                onClick={() => p.onOpen(e)}
              >
                Aç
              </button>
              <button className="btn square" onClick={() => p.onShow(e)}>
                📂
              </button>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
