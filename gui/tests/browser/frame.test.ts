// Hardware request, engine overlay, window frame, update flow and global keys.
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness";

const env = useBrowser();

describe("hardware report", () => {
  it("a machine without a card is told once, calmly, that recognition runs on the processor", async () => {
    const message = "NVIDIA ekran kartı bulunamadı. Varno OCR, NVIDIA GPU (≥4 GB VRAM) gerektirir.";
    const app = await env.open({
      replies: { hardware: { value: { verdict: "none", message, nvml_error: "NVML yok" } } },
    });
    const { page } = app;
    const band = page.locator('.band[data-verdict="none"]');
    await expect
      .poll(() => band.textContent())
      .toBe("ℹ️ Tanıma bu bilgisayarın işlemcisinde (CPU) çalışır — kullanılabilir ekran kartı yok.");
    expect(await band.getAttribute("class")).toBe("band info");
    // The service's sentence that a card is required is not true of a machine that recognises on its processor.
    expect(await band.getAttribute("title")).toBe("Donanım taraması — NVML: NVML yok");
    expect(await page.locator(".credits").innerText()).toBe("PaddleOCR · ONNX Runtime\nPDFium · ZXing");
    expect(await page.locator(".band.alarm").count()).toBe(0);
    await app.shoot("config-hardware-none");
    // A final answer: the service is not asked again, so its log stays quiet while the window idles.
    await app.advance(61_000);
    expect(await app.calls("hardware")).toHaveLength(1);
    await page.getByTitle("Ayarlar").click();
    expect(await page.locator('[data-engine="cpu"]').textContent()).toBe("İşlemci (CPU)");
    expect(await page.getByText(/NVIDIA|TensorRT|CUDA/).count()).toBe(0);
    expect(await page.getByRole("button", { name: "TensorRT" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "CUDA" }).count()).toBe(0);
    await app.shoot("settings-dialog-cpu");
  });

  it('a sleeping card is asked about again after 15 s; "cuda" then turns TensorRT off and stops asking', async () => {
    const app = await env.open({
      stored: { useTrt: true },
      replies: {
        hardware: [
          { value: { verdict: "uykuda", message: "Kart uykuda." } },
          { value: { verdict: "cuda", message: "Kart TensorRT için küçük; CUDA kullanılacak." } },
        ],
      },
    });
    const { page } = app;
    await expect.poll(() => page.locator('.band[data-verdict="uykuda"]').textContent()).toBe("🔌 Kart uykuda.");
    await app.advance(14_900);
    expect(await app.calls("hardware")).toHaveLength(1);
    await app.advance(200);
    await expect.poll(async () => (await app.calls("hardware")).length).toBe(2);
    await expect.poll(async () => JSON.parse((await app.stored())!).useTrt).toBe(false);
    expect(await page.locator('.band[data-verdict="cuda"]').textContent()).toBe(
      "⚠️ Kart TensorRT için küçük; CUDA kullanılacak.",
    );
    await app.advance(31_000);
    expect(await app.calls("hardware")).toHaveLength(2);
    // The settings dialog offers TensorRT no more, and says why.
    await page.getByTitle("Ayarlar").click();
    const trt = page.getByRole("button", { name: "TensorRT" });
    expect(await trt.isDisabled()).toBe(true);
    expect(await trt.getAttribute("title")).toBe("Kart TensorRT için küçük; CUDA kullanılacak.");
    await app.shoot("settings-dialog");
  });

  it('"trt" keeps the stored engine and shows no band; a failure is asked again', async () => {
    const app = await env.open({
      stored: { useTrt: false },
      replies: {
        hardware: [
          { reject: "Servise bağlanılamadı: bağlantı reddedildi" },
          { value: { verdict: "trt", message: "" } },
        ],
      },
    });
    await app.advance(15_100);
    await expect.poll(async () => (await app.calls("hardware")).length).toBe(2);
    expect(await app.page.locator(".band[data-verdict]").count()).toBe(0);
    expect(JSON.parse((await app.stored())!).useTrt).toBe(false);
  });

  it("the band's tooltip names the management library's error", async () => {
    const app = await env.open({
      replies: {
        hardware: { value: { verdict: "uykuda", message: "Kart uykuda.", nvml_error: "NVML_ERROR_DRIVER_NOT_LOADED" } },
      },
    });
    const band = app.page.locator('.band[data-verdict="uykuda"]');
    await expect.poll(() => band.textContent()).toBe("🔌 Kart uykuda.");
    expect(await band.getAttribute("title")).toBe("Donanım taraması — NVML: NVML_ERROR_DRIVER_NOT_LOADED");
  });
});

