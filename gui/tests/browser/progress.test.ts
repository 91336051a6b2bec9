// Progress screen: the bar and lines, pause, cancel, outcomes and reattach.
import { describe, expect, it } from "vitest";
import { page as pg, READY, scanReport } from "./fixtures";
import { useBrowser, type App, type OpenOptions } from "./harness";

const env = useBrowser();

/** Opens the app with chosen folders, scans and presses "▶ DEVAM ET"; the job command is held. */
async function startHeldJob(opts: OpenOptions = {}, command = "analyze"): Promise<App> {
  const app = await env.open({
    ...opts,
    stored: { ...READY, ...((opts.stored as object) ?? {}) },
    replies: { scan: { value: scanReport() }, [command]: { hold: true }, ...(opts.replies ?? {}) },
  });
  await app.page.locator(".controls .btn.run").click();
  await app.waitScreen("scan");
  await app.page.getByRole("button", { name: "▶ DEVAM ET" }).click();
  await app.waitScreen("busy");
  return app;
}

describe("busy panel", () => {
  it("shows document, stage, page and a bar that never goes back nor reaches 100 %", async () => {
    const app = await startHeldJob();
    const { page } = app;
    const card = page.locator(".busy-card");
    expect(await card.textContent()).toContain("Servis hazırlanıyor / işleniyor...");
    await app.shoot("busy-waiting");
    await app.emit("pipeline-progress", { type: "start", ndocs: 3, stage: "engine_warm" });
    await expect.poll(() => card.locator(".stage-line").textContent()).toBe("⏳ OCR motoru hazırlanıyor");
    expect(await card.locator(".doc-line").textContent()).toBe("Belge 0/3");
    await app.emit("pipeline-progress", {
      type: "page",
      i: 1,
      n: 3,
      name: "dilekçe.pdf",
      page: 10,
      npages: 10,
      stage: "analyze",
    });
    await app.emit("pipeline-progress", {
      type: "page",
      i: 2,
      n: 3,
      name: "bilirkişi raporu.pdf",
      page: 4,
      npages: 6,
      stage: "analyze",
    });
    await expect.poll(() => card.locator(".doc-line").textContent()).toBe("Belge 2/3 — bilirkişi raporu.pdf");
    expect(await card.locator(".stage-line").textContent()).toBe("⏳ Analiz (yön+alan) — sayfa 4/6");
    expect(await card.locator(".bar").getAttribute("data-pct")).toBe("58");
    expect(await card.locator(".time-line").textContent()).toBe("geçen 0:00 · kalan ~--:--");
    await app.advance(10_000);
    await expect.poll(() => card.locator(".time-line").textContent()).toMatch(/^geçen 0:10 · kalan ~0:0\d$/);
    await app.shoot("busy-running");
    await app.emit("pipeline-progress", { type: "doc", i: 2, n: 3, npages: 60, stage: "typeset" });
    await expect
      .poll(() => card.locator(".stage-line").textContent())
      .toBe("⏳ Sayfa görünümü hazırlanıyor (60 sayfa)");
    expect(await card.locator(".bar").getAttribute("data-pct")).toBe("58");
    await app.emit("pipeline-progress", { type: "page", i: 3, n: 3, page: 500, npages: 6, stage: "mystery" });
    await expect.poll(() => card.locator(".stage-line").textContent()).toBe("⏳ mystery — sayfa 500/6");
    expect(await card.locator(".bar").getAttribute("data-pct")).toBe("99");
  });

  it("pause waits for the service's acknowledgement while job_status is held; the clock stands still", async () => {
    const app = await startHeldJob({ replies: { job_status: [{ value: { status: "idle" } }, { hold: true }] } });
    const { page } = app;
    const card = page.locator(".busy-card");
    await app.emit("pipeline-progress", { i: 1, n: 2, page: 1, npages: 4, stage: "analyze", name: "a.pdf" });
    await app.advance(5000);
    await expect.poll(() => card.locator(".time-line").textContent()).toContain("geçen 0:05");
    await page.getByRole("button", { name: "⏸ DURAKLAT" }).click();
    await expect
      .poll(() => card.locator(".stage-line").textContent())
      .toBe("⏸ duraklatılıyor… (bu sayfa bitince) — sayfa 1/4");
    expect(await page.getByRole("button", { name: "▶ DEVAM" }).count()).toBe(1);
    const before = (await app.calls("job_status")).length;
    await app.advance(500);
    await app.advance(500);
    await app.advance(500);
    // Polls do not wait for the held replies.
    expect((await app.calls("job_status")).length - before).toBe(3);
    await app.settle("job_status", { value: { status: "running", pause_ack: false } });
    await app.advance(10);
    expect(await card.locator(".stage-line").textContent()).toContain("duraklatılıyor");
    await app.settle("job_status", { value: { status: "running", pause_ack: true } });
    await expect.poll(() => card.locator(".stage-line").textContent()).toBe("⏸ duraklatıldı — sayfa 1/4");
    await app.shoot("busy-paused");
    const polls = (await app.calls("job_status")).length;
    await app.advance(20_000);
    expect((await app.calls("job_status")).length).toBe(polls);
    expect(await card.locator(".time-line").textContent()).toContain("geçen 0:05");
    await page.getByRole("button", { name: "▶ DEVAM" }).click();
    await expect.poll(() => card.locator(".stage-line").textContent()).toBe("⏳ Analiz (yön+alan) — sayfa 1/4");
    // Ticks every 500 ms: 3.5 s later the clock reads 8.49 s, the paused span left out.
    await app.advance(3500);
    await expect.poll(() => card.locator(".time-line").textContent()).toContain("geçen 0:08");
    expect((await app.calls()).filter((c) => c.name === "pause" || c.name === "resume").map((c) => c.name)).toEqual([
      "pause",
      "resume",
    ]);
  });

  it("the cancel question holds the run while it is open: kept, the run goes on; confirmed, it is cancelled", async () => {
    const app = await startHeldJob();
    const { page } = app;
    await page.getByRole("button", { name: "■ İPTAL" }).click();
    await expect.poll(() => page.getByRole("alertdialog").count()).toBe(1);
    expect((await app.calls()).map((c) => c.name).filter((n) => n === "pause" || n === "resume")).toEqual(["pause"]);
    await app.shoot("cancel-question");
    await page.getByRole("button", { name: "Hayır, sürsün" }).click();
    await expect.poll(async () => (await app.calls("resume")).length).toBe(1);
    expect(await page.getByRole("button", { name: "⏸ DURAKLAT" }).count()).toBe(1);
    expect((await app.calls("cancel")).length).toBe(0);
    // A run the user had paused himself stays paused whatever the answer.
    await page.getByRole("button", { name: "⏸ DURAKLAT" }).click();
    await expect.poll(() => page.getByRole("button", { name: "▶ DEVAM" }).count()).toBe(1);
    await page.getByRole("button", { name: "■ İPTAL" }).click();
    await page.getByRole("button", { name: "Hayır, sürsün" }).click();
    expect([(await app.calls("pause")).length, (await app.calls("resume")).length]).toEqual([2, 1]);
    await page.getByRole("button", { name: "■ İPTAL" }).click();
    await page.getByRole("button", { name: "Evet, iptal et" }).click();
    await expect.poll(async () => (await app.calls("cancel")).length).toBe(1);
    expect((await app.calls("resume")).length).toBe(1);
  });

  it("pause and cancel failures say so and change nothing", async () => {
    const app = await startHeldJob({
      replies: {
        pause: { reject: "Servise bağlanılamadı: zaman aşımı" },
        cancel: { reject: "Servise bağlanılamadı: x" },
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "⏸ DURAKLAT" }).click();
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe("Duraklat/devam isteği iletilemedi: Servise bağlanılamadı: zaman aşımı");
    expect(await page.getByRole("button", { name: "⏸ DURAKLAT" }).count()).toBe(1);
    await page.getByRole("button", { name: "■ İPTAL" }).click();
    await page.getByRole("button", { name: "Evet, iptal et" }).click();
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe("İptal isteği iletilemedi: Servise bağlanılamadı: x");
    expect(await page.getAttribute("[data-screen]", "data-screen")).toBe("busy");
  });
});

describe("outcomes", () => {
  it("a cancelled analysis without pages returns to configuration with the cancel text", async () => {
    const app = await startHeldJob();
    const { page } = app;
    // The question comes first; "no", Escape and a click beside the box all leave the job running.
    await page.getByRole("button", { name: "■ İPTAL" }).click();
    const question = page.getByRole("alertdialog", { name: "İş iptal edilsin mi?" });
    expect(await question.textContent()).toContain("Henüz işlenmemiş belgeler işlenmeden kalır ve sonuç EKSİK olur.");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Hayır, sürsün");
    await app.shoot("busy-cancel-question");
    await page.getByRole("button", { name: "Hayır, sürsün" }).click();
    await page.getByRole("button", { name: "■ İPTAL" }).click();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "■ İPTAL" }).click();
    await page.locator(".backdrop").click({ position: { x: 30, y: 30 } });
    expect(await question.count()).toBe(0);
    expect(await app.calls("cancel")).toHaveLength(0);
    expect(await page.getAttribute("[data-screen]", "data-screen")).toBe("busy");
    await page.getByRole("button", { name: "■ İPTAL" }).click();
    await page.getByRole("button", { name: "Evet, iptal et" }).click();
    await expect.poll(async () => (await app.calls("cancel")).length).toBe(1);
    await app.settle("analyze", { value: { status: "cancelled", pages: [], error: null, sorunlar: [] } });
    await app.waitScreen("config");
    expect(await app.page.locator(".error-line").textContent()).toBe(
      "Analiz İPTAL edildi — liste EKSİK (0 sayfa). Eksik listeyle OCR yapmak raporu da eksik yapar; tamamı için analizi yeniden başlatın.",
    );
  });

  it("a cancelled analysis with pages goes to review; an error without text reads so", async () => {
    const app = await startHeldJob();
    await app.settle("analyze", { value: { status: "error", error: "", pages: [pg("a.pdf", 1)] } });
    await app.waitScreen("review");
    expect(await app.page.locator(".error-line").textContent()).toBe("Analiz hatayla bitti.");
  });

  it("an analysis with no page to review goes straight on to recognition", async () => {
    const pages = [
      pg("a.pdf", 1, { needs_review: false, source: "dijital", orient: 90 }),
      pg("b.pdf", 1, { key: "b#k", needs_review: false, source: "dijital" }),
    ];
    const app = await startHeldJob({ replies: { recognize: { hold: true } } });
    await app.emit("pipeline-progress", { i: 2, n: 2, page: 1, npages: 1, stage: "analyzed" });
    await app.settle("analyze", { value: { status: "analyzed", pages, sorunlar: ["[UYARI] a"] } });
    await expect.poll(async () => (await app.calls("recognize")).length).toBe(1);
    expect(await app.page.getAttribute("[data-screen]", "data-screen")).toBe("busy");
    // The busy screen restarted for the recognition.
    expect(await app.page.locator(".busy-card").textContent()).toContain("Servis hazırlanıyor / işleniyor...");
    expect(await app.argsOf("recognize")).toEqual([
      {
        pages: [
          { doc: "a.pdf", key: "a.pdf", page: 1, zones: pages[0].zones },
          { doc: "b.pdf", key: "b#k", page: 1, zones: pages[1].zones },
        ],
        zoneMode: "full",
        useTrt: true,
        output: "/data/out/dava",
      },
    ]);
    await app.settle("recognize", {
      value: { status: "recognized", pages, stats: { ocr_pages: 0, digital_pages: 2 } },
    });
    await app.waitScreen("result");
  });

  it("an analysis with pages to review opens the review screen", async () => {
    const app = await startHeldJob();
    await app.settle("analyze", {
      value: { status: "analyzed", pages: [pg("a.pdf", 1), pg("a.pdf", 2, { needs_review: false })] },
    });
    await app.waitScreen("review");
    expect(await app.calls("recognize")).toHaveLength(0);
  });

  it("a failed job call returns to configuration with its text", async () => {
    const app = await startHeldJob();
    await app.settle("analyze", { reject: "Şu an başka bir iş çalışıyor." });
    await app.waitScreen("config");
    expect(await app.page.locator(".error-line").textContent()).toBe("Şu an başka bir iş çalışıyor.");
  });

  it("quick mode: a cancelled processing shows its partial result", async () => {
    const app = await startHeldJob({ stored: { reviewMode: false } }, "process");
    expect((await app.argsOf("process"))[0]).toMatchObject({ output: "/data/out/dava", exclude: [] });
    await app.settle("process", { value: { status: "cancelled", pages: [pg("a.pdf", 1)], stats: null, sorunlar: [] } });
    await app.waitScreen("result");
    // The window says what the report says: the outputs were kept, the report tells of the cancel.
    expect(await app.page.locator(".error-line").textContent()).toBe(
      "İş İPTAL edildi — gösterilen sonuç EKSİK. Sonuç dosyaları (Varno_*.md) güncellenmedi, öncekiler korunuyor; işlem raporu iptali ve işlenmeyen belgeleri bildiriyor.",
    );
  });
});

