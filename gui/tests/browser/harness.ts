// Browser-test harness: the built dist served under the real content policy, Debian's
// Chromium driven headless through playwright-core, a stand-in for the desktop shell's
// bridge, a loopback image server for page previews, and screenshots of each screen.
//
// Usage in a test file:
//   const env = useBrowser();                       // one browser and servers per file
//   const app = await env.open({ replies: { scan: { value: report } } });
//   await app.page.getByRole("button", { name: "▶ ANALİZ ET" }).click();
//   expect(await app.calls("scan")).toEqual([{ ... }]);
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";

const here = dirname(fileURLToPath(import.meta.url));
export const GUI_DIR = resolve(here, "../..");
export const DIST_DIR = process.env.VARNO_GUI_DIST ?? join(GUI_DIR, "dist");
export const SCREENS_DIR = process.env.VARNO_GUI_SCREENS ?? resolve(GUI_DIR, "../build/gui-screens");
export const CSP = readFileSync(join(GUI_DIR, "csp.txt"), "utf8").trim();
const CHROMIUM = process.env.VARNO_CHROMIUM ?? "/usr/bin/chromium";

/** One answer of the stand-in bridge. A list of replies is used in order; the last repeats. */
export type Reply = { value: unknown; delay?: number } | { reject: string; delay?: number } | { hold: true }; // answered later by `settle`

export type Replies = Record<string, Reply | Reply[]>;

/** What a fresh shell answers when a test says nothing else. */
export const DEFAULT_REPLIES: Replies = {
  runtime_present: { value: true },
  app_version: { value: "0.14.6" },
  check_update: { value: null },
  take_update_intent: { value: false },
  hardware: { value: { verdict: "trt", message: "NVIDIA kartı TensorRT ile kullanılabilir." } },
  job_status: { value: { status: "idle", kind: "analyze", pause_ack: false } },
  load_review: { value: { found: false } },
  projects: { value: { projects: [] } },
  project_suggest: { value: { name: "" } },
  scan_progress: { value: { asama: "liste", i: 0, n: 0 } },
  pause: { value: null },
  resume: { value: null },
  cancel: { value: null },
  open_folder: { value: null },
  open_file: { value: null },
  open_url: { value: null },
};

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

interface StandInConfig {
  replies: Record<string, Reply[]>;
  folders: (string | null)[];
}

/** Runs inside the page before any of its scripts: the stand-in shell. */
function installStandIn(cfg: StandInConfig) {
  type Held = { name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void; done: boolean };
  const replies = cfg.replies;
  const used: Record<string, number> = {};
  const calls: { name: string; args: unknown }[] = [];
  const ops: unknown[][] = [];
  const held: Held[] = [];
  const listeners: Record<string, ((p: unknown) => void)[]> = {};
  const folders = cfg.folders.slice();
  const next = (name: string) => {
    const seq = replies[name];
    if (!seq || seq.length === 0) return undefined;
    const i = used[name] ?? 0;
    used[name] = i + 1;
    return seq[Math.min(i, seq.length - 1)];
  };
  const stand = {
    calls,
    ops,
    held,
    setReplies(name: string, seq: Reply[]) {
      replies[name] = seq;
      used[name] = 0;
    },
    emit(event: string, payload: unknown) {
      for (const h of (listeners[event] ?? []).slice()) h(payload);
    },
    listenerCount(event: string) {
      return (listeners[event] ?? []).length;
    },
    settle(name: string, outcome: { value?: unknown; reject?: string }) {
      const h = held.find((x) => x.name === name && !x.done);
      if (!h) throw new Error("no held call of " + name);
      h.done = true;
      if (outcome.reject !== undefined) h.reject(outcome.reject);
      else h.resolve(outcome.value ?? null);
    },
    pendingHeld(name: string) {
      return held.filter((x) => x.name === name && !x.done).length;
    },
  };
  (window as unknown as { __stand: typeof stand }).__stand = stand;
  (window as unknown as { __VARNO_BRIDGE__: unknown }).__VARNO_BRIDGE__ = {
    invoke(name: string, args: Record<string, unknown>) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      const r = next(name) as (Reply & { delay?: number }) | undefined;
      if (!r) return Promise.reject("stand-in: bu komuta yanıt tanımlanmadı: " + name);
      if ("hold" in r) {
        return new Promise((resolve, reject) => held.push({ name, resolve, reject, done: false }));
      }
      const settleNow = (resolve: (v: unknown) => void, reject: (e: unknown) => void) =>
        "reject" in r ? reject(r.reject) : resolve(JSON.parse(JSON.stringify(r.value ?? null)));
      if (r.delay) return new Promise((resolve, reject) => setTimeout(() => settleNow(resolve, reject), r.delay));
      return new Promise((resolve, reject) => settleNow(resolve, reject));
    },
    listen(event: string, handler: (p: unknown) => void) {
      (listeners[event] ??= []).push(handler);
      return () => {
        const l = listeners[event] ?? [];
        const i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      };
    },
    windowOp(op: string, direction?: string) {
      ops.push(direction ? [op, direction] : [op]);
      return Promise.resolve();
    },
    pickFolder(start: string) {
      ops.push(["pickFolder", start]);
      return Promise.resolve(folders.length > 0 ? folders.shift() : null);
    },
  };
}

