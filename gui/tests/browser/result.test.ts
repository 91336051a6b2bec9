// Result view: badges, the block overlay and the positioned text, the kind bar, zoom memory,
// the page-box check and the single-page re-edit.
import { describe, expect, it } from "vitest";
import type { BlockRecord, JobResult, PageRecord } from "../../src/bridge";
import { page as pg, READY, scanReport } from "./fixtures";
import { useBrowser, type App, type Replies } from "./harness";

const env = useBrowser();

const MARKUP = '<b>kalın</b><img src="x" onerror="document.title=\'ele\'">';

/** The blocks of a recognised page: lines, a table with cells, a QR code and markup in a text. */
function blocks(): BlockRecord[] {
  const cells = [
    { x: 100, y: 900, w: 400, h: 60, text: "Dava No", fill: [0.9, 0.9, 0.9], font: { family: "Arial", bold: true } },
    { x: 500, y: 900, w: 500, h: 60, text: "2024/118 Esas", fill: null },
    { x: 100, y: 960, w: 900, h: 60, text: "birleşik hücre", full: true },
  ];
  return [
    {
      type: "title",
      x: 100,
      y: 100,
      w: 1000,
      h: 60,
      score: 0.97,
      text: "T.C. ANKARA 3. İŞ MAHKEMESİ",
      font: { family: "TimesNewRomanPSMT", bold: true, color: "#202020", size: 40 },
      lines: [{ x: 100, y: 100, w: 1000, h: 60, text: "T.C. ANKARA 3. İŞ MAHKEMESİ" }],
    },
    { type: "text", x: 100, y: 300, w: 1000, h: 200, score: 0.9, text: MARKUP },
    { type: "table", x: 100, y: 900, w: 900, h: 120, score: 0.8, bordered: true, cells },
    {
      type: "qr",
      x: 1000,
      y: 1500,
      w: 150,
      h: 150,
      score: 1,
      poly: [
        [1000, 1500],
        [1150, 1500],
        [1150, 1650],
        [1000, 1650],
      ],
    },
    {
      type: "table",
      x: 100,
      y: 1200,
      w: 600,
      h: 100,
      score: 0.7,
      grid: [
        ["Taraf", "Vekil"],
        ["<i>Davacı</i>", "Av. Ş. Öz"],
      ],
    },
  ];
}

function resultPage(doc: string, n: number, extra: Partial<PageRecord> = {}): PageRecord {
  return pg(doc, n, {
    needs_review: false,
    img: `${env.imageBase()}/page_img?src=result&i=${n - 1}&v=1&t=x&w=124&h=175`,
    blocks: blocks(),
    md: `# Sayfa ${n}\n\n${MARKUP}`,
    file: `/data/in/${doc}`,
    ...extra,
  });
}

/** Runs a quick processing whose result is `r`, and waits for the result view. */
async function result(r: JobResult, stored: Record<string, unknown> = {}, replies: Replies = {}): Promise<App> {
  const app = await env.open({
    stored: { ...READY, reviewMode: false, ...stored },
    replies: { scan: { value: scanReport() }, process: { value: r }, ...replies },
  });
  await app.page.locator(".controls .btn.run").click();
  await app.waitScreen("scan");
  await app.page.getByRole("button", { name: "▶ DEVAM ET" }).click();
  await app.waitScreen("result");
  return app;
}