describe("engine overlay and window frame", () => {
  it("covers the screens until ready; the title bar and grips still work", async () => {
    const app = await env.open({ replies: { runtime_present: { value: false } } });
    const { page } = app;
    const overlay = page.locator(".engine-overlay");
    await expect.poll(() => overlay.textContent()).toContain("Motor denetleniyor…");
    // The run button lies under the overlay.
    const hit = await page.evaluate(() => {
      const b = [...document.querySelectorAll("button")].find((x) => x.textContent?.includes("ANALİZ ET"))!;
      const r = b.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest(".engine-overlay") !== null;
    });
    expect(hit).toBe(true);
    await page.getByTitle("Küçült").click();
    await page.getByTitle("Büyüt / Geri").click();
    await page.getByTitle("Kapat").click();
    await page.locator(".titlebar .title").dispatchEvent("mousedown", { button: 0 });
    await page.locator('.grip[data-dir="SouthEast"]').dispatchEvent("mousedown", { button: 0 });
    await page.locator('.grip[data-dir="North"]').dispatchEvent("mousedown", { button: 0 });
    expect(await app.ops()).toEqual([
      ["minimize"],
      ["toggleMaximize"],
      ["close"],
      ["startDragging"],
      ["startResizeDragging", "SouthEast"],
      ["startResizeDragging", "North"],
    ]);
    await app.shoot("overlay-checking");
    await app.emit("runtime-status", { state: "missing", pct: 0, message: "Motor dosyaları bulunamadı." });
    await expect
      .poll(() => overlay.textContent())
      .toContain("Kurulum eksik veya bozuk görünüyor. Varno Kurulum programını");
    expect(await overlay.textContent()).toContain("Motor dosyaları bulunamadı.");
    await app.shoot("overlay-missing");
    await app.emit("runtime-status", { state: "error", pct: 0, message: "" });
    await expect
      .poll(() => overlay.textContent())
      .toContain("Motor hazırlanıyor…Hata oluştu. Uygulamayı yeniden başlatın");
    await app.emit("runtime-status", { state: "ready", pct: 100, message: "Hazır" });
    await expect.poll(() => overlay.count()).toBe(0);
  });

  it("an engine report that arrived first is not hidden by the presence answer", async () => {
    const app = await env.open({ replies: { runtime_present: { hold: true } } });
    await app.emit("runtime-status", { state: "ready", pct: 100, message: "" });
    await app.settle("runtime_present", { value: false });
    await app.advance(100);
    expect(await app.page.locator(".engine-overlay").count()).toBe(0);
  });
});