describe("a new job over a reviewed project", () => {
  const reviewed = { name: "dava", dir: "/data/out/dava", can_reopen: true, status: "recognized", has_manifest: true };

  it("asks before it replaces the review; kept, nothing starts; a cancel that gave it back says so", async () => {
    const app = await env.open({
      stored: { ...READY, reviewMode: false },
      replies: {
        scan: { value: scanReport() },
        projects: { value: { projects: [reviewed] } },
        process: { hold: true },
      },
    });
    const { page } = app;
    await page.locator(".controls .btn.run").click();
    await app.waitScreen("scan");
    await page.getByRole("button", { name: "▶ DEVAM ET" }).click();
    const dialog = page.getByRole("alertdialog");
    await expect.poll(() => dialog.count()).toBe(1);
    expect(await dialog.getByRole("heading").textContent()).toBe("İnceleme oturumu değiştirilsin mi?");
    expect(await dialog.locator(".confirm-text").textContent()).toContain(
      '"dava" projesinde kayıtlı bir inceleme oturumu',
    );
    await app.shoot("replace-review-question");
    await dialog.getByRole("button", { name: "Vazgeç" }).click();
    await app.waitScreen("scan");
    expect((await app.calls("process")).length).toBe(0);

    await page.getByRole("button", { name: "▶ DEVAM ET" }).click();
    await page.getByRole("button", { name: "Evet, yeni işi başlat" }).click();
    await app.waitScreen("busy");
    await app.settle("process", {
      value: { status: "cancelled", pages: [], stats: null, sorunlar: [], report_written: false },
    });
    await app.waitScreen("config");
    expect(await page.locator(".error-line").textContent()).toBe(
      "İş İPTAL edildi — proje klasörü iş öncesindeki gibi bırakıldı: önceki inceleme oturumu, rapor ve sonuç dosyaları korunuyor (🗂️ Projeyi aç ile açabilirsiniz).",
    );
  });

  it("a project without a session, or another project, starts at once", async () => {
    const app = await env.open({
      stored: READY,
      replies: {
        scan: { value: scanReport() },
        projects: {
          value: {
            projects: [
              { ...reviewed, can_reopen: false },
              { ...reviewed, dir: "/data/out/baska" },
            ],
          },
        },
        analyze: { hold: true },
      },
    });
    await app.page.locator(".controls .btn.run").click();
    await app.waitScreen("scan");
    await app.page.getByRole("button", { name: "▶ DEVAM ET" }).click();
    await app.waitScreen("busy");
    expect(await app.page.getByRole("alertdialog").count()).toBe(0);
  });
});