export interface OpenOptions {
  replies?: Replies;
  /** What local storage holds under "varno.ui.v2" at start: an object, a raw text, or nothing. */
  stored?: Record<string, unknown> | string;
  /** Answers of the folder picker, in order (null: cancelled). */
  folders?: (string | null)[];
  /** Timers run on a paused fake clock; the test moves it with `advance`. Default true. */
  pausedClock?: boolean;
}

export interface App {
  page: Page;
  context: BrowserContext;
  /** The stand-in's call log, optionally of one command. */
  calls(name?: string): Promise<Call[]>;
  /** Arguments of every call of one command. */
  argsOf(name: string): Promise<Record<string, unknown>[]>;
  /** Window operations and folder-picker calls, in order. */
  ops(): Promise<unknown[][]>;
  emit(event: string, payload?: unknown): Promise<void>;
  settle(name: string, outcome: { value?: unknown; reject?: string }): Promise<void>;
  setReplies(name: string, replies: Reply | Reply[]): Promise<void>;
  /** Moves the fake clock, firing the timers due. */
  advance(ms: number): Promise<void>;
  stored(): Promise<string | null>;
  /** The value of `data-screen` once it equals `screen`. */
  waitScreen(screen: string): Promise<void>;
  /** PNGs of the current view in both themes, under build/gui-screens. */
  shoot(name: string): Promise<void>;
}

export interface Env {
  browser: () => Browser;
  appUrl: () => string;
  imageBase: () => string;
  imageHits: () => string[];
  open(opts?: OpenOptions): Promise<App>;
}

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** Serves dist with the application's content policy on every answer. */
function startAppServer(): Promise<Server> {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const rel = url.pathname === "/" ? "/index.html" : decodeURIComponent(url.pathname);
    const file = normalize(join(DIST_DIR, rel));
    res.setHeader("Content-Security-Policy", CSP);
    if (!file.startsWith(DIST_DIR) || !existsSync(file)) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("yok");
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return listenLoopback(server);
}

