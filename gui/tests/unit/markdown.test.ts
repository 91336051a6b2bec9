import { describe, expect, it } from "vitest";
import { parseInline, parseMarkdown, splitRow, type MdInline } from "../../src/result/markdown";

const text = (v: string): MdInline => ({ t: "text", v });

describe("Markdown blocks", () => {
  it.each([
    ["### T.C. ANKARA 3. İŞ MAHKEMESİ", [{ t: "heading", level: 3, c: [text("T.C. ANKARA 3. İŞ MAHKEMESİ")] }]],
    ["# Başlık #", [{ t: "heading", level: 1, c: [text("Başlık")] }]],
    // Not a heading without the blank, and seven marks are text.
    ["#5 numaralı", [{ t: "para", c: [text("#5 numaralı")] }]],
    ["####### yedi", [{ t: "para", c: [text("####### yedi")] }]],
    ["---", [{ t: "hr" }]],
    ["Davacı: A\nDavalı: B", [{ t: "para", c: [text("Davacı: A"), { t: "br" }, text("Davalı: B")] }]],
    [
      "- bir\n- iki\n  devamı",
      [{ t: "list", ordered: false, start: 1, items: [[text("bir")], [text("iki"), { t: "br" }, text("devamı")]] }],
    ],
    ["3. üç\n4) dört", [{ t: "list", ordered: true, start: 3, items: [[text("üç")], [text("dört")]] }]],
    ["> alıntı\n> iki", [{ t: "quote", c: [{ t: "para", c: [text("alıntı"), { t: "br" }, text("iki")] }] }]],
    [
      "```\n<b>x</b>\n```\nsonra",
      [
        { t: "code", v: "<b>x</b>" },
        { t: "para", c: [text("sonra")] },
      ],
    ],
  ])("%j", (md, blocks) => {
    expect(parseMarkdown(md)).toEqual(blocks);
  });

  it("reads the tables the service writes: header, alignment, escaped pipes, short rows padded", () => {
    const md = [
      "Dilekçe ekleri:",
      "| Taraf | Vekil | Tutar |",
      "| :--- | :-: | ---: |",
      "| Davacı | Av. Ş. Öz | 1.250,00 TL |",
      "| A \\| B | Av. Ç. Ğ |",
      "",
      "Son",
    ].join("\n");
    expect(parseMarkdown(md)).toEqual([
      { t: "para", c: [text("Dilekçe ekleri:")] },
      {
        t: "table",
        align: ["left", "center", "right"],
        head: [[text("Taraf")], [text("Vekil")], [text("Tutar")]],
        rows: [
          [[text("Davacı")], [text("Av. Ş. Öz")], [text("1.250,00 TL")]],
          [[text("A | B")], [text("Av. Ç. Ğ")], []],
        ],
      },
      { t: "para", c: [text("Son")] },
    ]);
  });

  it("a pipe line without a rule under it stays a paragraph", () => {
    expect(parseMarkdown("a | b\nc | d")).toEqual([{ t: "para", c: [text("a | b"), { t: "br" }, text("c | d")] }]);
  });

  it.each([
    ["| a | b |", ["a", "b"]],
    ["a|b", ["a", "b"]],
    ["| a \\| b |", ["a \\| b"]],
    ["| |", [""]],
  ])("splits the row %j", (row, cells) => {
    expect(splitRow(row)).toEqual(cells);
  });
});

describe("Markdown inline", () => {
  it.each([
    ["**Esas No:** 2024/118", [{ t: "strong", c: [text("Esas No:")] }, text(" 2024/118")]],
    ["*(Mühür/İmza)*", [{ t: "em", c: [text("(Mühür/İmza)")] }]],
    ["`kod`", [{ t: "code", v: "kod" }]],
    // Plain characters: an opener before a blank, a lone mark, marks inside a word, escapes.
    ["5 * 3 = 15", [text("5 * 3 = 15")]],
    ["dosya_no_1", [text("dosya_no_1")]],
    ["\\*yıldız\\* \\# \\|", [text("*yıldız* # |")]],
    ["**kapanmayan", [text("**kapanmayan")]],
    ['<img src=x onerror="alert(1)">', [text('<img src=x onerror="alert(1)">')]],
  ])("%j", (src, nodes) => {
    expect(parseInline(src)).toEqual(nodes);
  });
});