describe("result view", () => {
  it("shows stats, badges, the overlay linked to the positioned text, the .md view and turns pages", async () => {
    const app = await result({
      status: "done",
      pages: [
        resultPage("a.pdf", 1),
        resultPage("b.png", 1, { kind: "img", layout_warn: { warn: true, ratio: 0.314 }, score: 0.8764 }),
      ],
      stats: { digital_pages: 0, ocr_pages: 2, hata: 0 },
      sorunlar: ["b.png: sayfa 2 okunamadı"],
    });
    const { page } = app;
    const side = page.locator(".side-info");
    expect(await side.locator(".side-stats").innerText()).toBe("✓ 2 sayfa\n0 dijital · 2 OCR");
    expect(await side.locator(".legend").innerText()).toBe("Bölge türleri:\nBaşlık\nMetin\nTablo\nQR kod");
    expect(await page.locator(".problems-head").textContent()).toBe(
      "⛔ 1 sorun — bazı dosya/sayfalar EKSİK işlenmiş olabilir ▾",
    );
    expect(await page.locator(".kind-bar").innerText()).toMatch(/^Tür:\s*Tümü \(2\)\s*☐ PDF \(1\)\s*☐ Görsel \(1\)$/);
    expect(await page.locator(".result-title").innerText()).toMatch(/OCR \(tarama\)\s*PDF\s*1\/2\s*güven %90,0/);
    expect(await page.locator(".work-bar").innerText()).toMatch(/📁 \/data\/in\s*📄 \/data\/in\/a\.pdf/);

    // Document text with markup stays text, in both panes.
    const text = page.locator(".recon-block[data-block='1'] .recon-text");
    await expect.poll(() => text.textContent()).toBe(MARKUP);
    expect(await page.locator(".recon-block b, .recon-block img").count()).toBe(0);
    expect(await page.title()).not.toBe("ele");

    // The table: cells placed in the block, bordered except the full one.
    const cellBorders = await page
      .locator(".recon-block[data-block='2'] .recon-cell")
      .evaluateAll((els) =>
        els.map((e) => `${getComputedStyle(e).borderTopStyle} ${getComputedStyle(e).borderTopColor}`),
      );
    expect(cellBorders.slice(0, 2)).toEqual(["solid rgb(184, 188, 200)", "solid rgb(184, 188, 200)"]);
    expect(cellBorders[2]).toMatch(/^none /);
    expect(
      await page
        .locator(".recon-block[data-block='2'] .recon-cell")
        .first()
        .evaluate((e) => getComputedStyle(e).backgroundColor),
    ).toBe("rgb(230, 230, 230)");
    // Cells are placed within their block: the first at its origin, 400 of 900 wide.
    const cell0 = await page
      .locator(".recon-block[data-block='2'] .recon-cell")
      .first()
      .evaluate((e) => [(e as HTMLElement).style.left, (e as HTMLElement).style.width]);
    expect(cell0[0]).toBe("0%");
    expect(parseFloat(cell0[1])).toBeCloseTo(44.44, 1);
    expect(await page.locator(".recon-block[data-block='3'] .recon-code").textContent()).toBe("▦");
    expect(await page.locator(".recon-block[data-block='4'] td").allTextContents()).toEqual([
      "Taraf",
      "Vekil",
      "<i>Davacı</i>",
      "Av. Ş. Öz",
    ]);
    // The title block takes the document font as a family and colour only.
    expect(
      await page
        .locator(".recon-block[data-block='0']")
        .evaluate((e) => [getComputedStyle(e).fontFamily, getComputedStyle(e).color, getComputedStyle(e).fontWeight]),
    ).toEqual(['Georgia, "Times New Roman", serif', "rgb(32, 32, 32)", "700"]);

    // Hover on either side highlights the same block on both.
    const left = page.locator(".page-box:not(.recon) .qc-block[data-block='1']");
    const right = page.locator(".recon-block[data-block='1']");
    await left.hover();
    await expect
      .poll(() => right.evaluate((e) => getComputedStyle(e).backgroundColor))
      .toBe("rgba(59, 130, 246, 0.133)");
    expect(await left.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe("rgba(59, 130, 246, 0.2)");
    expect(await left.getAttribute("title")).toBe("Metin · %90");
    await page.locator(".recon-block[data-block='0']").hover();
    await expect.poll(() => left.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    expect(
      await page
        .locator(".page-box:not(.recon) .qc-block[data-block='0']")
        .evaluate((e) => getComputedStyle(e).backgroundColor),
    ).toBe("rgba(34, 197, 94, 0.2)");
    await app.shoot("result-positioned");

    await page.getByRole("button", { name: ".md", exact: true }).click();
    // Drawn: the heading as a heading, the document's markup as text; the raw file text one click away.
    expect(await page.locator(".md-pane .md-rendered h1").textContent()).toBe("Sayfa 1");
    expect(await page.locator(".md-pane .md-rendered p").textContent()).toBe(MARKUP);
    expect(await page.locator(".md-pane .md-rendered b, .md-pane .md-rendered img").count()).toBe(0);
    expect(await page.title()).not.toBe("ele");
    await page.getByRole("button", { name: "Ham metin", exact: true }).click();
    expect(await page.locator(".md-pane .md-raw").textContent()).toBe(`# Sayfa 1\n\n${MARKUP}`);
    await app.shoot("result-md-raw");
    await page.getByRole("button", { name: "Biçimli", exact: true }).click();
    await page.getByRole("button", { name: /Bloklar \(5\)/ }).click();
    expect(await page.locator(".qc-block").count()).toBe(0);
    await app.shoot("result-md");
    await page.getByRole("button", { name: /Bloklar \(5\)/ }).click();
    await page.getByRole("button", { name: "Konumlu", exact: true }).click();

    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.locator(".result-title .counter").textContent()).toBe("2/2");
    const warn = page.locator(".result-title .warn-badge");
    expect(await warn.textContent()).toBe("⚠️ Olası yerleşim sorunu");
    expect(await warn.getAttribute("title")).toMatch(/^Görünür içeriğin ~%31'i çıkarılan dijital metinle KAPLI DEĞİL/);
    expect(await page.locator(".confidence").textContent()).toBe("güven %87,6");
    expect(await page.getByRole("button", { name: "▶", exact: true }).isDisabled()).toBe(true);
    await page.keyboard.press("ArrowRight");
    expect(await page.locator(".result-title .counter").textContent()).toBe("2/2");

    // The kind bar: picking every kind one by one means all again.
    await page.locator(".kind-bar [data-kind='img']").click();
    await expect.poll(() => page.locator(".result-title .counter").textContent()).toBe("1/1");
    await page.locator(".kind-bar [data-kind='pdf']").click();
    await expect.poll(() => page.locator(".kind-bar .btn.on").textContent()).toBe("Tümü (2)");
    expect(await page.locator(".result-title .counter").textContent()).toBe("1/2");
  });

  it("positioned text longer than its box is shrunk to fit and never cut", async () => {
    // Recognised lines as a scan gives them: boxes tight around the ink, no document font, and a table cell
    // whose text runs longer than the cell.
    const tight: BlockRecord[] = [
      {
        type: "text",
        x: 100,
        y: 300,
        w: 330,
        h: 90,
        score: 0.9,
        text: "Teblig tarihi: 02.02.2024\nMuhatap: Ozgur Sahin",
        lines: [
          { x: 100, y: 300, w: 330, h: 40, text: "Teblig tarihi: 02.02.2024" },
          { x: 100, y: 350, w: 250, h: 40, text: "Muhatap: Ozgur Sahin" },
        ],
      },
      {
        type: "table",
        x: 100,
        y: 500,
        w: 300,
        h: 50,
        score: 0.8,
        cells: [{ x: 100, y: 500, w: 300, h: 50, text: "Esas No: 2024/118 — Karar No: 2025/7" }],
      },
    ];
    const app = await result({
      status: "done",
      pages: [resultPage("t.png", 1, { kind: "img", blocks: tight })],
      stats: { digital_pages: 0, ocr_pages: 1, hata: 0 },
      sorunlar: ["t.png: sayfa 1 bulanık"],
      report_written: false,
    });
    const { page } = app;
    const texts = page.locator(".recon-line, .recon-cell");
    await expect.poll(() => texts.count()).toBe(3);
    // Each text's drawn width lies within its box, and nothing would be hidden if it did not.
    const fits = await texts.evaluateAll((els) =>
      els.map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        const ink = range.getBoundingClientRect();
        const box = e.getBoundingClientRect();
        return { text: e.textContent, fits: ink.right <= box.right + 0.5, overflow: getComputedStyle(e).overflow };
      }),
    );
    expect(fits).toEqual([
      { text: "Teblig tarihi: 02.02.2024", fits: true, overflow: "visible" },
      { text: "Muhatap: Ozgur Sahin", fits: true, overflow: "visible" },
      { text: "Esas No: 2024/118 — Karar No: 2025/7", fits: true, overflow: "visible" },
    ]);
    expect(
      await page
        .locator(".recon-block")
        .first()
        .evaluate((e) => getComputedStyle(e).overflow),
    ).toBe("visible");
    // The report could not be written: the window does not claim it was.
    expect(await page.locator('[data-part="report-note"]').textContent()).toBe(
      "İşlem raporu (Varno_Islem_Raporu.md) proje klasörüne yazılamadı; liste yalnız burada.",
    );
    await app.shoot("result-positioned-fit");
  });

  it("the problem list names the report file only when it was written", async () => {
    const app = await result({
      status: "done",
      pages: [resultPage("a.pdf", 1)],
      stats: { digital_pages: 0, ocr_pages: 1, hata: 0 },
      sorunlar: ["a.pdf: sayfa 2 okunamadı"],
      report_written: true,
    });
    expect(await app.page.locator('[data-part="report-note"]').textContent()).toBe(
      "Liste proje klasöründeki Varno_Islem_Raporu.md dosyasına da yazıldı.",
    );
  });

  it("shows petitions and spreadsheets without a setting, their Markdown drawn, and opens their result file", async () => {
    const petition = [
      "### DAVA DİLEKÇESİ",
      "",
      "**Davacı:** Ayşe Çelik",
      "",
      "| Taraf | Vekil | Tutar |",
      "| --- | --- | ---: |",
      "| Davacı | Av. Ş. Öz | 1.250,00 TL |",
      "| <script>document.title='ele'</script> | A \\| B | |",
      "",
      "- Tanık beyanları",
      "- Bilirkişi raporu",
    ].join("\n");
    const office = (doc: string, md: string) =>
      resultPage(doc, 1, { kind: "office", source: "office", img: undefined, ocr_w: 0, md });
    const app = await result(
      {
        status: "done",
        pages: [
          resultPage("a.pdf", 1),
          office("dilekce.docx", petition),
          office("masraf.xlsx", "| Kalem |\n|---|\n| Harç |"),
        ],
        stats: { digital_pages: 0, ocr_pages: 1, hata: 0 },
      },
      {},
      { open_file: [{ value: null }, { reject: "Dosya bulunamadı: /data/out/dava/Varno_Office.md" }] },
    );
    const { page } = app;
    expect(await page.locator(".kind-bar").innerText()).toMatch(/Tümü \(3\)\s*☐ PDF \(1\)\s*☐ Office \(2\)$/);
    expect(await page.locator(".side-stats .dim").first().textContent()).toBe("0 dijital · 1 OCR · 2 UDF/Office");
    expect(await page.locator(".side-stats .count-note").textContent()).toMatch(
      /^ℹ️ 2 Office\/UDF belgesi burada birer sayfa sayıldı; İnceleme modu/,
    );
    await page.getByRole("button", { name: "☐ Office (2)" }).click();
    const drawn = page.locator(".text-only .md-rendered");
    await expect.poll(() => drawn.locator("h3").textContent()).toBe("DAVA DİLEKÇESİ");
    expect(await drawn.locator("strong").textContent()).toBe("Davacı:");
    expect(await drawn.locator("th").allTextContents()).toEqual(["Taraf", "Vekil", "Tutar"]);
    expect(await drawn.locator("td").allTextContents()).toEqual([
      "Davacı",
      "Av. Ş. Öz",
      "1.250,00 TL",
      "<script>document.title='ele'</script>",
      "A | B",
      "",
    ]);
    expect(
      await drawn
        .locator("td")
        .nth(2)
        .evaluate((e) => getComputedStyle(e).textAlign),
    ).toBe("right");
    expect(await drawn.locator("li").allTextContents()).toEqual(["Tanık beyanları", "Bilirkişi raporu"]);
    expect(await drawn.locator("script").count()).toBe(0);
    expect(await page.title()).not.toBe("ele");
    await app.shoot("result-office-md");
    await page.getByRole("button", { name: "Ham metin", exact: true }).click();
    expect(await page.locator(".text-only .md-raw").textContent()).toBe(petition);
    await page.getByRole("button", { name: "Biçimli", exact: true }).click();

    await page.getByRole("button", { name: "📄 Varno_Office.md dosyasını aç" }).click();
    await page.getByRole("button", { name: "📄 Varno_Office.md dosyasını aç" }).click();
    await expect
      .poll(() => page.locator(".error-line").textContent())
      .toBe("Dosya bulunamadı: /data/out/dava/Varno_Office.md");
    expect(await app.argsOf("open_file")).toEqual([
      { path: "/data/out/dava/Varno_Office.md" },
      { path: "/data/out/dava/Varno_Office.md" },
    ]);
  });

  it("hides digital pages until asked; a result of one kind has no kind bar", async () => {
    const dig = (n: number) => resultPage("e.pdf", n, { source: "dijital", img: undefined, md: `metin ${n}` });
    const app = await result(
      {
        status: "done",
        pages: [dig(1), dig(2), dig(3)],
        stats: { digital_pages: 3, ocr_pages: 0, hata: 2 },
      },
      { showDigital: false },
    );
    const { page } = app;
    expect(await page.locator(".side-stats .dim").textContent()).toBe("3 dijital · 0 OCR · 3 salt okunur sayfa gizli");
    expect(await page.locator(".all-digital p").innerText()).toBe(
      "✓ 3 sayfa — hepsi dijital/UDF (kontrol gerektiren OCR yok).",
    );
    expect(await page.locator(".result-title").count()).toBe(0);
    await page.getByRole("button", { name: "☐ Dijital sayfaları da göster" }).click();
    await expect.poll(() => page.locator(".text-only .md-rendered").textContent()).toBe("metin 1");
    expect(await page.locator(".text-only h3").textContent()).toBe("📄 Dijital metin belgesi (görsel/konum yok)");
    expect(await page.locator(".kind-bar").count()).toBe(0);
    expect(JSON.parse((await app.stored())!).showDigital).toBe(true);
    // Read-only pages cannot be sent back for correction.
    expect(await page.getByRole("button", { name: "✏️ Bu sayfayı düzelt" }).count()).toBe(0);
  });

  it("marks a page box whose image has another shape, and a page whose image fails", async () => {
    const base = env.imageBase();
    const app = await result({
      status: "done",
      pages: [
        resultPage("a.pdf", 1, { ocr_w: 1500, ocr_h: 1000, img: `${base}/page_img?i=0&w=200&h=100` }),
        resultPage("a.pdf", 2, { ocr_w: 1010, ocr_h: 1000, img: `${base}/page_img?i=1&w=100&h=100` }),
        resultPage("a.pdf", 3, { img: `${base}/page_img?i=2&fail=1` }),
      ],
      stats: { digital_pages: 0, ocr_pages: 3 },
    });
    const { page } = app;
    await expect.poll(() => page.locator(".box-badge").count()).toBe(1);
    expect(await page.locator(".box-badge").textContent()).toBe("⚠️ Sayfa kutusu içerikle uyuşmuyor");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.locator(".result-title .counter").textContent()).toBe("2/3");
    await expect.poll(() => page.locator(".box-badge").count()).toBe(0);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.locator(".page-img-failed").textContent()).toBe("⚠️ sayfa 3 görüntüsü yüklenemedi");
    expect(await page.locator(".page-box.failed .qc-block").count()).toBe(4);
  });

  it("remembers each pane's zoom across pages; Ctrl+wheel keeps the point under the pointer", async () => {
    const app = await result({
      status: "done",
      pages: [resultPage("a.pdf", 1), resultPage("a.pdf", 2)],
      stats: { digital_pages: 0, ocr_pages: 2 },
    });
    const { page } = app;
    const leftPane = page.locator(".zoom-pane[data-store='qc-sol']");
    const rightPane = page.locator(".zoom-pane[data-store='qc-sag']");
    expect(await leftPane.locator(".zp-zoom").textContent()).toBe("%100");
    const scroll = leftPane.locator(".zp-scroll");
    const box = (await scroll.boundingBox())!;
    const content = leftPane.locator(".zp-content");
    const px = box.x + box.width * 0.3;
    const py = box.y + box.height * 0.4;
    const fracAt = async () => {
      const c = (await content.boundingBox())!;
      return [(px - c.x) / c.width, (py - c.y) / c.height];
    };
    const before = await fracAt();
    await page.mouse.move(px, py);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await expect.poll(() => leftPane.locator(".zp-zoom").textContent()).toBe("%115");
    await page.mouse.wheel(0, -100);
    await expect.poll(() => leftPane.locator(".zp-zoom").textContent()).toBe("%132");
    await page.keyboard.up("Control");
    const after = await fracAt();
    expect(after[0]).toBeCloseTo(before[0], 2);
    expect(after[1]).toBeCloseTo(before[1], 2);
    expect(await rightPane.locator(".zp-zoom").textContent()).toBe("%100");
    await rightPane.getByTitle("Uzaklaş").click();
    expect(await rightPane.locator(".zp-zoom").textContent()).toBe("%80");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.locator(".result-title .counter").textContent()).toBe("2/2");
    expect(await leftPane.locator(".zp-zoom").textContent()).toBe("%132");
    expect(await rightPane.locator(".zp-zoom").textContent()).toBe("%80");
    // The whole page fits the pane: the page box's height is within the pane's inner height.
    await leftPane.getByTitle("TÜM sayfayı görünür alana sığdır (baştan sona görünür)").click();
    await expect
      .poll(async () => {
        const inner = await scroll.evaluate((e) => e.clientHeight - 20);
        const pageH = (await leftPane.locator(".page-box").boundingBox())!.height;
        return Math.abs(pageH - inner) < 2;
      })
      .toBe(true);
    await leftPane.getByTitle("Sayfa GENİŞLİĞİNE sığdır (dikey kaydırılır)").click();
    expect(await leftPane.locator(".zp-zoom").textContent()).toBe("%100");
  });
});