function listenLoopback(server: Server): Promise<Server> {
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

function port(server: Server): number {
  return (server.address() as AddressInfo).port;
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf: Buffer): number {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A page-like RGB PNG: paper, a margin and dark text lines, drawn at test time. */
export function drawPagePng(width: number, height: number): Buffer {
  const row = width * 3 + 1;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) {
    raw[y * row] = 0;
    const line = y > height * 0.1 && y < height * 0.9 && Math.floor(y / 6) % 3 === 0;
    for (let x = 0; x < width; x++) {
      const ink = line && x > width * 0.1 && x < width * (0.6 + 0.3 * ((y * 7) % 5) * 0.25);
      const v = ink ? 40 : 246;
      const o = y * row + 1 + x * 3;
      raw[o] = v;
      raw[o + 1] = v;
      raw[o + 2] = ink ? 60 : 240;
    }
  }
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/**
 * Stands for the document service's preview route: /page_img answers a drawn page, 240 × 320
 * unless the test asks for another size with the extra keys `w` and `h`; `fail` gives a 404.
 */
function startImageServer(hits: string[]): Promise<Server> {
  const drawn = new Map<string, Buffer>();
  const server = createServer((req, res) => {
    hits.push(req.url ?? "");
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const side = (k: string, d: number) => Math.min(1200, Math.max(1, Number(url.searchParams.get(k)) || d));
    if (url.pathname === "/page_img" && !url.searchParams.has("fail")) {
      const w = side("w", 240);
      const h = side("h", 320);
      const key = `${w}x${h}`;
      if (!drawn.has(key)) drawn.set(key, drawPagePng(w, h));
      const png = drawn.get(key)!;
      res.writeHead(200, {
        "Content-Type": "image/png",
        "Cache-Control": "private, max-age=3600",
        "Access-Control-Allow-Origin": "*",
      });
      res.end(png);
    } else {
      res.writeHead(404, { "Content-Type": "application/json" }).end('{"error":"sayfa görüntüsü yok"}');
    }
  });
  return listenLoopback(server);
}

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const T0 = Date.parse("2026-03-02T09:00:00Z");

/** One browser, one app server and one image server for the test file; a fresh context per app. */
export function useBrowser(): Env {
  let browser: Browser | undefined;
  let appServer: Server | undefined;
  let imgServer: Server | undefined;
  let profile = "";
  const hits: string[] = [];
  const contexts: BrowserContext[] = [];
  const pageErrors: string[] = [];

  beforeAll(async () => {
    if (!existsSync(join(DIST_DIR, "index.html")))
      throw new Error(`${DIST_DIR}/index.html is missing: build the front-end first (npm run build)`);
    mkdirSync(SCREENS_DIR, { recursive: true });
    profile = mkdtempSync(join(tmpdir(), "varno-gui-chromium-"));
    [appServer, imgServer] = await Promise.all([startAppServer(), startImageServer(hits)]);
    // A persistent context would share one profile between tests; a plain launch gives each
    // context its own storage, and the fresh profile folder keeps the machine's out.
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [...CHROMIUM_ARGS, `--disk-cache-dir=${join(profile, "cache")}`],
      env: {
        ...process.env,
        HOME: profile,
        XDG_CONFIG_HOME: join(profile, "config"),
        XDG_CACHE_HOME: join(profile, "cache"),
      },
    });
  });

  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close().catch(() => {})));
    const errors = pageErrors.splice(0);
    if (errors.length > 0) throw new Error("script errors in the page:\n" + errors.join("\n"));
  });

  afterAll(async () => {
    await browser?.close();
    await Promise.all([appServer, imgServer].map((s) => new Promise((ok) => (s ? s.close(ok) : ok(null)))));
    if (profile) rmSync(profile, { recursive: true, force: true });
  });

  const env: Env = {
    browser: () => browser!,
    appUrl: () => `http://127.0.0.1:${port(appServer!)}/`,
    imageBase: () => `http://127.0.0.1:${port(imgServer!)}`,
    imageHits: () => hits,
    async open(opts: OpenOptions = {}) {
      const context = await browser!.newContext({ viewport: { width: 1320, height: 860 }, locale: "tr-TR" });
      contexts.push(context);
      const page = await context.newPage();
      const replies: Record<string, Reply[]> = {};
      for (const [k, v] of Object.entries({ ...DEFAULT_REPLIES, ...(opts.replies ?? {}) }))
        replies[k] = Array.isArray(v) ? v : [v];
      if (opts.stored !== undefined) {
        const text = typeof opts.stored === "string" ? opts.stored : JSON.stringify(opts.stored);
        await page.addInitScript((t) => {
          if (!sessionStorage.getItem("__seeded")) {
            localStorage.setItem("varno.ui.v2", t);
            sessionStorage.setItem("__seeded", "1");
          }
        }, text);
      }
      await page.clock.install({ time: T0 });
      if (opts.pausedClock !== false) await page.clock.pauseAt(T0 + 1000);
      await page.addInitScript(installStandIn, { replies, folders: opts.folders ?? [] } satisfies StandInConfig);
      page.on("pageerror", (e) => pageErrors.push(String(e)));
      await page.goto(env.appUrl());
      await page.waitForSelector("[data-screen]");
      const app: App = {
        page,
        context,
        calls: (name) =>
          page.evaluate((n) => {
            const all = (window as unknown as { __stand: { calls: Call[] } }).__stand.calls;
            return n ? all.filter((c) => c.name === n) : all.slice();
          }, name),
        argsOf: async (name) => (await app.calls(name)).map((c) => c.args),
        ops: () => page.evaluate(() => (window as unknown as { __stand: { ops: unknown[][] } }).__stand.ops.slice()),
        emit: (event, payload = null) =>
          page.evaluate(
            ([e, p]) =>
              (window as unknown as { __stand: { emit: (e: unknown, p: unknown) => void } }).__stand.emit(e, p),
            [event, payload] as const,
          ),
        settle: (name, outcome) =>
          page.evaluate(
            ([n, o]) =>
              (window as unknown as { __stand: { settle: (n: string, o: unknown) => void } }).__stand.settle(n, o),
            [name, outcome] as const,
          ),
        setReplies: (name, r) =>
          page.evaluate(
            ([n, seq]) =>
              (window as unknown as { __stand: { setReplies: (n: string, s: unknown) => void } }).__stand.setReplies(
                n,
                seq,
              ),
            [name, Array.isArray(r) ? r : [r]] as const,
          ),
        advance: (ms) => page.clock.runFor(ms),
        stored: () => page.evaluate(() => localStorage.getItem("varno.ui.v2")),
        waitScreen: async (screen) => {
          await page.waitForSelector(`[data-screen="${screen}"]`);
        },
        shoot: async (name) => {
          const dark = (await page.evaluate(() => document.documentElement.getAttribute("data-theme"))) !== "light";
          const set = (t: string) => page.evaluate((th) => document.documentElement.setAttribute("data-theme", th), t);
          // The theme attribute alone changes the look; the stored setting stays as the test left it.
          for (const theme of dark ? ["dark", "light"] : ["light", "dark"]) {
            await set(theme);
            await page.evaluate(() => document.fonts.ready);
            await page.screenshot({ path: join(SCREENS_DIR, `${name}-${theme}.png`), animations: "disabled" });
          }
          await set(dark ? "dark" : "light");
        },
      };
      return app;
    },
  };
  return env;
}
