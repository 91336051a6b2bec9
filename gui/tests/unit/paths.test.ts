import { describe, expect, it } from "vitest";
import { projectDir, shortPath, splitProjectFolder } from "../../src/paths";

describe("projectDir", () => {
  it.each([
    ["/home/u/out", "proj", "/home/u/out/proj"],
    ["/home/u/out/", "proj", "/home/u/out/proj"],
    ["/home/u/out//", "  proj  ", "/home/u/out/proj"],
    ["C:\\out\\", "proj", "C:\\out/proj"],
    ["/home/u/out/", "   ", "/home/u/out/"],
    ["/home/u/out", "", "/home/u/out"],
    ["/", "proj", "/proj"],
  ])("%j + %j → %j", (out, name, dir) => {
    expect(projectDir(out, name)).toBe(dir);
  });
});

describe("shortPath", () => {
  it.each([
    ["/home/u/out/proj", "…/out/proj"],
    ["/home/u/out/proj/", "…/out/proj"],
    ["C:\\Users\\ali\\Belgeler", "…/ali/Belgeler"],
    ["/home/u", "/home/u"],
    ["proj", "proj"],
    ["", ""],
    ["//a//b//c", "…/b/c"],
  ])("%j → %j", (p, s) => {
    expect(shortPath(p)).toBe(s);
  });
});

describe("splitProjectFolder keeps the root of the service's output folder", () => {
  it.each([
    ["/home/u/out/proj", { output: "/home/u/out", projName: "proj" }],
    ["/home/u/out/proj/", { output: "/home/u/out", projName: "proj" }],
    ["/out//proj", { output: "/out", projName: "proj" }],
    ["C:\\out\\proj", { output: "C:\\out", projName: "proj" }],
    ["/proj", null],
    ["/", null],
    ["C:\\", null],
    ["", null],
  ])("%j → %j", (p, want) => {
    expect(splitProjectFolder(p)).toEqual(want);
  });
});
