// The scan report: what the job would process, with ticks to leave files out.
import type { ScanReport } from "../bridge";
import { formatBytes } from "../format";
import { scanKindLabel } from "../labels";
import { scanCounts, type ScanCounts } from "../scanCounts";

interface Props {
  report: ScanReport | null;
  useDedup: boolean;
  reviewMode: boolean;
  excluded: ReadonlySet<string>;
  setExcluded: (next: ReadonlySet<string>) => void;
}

const SKIPPED_SHOWN = 50;
const MAIL_FILES_SHOWN = 10;
const NBSP2 = "\u00a0\u00a0";

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function ScanReportView(p: Props) {
  const r = p.report;
  const counts = r ? scanCounts(r, p.excluded) : null;
  const closing = counts?.nothing ? (
    <p className="closing box warn" data-part="closing">
      <b>İşlenecek dosya yok</b> — girdide seçili türlerden dosya bulunamadı. Girdi klasörünü ya da dosya türlerini
      değiştirip yeniden tarayın.
    </p>
  ) : (
    <p className="closing" data-part="closing">
      Devam ederseniz {counts ? counts.toProcess : "tüm"} dosya işlenecek —{" "}
      {p.reviewMode ? "önce yön + alan tespiti, sonra onayınızla OCR." : "tek geçişte OCR."}
      {counts && counts.documents !== counts.toProcess && (
        <>
          {" "}
          İlerleme ekranı belgeleri sayar: arşivlerin içindekiler ve e-posta ekleriyle birlikte yaklaşık{" "}
          <b>{counts.documents} belge</b> (aralarındaki mükerrerler ancak açılınca elenir).
        </>
      )}
    </p>
  );
  return (
    <section className="screen-body scan-report">
      <h2 className="screen-title">Dosya tarama raporu</h2>
      {!p.useDedup && (
        <div className="box warn" data-part="dedup-off">
          <b>Mükerrer filtresi KAPALI</b> — Ayarlar'dan açabilirsiniz. Bu hâliyle birebir aynı dosyalar da ayrı ayrı
          işlenecek.
        </div>
      )}
      {r === null ? (
        <>
          <p data-part="no-report">
            Tarama sonucu alınamadı — <b>DEVAM ET</b> derseniz iş filtresiz çalışır.
          </p>
          {closing}
        </>
      ) : (
        <>
          <Summary r={r} counts={counts!} />
          <ByKind r={r} />
          <FileList r={r} counts={counts!} excluded={p.excluded} setExcluded={p.setExcluded} />
          <Archives r={r} documents={counts!.documents} />
          <Mail r={r} />
          {!counts!.nothing && <Duplicates r={r} />}
          <OwnOutput r={r} />
          <Skipped r={r} />
          <Errors r={r} />
          <Collisions r={r} />
          {closing}
        </>
      )}
    </section>
  );
}

function Summary({ r, counts }: { r: ScanReport; counts: ScanCounts }) {
  return (
    <div className="cards" data-part="summary">
      <div className="stat">
        <div className="num">{counts.found}</div>
        <div className="cap">bulunan dosya</div>
      </div>
      <div className={"stat" + (counts.nothing ? " warn" : " ok")}>
        <div className="num">{counts.toProcess}</div>
        <div className="cap">işlenecek</div>
      </div>
      <div className={"stat" + (r.dropped > 0 ? " warn" : "")}>
        <div className="num">{r.dropped}</div>
        <div className="cap">mükerrer (elenecek)</div>
      </div>
      {counts.unsupported > 0 && (
        <div className="stat warn">
          <div className="num">{counts.unsupported}</div>
          <div className="cap">desteklenmeyen</div>
        </div>
      )}
      <div className="stat">
        <div className="num">{formatBytes(r.total_bytes)}</div>
        <div className="cap">toplam boyut</div>
      </div>
    </div>
  );
}

