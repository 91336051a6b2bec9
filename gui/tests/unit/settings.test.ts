import { describe, expect, it } from "vitest";
import { defaultSettings, parseSettings, serializeSettings } from "../../src/settings";

const KEYS = [
  "input",
  "output",
  "projName",
  "useTrt",
  "useDigital",
  "useDedup",
  "dpi",
  "zoneMode",
  "reviewMode",
  "types",
  "showDigital",
  "showReadonly",
  "theme",
];

describe("stored settings", () => {
  it.each([[null], [""], ["not json"], ["[1,2]"], ["42"], ["null"], ['"text"']])(
    "storage holding %j gives the defaults",
    (stored) => {
      expect(parseSettings(stored)).toEqual({ settings: defaultSettings(), projNameEdited: false });
    },
  );

  it.each([
    [150, 200],
    [110, 110],
    [300, 300],
    [200, 200],
    [0, 200],
    [null, 200],
    ["300", 200],
  ])("stored dpi %j starts as %j", (dpi, want) => {
    expect(parseSettings(JSON.stringify({ dpi })).settings.dpi).toBe(want);
  });

  it("booleans fall back only when absent or null; empty texts fall back", () => {
    const { settings, projNameEdited } = parseSettings(
      JSON.stringify({ useTrt: false, useDigital: null, zoneMode: "", theme: "light", projName: "dava" }),
    );
    expect(settings.useTrt).toBe(false);
    expect(settings.useDigital).toBe(true);
    expect(settings.zoneMode).toBe("full");
    expect(settings.theme).toBe("light");
    expect(projNameEdited).toBe(true);
  });

  it("a stored types object is taken as it is: missing kinds are off", () => {
    const { settings } = parseSettings(JSON.stringify({ types: { pdf: true, img: false } }));
    expect(settings.types).toEqual({ pdf: true, udf: false, img: false, office: false });
  });

  it("writes exactly the thirteen keys in their order and reads them back", () => {
    const s = { ...defaultSettings(), input: "/in", dpi: 300, theme: "light" as const };
    const text = serializeSettings(s);
    expect(Object.keys(JSON.parse(text))).toEqual(KEYS);
    expect(parseSettings(text).settings).toEqual(s);
  });
});
