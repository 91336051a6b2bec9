// Scan: progress polling, the report's sections, ticks and the job start with exclusions.
import { describe, expect, it } from "vitest";
import { READY, scanReport } from "./fixtures";
import { useBrowser } from "./harness";

const env = useBrowser();

describe("scan progress", () => {
  it("polls every 400 ms without waiting, shows the stage, stops when the scan ends", async () => {
    const app = await env.open({
      stored: READY,
      replies: {
        scan: { hold: true },
        scan_progress: [
          { hold: true },
          { value: { asama: "", i: 0, n: 0 } },
          { value: { asama: "ozet", i: 3, n: 12 } },
          { reject: "Servise bağlanılamadı" },
        ],
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    const run = page.getByRole("button", { name: "⏳ DOSYALAR TARANIYOR…" });
    expect(await run.isDisabled()).toBe(true);
    const panel = page.locator(".scan-panel");
    expect(await panel.locator(".stage-line").textContent()).toBe("⏳ Klasör taranıyor — dosyalar listeleniyor…");
    expect(await panel.locator(".bar.indeterminate").count()).toBe(1);
    await app.shoot("scan-running");
    await app.advance(400); // held
    await app.advance(400); // empty stage: ignored
    expect(await panel.locator(".stage-line").textContent()).toBe("⏳ Klasör taranıyor — dosyalar listeleniyor…");
    await app.advance(400);
    await expect
      .poll(() => panel.locator(".stage-line").textContent())
      .toBe("⏳ Mükerrer kontrolü (SHA-256 özetleri) — 3/12");
    expect(await panel.locator(".fill").getAttribute("style")).toContain("width: 25%");
    await app.advance(400); // failure: the panel keeps its value
    expect(await panel.locator(".stage-line").textContent()).toBe("⏳ Mükerrer kontrolü (SHA-256 özetleri) — 3/12");
    expect(await app.calls("scan_progress")).toHaveLength(4);
    expect(await app.argsOf("scan")).toEqual([
      { input: "/data/in", fileTypes: ["pdf", "udf", "img", "office"], useDedup: true, dedupByteVerify: true },
    ]);
    await app.settle("scan", { value: scanReport() });
    await app.waitScreen("scan");
    await app.advance(2000);
    expect(await app.calls("scan_progress")).toHaveLength(4);
  });

  it("a failed scan still opens the report screen, ready to go on without the filter", async () => {
    const app = await env.open({
      stored: { ...READY, useDedup: false, reviewMode: false },
      replies: { scan: { reject: "Servise bağlanılamadı: bağlantı reddedildi" } },
    });
    const { page } = app;
    await page.getByRole("button", { name: "▶ BAŞLAT" }).click();
    await app.waitScreen("scan");
    expect(await page.locator(".error-line").textContent()).toBe(
      "Dosya taraması yapılamadı: Servise bağlanılamadı: bağlantı reddedildi",
    );
    const body = page.locator(".scan-report");
    expect(await body.locator('[data-part="dedup-off"]').count()).toBe(1);
    expect(await body.locator('[data-part="no-report"]').textContent()).toBe(
      "Tarama sonucu alınamadı — DEVAM ET derseniz iş filtresiz çalışır.",
    );
    expect(await body.locator('[data-part="closing"]').textContent()).toBe(
      "Devam ederseniz tüm dosya işlenecek — tek geçişte OCR.",
    );
    await app.shoot("scan-failed");
    await page.getByRole("button", { name: "↩ VAZGEÇ" }).click();
    await app.waitScreen("config");
  });
});

describe("inputs with nothing to process", () => {
  it("a missing input folder is an error at scan time; no report, no job", async () => {
    const app = await env.open({
      stored: { ...READY, input: "/data/yok" },
      replies: { scan: { value: { error: "Girdi klasörü bulunamadı: /data/yok" } } },
    });
    const { page } = app;
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe("Dosya taraması yapılamadı: Girdi klasörü bulunamadı: /data/yok");
    expect(await page.getAttribute("[data-screen]", "data-screen")).toBe("config");
    expect(await page.getByRole("button", { name: "▶ DEVAM ET" }).count()).toBe(0);
    await app.shoot("scan-missing-input");
  });

  it("an empty folder cannot go on: no job, no promise that all will be processed", async () => {
    const app = await env.open({
      stored: READY,
      replies: {
        scan: { value: scanReport({ total_files: 0, to_process: 0, total_bytes: 0, by_kind: [], files: [] }) },
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    await app.waitScreen("scan");
    const body = page.locator(".scan-report");
    expect(await body.locator(".stat .num").allTextContents()).toEqual(["0", "0", "0", "0 B"]);
    expect(await body.locator('[data-part="duplicates"]').count()).toBe(0);
    expect(await body.locator('[data-part="closing"]').textContent()).toBe(
      "İşlenecek dosya yok — girdide seçili türlerden dosya bulunamadı. Girdi klasörünü ya da dosya türlerini değiştirip yeniden tarayın.",
    );
    const go = page.getByRole("button", { name: "▶ DEVAM ET" });
    expect(await go.isDisabled()).toBe(true);
    await app.shoot("scan-empty-input");
    await page.getByRole("button", { name: "↩ VAZGEÇ" }).click();
    await app.waitScreen("config");
    expect(await app.calls("analyze")).toHaveLength(0);
  });

  it("a project name that holds another input's results is reused only when the user says so", async () => {
    const other = {
      name: "dava",
      dir: "/data/out/dava/",
      has_manifest: true,
      can_reopen: true,
      input: "/data/eski dava",
      status: "analyzed",
    };
    const app = await env.open({
      stored: READY,
      replies: { projects: { value: { projects: [other] } }, scan: { value: scanReport() } },
    });
    const { page } = app;
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    const question = page.getByRole("alertdialog", { name: "Bu proje başka bir girdiye ait" });
    await expect
      .poll(() => question.textContent())
      .toContain('"dava" projesi başka bir girdi klasörünün sonuçlarını tutuyor: /data/eski dava.');
    await app.shoot("config-project-of-another-input");
    await page.getByRole("button", { name: "Vazgeç" }).click();
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe('Başka bir proje adı yazın ya da "↺" ile girdiye göre önerilen adı alın.');
    expect(await app.calls("scan")).toHaveLength(0);
    expect(await page.getByRole("button", { name: "▶ ANALİZ ET" }).isDisabled()).toBe(false);
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    await page.getByRole("button", { name: "Yine de bu projeye yaz" }).click();
    await app.waitScreen("scan");
    expect(await app.calls("scan")).toHaveLength(1);
    expect(await page.locator(".error-line").count()).toBe(0);
  });

  it("the project of the same input is reused without a question", async () => {
    const same = {
      name: "dava",
      dir: "/data/out/dava",
      has_manifest: true,
      can_reopen: true,
      input: "/data/in/",
      status: "analyzed",
    };
    const app = await env.open({
      stored: READY,
      replies: { projects: { value: { projects: [same] } }, scan: { value: scanReport() } },
    });
    await app.page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    await app.waitScreen("scan");
    expect(await app.page.getByRole("alertdialog").count()).toBe(0);
    expect(await app.argsOf("projects")).toEqual([{ root: "/data/out" }]);
  });
});

describe("scan counts", () => {
  it("cards, list and closing line agree with an archive in the list and after unticking", async () => {
    const docs = Array.from({ length: 8 }, (_, i) => ({
      path: `/data/in/belge-${i + 1}.pdf`,
      rel: `belge-${i + 1}.pdf`,
      kind: "pdf",
      size: 1024,
    }));
    const app = await env.open({
      stored: { ...READY, reviewMode: false },
      replies: {
        scan: {
          value: scanReport({
            total_files: 8,
            to_process: 8,
            files: [...docs, { path: "/data/in/ekler.zip", rel: "ekler.zip", kind: "arsiv", size: 2048 }],
            archives: {
              count: 1,
              docs: 2,
              items: [{ name: "ekler.zip", path: "/data/in/ekler.zip", docs: 2, skipped: 0, error: null }],
              unsupported: [],
            },
          }),
        },
        process: { hold: true },
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "▶ BAŞLAT" }).click();
    await app.waitScreen("scan");
    const body = page.locator(".scan-report");
    const heading = body.locator('[data-part="files"] h3');
    const closing = body.locator('[data-part="closing"]');
    expect(await body.locator(".stat .num").allTextContents()).toEqual(["9", "9", "0", "3.0 MB"]);
    expect(await heading.textContent()).toBe("📋 İşlenecek dosyalar — 9/9 seçili");
    // The progress screen counts documents: the archive is replaced by the two documents in it.
    expect(await closing.textContent()).toBe(
      "Devam ederseniz 9 dosya işlenecek — tek geçişte OCR. İlerleme ekranı belgeleri sayar: arşivlerin içindekiler ve e-posta ekleriyle birlikte yaklaşık 10 belge (aralarındaki mükerrerler ancak açılınca elenir).",
    );
    expect(await body.locator('[data-part="archives"] p.dim').first().textContent()).toContain("(toplam ≈ 10 belge)");
    await page.locator('tr[data-path="/data/in/belge-3.pdf"]').click();
    expect(await body.locator(".stat .num").allTextContents()).toEqual(["9", "8", "0", "3.0 MB"]);
    expect(await heading.textContent()).toBe("📋 İşlenecek dosyalar — 8/9 seçili");
    expect(await closing.textContent()).toContain(
      "Devam ederseniz 8 dosya işlenecek — tek geçişte OCR. İlerleme ekranı belgeleri sayar: arşivlerin içindekiler ve e-posta ekleriyle birlikte yaklaşık 9 belge",
    );
    await app.shoot("scan-counts-unticked");
    await page.getByRole("button", { name: "▶ DEVAM ET" }).click();
    await app.waitScreen("busy");
    expect((await app.argsOf("process"))[0].exclude).toEqual(["/data/in/belge-3.pdf"]);
  });
});

describe("scan report", () => {
  const skipped = Array.from({ length: 60 }, (_, i) => `/data/in/ek/dosya-${String(i + 1).padStart(2, "0")}.xyz`);
  const attachments = Array.from({ length: 14 }, (_, i) => `ek-${i + 1}.pdf`);
  const report = scanReport({
    total_files: 80,
    to_process: 3,
    dropped: 2,
    saved_bytes: 3 * 1024 * 1024,
    groups: [
      {
        keep: "dilekçe.pdf",
        keep_path: "/data/in/dilekçe.pdf",
        size: 1536 * 1024,
        sha256: "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        dropped: ["/data/in/kopya/dilekçe (1).pdf", "/data/in/kopya/dilekçe (2).pdf"],
        byte_verified: false,
      },
    ],
    skipped,
    skipped_by_ext: [{ ext: "xyz", count: 60, bytes: 6000, reason: "desteklenmeyen uzantı" }],
    archives: { count: 0, docs: 0, items: [], unsupported: ["eski.rar"] },
    mail: {
      count: 1,
      docs: 14,
      items: [
        { name: "tebligat.eml", path: "/data/in/tebligat.eml", docs: 14, skipped: 2, error: null, files: attachments },
      ],
    },
    own_output: ["/data/in/varno_rapor.md"],
    errors: [{ file: "/data/in/kilitli.pdf", error: "erişim reddedildi" }],
    collisions: [{ a: "/data/in/x.pdf", b: "/data/in/y.pdf" }],
  });

  it("lists 50 unsupported files and counts the rest; 10 of 14 attachments; the unverified criterion", async () => {
    const app = await env.open({ stored: READY, replies: { scan: { value: report } } });
    const { page } = app;
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    await app.waitScreen("scan");
    const body = page.locator(".scan-report");
    // Every file listed is found: the 60 of unsupported kinds and the RAR beside the 80 of the selected kinds.
    expect(await body.locator(".stat .num").allTextContents()).toEqual(["141", "3", "2", "61", "3.0 MB"]);
    expect(await body.locator(".stat .cap").nth(3).textContent()).toBe("desteklenmeyen");
    expect(await body.locator(".skipped-path").count()).toBe(50);
    expect(await body.locator(".skipped-path").last().textContent()).toBe("• /data/in/ek/dosya-50.xyz");
    expect(await body.locator('[data-part="skipped-rest"]').textContent()).toBe("… ve 10 dosya daha");
    expect(await body.locator('[data-part="skipped"] h4').textContent()).toBe(
      "⊘ Desteklenmeyen tür (60) — işlenmeyecek",
    );
    const mail = body.locator('[data-part="mail"]');
    expect(await mail.locator("h3").textContent()).toBe("📎 E-posta ekleri — 1 ileti, 14 ek");
    expect(await mail.locator(".attachment").count()).toBe(10);
    expect(await mail.locator(".attachment").first().textContent()).toBe("\u00a0\u00a0↳ ek-1.pdf");
    expect(await mail.locator(".item").textContent()).toContain("✉ tebligat.eml (14 ek · 2 desteklenmeyen)");
    const criterion = await body.locator('[data-part="criterion"]').textContent();
    expect(criterion).toContain("1 özdeş grup. Ölçüt: aynı boyut → aynı SHA-256 → (bayt-bayt doğrulama kapalı).");
    expect(criterion).toContain("Kazanılan iş: 3.0 MB.");
    expect(await body.locator('[data-part="duplicates"] h3').textContent()).toBe(
      "Birebir aynı dosyalar — 2 dosya işleme alınmayacak",
    );
    expect(await body.locator(".group").textContent()).toContain("✅ dilekçe.pdf (1.5 MB · sha256 0123456789ab…)");
    expect(await body.locator(".dropped").count()).toBe(2);
    const archives = body.locator('[data-part="archives"]');
    expect(await archives.locator("h3").textContent()).toBe("🗜 Arşivler");
    expect(await archives.locator(".item").count()).toBe(0);
    expect(await archives.locator('[data-part="unsupported-archives"]').textContent()).toContain("• eski.rar");
    expect(await body.locator('[data-part="own-output"] h3').textContent()).toBe(
      "♻ Varno çıktısı (1) — yeniden işlenmedi",
    );
    expect(await body.locator('[data-part="errors"]').textContent()).toContain(
      "• /data/in/kilitli.pdf — erişim reddedildi",
    );
    expect(await body.locator('[data-part="collisions"]').textContent()).toContain("• /data/in/x.pdf ≠ /data/in/y.pdf");
    expect(await body.locator('[data-part="closing"]').textContent()).toBe(
      "Devam ederseniz 3 dosya işlenecek — önce yön + alan tespiti, sonra onayınızla OCR. İlerleme ekranı belgeleri sayar: arşivlerin içindekiler ve e-posta ekleriyle birlikte yaklaşık 17 belge (aralarındaki mükerrerler ancak açılınca elenir).",
    );
    await app.shoot("scan-report");
    // Turning the filter off while the report is shown warns at once.
    expect(await body.locator('[data-part="dedup-off"]').count()).toBe(0);
    await page.getByTitle("Ayarlar").click();
    await page.getByRole("button", { name: "Kapalı" }).click();
    await page.getByRole("button", { name: "Kapat" }).click();
    expect(await body.locator('[data-part="dedup-off"]').count()).toBe(1);
  });

  it("texts from files are shown as text, never as markup", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>kalın</b>';
    const app = await env.open({
      stored: READY,
      replies: {
        scan: {
          value: scanReport({
            files: [{ path: "/data/in/" + hostile, rel: hostile, kind: "<i>pdf</i>", size: 10 }],
            errors: [{ file: hostile, error: hostile }],
          }),
        },
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    await app.waitScreen("scan");
    const row = page.locator(".table.files tbody tr");
    expect(await row.locator("td").nth(1).textContent()).toBe(hostile);
    expect(await row.locator("td").nth(2).textContent()).toBe("<i>pdf</i>");
    expect(await page.locator(".scan-report b:text('kalın')").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it("'Hiçbirini seçme' then '▶ DEVAM ET' sends every path in exclude", async () => {
    const app = await env.open({ stored: READY, replies: { scan: { value: scanReport() }, analyze: { hold: true } } });
    const { page } = app;
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    await app.waitScreen("scan");
    const heading = page.locator('[data-part="files"] h3');
    expect(await heading.textContent()).toBe("📋 İşlenecek dosyalar — 3/3 seçili");
    await page.locator('tr[data-path="/data/in/tarama-001.tif"]').click();
    expect(await heading.textContent()).toBe("📋 İşlenecek dosyalar — 2/3 seçili");
    expect(await page.locator('tr[data-path="/data/in/tarama-001.tif"]').getAttribute("class")).toBe("off");
    await page.getByRole("button", { name: "Tümünü seç" }).click();
    expect(await heading.textContent()).toBe("📋 İşlenecek dosyalar — 3/3 seçili");
    await page.getByRole("button", { name: "Hiçbirini seçme" }).click();
    expect(await heading.textContent()).toBe("📋 İşlenecek dosyalar — 0/3 seçili");
    await page.getByRole("button", { name: "▶ DEVAM ET" }).click();
    await app.waitScreen("busy");
    expect(await app.argsOf("analyze")).toEqual([
      {
        input: "/data/in",
        output: "/data/out/dava",
        useTrt: true,
        dpi: 200,
        useDigital: true,
        fileTypes: ["pdf", "udf", "img", "office"],
        zoneMode: "full",
        useDedup: true,
        dedupByteVerify: true,
        exclude: ["/data/in/dilekçe.pdf", "/data/in/alt/bilirkişi raporu.pdf", "/data/in/tarama-001.tif"],
      },
    ]);
  });
});
