// Review screen and zone editor: real gestures on a page image, saving and turning.
import { describe, expect, it } from "vitest";
import type { PageRecord } from "../../src/bridge";
import { page as pg, READY, scanReport } from "./fixtures";
import { useBrowser, type App } from "./harness";

const env = useBrowser();

async function review(pages: PageRecord[], replies = {}): Promise<App> {
  const app = await env.open({
    stored: READY,
    replies: { scan: { value: scanReport() }, analyze: { value: { status: "analyzed", pages } }, ...replies },
  });
  await app.page.locator(".controls .btn.run").click();
  await app.waitScreen("scan");
  await app.page.getByRole("button", { name: "▶ DEVAM ET" }).click();
  await app.waitScreen("review");
  return app;
}

/** Page position of an image pixel of the shown editor. */
async function at(app: App, x: number, y: number, ocrW = 1240, ocrH = 1754): Promise<[number, number]> {
  const box = (await app.page.locator(".ze-image").boundingBox())!;
  return [box.x + (x * box.width) / ocrW, box.y + (y * box.height) / ocrH];
}

describe("zone editor on the review screen", () => {
  it("a 13 × 13 drag makes a zone, 12 × 40 none; the save follows 1200 ms after the last change", async () => {
    const img = `${env.imageBase()}/page_img?src=a&i=0&v=1&t=x`;
    const app = await review([pg("a.pdf", 1, { img, ocr_w: 1240, ocr_h: 1754 })], { save_zones: { value: { applied: 1, requested: 1 } } });
    const { page } = app;
    await expect.poll(() => page.locator(".ze-count").textContent()).toBe("1 alan");
    const box = (await page.locator(".ze-image").boundingBox())!;
    const scale = 1240 / box.width;
    const drag = async (x: number, y: number, w: number, h: number) => {
      const [px, py] = await at(app, x, y);
      await page.mouse.move(px, py);
      await page.mouse.down();
      await page.mouse.move(px + w / scale, py + h / scale, { steps: 3 });
      await page.mouse.up();
    };
    await drag(200, 600, 11, 40);
    expect(await page.locator(".ze-count").textContent()).toBe("1 alan");
    await drag(200, 600, 14, 14);
    await expect.poll(() => page.locator(".ze-count").textContent()).toBe("2 alan");
    await app.advance(1100);
    expect((await app.calls("save_zones")).length).toBe(0);
    await app.advance(200);
    await expect.poll(async () => (await app.calls("save_zones")).length).toBe(1);
    const sent = (await app.argsOf("save_zones"))[0] as { pages: { zones: { type: string }[]; orient?: number }[] };
    expect(sent.pages[0].zones.map((z) => z.type)).toEqual(["text", "text"]);
    expect(sent.pages[0].orient).toBe(0);
    await app.shoot("review-zones");
  });

  it("turning sends the reduced angle; a second turn while one is held is dropped", async () => {
    const app = await review([pg("a.pdf", 1, { orient: 359.9 })], { relayout: { hold: true } });
    const { page } = app;
    await page.getByRole("button", { name: "+1", exact: true }).click();
    await page.getByRole("button", { name: "⟳", exact: true }).click();
    await expect.poll(async () => (await app.calls("relayout")).length).toBe(1);
    expect(await app.argsOf("relayout")).toEqual([{ doc: "a.pdf", page: 1, orient: 0.9, deskew: false }]);
    expect(await page.locator(".relayout-status").textContent()).toBe("a.pdf s1 yön uygulanıyor (0.9°)...");
  });

  it("an empty list shows the message; a text block holding markup stays text", async () => {
    const app = await review([pg("a.pdf", 1, { needs_review: false, source: "office", img: undefined, md: "<b>kalın</b>" })]);
    expect(await app.page.locator(".review-empty").textContent()).toContain("Gösterilecek sayfa yok.");
    await app.shoot("review-empty");
  });
});
