import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const gui = join(dirname(fileURLToPath(import.meta.url)), "../..");
const read = (f: string) => readFileSync(join(gui, f), "utf8");

describe("pinned packages", () => {
  it("every dependency is pinned to one exact version", () => {
    const pkg = JSON.parse(read("package.json"));
    const all = { ...pkg.dependencies, ...pkg.devDependencies } as Record<string, string>;
    expect(Object.keys(all).length).toBeGreaterThan(0);
    for (const [name, v] of Object.entries(all))
      expect([name, v]).toEqual([name, expect.stringMatching(/^\d+\.\d+\.\d+$/)]);
  });

  it("the lockfile carries no download addresses and install scripts stay off", () => {
    const lock = read("package-lock.json");
    expect(lock).not.toMatch(/"resolved"/);
    expect(lock).not.toMatch(/registry|\.tgz/);
    const rc = read(".npmrc");
    expect(rc).toMatch(/^ignore-scripts=true$/m);
    expect(rc).toMatch(/^omit-lockfile-registry-resolved=true$/m);
  });

  it("the content policy is one line", () => {
    const csp = read("csp.txt");
    expect(csp.trimEnd().split("\n")).toHaveLength(1);
    expect(csp).toMatch(/^default-src 'self'; img-src 'self' data: blob: http:\/\/127\.0\.0\.1:\*; /);
  });
});