describe("single-page re-edit", () => {
  const pages = () => [
    resultPage("a.pdf", 1, { needs_review: true, source: "ocr" }),
    resultPage("a.pdf", 2, { source: "ocr" }),
  ];

  it("re-processes the one page, a recognised scan opened with its zones; back on that page afterwards", async () => {
    const fresh = resultPage("a.pdf", 2, {
      source: "ocr",
      md: "yeni metin",
      img: `${env.imageBase()}/page_img?i=1&v=2`,
    });
    const app = await result(
      { status: "done", pages: pages(), stats: { digital_pages: 0, ocr_pages: 2 } },
      {},
      {
        reprocess_page: { value: { page: fresh, mode: "full", outputs_written: false, output_error: "" } },
        save_zones: { value: { ok: true, applied: 1, requested: 2 } },
      },
    );
    const { page } = app;
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.locator(".result-title .counter").textContent()).toBe("2/2");
    await page.getByRole("button", { name: "✏️ Bu sayfayı düzelt" }).click();
    await app.waitScreen("review");
    // A recognised scan is corrected as it was reviewed: its zones, the zone tools and the turning buttons.
    expect(await page.locator(".review-title .counter").textContent()).toBe("İnceleme 1/1");
    expect(await page.locator(".orient-group").count()).toBe(1);
    expect(await page.locator(".ze-count").textContent()).toBe("1 alan");
    expect(await page.getByRole("button", { name: "+ Başlık" }).count()).toBe(1);
    await app.shoot("single-page-scan");
    await page.getByRole("button", { name: "🔄 Bu sayfayı yeniden işle" }).click();
    await app.waitScreen("result");
    expect(await page.locator(".result-title .counter").textContent()).toBe("2/2");
    const args = (await app.argsOf("reprocess_page"))[0];
    expect(args).toEqual({
      doc: "a.pdf",
      page: 2,
      zones: pages()[1].zones,
      blocks: JSON.parse(JSON.stringify(pages()[1].blocks)),
      orient: 0,
      deskew: true,
      zoneMode: "full",
      useTrt: true,
    });
    expect(await page.locator(".error-line").textContent()).toBe(
      "Sayfa yeniden işlendi ama rapor dosyaları güncellenemedi: bilinmeyen hata",
    );
    await page.getByRole("button", { name: ".md", exact: true }).click();
    await expect.poll(() => page.locator(".md-pane .md-rendered").textContent()).toBe("yeni metin");
  });

  it("a quick run's mixed page opens with its zones and tools, and is done again", async () => {
    // A petition printed to PDF with a scanned title deed pasted below its text, as the quick road leaves it.
    const zones = [
      { x: 72, y: 40, w: 468, h: 30, type: "dijital", label: "dijital", score: 1 },
      { x: 0, y: 396, w: 612, h: 396, type: "figure", label: "gömülü görsel", score: 1 },
    ];
    const mixed = resultPage("karma.pdf", 1, { source: "karma", ocr_w: 612, ocr_h: 792, zones });
    const app = await result(
      { status: "done", pages: [mixed], stats: { digital_pages: 1, ocr_pages: 0 } },
      {},
      {
        reprocess_page: { value: { page: { ...mixed, md: "yeni" }, mode: "ocr", outputs_written: true } },
        save_zones: { value: { ok: true, applied: 1, requested: 1 } },
      },
    );
    const { page } = app;
    await page.getByRole("button", { name: "✏️ Bu sayfayı düzelt" }).click();
    await app.waitScreen("review");
    expect(await page.locator(".review-title .counter").textContent()).toBe("İnceleme 1/1");
    expect(await page.locator(".ze-count").textContent()).toBe("2 alan");
    expect(await page.getByRole("button", { name: "+ Başlık" }).count()).toBe(1);
    await app.shoot("single-page-mixed");
    await page.getByRole("button", { name: "🔄 Bu sayfayı yeniden işle" }).click();
    await app.waitScreen("result");
    const args = (await app.argsOf("reprocess_page"))[0] as { doc: string; zones: unknown };
    expect([args.doc, args.zones]).toEqual(["karma.pdf", zones]);
  });

  it('a scan an older run kept without zones opens read-only; "↩ Vazgeç" comes back to it, filter kept', async () => {
    const older = resultPage("b.pdf", 1, { source: "ocr", zones: undefined });
    const photo = resultPage("c.jpg", 1, { source: "ocr", kind: "img" });
    const app = await result(
      { status: "done", pages: [...pages(), older, photo], stats: { digital_pages: 0, ocr_pages: 4 } },
      {},
      { save_zones: { value: { ok: true, applied: 1, requested: 1 } } },
    );
    const { page } = app;
    await page.locator(".kind-bar [data-kind='pdf']").click();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.locator(".result-title .counter").textContent()).toBe("3/3");
    await page.getByRole("button", { name: "✏️ Bu sayfayı düzelt" }).click();
    await app.waitScreen("review");
    expect(await page.locator(".review-title .counter").textContent()).toBe("İnceleme 1/1 · 🔒 salt okunur");
    expect(await page.locator(".orient-group").count()).toBe(0);
    await page.getByRole("button", { name: "↩ Vazgeç" }).click();
    await app.waitScreen("result");
    expect(await page.locator(".result-title .counter").textContent()).toBe("3/3");
    expect(await page.locator(".kind-bar [data-kind='pdf']").textContent()).toContain("☑");
  });

  it('"↩ Vazgeç" puts the page back and tells the service to forget the abandoned edit', async () => {
    const app = await result(
      { status: "done", pages: pages(), stats: { digital_pages: 0, ocr_pages: 2 } },
      {},
      {
        save_zones: { value: { ok: true, applied: 1, requested: 1 } },
      },
    );
    const { page } = app;
    await page.getByRole("button", { name: "✏️ Bu sayfayı düzelt" }).click();
    await app.waitScreen("review");
    // Select the zone and delete it: the page now has no zones.
    const z = page.locator(".ze-zone[data-zone='0']");
    await z.click();
    await page.keyboard.press("Delete");
    await expect.poll(() => page.locator(".ze-count").textContent()).toBe("0 alan");
    await page.getByRole("button", { name: "↩ Vazgeç" }).click();
    await app.waitScreen("result");
    await expect
      .poll(() => app.argsOf("save_zones"))
      .toEqual([{ pages: [{ doc: "a.pdf", key: "a.pdf", page: 1, zones: pages()[0].zones, orient: 0 }] }]);
    await app.advance(3000);
    expect((await app.calls("save_zones")).length).toBe(1);
  });
});
