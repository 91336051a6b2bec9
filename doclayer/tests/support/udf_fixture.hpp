#pragma once

// A content.xml as the court editor writes it: the whole text in one CDATA section of <content>, every paragraph
// and every table cell a piece of that text named by offset and length (UTF-16 code units) in <elements>, and the
// page format and styles beside them.

#include <string>
#include <vector>

#include <fmt/format.h>

namespace varno::testing {

// One element of the document: a paragraph, or a table of rows of cells, each cell a list of paragraphs.
struct CourtElement {
  std::string paragraph;
  std::vector<std::vector<std::vector<std::string>>> table;
};

inline CourtElement court_paragraph(std::string text) { return CourtElement{std::move(text), {}}; }
inline CourtElement court_table(std::vector<std::vector<std::vector<std::string>>> rows) {
  return CourtElement{{}, std::move(rows)};
}

inline std::size_t utf16_units(const std::string &utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) != 0x80)
      units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

inline std::string court_content_xml(const std::vector<CourtElement> &elements) {
  std::string text;
  std::string parts;
  const auto piece = [&](const std::string &paragraph, const char *attributes) {
    const std::size_t start = utf16_units(text);
    text += paragraph + "\n";
    return fmt::format("<paragraph{}><content family=\"Times New Roman\" size=\"12\" startOffset=\"{}\" "
                       "length=\"{}\" /></paragraph>",
                       attributes, start, utf16_units(paragraph) + 1);
  };
  for (const auto &element : elements) {
    if (element.table.empty()) {
      parts += piece(element.paragraph, " Alignment=\"3\"") + "\n";
      continue;
    }
    parts += fmt::format("<table tableName=\"Sabit\" columnCount=\"{}\" columnSpans=\"100,100,100\" "
                         "border=\"borderCell\">\n",
                         element.table.front().size());
    for (std::size_t r = 0; r < element.table.size(); ++r) {
      parts += fmt::format("<row rowName=\"row{}\" rowType=\"dataRow\">", r + 1);
      for (const auto &cell : element.table[r]) {
        parts += "<cell>";
        for (const auto &paragraph : cell)
          parts += piece(paragraph, "");
        parts += "</cell>";
      }
      parts += "</row>\n";
    }
    parts += "</table>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<template format_id=\"1.8\">\n<content><![CDATA[" + text +
         "]]></content>\n<properties><pageFormat mediaSizeName=\"1\" leftMargin=\"70.875\" rightMargin=\"70.875\" "
         "topMargin=\"56.7\" bottomMargin=\"56.7\" paperOrientation=\"1\" headerFOffset=\"20.0\" "
         "footerFOffset=\"20.0\" /></properties>\n<elements resolver=\"hvl-default\">\n" +
         parts +
         "</elements>\n<styles><style name=\"default\" description=\"Geçerli\" family=\"Dialog\" size=\"12\" "
         "bold=\"false\" italic=\"false\" foreground=\"-13421773\" /></styles>\n</template>\n";
}

// A decision whose parties stand in a table, with an address cell of two paragraphs.
inline std::vector<CourtElement> court_decision_with_parties() {
  return {
      court_paragraph("T.C."),
      court_paragraph("ANKARA 3. ASLİYE HUKUK MAHKEMESİ"),
      court_table({{{"Sıra"}, {"Ad Soyad"}, {"Adres"}, {"Sıfatı"}},
                   {{"1"}, {"Ayşe ÖZTÜRK"}, {"Bağdat Cad. No:12", "Kadıköy/İSTANBUL"}, {"Davacı"}},
                   {{"2"}, {"İsmail ÇAKIR"}, {"Öğretmen Şehit Sk. No:7", "Üsküdar/İSTANBUL"}, {"Davalı"}}}),
      court_paragraph("Taraflar arasındaki alacak davasının yapılan açık yargılaması sonunda karar verildi."),
  };
}

inline const std::string kCourtDecisionText = "T.C.\nANKARA 3. ASLİYE HUKUK MAHKEMESİ\n\n"
                                              "| Sıra | Ad Soyad | Adres | Sıfatı |\n"
                                              "| --- | --- | --- | --- |\n"
                                              "| 1 | Ayşe ÖZTÜRK | Bağdat Cad. No:12 Kadıköy/İSTANBUL | Davacı |\n"
                                              "| 2 | İsmail ÇAKIR | Öğretmen Şehit Sk. No:7 Üsküdar/İSTANBUL | "
                                              "Davalı |\n\n"
                                              "Taraflar arasındaki alacak davasının yapılan açık yargılaması sonunda "
                                              "karar verildi.";

} // namespace varno::testing