function ByKind({ r }: { r: ScanReport }) {
  if ((r.by_kind ?? []).length === 0) return null;
  return (
    <table className="table" data-part="by-kind">
      <thead>
        <tr>
          <th>Tür</th>
          <th>Dosya</th>
          <th>Boyut</th>
        </tr>
      </thead>
      <tbody>
        {(r.by_kind ?? []).map((k, i) => (
          <tr key={i}>
            <td>{k.label}</td>
            <td>{k.count}</td>
            <td>{formatBytes(k.bytes)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function FileList(p: {
  r: ScanReport;
  counts: ScanCounts;
  excluded: ReadonlySet<string>;
  setExcluded: (s: ReadonlySet<string>) => void;
}) {
  const files = p.r.files ?? [];
  if (files.length === 0) return null;
  const ticked = p.counts.ticked;
  const toggle = (path: string) => {
    const next = new Set(p.excluded);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    p.setExcluded(next);
  };
  return (
    <div className="section" data-part="files">
      <h3>
        📋 İşlenecek dosyalar — {ticked}/{files.length} seçili
      </h3>
      <p className="dim">
        İşlemek istemediğiniz dosyanın işaretini kaldırın. Hariç tutulanlar işlenmez ve işlem raporunda{" "}
        <b>"kullanıcı hariç tuttu"</b> olarak listelenir.
      </p>
      <div className="row">
        <button className="btn" onClick={() => p.setExcluded(new Set())}>
          Tümünü seç
        </button>
        <button className="btn" onClick={() => p.setExcluded(new Set(files.map((f) => f.path)))}>
          Hiçbirini seçme
        </button>
      </div>
      <div className="scroll-table">
        <table className="table files">
          <thead>
            <tr>
              <th />
              <th>Dosya</th>
              <th>Tür</th>
              <th>Boyut</th>
            </tr>
          </thead>
          <tbody>
            {files.map((f, i) => {
              const on = !p.excluded.has(f.path);
              return (
                <tr key={i} className={on ? "" : "off"} data-path={f.path} onClick={() => toggle(f.path)}>
                  <td>
                    <input type="checkbox" checked={on} readOnly tabIndex={-1} style={{ pointerEvents: "none" }} />
                  </td>
                  <td title={f.path}>{f.rel}</td>
                  <td>{scanKindLabel(f.kind)}</td>
                  <td>{formatBytes(f.size)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}

function Archives({ r, documents }: { r: ScanReport; documents: number }) {
  const a = r.archives;
  const n = count(a?.count);
  const unsupported = a?.unsupported ?? [];
  if (!a || (n <= 0 && unsupported.length === 0)) return null;
  return (
    <div className="section" data-part="archives">
      <h3>🗜 Arşivler{n > 0 ? ` — ${n} arşiv, içinde ${count(a.docs)} belge` : ""}</h3>
      <p className="dim">
        Arşivler <b>şu an açılmadı</b>; yalnız içindekiler listelendi.<b> DEVAM ET</b> dediğinizde açılır ve içlerinden
        çıkan belgeler de mükerrer filtresinden geçer. Bu belgeler yukarıdaki <b>“işlenecek”</b> sayısına dâhil değildir
        (toplam ≈ {documents} belge).
      </p>
      {(a.items ?? []).map((it, i) =>
        it.error ? (
          <div key={i} className="item">
            ⛔ <b>{it.name}</b> — açılamadı: {it.error}
          </div>
        ) : (
          <div key={i} className="item">
            📦 <b>{it.name}</b>{" "}
            <span className="dim">
              ({count(it.docs)} işlenecek belge
              {count(it.skipped) > 0 ? ` · ${count(it.skipped)} desteklenmeyen üye` : ""})
            </span>
          </div>
        ),
      )}
      {unsupported.length > 0 && (
        <div className="box alarm" data-part="unsupported-archives">
          <h4>⛔ Açılamayan arşivler ({unsupported.length})</h4>
          <p>
            RAR/7z sıkıştırması tescillidir, açılamıyor →<b> içindeki belgeler işlenmeyecek</b>. Lütfen{" "}
            <code>.zip</code> olarak yeniden paketleyip tekrar deneyin.
          </p>
          {unsupported.map((u, i) => (
            <div key={i}>• {u}</div>
          ))}
        </div>
      )}
    </div>
  );
}

function Mail({ r }: { r: ScanReport }) {
  const m = r.mail;
  const n = count(m?.count);
  if (!m || n <= 0) return null;
  return (
    <div className="section" data-part="mail">
      <h3>
        📎 E-posta ekleri — {n} ileti, {count(m.docs)} ek
      </h3>
      <p className="dim">
        İletilerin <b>ekleri</b> de ayrı belge olarak işlenecek (gövde metni zaten okunuyor). Ekler <b>DEVAM ET</b>{" "}
        aşamasında çıkarılır ve mükerrer filtresinden geçer.
      </p>
      {(m.items ?? []).map((it, i) =>
        it.error ? (
          <div key={i} className="item">
            ⛔ <b>{it.name}</b> — ekler okunamadı: {it.error}
          </div>
        ) : (
          <div key={i} className="item" data-mail={it.name}>
            ✉ <b>{it.name}</b>{" "}
            <span className="dim">
              ({count(it.docs)} ek{count(it.skipped) > 0 ? ` · ${count(it.skipped)} desteklenmeyen` : ""})
            </span>
            {(it.files ?? []).slice(0, MAIL_FILES_SHOWN).map((f, j) => (
              <div key={j} className="dim attachment">
                {NBSP2}↳ {f}
              </div>
            ))}
          </div>
        ),
      )}
    </div>
  );
}

function Duplicates({ r }: { r: ScanReport }) {
  if (r.dropped === 0) {
    return (
      <p className="section" data-part="duplicates">
        ✅ <b>Mükerrer dosya yok</b> — bütün dosyalar birbirinden farklı, hepsi işlenecek.
      </p>
    );
  }
  const groups = r.groups ?? [];
  const verified = groups.length > 0 && groups[0].byte_verified === true;
  return (
    <div className="section" data-part="duplicates">
      <h3>Birebir aynı dosyalar — {r.dropped} dosya işleme alınmayacak</h3>
      <p className="dim" data-part="criterion">
        {groups.length} özdeş grup. Ölçüt: aynı boyut → aynı SHA-256 →{" "}
        {verified ? "bayt-bayt doğrulama" : "(bayt-bayt doğrulama kapalı)"}. Her gruptan yalnız bir dosya işlenir; nihai
        rapora içerik <b>bir kez</b> girer. Kazanılan iş: <b>{formatBytes(r.saved_bytes)}</b>.
      </p>
      {groups.map((g, i) => (
        <div key={i} className="group">
          <div>
            ✅ <b>{g.keep}</b>{" "}
            <span className="dim">
              ({formatBytes(g.size)} · sha256 {String(g.sha256 ?? "").slice(0, 12)}…)
            </span>
          </div>
          {(g.dropped ?? []).map((d, j) => (
            <div key={j} className="dropped">
              ⊘ {d} <span className="dim">— birebir aynı, işlenmeyecek</span>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

function OwnOutput({ r }: { r: ScanReport }) {
  const own = r.own_output ?? [];
  if (own.length === 0) return null;
  return (
    <div className="section" data-part="own-output">
      <h3>♻ Varno çıktısı ({own.length}) — yeniden işlenmedi</h3>
      <p className="dim">
        Bu dosyalar Varno'nun daha önce ürettiği raporlar. Girdi klasöründe bulundukları için atlandılar; aksi hâlde{" "}
        <b>rapor kendini içerirdi</b> ve her koşuda büyürdü.
      </p>
      {own.map((o, i) => (
        <div key={i}>• {o}</div>
      ))}
    </div>
  );
}

function Skipped({ r }: { r: ScanReport }) {
  const skipped = r.skipped ?? [];
  if (skipped.length === 0) return null;
  const byExt = r.skipped_by_ext ?? [];
  const rest = skipped.length - SKIPPED_SHOWN;
  return (
    <div className="box" data-part="skipped">
      <h4>⊘ Desteklenmeyen tür ({skipped.length}) — işlenmeyecek</h4>
      <p className="dim">
        Klasörde bulundu ama Varno'nun işlediği türlerden değil. Desteklenenler: PDF · UDF · görsel
        (png/jpg/tif/bmp/gif/webp…) · Office (doc/docx/docm/dot·xls/xlsx/xlsm/xlt·ppt/pptx/pptm/pps·odt/ods/odp) ·
        rtf/csv/tsv/html/xhtml/mht/txt · e-posta (eml/msg, <b>ekleriyle</b>) · arşiv (zip).{" "}
        <b>Çıktıda yer almayacaklar.</b>
      </p>
      {byExt.length > 0 && (
        <table className="table">
          <thead>
            <tr>
              <th>Uzantı</th>
              <th>Dosya</th>
              <th>Boyut</th>
              <th>Neden</th>
            </tr>
          </thead>
          <tbody>
            {byExt.map((e, i) => (
              <tr key={i}>
                <td>
                  <code>.{e.ext}</code>
                </td>
                <td>{e.count}</td>
                <td>{formatBytes(e.bytes)}</td>
                <td>{e.reason}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {skipped.slice(0, SKIPPED_SHOWN).map((s, i) => (
        <div key={i} className="skipped-path">
          • {s}
        </div>
      ))}
      {rest > 0 && <div data-part="skipped-rest">… ve {rest} dosya daha</div>}
    </div>
  );
}

function Errors({ r }: { r: ScanReport }) {
  const errors = r.errors ?? [];
  if (errors.length === 0) return null;
  return (
    <div className="box warn" data-part="errors">
      <h4>⚠️ Okunamayan dosyalar ({errors.length})</h4>
      <p>
        Mükerrer denetimine alınamadılar; <b>elenmediler</b>, normal işlenecekler.
      </p>
      {errors.map((e, i) => (
        <div key={i}>
          • {e.file} — <span className="dim">{e.error}</span>
        </div>
      ))}
    </div>
  );
}

function Collisions({ r }: { r: ScanReport }) {
  const collisions = r.collisions ?? [];
  if (collisions.length === 0) return null;
  return (
    <div className="box alarm" data-part="collisions">
      <h4>⛔ Hash çakışması</h4>
      <p>Aynı SHA-256, farklı baytlar → ikisi de işlenecek.</p>
      {collisions.map((c, i) => (
        <div key={i}>
          • {c.a} ≠ {c.b}
        </div>
      ))}
    </div>
  );
}
