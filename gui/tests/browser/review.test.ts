// Review screen and zone editor: real gestures on a page image, saving and turning.
import { describe, expect, it } from "vitest";
import type { PageRecord, ZoneRecord } from "../../src/bridge";
import { page as pg, READY, scanReport } from "./fixtures";
import { useBrowser, type App } from "./harness";

const env = useBrowser();

async function review(pages: PageRecord[], replies = {}, stored: Record<string, unknown> = {}): Promise<App> {
  const app = await env.open({
    stored: { ...READY, ...stored },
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
    const app = await review([pg("a.pdf", 1, { img, ocr_w: 1240, ocr_h: 1754 })], {
      save_zones: { value: { applied: 1, requested: 1 } },
    });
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

  it("choosing a tool or a zone never moves the page; a zone's label stands above its line", async () => {
    const img = `${env.imageBase()}/page_img?src=a&i=0&v=1&t=x`;
    const app = await review([pg("a.pdf", 1, { img, ocr_w: 1240, ocr_h: 1754 })]);
    const { page } = app;
    await expect.poll(() => page.locator(".ze-count").textContent()).toBe("1 alan");
    const top = async () => (await page.locator(".ze-image").boundingBox())!.y;
    const before = await top();
    for (const name of ["+ Başlık", "⬠ Poligon", "+ Figür/Resim", "✋ Kaydır", "↖ Seç"]) {
      await page.getByRole("button", { name }).click();
      expect(await top(), name).toBe(before);
    }
    const label = (await page.locator(".ze-zone[data-zone='0'] .ze-label").boundingBox())!;
    const zoneBox = (await page.locator(".ze-zone[data-zone='0']").boundingBox())!;
    // At most over the zone's own border, never over the text inside it.
    expect(label.y + label.height).toBeLessThanOrEqual(zoneBox.y + 3);
    await app.shoot("review-tool-chosen");
    await page.locator(".ze-zone[data-zone='0']").click();
    await expect.poll(() => page.getByRole("button", { name: "🗑 Sil" }).count()).toBe(1);
    expect(await top()).toBe(before);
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
    const app = await review([
      pg("a.pdf", 1, { needs_review: false, source: "office", img: undefined, md: "<b>kalın</b>" }),
    ]);
    expect(await app.page.locator(".review-empty").textContent()).toContain("Gösterilecek sayfa yok.");
    await app.shoot("review-empty");
  });
});

type SavedPage = {
  doc: string;
  page: number;
  zones: ZoneRecord[];
  blocks?: unknown[];
  blocks_edited?: boolean;
  orient?: number;
};

/** The review list as the next debounced save sends it. */
async function saved(app: App): Promise<SavedPage[]> {
  const before = (await app.calls("save_zones")).length;
  await app.advance(1300);
  await expect.poll(async () => (await app.calls("save_zones")).length).toBeGreaterThan(before);
  const all = await app.argsOf("save_zones");
  return (all[all.length - 1] as { pages: SavedPage[] }).pages;
}

const SAVE_OK = { save_zones: { value: { ok: true, applied: 1, requested: 1 } } };

/** Presses at image pixel (x, y), moves to (x2, y2) in `steps`, releases unless told not to. */
async function dragPx(
  app: App,
  from: [number, number],
  to: [number, number],
  opts: { steps?: number; release?: boolean } = {},
) {
  const [ax, ay] = await at(app, ...from);
  const [bx, by] = await at(app, ...to);
  await app.page.mouse.move(ax, ay);
  await app.page.mouse.down();
  await app.page.mouse.move(bx, by, { steps: opts.steps ?? 4 });
  if (opts.release !== false) await app.page.mouse.up();
}

describe("zone editor gestures", () => {
  const zone = (x: number, y: number, w: number, h: number, extra: Partial<ZoneRecord> = {}): ZoneRecord => ({
    x,
    y,
    w,
    h,
    type: "text",
    label: "text",
    score: 0.9,
    ...extra,
  });

  it("selects on the first press, records an undo point on the second; moves stop at the edge; handles never mirror", async () => {
    const app = await review(
      [pg("a.pdf", 1, { zones: [zone(200, 200, 300, 100), zone(600, 900, 1400, 50)] })],
      SAVE_OK,
    );
    const { page } = app;
    const undoBtn = page.getByTitle("Geri al (Ctrl+Z)");
    await dragPx(app, [350, 250], [350, 250], { steps: 1 });
    expect(await page.locator(".ze-zone.selected").count()).toBe(1);
    expect(await undoBtn.isDisabled()).toBe(true);
    await dragPx(app, [350, 250], [350, 250], { steps: 1 });
    await expect.poll(() => undoBtn.isDisabled()).toBe(false);
    // Moving far right stops at ocrW - w; the selection keeps its handles.
    await dragPx(app, [350, 250], [1239, 260], { steps: 5 });
    let z = (await saved(app))[0].zones;
    expect([z[0].x, z[0].w]).toEqual([1240 - 300, 300]);
    // The west handle dragged past the east edge: 8 wide at the pointer.
    const west = page.locator(".ze-handle[data-handle='w']");
    const wb = (await west.boundingBox())!;
    await page.mouse.move(wb.x + wb.width / 2, wb.y + wb.height / 2);
    await page.mouse.down();
    const [tx, ty] = await at(app, 1239, 260);
    await page.mouse.move(tx, ty, { steps: 4 });
    await page.mouse.up();
    z = (await saved(app))[0].zones;
    expect(z[0].w).toBe(8);
    expect(Math.abs(z[0].x - 1239)).toBeLessThanOrEqual(2);
    // A zone wider than the image stays at x 0 however it is moved.
    await dragPx(app, [800, 925], [800, 925], { steps: 1 });
    await dragPx(app, [800, 925], [900, 940], { steps: 3 });
    z = (await saved(app))[0].zones;
    expect(z[1].x).toBe(0);
    // Undo restores the zones before the last change.
    await page.keyboard.press("Control+z");
    z = (await saved(app))[0].zones;
    expect(z[1].x).toBe(600);
  });

  it("delivers one change per frame during a drag; Escape mid-move keeps what was delivered", async () => {
    const app = await review([pg("a.pdf", 1, { zones: [zone(200, 200, 300, 100)] })], SAVE_OK);
    const { page } = app;
    const el = page.locator(".ze-zone[data-zone='0']");
    await dragPx(app, [350, 250], [350, 250], { steps: 1 });
    const start = (await el.boundingBox())!;
    await dragPx(app, [350, 250], [450, 350], { steps: 8, release: false });
    // Eight pointer moves, no frame yet: nothing delivered.
    expect((await el.boundingBox())!.x).toBeCloseTo(start.x, 0);
    await app.advance(20);
    await expect.poll(async () => (await el.boundingBox())!.x).toBeGreaterThan(start.x + 10);
    const delivered = (await el.boundingBox())!;
    const [fx, fy] = await at(app, 600, 500);
    await page.mouse.move(fx, fy, { steps: 2 });
    await page.keyboard.press("Escape");
    await page.mouse.up();
    await app.advance(20);
    const after = (await el.boundingBox())!;
    expect(after.x).toBeGreaterThanOrEqual(delivered.x - 1);
    const z = (await saved(app))[0].zones[0];
    expect(z.x).toBeGreaterThan(200);
  });

  it("polygons: two points make nothing; a click near the first point closes it, over an image that failed", async () => {
    const img = `${env.imageBase()}/page_img?i=0&fail=1`;
    const app = await review([pg("a.pdf", 1, { zones: [], img })], SAVE_OK);
    const { page } = app;
    await expect.poll(() => page.locator(".ze-img-failed").textContent()).toBe("⚠️ sayfa görüntüsü yüklenemedi");
    const click = async (x: number, y: number) => {
      const [px, py] = await at(app, x, y);
      await page.mouse.click(px, py);
    };
    await page.getByRole("button", { name: "⬠ Poligon" }).click();
    await click(100, 100);
    await click(400, 100);
    expect(await page.getByRole("button", { name: "✓ Bitir (2)" }).count()).toBe(1);
    await page.keyboard.press("Enter");
    expect(await page.locator(".ze-count").textContent()).toBe("0 alan");
    expect(await page.getByRole("button", { name: /✓ Bitir/ }).count()).toBe(0);
    await page.getByRole("button", { name: "⬠ Poligon" }).click();
    await click(100, 100);
    await click(400, 100);
    await click(400, 500);
    // Snap distance is 1.2 % of 1754 ≈ 21 px: 110,110 is within it.
    const [hx, hy] = await at(app, 110, 110);
    await page.mouse.move(hx, hy);
    await expect.poll(() => page.locator("line[stroke='#22c55e']").count()).toBe(1);
    await page.mouse.click(hx, hy);
    await expect.poll(() => page.locator(".ze-count").textContent()).toBe("1 alan");
    const z = (await saved(app))[0].zones;
    expect(z).toHaveLength(1);
    expect(z[0].type).toBe("figure");
    expect(z[0].poly).toHaveLength(3);
    expect(z[0].poly![0][0]).toBeCloseTo(100, -1);
    expect([z[0].x, z[0].y]).toEqual([z[0].poly![0][0], z[0].poly![0][1]]);
    await app.shoot("review-polygon");
  });

  it("Ctrl+wheel keeps the image point under the pointer and stops at 10 % and 800 %", async () => {
    const app = await review([pg("a.pdf", 1)], SAVE_OK);
    const { page } = app;
    const label = page.locator(".ze-zoom");
    const scroll = (await page.locator(".ze-scroll").boundingBox())!;
    const px = scroll.x + scroll.width * 0.4;
    const py = scroll.y + scroll.height * 0.3;
    const frac = async () => {
      const b = (await page.locator(".ze-image").boundingBox())!;
      return [(px - b.x) / b.width, (py - b.y) / b.height];
    };
    // From full width, so that the scroll range can hold the anchor on both axes.
    await page.getByRole("button", { name: "↔ Genişlik" }).click();
    await page.mouse.move(px, py);
    const before = await frac();
    const start = Number((await label.textContent())!.slice(1));
    expect(start).toBe(100);
    await page.keyboard.down("Control");
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -100);
    await expect.poll(async () => Number((await label.textContent())!.slice(1))).toBeGreaterThan(start);
    const after = await frac();
    expect(after[0]).toBeCloseTo(before[0], 2);
    expect(after[1]).toBeCloseTo(before[1], 2);
    for (let i = 0; i < 30; i++) await page.mouse.wheel(0, -100);
    await expect.poll(() => label.textContent()).toBe("%800");
    for (let i = 0; i < 40; i++) await page.mouse.wheel(0, 100);
    await expect.poll(() => label.textContent()).toBe("%10");
    await page.keyboard.up("Control");
  });

  it("karma page: hatched text-layer areas merge and stay locked; learned zones say so", async () => {
    const dz = (x: number, y: number) => zone(x, y, 400, 30, { type: "dijital", label: "dijital" });
    const zones = [
      dz(100, 100),
      dz(100, 140),
      dz(100, 600),
      zone(100, 300, 500, 80, { learned: { rule: "r7", was: "text" }, type: "title", label: "title" }),
      zone(100, 420, 500, 80, { learned: { rule: "r8" } }),
    ];
    const app = await review([pg("k.pdf", 1, { source: "karma", zones })], SAVE_OK);
    const { page } = app;
    expect(await page.locator(".ze-digital").count()).toBe(2);
    expect(await page.locator(".ze-count").textContent()).toBe("5 alan");
    expect(await page.locator(".ze-learned").textContent()).toBe("★2 öğrenilmiş");
    expect(await page.getByText("🔒 çizgili yeşil = dijital (OCR'sız)").count()).toBe(1);
    expect(await page.locator(".ze-zone").count()).toBe(2);
    expect(await page.locator(".ze-zone[data-zone='3']").getAttribute("title")).toBe(
      "Öğrenilmiş kural r7 (önce: Metin) — düzeltirseniz kural bunu öğrenir",
    );
    expect(await page.locator(".ze-zone[data-zone='4']").getAttribute("title")).toBe(
      "Öğrenilmiş kural r8 (önerilen alan) — düzeltirseniz kural bunu öğrenir",
    );
    expect(await page.locator(".ze-zone[data-zone='3'] .ze-label").textContent()).toBe("★ Başlık");
    // A drag over a hatched area draws a new zone instead of touching it.
    await dragPx(app, [150, 110], [300, 200]);
    const z = (await saved(app))[0].zones;
    expect(z.slice(0, 3)).toEqual(zones.slice(0, 3));
    expect(z).toHaveLength(6);
    await app.shoot("review-karma");
  });

  it("read-only page: code boxes move and delete, other blocks stay locked; blocks go with the save", async () => {
    const blocks = [
      { type: "text", x: 100, y: 100, w: 800, h: 60, text: "Dijital metin" },
      { type: "qr", x: 900, y: 1400, w: 200, h: 200, text: "" },
      {
        type: "barcode",
        x: 100,
        y: 1500,
        w: 300,
        h: 80,
        poly: [
          [100, 1500],
          [400, 1500],
          [400, 1580],
          [100, 1580],
        ] as [number, number][],
      },
    ];
    const app = await review(
      [
        pg("d.pdf", 1),
        pg("d.pdf", 2, {
          needs_review: false,
          source: "dijital",
          blocks,
          zones: [],
          img: `${env.imageBase()}/page_img?i=1&v=1`,
        }),
      ],
      SAVE_OK,
      { showReadonly: true },
    );
    const { page } = app;
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.locator(".review-title .counter").textContent()).toBe("İnceleme 2/2 · 🔒 salt okunur");
    expect(await page.getByText("🔒 Salt okunur — dijital içerik (OCR yapılmaz, yalnızca inceleme)").count()).toBe(1);
    expect(await page.locator(".orient-group").count()).toBe(0);
    expect(await page.locator(".ze-digital").count()).toBe(1);
    await app.shoot("review-readonly");
    await dragPx(app, [1000, 1500], [1000, 1500], { steps: 1 });
    await dragPx(app, [1000, 1500], [950, 1450]);
    const p2 = (await saved(app))[1];
    expect(p2.blocks_edited).toBe(true);
    const moved = p2.blocks as { x: number; type: string }[];
    expect(moved.map((b) => b.type)).toEqual(["text", "qr", "barcode"]);
    expect([moved[0].x, moved[2].x]).toEqual([100, 100]);
    expect(Math.abs(moved[1].x - 850)).toBeLessThanOrEqual(2);
    // The barcode polygon: selected and deleted with the key.
    const [bx, by] = await at(app, 250, 1540);
    await page.mouse.click(bx, by);
    await page.keyboard.press("Delete");
    const both = await saved(app);
    expect((both[1].blocks as { type: string }[]).map((b) => b.type)).toEqual(["text", "qr"]);
    // A page that needs review never goes with blocks.
    expect(both[0].blocks).toBeUndefined();
  });
});

