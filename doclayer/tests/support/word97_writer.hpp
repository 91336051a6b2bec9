// A Word 97 document written the way Word writes its text: the FIB, the text in pieces (8-bit where every character
// is ASCII, UTF-16 otherwise), the piece table in the CLX of the 1Table stream, and the paragraph properties in
// 512-byte PAPX pages named by the PlcBtePapx. A table is written as Word writes one: each cell's text ends with a
// cell mark (0x07) whose paragraph carries sprmPFInTable, and each row ends with a mark of its own (a paragraph of
// just 0x07) carrying sprmPFInTable, sprmPFTtp and the row's TAP (sprmTDefTable with its cell edges).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "doclayer/tests/support/cfb_writer.hpp"
#include "doclayer/tests/support/le_bytes.hpp"

namespace varno::testing {

struct Word97Table {
  std::vector<std::vector<std::u16string>> rows; // a cell's paragraphs are split by '\r' inside its text
};
using Word97Block = std::variant<std::u16string, Word97Table>; // a body paragraph or a table

namespace word97 {

enum class Kind { body, cell, row_end };

struct Paragraph {
  std::u16string text; // with its mark
  Kind kind = Kind::body;
  std::size_t cells = 0; // row ends: the row's cell count
};

inline std::string papx_grpprl(const Paragraph &p) {
  std::string g;
  put_u16(g, 0); // style Normal
  if (p.kind == Kind::body)
    return g;
  put_u16(g, 0x2416); // sprmPFInTable
  g += '\x01';
  if (p.kind == Kind::cell)
    return g;
  put_u16(g, 0x2417); // sprmPFTtp
  g += '\x01';
  std::string tap;
  tap += static_cast<char>(p.cells);
  for (std::size_t c = 0; c <= p.cells; ++c)
    put_u16(tap, static_cast<std::uint32_t>(c * 1800)); // cell edges in twips
  tap += std::string(20 * p.cells, '\0');               // one TC per cell: flags and borders left plain
  put_u16(g, 0xD608);                                   // sprmTDefTable: its size counts one byte more than follows
  put_u16(g, static_cast<std::uint32_t>(tap.size() + 1));
  return g + tap;
}

// PapxInFkp: the grpprl's size in words first (its odd form when the size is odd).
inline std::string papx_in_fkp(const std::string &grpprl) {
  std::string out;
  if (grpprl.size() % 2 == 1) {
    out += static_cast<char>((grpprl.size() + 1) / 2);
  } else {
    out += '\0';
    out += static_cast<char>(grpprl.size() / 2);
  }
  return out + grpprl;
}

} // namespace word97

inline std::string word97_document(const std::vector<Word97Block> &blocks) {
  using namespace word97;
  std::vector<Paragraph> paragraphs;
  const auto add_text = [&](const std::u16string &text, Kind last_kind) {
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(u'\r', start)) != std::u16string::npos; start = at + 1)
      paragraphs.push_back({text.substr(start, at - start) + u'\r', last_kind == Kind::body ? Kind::body : Kind::cell});
    paragraphs.push_back({text.substr(start) + (last_kind == Kind::body ? u'\r' : u'\a'),
                          last_kind == Kind::body ? Kind::body : Kind::cell});
  };
  for (const auto &block : blocks) {
    if (const auto *text = std::get_if<std::u16string>(&block)) {
      add_text(*text, Kind::body);
      continue;
    }
    for (const auto &row : std::get<Word97Table>(block).rows) {
      for (const auto &cell : row)
        add_text(cell, Kind::cell);
      paragraphs.push_back({u"\a", Kind::row_end, row.size()});
    }
  }

  // Pieces: runs of paragraphs that are all ASCII (8-bit) or not (UTF-16), as Word keeps them after edits.
  constexpr std::uint32_t kTextStart = 1024;
  std::string text_bytes;
  std::vector<std::uint32_t> para_fc; // stream position of each paragraph's first character
  struct Piece {
    std::uint32_t cp_start, cp_end, fc;
  };
  std::vector<Piece> pieces;
  std::uint32_t cp = 0;
  for (const auto &p : paragraphs) {
    bool ascii = true;
    for (const char16_t c : p.text)
      ascii = ascii && c < 0x80;
    if (pieces.empty() || ((pieces.back().fc & 0x40000000u) != 0) != ascii) {
      if (!ascii && text_bytes.size() % 2 == 1)
        text_bytes += '\0'; // UTF-16 text starts on an even position
      const auto at = kTextStart + static_cast<std::uint32_t>(text_bytes.size());
      pieces.push_back({cp, cp, ascii ? (0x40000000u | (at * 2)) : at});
    }
    para_fc.push_back(kTextStart + static_cast<std::uint32_t>(text_bytes.size()));
    for (const char16_t c : p.text) {
      if (ascii)
        text_bytes += static_cast<char>(c);
      else
        put_u16(text_bytes, c);
    }
    cp += static_cast<std::uint32_t>(p.text.size());
    pieces.back().cp_end = cp;
  }
  const auto text_end = kTextStart + static_cast<std::uint32_t>(text_bytes.size());

  // PAPX pages after the text, filled from both ends: positions and offsets from the front, PAPXs from the back.
  std::string word(kTextStart, '\0');
  word += text_bytes;
  word.resize((word.size() + 511) / 512 * 512, '\0');
  std::vector<std::uint32_t> bte_fc, bte_pn;
  std::size_t next = 0;
  while (next < paragraphs.size()) {
    std::string page(512, '\0');
    std::vector<std::string> papx;
    std::size_t used = 4, back = 511;
    std::size_t count = 0;
    while (next + count < paragraphs.size()) {
      const std::string entry = papx_in_fkp(papx_grpprl(paragraphs[next + count]));
      if (used + 4 + 13 + entry.size() + 1 > back)
        break;
      back = (back - entry.size()) & ~std::size_t{1};
      page.replace(back, entry.size(), entry);
      papx.push_back(std::string(1, static_cast<char>(back / 2)));
      used += 4 + 13;
      ++count;
    }
    std::string head;
    for (std::size_t j = 0; j <= count; ++j)
      put_u32(head, next + j < paragraphs.size() ? para_fc[next + j] : text_end);
    for (std::size_t j = 0; j < count; ++j)
      head += papx[j] + std::string(12, '\0');
    page.replace(0, head.size(), head);
    page[511] = static_cast<char>(count);
    bte_fc.push_back(para_fc[next]);
    bte_pn.push_back(static_cast<std::uint32_t>(word.size() / 512));
    word += page;
    next += count;
  }
  bte_fc.push_back(text_end);

  // The table stream: the PlcBtePapx, then the CLX with the piece table.
  std::string table(4, '\0'); // Word keeps other tables before these
  const auto bte_at = static_cast<std::uint32_t>(table.size());
  for (const auto fc : bte_fc)
    put_u32(table, fc);
  for (const auto pn : bte_pn)
    put_u32(table, pn);
  const auto bte_size = static_cast<std::uint32_t>(table.size()) - bte_at;
  std::string plc;
  for (const auto &p : pieces)
    put_u32(plc, p.cp_start);
  put_u32(plc, cp);
  for (const auto &p : pieces) {
    put_u16(plc, 0);
    put_u32(plc, p.fc);
    put_u16(plc, 0);
  }
  std::string clx = "\x02";
  put_u32(clx, static_cast<std::uint32_t>(plc.size()));
  clx += plc;
  const auto clx_at = static_cast<std::uint32_t>(table.size());
  table += clx;

  // The FIB: Word 97 (nFib 193), Turkish, the 1Table stream, the lengths and the places of the two tables.
  std::string fib;
  put_u16(fib, 0xA5EC);
  put_u16(fib, 0x00C1);
  put_u16(fib, 0);
  put_u16(fib, 0x041F);
  put_u16(fib, 0);
  put_u16(fib, 0x0200 | 0x0004); // fWhichTblStm, fComplex
  word.replace(0, fib.size(), fib);
  const auto put_at = [&word](std::size_t at, std::uint32_t value) {
    std::string v;
    put_u32(v, value);
    word.replace(at, 4, v);
  };
  word[0x20] = 14;
  word[0x3E] = 22;
  put_at(0x40, static_cast<std::uint32_t>(word.size())); // cbMac
  put_at(0x4C, cp);                                      // ccpText
  word[0x98] = 93;
  put_at(0x102, bte_at);
  put_at(0x106, bte_size);
  put_at(0x1A2, clx_at);
  put_at(0x1A6, static_cast<std::uint32_t>(clx.size()));
  return cfb_bytes({{"", "WordDocument", word}, {"", "1Table", table}});
}

} // namespace varno::testing
