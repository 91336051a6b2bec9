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
    await expect.poll(() => panel.locator(".stage-line").textContent()).toBe(
      "⏳ Mükerrer kontrolü (SHA-256 özetleri) — 3/12",
    );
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
      items: [{ name: "tebligat.eml", path: "/data/in/tebligat.eml", docs: 14, skipped: 2, error: null, files: attachments }],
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
    expect(await body.locator(".stat .num").allTextContents()).toEqual(["80", "3", "2", "3.0 MB"]);
    expect(await body.locator(".skipped-path").count()).toBe(50);
    expect(await body.locator(".skipped-path").last().textContent()).toBe("• /data/in/ek/dosya-50.xyz");
    expect(await body.locator('[data-part="skipped-rest"]').textContent()).toBe("… ve 10 dosya daha");
    expect(await body.locator('[data-part="skipped"] h4').textContent()).toBe("⊘ Desteklenmeyen tür (60) — işlenmeyecek");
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
    expect(await body.locator('[data-part="own-output"] h3').textContent()).toBe("♻ Varno çıktısı (1) — yeniden işlenmedi");
    expect(await body.locator('[data-part="errors"]').textContent()).toContain("• /data/in/kilitli.pdf — erişim reddedildi");
    expect(await body.locator('[data-part="collisions"]').textContent()).toContain("• /data/in/x.pdf ≠ /data/in/y.pdf");
    expect(await body.locator('[data-part="closing"]').textContent()).toBe(
      "Devam ederseniz 3 dosya işlenecek — önce yön + alan tespiti, sonra onayınızla OCR.",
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
    const hostile = "<img src=x onerror=\"window.__pwned=1\"><b>kalın</b>";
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