describe("reattach", () => {
  const running = {
    status: "running",
    kind: "analyze",
    output: "/home/u/out/proj",
    progress_seq: 17,
    pause_ack: false,
  };

  it("after 11 failed polls it follows the running analysis and keeps the output folder's root", async () => {
    const failures = Array.from({ length: 11 }, () => ({ reject: "Servise bağlanılamadı" }));
    const app = await env.open({
      stored: { output: "/data/out", projName: "eski" },
      replies: { job_status: [...failures, { value: running }], reattach: { hold: true } },
    });
    const { page } = app;
    for (let n = 0; n < 11; n++) await app.advance(500);
    await app.waitScreen("busy");
    await expect.poll(() => app.argsOf("reattach")).toEqual([{ from: 17, resultPath: "/analyze_result" }]);
    expect(await app.calls("job_status")).toHaveLength(12);
    expect(await page.locator("#f-output").inputValue()).toBe("/home/u/out");
    expect(await page.locator("#f-proj").inputValue()).toBe("proj");
    await app.emit("pipeline-progress", { i: 1, n: 1, page: 2, npages: 3, stage: "analyze", name: "a.pdf" });
    await expect.poll(() => page.locator(".busy-card .doc-line").textContent()).toBe("Belge 1/1 — a.pdf");
    // No automatic recognition after a reattached analysis, even when nothing needs review.
    await app.settle("reattach", { value: { status: "analyzed", pages: [pg("a.pdf", 1, { needs_review: false })] } });
    await app.waitScreen("review");
    expect(await app.calls("recognize")).toHaveLength(0);
  });

  it("gives up after 12 failed polls", async () => {
    const app = await env.open({ replies: { job_status: { reject: "Servise bağlanılamadı" } } });
    for (let n = 0; n < 14; n++) await app.advance(500);
    expect(await app.calls("job_status")).toHaveLength(12);
    expect(await app.calls("reattach")).toHaveLength(0);
    expect(await app.page.getAttribute("[data-screen]", "data-screen")).toBe("config");
  });

  it.each([
    [
      { ...running, kind: "process", output: "/" },
      "/result",
      "result",
      "İş İPTAL edildi — gösterilen sonuç EKSİK. Sonuç dosyaları (Varno_*.md) güncellenmedi, öncekiler korunuyor; işlem raporu iptali ve işlenmeyen belgeleri bildiriyor.",
      { status: "cancelled", pages: [] },
    ],
    [
      { ...running, kind: "", output: "/out" },
      "/analyze_result",
      "config",
      "İş hatayla bitti.",
      { status: "error", error: "", pages: [] },
    ],
  ])("%j follows %s and ends on %s", async (health, route, screen, text, reply) => {
    const app = await env.open({
      stored: { output: "/data/out", projName: "eski" },
      replies: { job_status: { value: health }, reattach: { value: reply } },
    });
    await app.waitScreen(screen);
    expect(await app.argsOf("reattach")).toEqual([{ from: 17, resultPath: route }]);
    expect(await app.page.locator(".error-line").textContent()).toBe(text);
    // A single-component output folder leaves the fields as they were.
    expect(await app.page.locator("#f-output").inputValue()).toBe("/data/out");
    expect(await app.page.locator("#f-proj").inputValue()).toBe("eski");
  });

  it("a failed reattach returns to configuration", async () => {
    const app = await env.open({ replies: { job_status: { value: running }, reattach: { reject: "Akış koptu" } } });
    await app.waitScreen("config");
    expect(await app.page.locator(".error-line").textContent()).toBe("Arka planda süren işe bağlanılamadı: Akış koptu");
  });
});
