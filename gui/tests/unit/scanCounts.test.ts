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
    ["nothing unticked", [], { found: 9, toProcess: 8, listed: 8, ticked: 8, nothing: false, documents: 7 }],
    [
      "a document unticked",
      ["/in/3.pdf"],
      { found: 9, toProcess: 7, listed: 8, ticked: 7, nothing: false, documents: 6 },
    ],
    [
      "the archive unticked",
      ["/in/ekler.zip"],
      { found: 9, toProcess: 7, listed: 8, ticked: 7, nothing: false, documents: 7 },
    ],
    [
      "a path not in the list",
      ["/baska.pdf"],
      { found: 9, toProcess: 8, listed: 8, ticked: 8, nothing: false, documents: 7 },
    ],
  ])("cards, list and closing line agree: %s", (_, excluded, want) => {
    const c = scanCounts(folder, new Set(excluded));
    expect(c).toEqual({ ...want, unsupported: 0 });
    // What was found, less the copies and the unticked files, is what the job takes.
    expect(c.found - folder.dropped - (c.listed - c.ticked)).toBe(c.toProcess);
  });

  it("an empty folder has nothing to process; a reply without a list cannot be unticked", () => {
    expect(scanCounts(report({ files: [] }), new Set())).toEqual({
      found: 0,
      unsupported: 0,
      toProcess: 0,
      listed: 0,
      ticked: 0,
      nothing: true,
      documents: 0,
    });
    expect(scanCounts(report({ total_files: 2, to_process: 2 }), new Set(["/in/a.pdf"])).toProcess).toBe(2);
  });

  it("a file that will not be processed is still found; the documents count archives' contents and attachments", () => {
    // Three PDFs, a message with two attachments, two ZIPs of four and three documents, a RAR and a stray file.
    const r = report({
      total_files: 4,
      to_process: 4,
      files: [
        file("/in/a.pdf"),
        file("/in/b.pdf"),
        file("/in/c.pdf"),
        file("/in/ileti.eml", "office"),
        file("/in/ekler.zip", "arsiv"),
        file("/in/eski/ekler.zip", "arsiv"),
      ],
      skipped: ["notlar.xyz"],
      archives: {
        count: 2,
        docs: 7,
        items: [
          { name: "ekler.zip", path: "/in/ekler.zip", docs: 4 },
          { name: "ekler.zip", path: "/in/eski/ekler.zip", docs: 3 },
        ],
        unsupported: ["dava.rar"],
      },
      mail: { count: 1, docs: 2 },
    });
    const all = scanCounts(r, new Set());
    expect([all.found, all.unsupported, all.toProcess, all.documents]).toEqual([8, 2, 6, 13]);
    const oneZip = scanCounts(r, new Set(["/in/eski/ekler.zip"]));
    expect([oneZip.toProcess, oneZip.documents]).toEqual([5, 10]);
  });
});
