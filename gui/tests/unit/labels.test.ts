import { describe, expect, it } from "vitest";
import { scanKindLabel, scanStageLabel, selectedTypes } from "../../src/labels";

describe("scan labels", () => {
  it.each([
    ["liste", "Klasör taranıyor — dosyalar listeleniyor"],
    ["bitti", "Rapor hazırlanıyor"],
    [undefined, "Klasör taranıyor — dosyalar listeleniyor"],
    ["yeni_asama", "Taranıyor"],
    ["constructor", "Taranıyor"],
  ])("stage %s reads %s", (k, label) => {
    expect(scanStageLabel(k)).toBe(label);
  });

  it.each([
    ["office", "Office/metin"],
    ["arsiv", "Arşiv"],
    ["other", "Diğer"],
    ["eml", "eml"],
  ])("kind %s reads %s", (k, label) => {
    expect(scanKindLabel(k)).toBe(label);
  });

  it("selected types keep the fixed order", () => {
    expect(selectedTypes({ office: true, pdf: false, img: true, udf: true })).toEqual(["udf", "img", "office"]);
    expect(selectedTypes({ office: false, pdf: false, img: false, udf: false })).toEqual([]);
  });
});