describe("review flows", () => {
  it("counts, badges, kind bar and problems panel; keys move within the visible list", async () => {
    const pages = [
      pg("b.png", 1, { kind: "img", file: "/data/in/b.png", layout_warn: { warn: true, ratio: 0.2 } }),
      pg("a.pdf", 1, { file: "/data/in/a.pdf" }),
      pg("a.pdf", 2, { needs_review: false, source: "dijital" }),
      pg("c.udf", 1, { kind: "udf", needs_review: false, source: "udf-metin" }),
    ];
    const app = await review([], {
      ...SAVE_OK,
      analyze: { value: { status: "analyzed", pages, sorunlar: ["x.pdf: açılamadı"] } },
    });
    const { page } = app;
    expect(await page.locator(".side-info .side-stats").innerText()).toBe(
      "İnceleme: 2 OCR sayfası\n2 dijital otomatik geçti",
    );
    expect(await page.locator(".review-title").innerText()).toMatch(/^OCR \(tarama\)\s*PDF\s*İnceleme 1\/2$/);
    expect(await page.locator(".work-bar .wb-file").textContent()).toBe("📄 /data/in/a.pdf");
    expect(await page.locator(".kind-bar").innerText()).toMatch(/Tümü \(2\)\s*☐ PDF \(1\)\s*☐ Görsel \(1\)$/);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.locator(".review-title .counter").textContent()).toBe("İnceleme 2/2");
    expect(await page.locator(".review-title .warn-badge").getAttribute("title")).toMatch(/^Görünür içeriğin ~%20'i/);
    await page.keyboard.press("ArrowRight");
    expect(await page.locator(".review-title .counter").textContent()).toBe("İnceleme 2/2");
    await page.locator(".kind-bar [data-kind='img']").click();
    await expect.poll(() => page.locator(".review-title .counter").textContent()).toBe("İnceleme 1/1");
    expect(await page.locator(".work-bar .wb-file").textContent()).toBe("📄 /data/in/b.png");
    await page.locator(".problems-head").click();
    expect(await page.locator(".problems-head").textContent()).toBe(
      "⛔ 1 sorun — bazı dosya/sayfalar EKSİK işlenmiş olabilir ▸",
    );
    expect(await page.locator(".problem").count()).toBe(0);
    await page.locator(".problems-head").click();
    expect(await page.locator(".problem").textContent()).toBe("• x.pdf: açılamadı");
  });

  it("turning all: declined sends nothing; accepted goes on past failures and clears the undo history", async () => {
    const pages = [1, 2, 3, 4, 5, 6, 7].map((n) => pg("t.pdf", n));
    const fails = (k: number) => [
      ...Array.from({ length: k }, () => ({ reject: "Yön uygulanamadı: sayfa görüntüsü diskte bulunamadı" })),
      { value: { img: "x" } },
    ];
    const app = await review(pages, { ...SAVE_OK, relayout: fails(1) });
    const { page } = app;
    const dialogs: string[] = [];
    let accept = false;
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void (accept ? d.accept() : d.dismiss());
    });
    await page.getByTitle("Tüm sayfalara 90°").click();
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toBe(
      "7 sayfanın yönü 90° değişecek ve bu sayfalardaki alanlar OTOMATİK alanlarla yeniden oluşturulacak (elle yaptığınız alan düzeltmeleri silinir). Devam edilsin mi?",
    );
    expect(await app.calls("relayout")).toHaveLength(0);
    // An edit, so that there is something to undo before the turn.
    await dragPx(app, [300, 800], [500, 900]);
    await expect.poll(() => page.getByTitle("Geri al (Ctrl+Z)").isDisabled()).toBe(false);
    accept = true;
    await page.getByTitle("Tüm sayfalara 90°").click();
    await expect.poll(async () => (await app.calls("relayout")).length).toBe(7);
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe("1/7 sayfada yön UYGULANAMADI:\nt.pdf s1: Yön uygulanamadı: sayfa görüntüsü diskte bulunamadı");
    expect((await app.argsOf("relayout"))[3]).toEqual({ doc: "t.pdf", page: 4, orient: 90, deskew: true });
    expect(await page.getByTitle("Geri al (Ctrl+Z)").isDisabled()).toBe(true);
    await page.keyboard.press("Control+z");
    // Seven failures: five notes and the closing line.
    await app.setReplies("relayout", fails(7));
    await page.getByTitle("Tüm sayfalara 90°").click();
    await expect.poll(async () => (await app.calls("relayout")).length).toBe(14);
    const text = await page.locator(".error-line").textContent();
    const lines = text!.split("\n");
    expect(lines[0]).toBe("7/7 sayfada yön UYGULANAMADI:");
    expect(lines).toHaveLength(7);
    expect(lines[6]).toBe("…");
  });

  it("a relayout reply brings a new picture; a failed one leaves the page", async () => {
    const img = (v: number) => `${env.imageBase()}/page_img?src=drafts&i=0&v=${v}&t=x`;
    const app = await review([pg("a.pdf", 1, { img: img(1) })], {
      ...SAVE_OK,
      relayout: [
        { value: { img: img(2), orient: 90, zones: [] } },
        { reject: "Yön uygulanamadı: karma/dijital sayfada yön değiştirilemez" },
      ],
    });
    const { page } = app;
    await expect.poll(() => env.imageHits().some((h) => h.includes("v=1"))).toBe(true);
    await dragPx(app, [300, 800], [500, 900]);
    await expect.poll(() => page.locator(".ze-count").textContent()).toBe("2 alan");
    await page.getByTitle("90° sağa").click();
    await expect.poll(() => page.locator(".ze-image img").getAttribute("src")).toBe(img(2));
    await expect.poll(() => env.imageHits().some((h) => h.includes("v=2"))).toBe(true);
    expect(await page.locator(".angle").textContent()).toBe("90.0°");
    expect(await page.locator(".ze-count").textContent()).toBe("0 alan");
    // The turn cleared the history: undo brings back nothing.
    await page.keyboard.press("Control+z");
    await app.advance(20);
    expect(await page.locator(".ze-count").textContent()).toBe("0 alan");
    await page.getByTitle("-1°").click();
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe("Yön uygulanamadı: karma/dijital sayfada yön değiştirilemez");
    expect((await app.argsOf("relayout"))[1]).toEqual({ doc: "a.pdf", page: 1, orient: 89, deskew: false });
    expect(await page.locator(".angle").textContent()).toBe("90.0°");
  });

  it("saves retry three times on a busy service, then say so; a partial save says how many were lost", async () => {
    const busy = { reject: "HTTP 409: çalışıyor" };
    const app = await review([pg("a.pdf", 1), pg("a.pdf", 2)], {
      save_zones: [busy, busy, busy, busy, { value: { ok: true, applied: 1, requested: 2 } }],
    });
    const { page } = app;
    await app.advance(1200);
    await expect.poll(async () => (await app.calls("save_zones")).length).toBe(1);
    for (let n = 2; n <= 4; n++) {
      await app.advance(1999);
      expect((await app.calls("save_zones")).length).toBe(n - 1);
      await app.advance(1);
      await expect.poll(async () => (await app.calls("save_zones")).length).toBe(n);
    }
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe("Düzeltmeler oturuma kaydedilemedi (çökme kurtarması bunları içermez): HTTP 409: çalışıyor");
    await app.advance(5000);
    expect((await app.calls("save_zones")).length).toBe(4);
    await dragPx(app, [300, 800], [500, 900]);
    await app.advance(1300);
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe(
        "Düzeltmelerin 1/2 tanesi oturuma KAYDEDİLEMEDİ (servis bu sayfaları tanımıyor — servis yeniden başlamış olabilir; projeyi yeniden açın).",
      );
  });

  it("confirming right after an edit sends no save; recognition merges problems without duplicates", async () => {
    const app = await review([pg("a.pdf", 1)], {
      ...SAVE_OK,
      analyze: { value: { status: "analyzed", pages: [pg("a.pdf", 1)], sorunlar: ["eski sorun"] } },
      recognize: {
        value: {
          status: "recognized",
          pages: [pg("a.pdf", 1, { needs_review: false })],
          stats: { digital_pages: 0, ocr_pages: 1 },
          sorunlar: ["eski sorun", "yeni sorun", "yeni sorun"],
        },
      },
    });
    const { page } = app;
    await app.advance(1300);
    await expect.poll(async () => (await app.calls("save_zones")).length).toBe(1);
    await dragPx(app, [300, 800], [500, 900]);
    await app.advance(500);
    await page.getByRole("button", { name: "✓ Onayla → OCR Yap" }).click();
    await app.waitScreen("result");
    await app.advance(3000);
    expect((await app.calls("save_zones")).length).toBe(1);
    const sent = (await app.argsOf("recognize"))[0] as { pages: SavedPage[] };
    expect(sent.pages[0].zones).toHaveLength(2);
    expect(sent.pages[0].orient).toBeUndefined();
    expect(await page.locator(".problems-head").textContent()).toContain("⛔ 2 sorun");
    expect(await page.locator(".problem").allTextContents()).toEqual(["• eski sorun", "• yeni sorun"]);
  });
});