describe("updates", () => {
  const info = { version: "0.15.0", notes: "Düzeltmeler", url: "u", sha256: "s", sig: "g", app_only: true };

  it("two update-intent events in quick succession start one download", async () => {
    const app = await env.open({
      replies: {
        take_update_intent: [{ value: false }, { value: true }],
        check_update: [{ value: null }, { value: info }],
        download_update: { hold: true },
      },
    });
    const { page } = app;
    await expect.poll(async () => (await app.calls("take_update_intent")).length).toBe(1);
    await app.emit("update-intent");
    await app.emit("update-intent");
    const banner = page.locator(".update-banner");
    await expect.poll(() => banner.textContent()).toContain("⬆ Yeni sürüm v0.15.0 indiriliyor…");
    await app.advance(100);
    expect(await app.calls("download_update")).toHaveLength(1);
    expect(await banner.textContent()).toContain("%0 indiriliyor…");
    await app.emit("update-progress", { downloaded: 0, total: 0 });
    await expect.poll(() => banner.textContent()).toContain("İndiriliyor…");
    expect(await banner.locator(".fill").getAttribute("style")).toContain("width: 12%");
    await app.emit("update-progress", { downloaded: 512, total: 1024 });
    await expect.poll(() => banner.textContent()).toContain("%50 indiriliyor…");
    await app.shoot("update-downloading");
    await app.emit("update-progress", { downloaded: 1024, total: 1024 });
    await expect.poll(() => banner.textContent()).toContain("%100 indiriliyor…");
    await app.settle("download_update", { value: info });
    await expect
      .poll(() => banner.textContent())
      .toContain(
        "✓ v0.15.0 indirildi ve doğrulandı — kurulum birkaç saniye sürer, uygulama kendiliğinden yeniden açılır.",
      );
    await app.shoot("update-downloaded");
    // A further intent after the download finished asks again, as the user expects.
    expect(await app.calls("download_update")).toHaveLength(1);
  });

  it("offer, manual download failure, install failure and later", async () => {
    const app = await env.open({
      replies: {
        check_update: { value: info },
        download_update: [{ reject: "SHA-256 uyuşmuyor" }, { value: info }],
        run_installer: { reject: "Bir iş çalışırken güncelleme kurulamaz." },
      },
    });
    const { page } = app;
    const banner = page.locator(".update-banner");
    await expect.poll(() => banner.textContent()).toContain("⬆ Yeni sürüm v0.15.0 mevcut. · küçük/hızlı güncelleme");
    await app.shoot("update-offered");
    await page.getByRole("button", { name: "Güncellemeyi indir" }).click();
    await expect.poll(() => page.locator(".error-line").textContent()).toBe("SHA-256 uyuşmuyor");
    expect(await banner.textContent()).toContain("mevcut.");
    await page.getByRole("button", { name: "Güncellemeyi indir" }).click();
    await page.getByRole("button", { name: "Şimdi kur" }).click();
    await expect.poll(() => page.locator(".error-line").textContent()).toBe("Bir iş çalışırken güncelleme kurulamaz.");
    expect(await banner.textContent()).toContain("indirildi ve doğrulandı");
    await page.getByRole("button", { name: "Daha sonra" }).click();
    expect(await banner.count()).toBe(0);
  });

  it("the manual check says so when there is nothing newer, for 4 s", async () => {
    const app = await env.open();
    const { page } = app;
    await page.getByTitle("Ayarlar").click();
    await page.getByRole("button", { name: "⬆ Güncellemeleri denetle" }).click();
    await expect.poll(() => page.locator(".settings .accent-text").textContent()).toBe("En güncel sürümdesiniz.");
    expect(await page.locator(".settings").textContent()).toContain("Sürüm: 0.14.6");
    await app.advance(4100);
    await expect.poll(() => page.locator(".settings .accent-text").count()).toBe(0);
  });
});

describe("global keys", () => {
  it("keys act outside text fields only; right clicks and back buttons never navigate", async () => {
    const app = await env.open();
    const { page } = app;
    const input = page.locator("#f-input");
    await input.click();
    await page.keyboard.type("/data/a");
    await page.keyboard.press("Control+Z");
    // The field's own undo ran: the typed text is gone.
    await expect.poll(() => input.inputValue()).not.toBe("/data/a");
    const prevented = await page.evaluate(() => {
      const fire = (el: EventTarget, init: KeyboardEventInit) => {
        const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const field = document.getElementById("f-input")!;
      const ctx = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.body.dispatchEvent(ctx);
      const back = new MouseEvent("mouseup", { bubbles: true, cancelable: true, button: 3 });
      document.body.dispatchEvent(back);
      return {
        fieldUndo: fire(field, { key: "z", ctrlKey: true }),
        fieldArrow: fire(field, { key: "ArrowLeft" }),
        bodyUndo: fire(document.body, { key: "z", ctrlKey: true }),
        bodyRedo: fire(document.body, { key: "Z", ctrlKey: true, shiftKey: true }),
        bodyArrow: fire(document.body, { key: "ArrowRight" }),
        contextMenu: ctx.defaultPrevented,
        backButton: back.defaultPrevented,
      };
    });
    expect(prevented).toEqual({
      fieldUndo: false,
      fieldArrow: false,
      bodyUndo: true,
      bodyRedo: true,
      bodyArrow: true,
      contextMenu: true,
      backButton: true,
    });
  });
});
