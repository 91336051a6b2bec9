import { afterEach, describe, expect, it } from "vitest";
import { COMMAND_NAMES, commands, invoke, listen, type ShellBridge } from "../../src/bridge";

type W = { __VARNO_BRIDGE__?: ShellBridge };
const g = globalThis as unknown as { window?: W };

function install(b: Partial<ShellBridge>) {
  g.window = { __VARNO_BRIDGE__: b as ShellBridge };
}

afterEach(() => {
  delete g.window;
});

describe("bridge", () => {
  it("has a typed wrapper for each of the 26 commands", () => {
    expect(COMMAND_NAMES).toHaveLength(26);
    expect(Object.keys(commands)).toHaveLength(26);
  });

  it("turns every rejection into a text", async () => {
    install({ invoke: () => Promise.reject(new Error("kırık")) });
    await expect(invoke("scan")).rejects.toBe("kırık");
    install({ invoke: () => Promise.reject("Servise bağlanılamadı: x") });
    await expect(invoke("scan")).rejects.toBe("Servise bağlanılamadı: x");
  });

  it("rejects with a text when no shell is present", async () => {
    await expect(commands.appVersion()).rejects.toMatch(/Masaüstü/);
  });

  it("passes names and camelCase arguments unchanged", async () => {
    const calls: [string, unknown][] = [];
    install({ invoke: (n, a) => (calls.push([n, a]), Promise.resolve(null)) });
    await commands.projectSuggest({ input: "/in", root: "" });
    await commands.reprocessPage({ doc: "d", page: -1, zoneMode: "full", useTrt: false });
    expect(calls).toEqual([
      ["project_suggest", { input: "/in", root: "" }],
      ["reprocess_page", { doc: "d", page: -1, zoneMode: "full", useTrt: false }],
    ]);
  });

  it("the unlisten function stops delivery and can be called twice", () => {
    const handlers: ((p: unknown) => void)[] = [];
    let offs = 0;
    install({
      listen: (_e, h) => {
        handlers.push(h);
        return () => offs++;
      },
    });
    const got: unknown[] = [];
    const off = listen("update-progress", (p) => got.push(p));
    handlers[0]({ downloaded: 1, total: 2 });
    off();
    off();
    handlers[0]({ downloaded: 2, total: 2 });
    expect(got).toEqual([{ downloaded: 1, total: 2 }]);
    expect(offs).toBe(1);
  });
});
