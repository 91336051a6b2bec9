// Every symbol the screens write must be drawn by a font the desktop has: DejaVu (the system font) or the colour
// emoji font set-up installs. A symbol neither has shows as an empty box.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = resolve(__dirname, "../../src");

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.(tsx?|css)$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

/** The code point ranges of the fonts a fresh desktop draws with: DejaVu and the colour emoji. */
function shippedRanges(): [number, number][] {
  const listing = execFileSync("fc-list", ["--format", "%{family[0]}|%{charset}\n"], { encoding: "utf8" });
  const ranges: [number, number][] = [];
  for (const line of listing.split("\n")) {
    const [family, charset = ""] = line.split("|");
    if (!/^(DejaVu|Noto Color Emoji)/.test(family ?? "")) continue;
    for (const part of charset.split(" ").filter((x) => x !== "")) {
      const [a, b = a] = part.split("-").map((h) => parseInt(h, 16));
      ranges.push([a, b]);
    }
  }
  return ranges;
}

describe("glyphs", () => {
  it("every symbol of the screens has a shipped font", () => {
    const symbols = new Set<string>();
    for (const f of sources(SRC))
      for (const ch of readFileSync(f, "utf8")) {
        const cp = ch.codePointAt(0)!;
        // Letters and their marks are DejaVu's whole business; symbols start at the general punctuation.
        if (cp >= 0x2000 && !(cp >= 0xfe00 && cp <= 0xfe0f) && cp !== 0x200d) symbols.add(ch);
      }
    const ranges = shippedRanges();
    expect(ranges.length).toBeGreaterThan(0);
    const drawn = (cp: number) => ranges.some(([a, b]) => a <= cp && cp <= b);
    const missing = [...symbols].filter((ch) => !drawn(ch.codePointAt(0)!));
    expect(missing.map((ch) => `U+${ch.codePointAt(0)!.toString(16).toUpperCase()} ${ch}`)).toEqual([]);
    // Listing the fonts' coverage takes a moment on a busy machine.
  }, 30_000);
});
