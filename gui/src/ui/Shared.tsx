// Pieces shown by both the review screen and the result view: badges, the kind bar, the
// problems panel; and the work bar at the foot of every screen.
import type { PageRecord } from "../bridge";
import { layoutWarnTitle, sourceBadge } from "../result/layout";
import { allButton, barKinds, fileKindLabel, kindCounts, toggleKind } from "../result/view";

export function SourceBadge({ source }: { source: string | undefined }) {
  const b = sourceBadge(source);
  return (
    <span className="badge source-badge" style={{ color: b.text, borderColor: b.color, background: b.background }}>
      {b.label}
    </span>
  );
}

/** The file-kind, layout-warning badges of a page after its source badge. */
export function PageBadges({ page }: { page: PageRecord }) {
  return (
    <>
      <SourceBadge source={page.source} />
      {typeof page.kind === "string" && page.kind !== "" && (
        <span className="badge kind-badge" title="Kaynak dosya türü">
          {fileKindLabel(page.kind)}
        </span>
      )}
      {page.layout_warn?.warn === true && (
        <span className="badge warn-badge" title={layoutWarnTitle(page.layout_warn.ratio)}>
          ⚠️ Olası yerleşim sorunu
        </span>
      )}
    </>
  );
}

export interface KindBarProps {
  /** The list the bar counts (before the kind filter). */
  pages: readonly PageRecord[];
  filter: readonly string[];
  setFilter: (f: string[]) => void;
  /** On the result screen: every result page and how many read-only ones are hidden. */
  all?: number;
  hidden?: number;
}

/** "Tür:" and one button per present file kind; shown only when the list mixes kinds. */
export function KindBar({ pages, filter, setFilter, all, hidden }: KindBarProps) {
  const counts = kindCounts(pages);
  const kinds = barKinds(counts);
  if (kinds.length < 2) return null;
  const head = allButton(pages.length, all, hidden);
  return (
    <div className="row kind-bar">
      <span className="dim">Tür:</span>
      <button
        className={`btn small${filter.length === 0 ? " on" : ""}`}
        title={head.title}
        onClick={() => setFilter([])}
      >
        {head.text}
      </button>
      {kinds.map((k) => (
        <button
          key={k}
          className={`btn small${filter.includes(k) ? " on" : ""}`}
          data-kind={k}
          onClick={() => setFilter(toggleKind(filter, k, kinds.length))}
        >
          {filter.includes(k) ? "☑" : "☐"} {fileKindLabel(k)} ({counts.get(k)})
        </button>
      ))}
    </div>
  );
}

export function ProblemsPanel(p: {
  problems: readonly string[];
  reportWritten: boolean;
  open: boolean;
  setOpen: (v: boolean) => void;
}) {
  if (p.problems.length === 0) return null;
  return (
    <div className="problems-panel" role="alert">
      <button className="problems-head" onClick={() => p.setOpen(!p.open)}>
        ⛔ {p.problems.length} sorun — bazı dosya/sayfalar EKSİK işlenmiş olabilir {p.open ? "▾" : "▸"}
      </button>
      {p.open && (
        <div className="problems-body">
          {p.reportWritten ? (
            <div data-part="report-note">
              Liste proje klasöründeki <b>Varno_Islem_Raporu.md</b> dosyasına da yazıldı.
            </div>
          ) : (
            <div data-part="report-note">
              İşlem raporu (<b>Varno_Islem_Raporu.md</b>) proje klasörüne <b>yazılamadı</b>; liste yalnız burada.
            </div>
          )}
          {p.problems.map((t, i) => (
            <div key={i} className="problem">
              • {t}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function WorkBar({ input, file }: { input: string; file: string }) {
  if (input === "" && file === "") return null;
  return (
    <div className="work-bar">
      {input !== "" && (
        <span className="wb-input" title={input}>
          📁 {input}
        </span>
      )}
      {file !== "" && (
        <span className="wb-file" title={file}>
          📄 {file}
        </span>
      )}
    </div>
  );
}
