// The Markdown the service writes (headings, pipe tables, lists, quotes, emphasis), read into a small tree the
// result view draws with React elements. Nothing here ever becomes HTML: a tag written in a document stays text,
// so a page can never put markup or script into the window.

export type MdInline =
  | { t: "text"; v: string }
  | { t: "strong"; c: MdInline[] }
  | { t: "em"; c: MdInline[] }
  | { t: "code"; v: string }
  | { t: "br" };

export type MdAlign = "left" | "center" | "right" | null;

export type MdBlock =
  | { t: "heading"; level: number; c: MdInline[] }
  | { t: "para"; c: MdInline[] }
  | { t: "table"; align: MdAlign[]; head: MdInline[][]; rows: MdInline[][][] }
  | { t: "list"; ordered: boolean; start: number; items: MdInline[][] }
  | { t: "quote"; c: MdBlock[] }
  | { t: "code"; v: string }
  | { t: "hr" };

const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BULLET = /^ {0,3}[-*+][ \t]+(.*)$/;
const NUMBERED = /^ {0,3}(\d{1,9})[.)][ \t]+(.*)$/;
const QUOTE = /^ {0,3}>[ \t]?(.*)$/;
const ESCAPABLE = "\\`*_{}[]()#+-.!|>~";

function blank(line: string): boolean {
  return line.trim() === "";
}

/** The cells of a table row; "\|" is a pipe inside a cell, outer pipes are optional. */
export function splitRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  const cells: string[] = [];
  let cur = "";
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === "\\" && s[i + 1] === "|") {
      cur += "\\|";
      i++;
    } else if (c === "|") {
      cells.push(cur.trim());
      cur = "";
    } else cur += c;
  }
  cells.push(cur.trim());
  return cells;
}

function ruleAligns(line: string): MdAlign[] | null {
  if (!line.includes("-") || !/^[\s|:-]+$/.test(line)) return null;
  const cells = splitRow(line);
  if (cells.some((c) => !/^:?-+:?$/.test(c))) return null;
  return cells.map((c) => {
    const l = c.startsWith(":");
    const r = c.endsWith(":");
    return l && r ? "center" : r ? "right" : l ? "left" : null;
  });
}

function isTableStart(lines: readonly string[], i: number): boolean {
  const head = lines[i];
  const rule = lines[i + 1];
  if (rule === undefined || !head.includes("|")) return false;
  const aligns = ruleAligns(rule);
  return aligns !== null && aligns.length === splitRow(head).length;
}

function startsBlock(lines: readonly string[], i: number): boolean {
  const l = lines[i];
  return (
    HEADING.test(l) ||
    RULE.test(l) ||
    FENCE.test(l) ||
    BULLET.test(l) ||
    NUMBERED.test(l) ||
    QUOTE.test(l) ||
    isTableStart(lines, i)
  );
}

/** Emphasis, code spans, backslash escapes and hard breaks of one run of text; everything else is text. */
export function parseInline(src: string): MdInline[] {
  const out: MdInline[] = [];
  let text = "";
  const flush = () => {
    if (text !== "") out.push({ t: "text", v: text });
    text = "";
  };
  let i = 0;
  while (i < src.length) {
    const c = src[i];
    if (c === "\n") {
      flush();
      out.push({ t: "br" });
      i++;
    } else if (c === "\\" && i + 1 < src.length && ESCAPABLE.includes(src[i + 1])) {
      text += src[i + 1];
      i += 2;
    } else if (c === "`") {
      let ticks = 1;
      while (src[i + ticks] === "`") ticks++;
      const fence = "`".repeat(ticks);
      const end = src.indexOf(fence, i + ticks);
      if (end < 0) {
        text += fence;
        i += ticks;
      } else {
        flush();
        out.push({ t: "code", v: src.slice(i + ticks, end).trim() });
        i = end + ticks;
      }
    } else if (c === "*" || c === "_") {
      const double = src[i + 1] === c;
      const mark = double ? c + c : c;
      const from = i + mark.length;
      const end = closingMark(src, from, mark);
      // An opener followed by a blank, or a mark without its closer, is a plain character ("5 * 3", "dosya_no").
      if (end < 0 || /\s/.test(src[from] ?? " ")) {
        text += mark;
        i = from;
      } else {
        flush();
        const inner = parseInline(src.slice(from, end));
        out.push(double ? { t: "strong", c: inner } : { t: "em", c: inner });
        i = end + mark.length;
      }
    } else {
      text += c;
      i++;
    }
  }
  flush();
  return out;
}

