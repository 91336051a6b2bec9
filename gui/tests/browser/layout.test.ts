// The review screen over a real analysis: the document service (the built program) analyses the sample scan with
// the layout model set-up linked, and the screen shows that page, its image from the service, with the model's
// zones. Skipped while the generated stand-in is linked: it gives every page one zone covering it.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { AnalyzeResult, PageRecord } from "../../src/bridge";
import { READY, scanReport } from "./fixtures";
import { GUI_DIR, useBrowser } from "./harness";

const ROOT = resolve(GUI_DIR, "..");
const SERVICE = join(process.env.VARNO_BUILD_DIR ?? join(ROOT, "build"), "varno_docsvc");
const LAYOUT = process.env.VARNO_LAYOUT_MODEL ?? join(ROOT, "models", "onnx", "PP-DocLayout-L.onnx");
const SCAN = join(ROOT, "samples", "durusma_tutanagi_tarama.pdf");

/** Why the test cannot run here, or null. Set-up's own rule tells the generated stand-in. */
function missing(): string | null {
  if (!existsSync(SERVICE)) return `the document service is not built (${SERVICE})`;
  if (!existsSync(LAYOUT)) return `no layout model at ${LAYOUT}`;
  const file = realpathSync(LAYOUT);
  if (spawnSync("bash", [join(ROOT, "scripts", "link-layout-model"), "is-standin", file]).status === 0)
    return `only the generated stand-in layout model is linked (${LAYOUT}); it gives each page one zone`;
  return null;
}

const why = missing();
if (why) console.warn(`review screen with the real layout model: skipped, ${why}`);

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => ok(port));
    });
  });
}

describe.skipIf(why !== null)("review screen with the real layout model", () => {
  const env = useBrowser();
  let service: ChildProcess | undefined;
  let scratch = "";
  let base = "";
  let log = "";
  const token = randomBytes(16).toString("hex");
  const headers = { "X-Varno-Token": token, "Content-Type": "application/json" };

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), "varno-layout-review-"));
    mkdirSync(join(scratch, "in"));
    mkdirSync(join(scratch, "data"));
    copyFileSync(SCAN, join(scratch, "in", "durusma_tutanagi_tarama.pdf"));
    const port = await freePort();
    base = `http://127.0.0.1:${port}`;
    service = spawn(SERVICE, [], {
      env: {
        ...process.env,
        VARNO_PORT: String(port),
        VARNO_TOKEN: token,
        VARNO_DATA_DIR: join(scratch, "data"),
        VARNO_LAYOUT_MODEL: LAYOUT,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    service.stdout?.on("data", (d) => (log += d));
    service.stderr?.on("data", (d) => (log += d));
    // Ready when /health answers; the hook's own time-out bounds the wait.
    while ((await fetch(`${base}/health`).catch(() => null))?.status !== 200) {
      if (service.exitCode !== null) throw new Error(`the service ended (${service.exitCode}):\n${log}`);
      await new Promise((ok) => setTimeout(ok, 100));
    }
  }, 60_000);

  afterAll(() => {
    service?.kill("SIGTERM");
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  /** Starts the analysis, follows its progress to the end, and returns the result the shell would pass on. */
  async function analyse(): Promise<AnalyzeResult> {
    const started = await fetch(`${base}/analyze`, {
      method: "POST",
      headers,
      body: JSON.stringify({ input: join(scratch, "in"), output: join(scratch, "out") }),
    });
    expect(started.status, await started.clone().text()).toBe(200);
    const stream = await fetch(`${base}/progress?from=0`, { headers });
    const reader = stream.body!.getReader();
    const decoder = new TextDecoder();
    let text = "";
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
      if (text.split("\n").some((l) => l.startsWith("data: ") && JSON.parse(l.slice(6)).kind === "end")) break;
    }
    await reader.cancel();
    return (await (await fetch(`${base}/analyze_result`, { headers })).json()) as AnalyzeResult;
  }

  it("shows the scanned page from the service with several zones of more than one kind", async () => {
    const started = Date.now();
    const result = await analyse();
    console.info(`analysis: ${((Date.now() - started) / 1000).toFixed(1)} s`);
    const scanned = (result.pages ?? []).filter((p: PageRecord) => p.needs_review);
    expect(scanned.length, log).toBe(1);
    const zones = scanned[0].zones ?? [];
    const shown = zones.map((z) => `${z.type}/${z.label} ${Number(z.score ?? 0).toFixed(2)}`);
    console.info(`zones of the scan: ${shown.join(", ")}`);
    expect(zones.length).toBeGreaterThanOrEqual(3);
    expect(new Set(zones.map((z) => z.type)).size).toBeGreaterThanOrEqual(2);

    const app = await env.open({
      stored: READY,
      replies: {
        scan: { value: scanReport() },
        analyze: { value: result },
        save_zones: { value: { ok: true, applied: 1, requested: 1 } },
      },
      pausedClock: false,
    });
    await app.page.locator(".controls .btn.run").click();
    await app.waitScreen("scan");
    await app.page.getByRole("button", { name: "▶ DEVAM ET" }).click();
    await app.waitScreen("review");
    await expect.poll(() => app.page.locator(".ze-count").textContent()).toBe(`${zones.length} alan`);
    expect(await app.page.locator(".ze-zone").count()).toBe(zones.length);
    // The page image comes from the service's preview route, token and all.
    const image = app.page.locator(".ze-image img");
    await expect.poll(() => image.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0)).toBe(true);
    expect(await app.page.locator(".ze-image.failed").count()).toBe(0);
    await expect.poll(() => app.page.locator(".ze-count").textContent()).toBe(`${zones.length} alan`);
    await app.shoot("review-layout-model");
    // The service starts its engine for the page's orientation: on a loaded machine that alone takes minutes.
  }, 480_000);
});
