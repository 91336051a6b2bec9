// The busy screen: document and page, stage, bar and times of the running job.
import type { ProgressPayload } from "../bridge";
import { formatDuration } from "../format";
import { stageLabel } from "../progress";

interface Props {
  last: ProgressPayload | null;
  fraction: number;
  elapsed: number;
  remaining: number;
  pauseRequested: boolean;
  pauseConfirmed: boolean;
}

export function BusyPanel(p: Props) {
  const last = p.last;
  const started = !!last && (!!last.i || !!last.ndocs);
  if (!started) {
    return (
      <section className="screen-body busy">
        <div className="card busy-card waiting">
          <span className="spinner">⏳</span> Servis hazırlanıyor / işleniyor...
        </div>
      </section>
    );
  }
  const docs = last.n ?? last.ndocs ?? "?";
  let stage = p.pauseRequested
    ? p.pauseConfirmed
      ? "⏸ duraklatıldı"
      : "⏸ duraklatılıyor… (bu sayfa bitince)"
    : "⏳ " + stageLabel(last.stage);
  if (last.page !== undefined && last.npages !== undefined) stage += ` — sayfa ${last.page}/${last.npages}`;
  else if (last.npages !== undefined) stage += ` (${last.npages} sayfa)`;
  const pct = Math.round(p.fraction * 100);
  return (
    <section className="screen-body busy">
      <div className="card busy-card">
        <div className="bar big" data-pct={pct}>
          <span className="fill" style={{ width: `${pct}%` }} />
        </div>
        <div className="doc-line">
          Belge {last.i ?? 0}/{docs}
          {last.name ? ` — ${last.name}` : ""}
        </div>
        <div className="stage-line">{stage}</div>
        <div className="time-line dim">
          geçen {formatDuration(p.elapsed)} · kalan ~{formatDuration(p.remaining)}
        </div>
      </div>
    </section>
  );
}
