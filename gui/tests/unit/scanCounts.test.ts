import { describe, expect, it } from "vitest";
import type { ScanReport } from "../../src/bridge";
import { scanCounts } from "../../src/scanCounts";

const file = (path: string, kind = "pdf") => ({ path, rel: path, kind, size: 1 });

function report(extra: Partial<ScanReport>): ScanReport {
  return {
    total_files: 0,
    to_process: 0,
    dropped: 0,
    total_bytes: 0,
    saved_bytes: 0,
    by_kind: [],
    groups: [],
    errors: [],
    collisions: [],
    ...extra,
  };
}

describe("scan counts", () => {
  // Eight documents, one of them a copy, and a ZIP the list shows beside them.
  const folder = report({
    total_files: 8,
    to_process: 7,
    dropped: 1,
    files: [...Array.from({ length: 7 }, (_, i) => file(`/in/${i}.pdf`)), file("/in/ekler.zip", "arsiv")],
  });

  it.each([
    ["nothing unticked", [], { found: 9, toProcess: 8, listed: 8, ticked: 8, nothing: false }],
    ["a document unticked", ["/in/3.pdf"], { found: 9, toProcess: 7, listed: 8, ticked: 7, nothing: false }],
    ["the archive unticked", ["/in/ekler.zip"], { found: 9, toProcess: 7, listed: 8, ticked: 7, nothing: false }],
    ["a path not in the list", ["/baska.pdf"], { found: 9, toProcess: 8, listed: 8, ticked: 8, nothing: false }],
  ])("cards, list and closing line agree: %s", (_, excluded, want) => {
    const c = scanCounts(folder, new Set(excluded));
    expect(c).toEqual(want);
    // What was found, less the copies and the unticked files, is what the job takes.
    expect(c.found - folder.dropped - (c.listed - c.ticked)).toBe(c.toProcess);
  });

  it("an empty folder has nothing to process; a reply without a list cannot be unticked", () => {
    expect(scanCounts(report({ files: [] }), new Set())).toEqual({
      found: 0,
      toProcess: 0,
      listed: 0,
      ticked: 0,
      nothing: true,
    });
    expect(scanCounts(report({ total_files: 2, to_process: 2 }), new Set(["/in/a.pdf"])).toProcess).toBe(2);
  });
});
