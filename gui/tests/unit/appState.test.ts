import { describe, expect, it } from "vitest";
import type { AnalyzeResult, JobResult, PageRecord } from "../../src/bridge";
import { defaultSettings } from "../../src/settings";
import {
  CANCELLED_GIVEN_BACK_TEXT,
  CANCELLED_PROCESS_TEXT,
  CANCELLED_RECOGNITION_TEXT,
  FOLDERS_MISSING,
  OUTPUT_MISSING,
  afterAnalysis,
  appReducer,
  initialAppState,
  type AppAction,
  type AppState,
} from "../../src/state/appState";
import { UNDO_LIMIT } from "../../src/review";

const fresh = (patch: Partial<AppState> = {}): AppState => ({ ...initialAppState(defaultSettings(), false), ...patch });
const run = (s: AppState, ...actions: AppAction[]) => actions.reduce(appReducer, s);
const zone = (x: number) => ({ type: "text", label: "text", x, y: 0, w: 10, h: 10 });
const review = (doc: string, x: number): PageRecord => ({ doc, page: 1, needs_review: true, zones: [zone(x)] });

describe("folder errors", () => {
  it("another input folder drops the scan report made for the last one", () => {
    const report = { total_files: 1 } as AppState["scanReport"];
    const s = fresh({ screen: "scan", scanReport: report, excluded: new Set(["/girdi/a.pdf"]) });
    const moved = appReducer(s, { type: "settings", patch: { input: "/başka" } });
    expect([moved.screen, moved.scanReport, moved.excluded.size]).toEqual(["config", null, 0]);
    const named = appReducer(s, { type: "settings", patch: { projName: "dava" } });
    expect([named.screen, named.scanReport]).toEqual(["scan", report]);
  });

  it.each([
    [FOLDERS_MISSING, { input: "/girdi" }, ""],
    [OUTPUT_MISSING, { output: "/çıktı" }, ""],
    [FOLDERS_MISSING, { projName: "dava" }, FOLDERS_MISSING],
    [FOLDERS_MISSING, { input: "" }, FOLDERS_MISSING],
    ["Motor hatası", { input: "/girdi" }, "Motor hatası"],
  ])("%s after %j reads %j", (before, patch, want) => {
    const s = appReducer(fresh({ errorText: before }), { type: "settings", patch });
    expect(s.errorText).toBe(want);
  });
});

describe("after an analysis", () => {
  const ocr = { doc: "a", page: 1, needs_review: true };
  const digital = { doc: "b", page: 1, needs_review: false };
  it.each<[string, AnalyzeResult | null, string, string | null, boolean]>([
    ["error with pages", { status: "error", error: "disk dolu", pages: [ocr] }, "review", "disk dolu", false],
    ["error without text", { status: "error", pages: [] }, "config", "Analiz hatayla bitti.", false],
    ["cancelled with pages", { status: "cancelled", pages: [ocr, digital] }, "review", "(2 sayfa)", false],
    ["cancelled empty", { status: "cancelled", pages: [] }, "config", "(0 sayfa)", false],
    ["nothing found", { pages: [] }, "config", "İşlenecek sayfa bulunamadı", false],
    ["no reply", null, "config", "İşlenecek sayfa bulunamadı", false],
    ["only digital pages", { pages: [digital] }, "busy", null, true],
    ["pages to review", { pages: [digital, ocr] }, "review", null, false],
  ])("%s", (_, reply, screen, text, recognize) => {
    const next = afterAnalysis(reply);
    expect([next.screen, next.recognize]).toEqual([screen, recognize]);
    if (text === null) expect(next.errorText).toBeNull();
    else expect(next.errorText).toContain(text);
    const s = appReducer(fresh({ screen: "busy", errorText: "" }), { type: "analysisEnded", reply });
    expect([s.screen, s.analysisPages]).toEqual([screen, reply?.pages ?? []]);
  });
});

