// A page's Markdown shown as a lawyer reads it (headings, tables, lists), or as the raw text written to the .md
// file, one click apart. Drawn with React elements only, so every character of the document stays text.
import type { ReactNode } from "react";
import { parseMarkdown, type MdBlock, type MdInline } from "./markdown";

function inlines(items: readonly MdInline[]): ReactNode[] {
  return items.map((n, i) => {
    switch (n.t) {
      case "text":
        return n.v;
      case "strong":
        return <strong key={i}>{inlines(n.c)}</strong>;
      case "em":
        return <em key={i}>{inlines(n.c)}</em>;
      case "code":
        return <code key={i}>{n.v}</code>;
      case "br":
        return <br key={i} />;
    }
  });
}

function block(b: MdBlock, i: number): ReactNode {
  switch (b.t) {
    case "heading": {
      const H = `h${b.level}` as "h1";
      return <H key={i}>{inlines(b.c)}</H>;
    }
    case "para":
      return <p key={i}>{inlines(b.c)}</p>;
    case "table":
      return (
        <table key={i}>
          <thead>
            <tr>
              {b.head.map((c, k) => (
                <th key={k} style={{ textAlign: b.align[k] ?? undefined }}>
                  {inlines(c)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {b.rows.map((r, j) => (
              <tr key={j}>
                {r.map((c, k) => (
                  <td key={k} style={{ textAlign: b.align[k] ?? undefined }}>
                    {inlines(c)}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    case "list": {
      const items = b.items.map((it, k) => <li key={k}>{inlines(it)}</li>);
      return b.ordered ? (
        <ol key={i} start={b.start}>
          {items}
        </ol>
      ) : (
        <ul key={i}>{items}</ul>
      );
    }
    case "quote":
      return <blockquote key={i}>{b.c.map(block)}</blockquote>;
    case "code":
      return <pre key={i}>{b.v}</pre>;
    case "hr":
      return <hr key={i} />;
  }
}

/** The Markdown drawn, or raw; the switch between the two sits above the text. */
export function MarkdownView(p: { md: string; raw: boolean; setRaw: (raw: boolean) => void; className?: string }) {
  return (
    <div className={`md-view${p.className ? " " + p.className : ""}`}>
      <div className="seg md-switch">
        <button className={`btn${p.raw ? "" : " on"}`} onClick={() => p.setRaw(false)}>
          Biçimli
        </button>
        <button
          className={`btn${p.raw ? " on" : ""}`}
          title="Dosyaya yazılan Markdown metni"
          onClick={() => p.setRaw(true)}
        >
          Ham metin
        </button>
      </div>
      {p.raw ? (
        <pre className="md-raw">{p.md}</pre>
      ) : (
        <div className="md-rendered">{parseMarkdown(p.md).map(block)}</div>
      )}
    </div>
  );
}