function closingMark(src: string, from: number, mark: string): number {
  for (let j = from + 1; j <= src.length - mark.length; j++) {
    if (src[j - 1] === "\\") continue;
    if (src.startsWith(mark, j) && !/\s/.test(src[j - 1])) {
      // A single mark inside a double one ("**a*b**") belongs to the double one.
      if (mark.length === 1 && src[j + 1] === mark) {
        j++;
        continue;
      }
      // Inside a word, "_" joins ("dosya_no_1"); "*" still closes.
      if (mark[0] === "_" && /[\p{L}\p{N}]/u.test(src[j + mark.length] ?? "")) continue;
      return j;
    }
  }
  return -1;
}

/** The blocks of a Markdown text. */
export function parseMarkdown(md: string): MdBlock[] {
  const lines = md.replace(/\r\n?/g, "\n").split("\n");
  const out: MdBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) {
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      out.push({ t: "heading", level: heading[1].length, c: parseInline(heading[2] ?? "") });
      i++;
      continue;
    }
    if (RULE.test(line)) {
      out.push({ t: "hr" });
      i++;
      continue;
    }
    const fence = FENCE.exec(line);
    if (fence) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !lines[i].trimStart().startsWith(fence[1])) body.push(lines[i++]);
      i++;
      out.push({ t: "code", v: body.join("\n") });
      continue;
    }
    if (isTableStart(lines, i)) {
      const head = splitRow(line);
      const align = ruleAligns(lines[i + 1]) ?? [];
      const rows: MdInline[][][] = [];
      i += 2;
      while (i < lines.length && !blank(lines[i]) && lines[i].includes("|")) {
        const cells = splitRow(lines[i++]);
        rows.push(head.map((_, k) => parseInline(cells[k] ?? "")));
      }
      out.push({ t: "table", align, head: head.map((h) => parseInline(h)), rows });
      continue;
    }
    if (QUOTE.test(line)) {
      const body: string[] = [];
      while (i < lines.length && !blank(lines[i]) && QUOTE.test(lines[i])) body.push(QUOTE.exec(lines[i++])![1]);
      out.push({ t: "quote", c: parseMarkdown(body.join("\n")) });
      continue;
    }
    const bullet = BULLET.test(line);
    if (bullet || NUMBERED.test(line)) {
      const marker = bullet ? BULLET : NUMBERED;
      const start = bullet ? 1 : Number(NUMBERED.exec(line)![1]);
      const items: string[] = [];
      while (i < lines.length && !blank(lines[i])) {
        const m = marker.exec(lines[i]);
        if (m) items.push(bullet ? m[1] : m[2]);
        else if (startsBlock(lines, i)) break;
        // A line under an item without a marker of its own continues that item.
        else items[items.length - 1] += "\n" + lines[i].trim();
        i++;
      }
      out.push({ t: "list", ordered: !bullet, start, items: items.map((s) => parseInline(s)) });
      continue;
    }
    const para: string[] = [line.trim()];
    i++;
    while (i < lines.length && !blank(lines[i]) && !startsBlock(lines, i)) para.push(lines[i++].trim());
    // Line ends are kept: a petition's lines are often meant one under the other.
    out.push({ t: "para", c: parseInline(para.join("\n")) });
  }
  return out;
}