describe("job endings", () => {
  it.each<[string, AppAction["type"], JobResult, string]>([
    ["recognition cancelled", "recognitionEnded", { status: "cancelled" }, CANCELLED_RECOGNITION_TEXT],
    [
      "processing cancelled",
      "processEnded",
      { status: "cancelled", pages: [{ doc: "a", page: 1 }] },
      CANCELLED_PROCESS_TEXT,
    ],
    ["error without text", "processEnded", { status: "error", error: "" }, "Hata"],
    ["finished", "recognitionEnded", { status: "done" }, "önceki"],
  ])("%s: the error line", (_, type, reply, text) => {
    const s = appReducer(fresh({ errorText: "önceki" }), { type, reply } as AppAction);
    expect([s.screen, s.errorText]).toEqual(["result", text]);
  });

  it("a cancelled quick run that gave the project back shows nothing of itself and says so", () => {
    const given = { status: "cancelled", pages: [], report_written: false } as JobResult;
    const s = appReducer(fresh({ errorText: "önceki", screen: "busy" }), { type: "processEnded", reply: given });
    expect([s.screen, s.errorText, s.resultPages]).toEqual(["config", CANCELLED_GIVEN_BACK_TEXT, []]);
    // Pages of its own show as the usual cancel; without pages nothing is left for the result screen.
    const partial = { status: "cancelled", pages: [{ doc: "a", page: 1 }], report_written: false } as JobResult;
    const t = appReducer(fresh(), { type: "processEnded", reply: partial });
    expect([t.screen, t.errorText]).toEqual(["result", CANCELLED_PROCESS_TEXT]);
    const empty = { status: "cancelled", pages: [], report_written: true } as JobResult;
    const u = appReducer(fresh(), { type: "processEnded", reply: empty });
    expect([u.screen, u.errorText]).toEqual(["config", CANCELLED_PROCESS_TEXT]);
  });

  it("recognition adds its problems to the analysis' without repeats; processing replaces them", () => {
    const before = fresh({ problems: ["a", "b"] });
    const reply = { sorunlar: ["b", "c", "c"] };
    expect(appReducer(before, { type: "recognitionEnded", reply }).problems).toEqual(["a", "b", "c"]);
    expect(appReducer(before, { type: "processEnded", reply }).problems).toEqual(["b", "c", "c"]);
  });
});

describe("undo and redo of review edits", () => {
  it("walks back and forth through zone edits; a new edit drops the redo steps", () => {
    const edit = (x: number): AppAction[] => [
      { type: "undoPoint" },
      { type: "zonesEdited", page: review("a", 0), zones: [zone(x)] },
    ];
    const x = (s: AppState) => s.analysisPages.map((p) => p.zones?.[0].x);
    let s = run(fresh({ analysisPages: [review("a", 0), review("b", 5)] }), ...edit(1), ...edit(2));
    expect(x(s)).toEqual([2, 5]);
    s = run(s, { type: "undo" });
    expect(x(s)).toEqual([1, 5]);
    s = run(s, { type: "undo" }, { type: "undo" });
    expect([x(s), s.undoStack.length, s.redoStack.length]).toEqual([[0, 5], 0, 2]);
    s = run(s, { type: "redo" });
    expect(x(s)).toEqual([1, 5]);
    s = run(s, ...edit(7));
    expect([x(s), s.redoStack.length]).toEqual([[7, 5], 0]);
    expect(run(s, { type: "redo" })).toBe(s);
  });

  it("keeps at most the limit of steps, and a turn of the page clears them", () => {
    let s = fresh({ analysisPages: [review("a", 0)] });
    for (let i = 1; i <= UNDO_LIMIT + 5; i++)
      s = run(s, { type: "undoPoint" }, { type: "zonesEdited", page: review("a", 0), zones: [zone(i)] });
    expect(s.undoStack).toHaveLength(UNDO_LIMIT);
    expect(s.undoStack[0][0].zones?.[0].x).toBe(5);
    expect(run(s, { type: "undoCleared" }).undoStack).toEqual([]);
  });

  it("a read-only page's zone edit moves its code block and marks the blocks edited", () => {
    const page: PageRecord = {
      doc: "a",
      page: 1,
      needs_review: false,
      blocks: [
        { type: "text", x: 0, y: 0, w: 5, h: 5, text: "metin" },
        { type: "qr", x: 1, y: 1, w: 2, h: 2 },
      ],
    };
    const s = appReducer(fresh({ analysisPages: [page] }), {
      type: "zonesEdited",
      page,
      zones: [{ type: "qr", label: "qr", x: 9, y: 9, w: 2, h: 2, block_index: 1 }],
    });
    expect(s.analysisPages[0].blocks?.map((b) => [b.type, b.x])).toEqual([
      ["text", 0],
      ["qr", 9],
    ]);
    expect(s.analysisPages[0].blocks_edited).toBe(true);
  });
});

