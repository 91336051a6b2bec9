// Configuration screen: folders, project name suggestion, projects dialog, interrupted review.
import { describe, expect, it } from "vitest";
import { page as pg, READY } from "./fixtures";
import { useBrowser } from "./harness";

const env = useBrowser();

describe("run button checks", () => {
  it("asks for both folders, then for a file type", async () => {
    const app = await env.open();
    const { page } = app;
    const err = page.locator(".error-line");
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    expect(await err.textContent()).toBe("Lütfen girdi ve çıktı klasörünü seçin.");
    await page.locator("#f-input").fill("/data/in");
    await page.locator("#f-output").fill("/data/out");
    // Once the folders are there, the message about them goes.
    expect(await err.count()).toBe(0);
    for (const t of ["PDF", "UDF", "Görsel", "Office"]) await page.getByRole("button", { name: "☑ " + t }).click();
    await page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
    expect(await err.textContent()).toBe("En az bir dosya türü seçin.");
    expect(await app.calls("scan")).toHaveLength(0);
    expect(JSON.parse((await app.stored())!).types).toEqual({ pdf: false, udf: false, img: false, office: false });
  });

  it("the mode button switches the run button, hints and welcome text", async () => {
    const app = await env.open({ stored: READY });
    const { page } = app;
    await page.getByRole("button", { name: /Mod: İnceleme/ }).click();
    expect(await page.getByRole("button", { name: "▶ BAŞLAT" }).count()).toBe(1);
    expect(await page.locator(".sidebar .hint").first().textContent()).toBe("tek seferde OCR — inceleme adımı yok");
    expect(await page.locator(".welcome").textContent()).toContain(
      "Hızlı mod — analiz ve OCR tek seferde koşar, inceleme adımı atlanır.",
    );
    expect(await page.locator('[data-step="project"] .step-text').textContent()).toBe("dava");
    expect(await page.locator('[data-step="project"] .step-text').getAttribute("title")).toBe("/data/out/dava");
    expect(await page.locator(".path-line").textContent()).toBe("📁 …/out/dava");
    expect(JSON.parse((await app.stored())!).reviewMode).toBe(false);
    await app.shoot("config-ready-quick");
  });

  it("a project name of blanks writes to the output folder itself", async () => {
    const app = await env.open({ stored: { ...READY, projName: "   " } });
    const { page } = app;
    expect(await page.locator(".path-line").count()).toBe(0);
    expect(await page.locator('[data-step="project"] .step-text').textContent()).toBe("adsız (köke yazılır)");
  });
});

