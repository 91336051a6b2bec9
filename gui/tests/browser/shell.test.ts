// The frame: content policy, start-up, settings record, theme, title bar and grips.
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { page as pg, READY } from "./fixtures";
import { CSP, DIST_DIR, useBrowser } from "./harness";

const env = useBrowser();

describe("content policy", () => {
  it("is sent with the page; previews from 127.0.0.1 load, fetch, localhost and inline scripts are refused", async () => {
    const app = await env.open({ pausedClock: false });
    const { page } = app;
    const res = await page.request.get(env.appUrl());
    expect(res.headers()["content-security-policy"]).toBe(CSP);
    const base = env.imageBase();
    const localhostBase = base.replace("127.0.0.1", "localhost");
    const outcome = await page.evaluate(
      async ([b, lb]) => {
        const load = (src: string) =>
          new Promise<string>((ok) => {
            const img = new Image();
            img.onload = () => ok(`load ${img.naturalWidth}x${img.naturalHeight}`);
            img.onerror = () => ok("error");
            img.src = src;
          });
        let fetched = "";
        try {
          await fetch(`${b}/page_img?src=drafts&i=0&v=1&t=x`);
          fetched = "fetched";
        } catch (e) {
          fetched = "refused: " + (e as Error).name;
        }
        const w = window as unknown as { __inline?: number };
        const s = document.createElement("script");
        s.textContent = "window.__inline = 1;";
        document.body.appendChild(s);
        return {
          loopback: await load(`${b}/page_img?src=drafts&i=0&v=1&t=x`),
          localhost: await load(`${lb}/page_img?src=drafts&i=1&v=1&t=x`),
          fetched,
          inline: w.__inline ?? "not run",
        };
      },
      [base, localhostBase] as const,
    );
    expect(outcome).toEqual({
      loopback: "load 240x320",
      localhost: "error",
      fetched: "refused: TypeError",
      inline: "not run",
    });
    // Only the loopback image reached the server: the fetch and the localhost image never left the page.
    expect(env.imageHits().filter((h) => h.includes("i=0"))).toHaveLength(1);
    expect(env.imageHits().filter((h) => h.includes("i=1"))).toHaveLength(0);
  });

  it("the built page is the shape the desktop application embeds", async () => {
    const app = await env.open();
    const html = await (await app.page.request.get(env.appUrl())).text();
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
    expect(html).toMatch(/<link rel="icon" type="image\/svg\+xml" href="\/varno\.svg"/);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
    expect(html).not.toMatch(/<script>|<style|style=/);
    // One module script without dynamic imports, one style sheet, the mark, two logos at the root.
    const root = readdirSync(DIST_DIR).sort();
    expect(root).toEqual(["assets", "index.html", "varno-wordmark.svg", "varno.svg"]);
    const assets = readdirSync(join(DIST_DIR, "assets"));
    expect(assets).toHaveLength(3);
    const js = assets.filter((f) => /^index-[\w-]+\.js$/.test(f));
    expect(js).toHaveLength(1);
    expect(assets.filter((f) => /^index-[\w-]+\.css$/.test(f))).toHaveLength(1);
    expect(assets.filter((f) => /^korvan-mark-[\w-]+\.svg$/.test(f))).toHaveLength(1);
    const script = readFileSync(join(DIST_DIR, "assets", js[0]), "utf8");
    expect(script).not.toMatch(/\bimport\(/);
  });
});

describe("start-up", () => {
  it("first start: defaults shown and the record written at once", async () => {
    const app = await env.open();
    const { page } = app;
    await app.waitScreen("config");
    await expect.poll(() => app.stored()).not.toBeNull();
    const stored = JSON.parse((await app.stored())!);
    expect(Object.keys(stored)).toHaveLength(13);
    expect(stored).toEqual({
      input: "",
      output: "",
      projName: "",
      useTrt: true,
      useDigital: true,
      useDedup: true,
      dpi: 200,
      zoneMode: "full",
      reviewMode: true,
      types: { pdf: true, udf: true, img: true, office: true },
      showDigital: true,
      showReadonly: false,
      theme: "dark",
    });
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
    await expect.poll(() => page.getByText("Belge analizine hazır").count()).toBe(1);
    expect(await page.getByRole("button", { name: "▶ ANALİZ ET" }).count()).toBe(1);
    const names = (await app.calls()).map((c) => c.name);
    for (const n of ["runtime_present", "app_version", "check_update", "hardware", "job_status", "take_update_intent"])
      expect(names).toContain(n);
    expect(names).not.toContain("load_review"); // no stored output folder: no probe
    await app.shoot("config-empty");
  });

  it.each([
    [150, 200],
    [110, 110],
    [300, 300],
  ])("a stored dpi of %i starts as %i and is written back so", async (dpi, want) => {
    const app = await env.open({ stored: { dpi, theme: "light" } });
    await expect.poll(async () => JSON.parse((await app.stored()) ?? "{}").dpi).toBe(want);
    expect(await app.page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("light");
  });

  it("storage not holding a JSON object is replaced by the defaults", async () => {
    const app = await env.open({ stored: "[1,2,3]" });
    await expect.poll(async () => JSON.parse((await app.stored()) ?? "null")?.theme).toBe("dark");
  });

  it("tooltips are the page's own: the theme button's tells its new text, a closed dialog's goes with it", async () => {
    const app = await env.open({
      stored: READY,
      replies: {
        projects: {
          value: {
            projects: [
              { name: "dava", path: "/data/out/dava", input: "/data/in", status: "recognized", can_reopen: true },
            ],
          },
        },
        load_review: { value: { found: true, review: 0, session_status: "recognized", pages: [pg("a.pdf", 1)] } },
      },
    });
    const { page } = app;
    const tip = page.locator(".tip");
    const theme = page.getByTitle("Açık temaya geç");
    await theme.hover();
    await app.advance(700);
    await expect.poll(() => tip.isVisible()).toBe(true);
    expect(await tip.textContent()).toBe("Açık temaya geç");
    await app.shoot("tooltip-theme");
    await theme.click();
    expect(await tip.isVisible()).toBe(false);
    await app.advance(700);
    expect(await tip.isVisible()).toBe(false);
    await page.mouse.move(600, 400);
    await page.getByTitle("Koyu temaya geç").hover();
    await app.advance(700);
    await expect.poll(() => tip.textContent()).toBe("Koyu temaya geç");

    await page.getByRole("button", { name: "🗂️ Projeyi aç" }).click();
    const open = page.locator(".project").getByRole("button", { name: "Aç" });
    await open.hover();
    await app.advance(700);
    await expect.poll(() => tip.textContent()).toBe("Taslakları ve düzeltmeleri geri yükle");
    expect(await tip.isVisible()).toBe(true);
    await open.click();
    await expect.poll(() => page.locator(".dialog.projects").count()).toBe(0);
    await app.advance(700);
    expect(await tip.isVisible()).toBe(false);
  });

  it("the theme button switches and stores the theme", async () => {
    const app = await env.open();
    await app.page.getByTitle("Açık temaya geç").click();
    expect(await app.page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("light");
    await expect.poll(async () => JSON.parse((await app.stored())!).theme).toBe("light");
    await app.page.getByTitle("Koyu temaya geç").click();
    expect(await app.page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
  });
});