describe("correcting one recognised page", () => {
  const old: PageRecord = { doc: "a", page: 2, zones: [zone(1)] };
  const other: PageRecord = { doc: "b", page: 1 };
  const started = () =>
    run(
      fresh({ resultPages: [other, old], pageIndex: 1, screen: "result" }),
      { type: "pageFixStarted", page: old },
      {
        type: "zonesEdited",
        page: { ...old, needs_review: true },
        zones: [zone(8)],
      },
    );

  it("shows only that page; abandoning puts the page back as it was", () => {
    const s = started();
    expect([s.screen, s.singlePageTarget, s.pageIndex]).toEqual(["review", { key: "a", page: 2 }, 0]);
    expect(s.analysisPages[1].zones?.[0].x).toBe(8);
    const back = appReducer(s, { type: "singleAbandoned" });
    expect([back.screen, back.singlePageTarget, back.singleBackup]).toEqual(["result", null, null]);
    expect(back.analysisPages[1].zones?.[0].x).toBe(1);
  });

  it.each<[string, PageRecord, boolean]>([
    ["a recognised scan", { doc: "a", page: 2, source: "ocr", img: "u", ocr_w: 600, ocr_h: 800, zones: [] }, true],
    ["a mixed page", { doc: "a", page: 2, source: "karma", img: "u", ocr_w: 600, ocr_h: 800, zones: [zone(1)] }, true],
    ["a scan kept without zones", { doc: "a", page: 2, source: "ocr", img: "u", ocr_w: 600, ocr_h: 800 }, false],
    ["a scan without image", { doc: "a", page: 2, source: "ocr", ocr_w: 600, ocr_h: 800, zones: [] }, false],
    ["a digital page", { doc: "a", page: 2, source: "dijital", img: "u", ocr_w: 600, ocr_h: 800, zones: [] }, false],
  ])("%s opens for correction with its zones: %s", (_, page, editable) => {
    const s = appReducer(fresh({ resultPages: [other, { ...page, needs_review: false }] }), {
      type: "pageFixStarted",
      page: { ...page, needs_review: false },
    });
    expect(s.analysisPages[1].needs_review).toBe(editable);
    expect(s.analysisPages[0]).toBe(other);
    // Abandoned, the page is back as it was recognised.
    expect(appReducer(s, { type: "singleAbandoned" }).analysisPages[1].needs_review).toBe(false);
  });

  it("comes back to the page and the kind filter the result view showed", () => {
    const s = run(
      fresh({ resultPages: [other, old], pageIndex: 1, kindFilter: ["img"], screen: "result" }),
      { type: "pageFixStarted", page: old },
      { type: "kindFilter", filter: [] },
    );
    expect([s.pageIndex, s.kindFilter]).toEqual([0, []]);
    for (const back of [
      appReducer(s, { type: "singleAbandoned" }),
      appReducer(s, { type: "pageReprocessed", page: old, outputsError: null }),
    ]) {
      expect([back.screen, back.pageIndex, back.kindFilter, back.fixReturn]).toEqual(["result", 1, ["img"], null]);
    }
  });

  it.each<[string, string | null, string]>([
    ["outputs written", null, ""],
    ["outputs not written", "izin yok", "Sayfa yeniden işlendi ama rapor dosyaları güncellenemedi: izin yok"],
    ["outputs not written, no reason", "", "Sayfa yeniden işlendi ama rapor dosyaları güncellenemedi: bilinmeyen hata"],
  ])("processed again, %s: both lists take the new page", (_, outputsError, text) => {
    const next = { ...old, md: "yeni" };
    const s = run(
      started(),
      { type: "busyEntered", singlePage: true },
      { type: "pageReprocessed", page: next, outputsError },
    );
    expect([s.screen, s.errorText, s.singlePageRun, s.singlePageTarget]).toEqual(["result", text, false, null]);
    expect([s.resultPages[1].md, s.analysisPages[1].md, s.resultPages[0]]).toEqual(["yeni", "yeni", other]);
  });
});

describe("busy screen", () => {
  it("the share never goes back; the remaining time is estimated only while busy", () => {
    let s = run(fresh(), { type: "busyEntered" }, { type: "tick", elapsedSeconds: 10 });
    s = run(s, { type: "progress", payload: { i: 1, n: 2, page: 5, npages: 10 } });
    expect(s.progressFraction).toBeCloseTo(0.25);
    expect(s.remainingEstimate).toBeCloseTo(30);
    s = run(s, { type: "progress", payload: { i: 1, n: 2, page: 1, npages: 10 } });
    expect(s.progressFraction).toBeCloseTo(0.25);
    const idle = run(fresh(), { type: "progress", payload: { i: 1, n: 2, page: 5, npages: 10 } });
    expect(Number.isNaN(idle.remainingEstimate)).toBe(true);
    expect(run(s, { type: "busyEntered" })).toMatchObject({ progressFraction: 0, elapsedSeconds: 0, busyRun: 2 });
  });

  it("a card that only runs CUDA turns TensorRT off", () => {
    for (const [verdict, trt] of [
      ["cuda", false],
      ["trt", true],
      ["uykuda", true],
    ] as const)
      expect(appReducer(fresh(), { type: "hardware", report: { verdict } }).settings.useTrt).toBe(trt);
  });
});