describe("folders and project name", () => {
  it("the pickers start at the field's value; a cancelled picker changes nothing", async () => {
    const app = await env.open({ folders: ["/data/seçilen girdi", null] });
    const { page } = app;
    await page.locator("button[title='Klasör seç']").first().click();
    await expect.poll(() => page.locator("#f-input").inputValue()).toBe("/data/seçilen girdi");
    await page.locator("button[title='Klasör seç']").first().click();
    await app.advance(50);
    expect(await page.locator("#f-input").inputValue()).toBe("/data/seçilen girdi");
    expect(await app.ops()).toEqual([
      ["pickFolder", ""],
      ["pickFolder", "/data/seçilen girdi"],
    ]);
  });

  it("late suggestions are dropped; a typed name is never replaced until ↺", async () => {
    const app = await env.open({ replies: { project_suggest: { hold: true } } });
    const { page } = app;
    const name = page.locator("#f-proj");
    await page.locator("#f-output").fill("/data/out");
    expect(await app.calls("project_suggest")).toHaveLength(0); // the output folder alone asks nothing
    await page.locator("#f-input").fill("/data/a");
    await page.locator("#f-input").fill("/data/b");
    expect(await app.argsOf("project_suggest")).toEqual([
      { input: "/data/a", root: "/data/out" },
      { input: "/data/b", root: "/data/out" },
    ]);
    await app.settle("project_suggest", { value: { name: "a-dosyası", exists: false } });
    await app.advance(50);
    expect(await name.inputValue()).toBe("");
    await app.settle("project_suggest", { value: { name: "b-dosyası", exists: false } });
    await expect.poll(() => name.inputValue()).toBe("b-dosyası");
    // The suggestion does not count as typed: a new input brings a new one.
    await page.locator("#f-input").fill("/data/c");
    expect(await app.calls("project_suggest")).toHaveLength(3);
    await name.fill("benim adım");
    await app.settle("project_suggest", { value: { name: "c-dosyası" } });
    await page.locator("#f-input").fill("/data/d");
    await app.advance(50);
    expect(await app.calls("project_suggest")).toHaveLength(3);
    expect(await name.inputValue()).toBe("benim adım");
    await page.getByTitle("Öneriyi geri getir").click();
    expect(await name.inputValue()).toBe("");
    expect(await app.argsOf("project_suggest")).toContainEqual({ input: "/data/d", root: "/data/out" });
  });

  it("a stored name is kept; the output folder opens at the project, else at the root", async () => {
    const app = await env.open({
      stored: READY,
      replies: {
        open_folder: [{ reject: "Yalnızca var olan bir klasör açılabilir." }, { reject: "Klasör açılamadı: x" }],
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "📂 Klasörü aç" }).click();
    await expect.poll(() => page.locator(".error-line").textContent()).toBe("Klasör açılamadı: x");
    expect(await app.argsOf("open_folder")).toEqual([{ path: "/data/out/dava" }, { path: "/data/out" }]);
    expect(await app.calls("project_suggest")).toHaveLength(0);
  });
});

describe("projects dialog", () => {
  const entries = [
    {
      name: "dava-2024",
      dir: "/data/out/dava-2024",
      has_manifest: true,
      can_reopen: true,
      input: "/data/in24",
      status: "recognized",
      counts: { docs: 4, pages: 31 },
      updated: "2026-02-11T08:15:00Z",
    },
    {
      name: "yarım",
      dir: "/data/out/yarım",
      has_manifest: true,
      can_reopen: true,
      input: "/data/y",
      status: "analyzed",
      counts: { docs: 1, pages: 0 },
      updated: "2026-02-12T08:15:00Z",
    },
    {
      name: "eski",
      dir: "/data/out/eski",
      has_manifest: false,
      can_reopen: false,
      status: "",
      counts: { docs: 0, pages: 0 },
    },
    {
      name: "kesik",
      dir: "/data/out/kesik",
      has_manifest: true,
      can_reopen: true,
      status: "analyzing",
      counts: { docs: 0, pages: 0 },
    },
  ];

  it("a project of the quick mode says in the list why it cannot be reviewed", async () => {
    const quick = {
      name: "hızlı",
      dir: "/data/out/hızlı",
      has_manifest: true,
      can_reopen: false,
      input: "/data/h",
      status: "recognized",
      mode: "fast",
      counts: { docs: 2, pages: 5 },
    };
    const app = await env.open({
      stored: { output: "/data/out" },
      replies: { projects: { value: { projects: [quick, entries[2]] } } },
    });
    const { page } = app;
    await page.getByRole("button", { name: "🗂️ Projeyi aç" }).click();
    const rows = page.locator(".project");
    await expect.poll(() => rows.count()).toBe(2);
    const why = "Hızlı modda işlendi — inceleme oturumu tutulmaz. Sonuç dosyalarını 📂 ile açabilirsiniz.";
    expect(await rows.nth(0).locator(".reason").textContent()).toBe(why);
    expect(await rows.nth(0).getByRole("button", { name: "Aç" }).getAttribute("title")).toBe(why);
    expect(await rows.nth(1).locator(".reason").textContent()).toBe(
      "Geri yüklenecek oturum yok — yalnız çıktı dosyaları var (📂 ile açabilirsiniz).",
    );
    for (const i of [0, 1]) expect(await rows.nth(i).getByRole("button", { name: "Aç" }).isDisabled()).toBe(true);
    await app.shoot("projects-dialog-quick");
  });

  it("without an output folder it asks for one", async () => {
    const app = await env.open();
    await app.page.getByRole("button", { name: "🗂️ Projeyi aç" }).click();
    expect(await app.page.locator(".error-line").textContent()).toBe("Önce çıktı klasörünü seçin.");
    expect(await app.page.locator(".dialog.projects").count()).toBe(0);
  });

  it("lists entries, refuses one without a session, opens a recognised one on the result screen", async () => {
    const app = await env.open({
      stored: { output: "/data/out" },
      replies: {
        projects: { value: { projects: entries } },
        load_review: [
          { value: { found: false } },
          { value: { found: false } },
          { value: { found: true, review: 2, session_status: "recognized", pages: [pg("a.pdf", 1), pg("a.pdf", 2)] } },
        ],
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "🗂️ Projeyi aç" }).click();
    const rows = page.locator(".project");
    await expect.poll(() => rows.count()).toBe(4);
    expect(await app.argsOf("projects")).toEqual([{ root: "/data/out" }]);
    expect(await rows.nth(0).textContent()).toContain("✓ tamamlandı · 4 belge · 31 sayfa · 2026-02-11");
    expect(await rows.nth(0).textContent()).toContain("↳ /data/in24");
    expect(await rows.nth(1).textContent()).toContain("⏸ inceleme yarım · 1 belge · 2026-02-12");
    expect(await rows.nth(2).textContent()).toContain("eski çıktı (künyesiz)");
    expect(await rows.nth(3).textContent()).toContain("⚠️ yarıda kalmış");
    expect(await rows.nth(2).getByRole("button", { name: "Aç" }).isDisabled()).toBe(true);
    await app.shoot("projects-dialog");
    await rows.nth(2).getByRole("button", { name: "📂" }).click();
    await rows.nth(1).getByRole("button", { name: "Aç" }).click();
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe('"yarım" projesinde geri yüklenecek oturum yok (yalnız çıktı dosyaları var).');
    expect(await page.locator(".dialog.projects").count()).toBe(1);
    await rows.nth(0).getByRole("button", { name: "Aç" }).click();
    await app.waitScreen("result");
    expect(await page.locator(".dialog.projects").count()).toBe(0);
    expect(await page.locator("#f-proj").inputValue()).toBe("dava-2024");
    expect(await page.locator("#f-input").inputValue()).toBe("/data/in24");
    expect(await page.locator("#f-output").inputValue()).toBe("/data/out");
    expect(await app.argsOf("open_folder")).toEqual([{ path: "/data/out/eski" }]);
    expect((await app.argsOf("load_review")).slice(1)).toEqual([
      { output: "/data/out/yarım" },
      { output: "/data/out/dava-2024" },
    ]);
  });

  it("an analysed project with pages to review opens the review screen; a failed list shows why", async () => {
    const app = await env.open({
      stored: { output: "/data/out" },
      replies: {
        projects: [{ reject: "Servise bağlanılamadı: zaman aşımı" }, { value: { projects: entries.slice(1, 2) } }],
        load_review: [
          { value: { found: false } },
          { value: { found: true, review: 1, session_status: "analyzed", pages: [pg("y.pdf", 1)] } },
        ],
      },
    });
    const { page } = app;
    await page.getByRole("button", { name: "🗂️ Projeyi aç" }).click();
    await expect.poll(() => page.locator(".error-line").textContent()).toBe("Servise bağlanılamadı: zaman aşımı");
    expect(await page.locator(".dialog.projects").textContent()).toContain("Bu klasörde proje bulunamadı.");
    await page.locator(".dialog.projects").getByRole("button", { name: "✕" }).click();
    await page.getByRole("button", { name: "🗂️ Önceki bir projeyi aç" }).click();
    await page.locator(".project").getByRole("button", { name: "Aç" }).click();
    await app.waitScreen("review");
  });
});

describe("interrupted review", () => {
  it("is offered from the stored project and resumed on the review screen", async () => {
    const pages = [pg("a.pdf", 1), pg("a.pdf", 2)];
    const app = await env.open({
      stored: { ...READY, output: "/data/out/" },
      replies: {
        load_review: [
          { value: { found: true, review: 3, session_status: "analyzed", pages } },
          { value: { found: true, review: 3, session_status: "analyzed", pages } },
        ],
      },
    });
    const { page } = app;
    const banner = page.locator(".band.resume");
    await expect
      .poll(() => banner.textContent())
      .toContain("⏸ Yarım kalan inceleme bulundu — 3 OCR sayfası (kazara kapanmış).");
    await app.shoot("config-resume-offer");
    await page.getByRole("button", { name: "↩ Kaldığın yerden devam et" }).click();
    await app.waitScreen("review");
    expect(await app.argsOf("load_review")).toEqual([{ output: "/data/out/dava" }, { output: "/data/out/dava" }]);
  });

  it.each([
    ["recognized", 3],
    ["analyzed", 0],
  ])("is not offered for a %s session with %i pages to review", async (status, review) => {
    const app = await env.open({
      stored: READY,
      replies: { load_review: { value: { found: true, review, session_status: status, pages: [] } } },
    });
    await expect.poll(async () => (await app.calls("load_review")).length).toBe(1);
    await app.advance(50);
    expect(await app.page.locator(".band.resume").count()).toBe(0);
  });

  it("a session gone meanwhile says so", async () => {
    const app = await env.open({
      stored: READY,
      replies: {
        load_review: [{ value: { found: true, review: 1, session_status: "analyzed" } }, { value: { found: false } }],
      },
    });
    await app.page.getByRole("button", { name: "↩ Kaldığın yerden devam et" }).click();
    await expect.poll(() => app.page.locator(".error-line").textContent()).toBe("Yarım kalan oturum artık bulunamadı.");
    expect(await app.page.locator(".band.resume").count()).toBe(0);
    expect(await app.page.getAttribute("[data-screen]", "data-screen")).toBe("config");
  });
});
