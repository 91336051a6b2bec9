#include "base/src/numeric.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"
#include "doclayer/tests/support/numbered_items.hpp"
#include "doclayer/tests/support/turned_labels.hpp"
#include "doclayer/tests/support/two_row_zone.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace varno::doclayer {
namespace {

using nlohmann::json;

OcrRegion line(double x, double y, double w, double h, const char *text, std::optional<double> score = std::nullopt) {
  return OcrRegion{text, score, Box{x, y, w, h}, std::nullopt, nlohmann::json::object()};
}

// A line the engine gave with its corners (turned), in its upright box.
OcrRegion cornered(double x, double y, double w, double h, const char *text, std::vector<Point> corners) {
  OcrRegion out = line(x, y, w, h, text);
  out.poly = std::move(corners);
  return out;
}

LayoutBox zone(const char *label, float x1, float y1, float x2, float y2) {
  return LayoutBox{label, 0.9f, x1, y1, x2, y2};
}

// The records as the page record holds them.
json block_json(const std::vector<OcrRegion> &lines, double page_width, double page_height, const char *zone_class,
                const char *label) {
  return serialize_block_record(build_ocr_blocks(page_width, page_height, lines, zone_class, label));
}

std::vector<json> zone_blocks(const std::vector<OcrRegion> &lines, const std::vector<LayoutBox> &zones,
                              double page_width, double page_height) {
  std::vector<json> out;
  for (const BlockRecord &block : assign_ocr_to_zones(lines, zones, page_width, page_height))
    out.push_back(serialize_block_record(block));
  return out;
}

std::optional<json> columns_json(const std::vector<OcrRegion> &lines) {
  const auto table = group_lines_into_columns(lines);
  if (!table)
    return std::nullopt;
  return json{{"cells", serialize_table_cells(table->cells)},
              {"grid", table->grid},
              {"ncols", table->ncols},
              {"nrows", table->nrows}};
}

TEST(NormalizeZoneLabel, MapsEveryLabelExactly) {
  const std::pair<const char *, const char *> cases[] = {{"text", "text"},
                                                         {"content", "text"},
                                                         {"footnote", "text"},
                                                         {"number", "text"},
                                                         {"aside_text", "text"},
                                                         {"Table", "text"},
                                                         {"", "text"},
                                                         {"title", "title"},
                                                         {"doc_title", "title"},
                                                         {"paragraph_title", "title"},
                                                         {"figure_caption", "title"},
                                                         {"abstract_title", "title"},
                                                         {"table", "table"},
                                                         {"image", "figure"},
                                                         {"chart", "figure"},
                                                         {"figure", "figure"},
                                                         {"seal", "seal"},
                                                         {"formula", "formula"},
                                                         {"formula_number", "formula"},
                                                         {"header", "hdrftr"},
                                                         {"footer", "hdrftr"},
                                                         {"page_number", "hdrftr"},
                                                         {"header_image", "hdrftr"},
                                                         {"footer_image", "hdrftr"}};
  for (const auto &[label, cls] : cases)
    EXPECT_EQ(normalize_zone_label(label), cls) << label;
}

TEST(MedianF64, TakesUpperMiddle) {
  EXPECT_EQ(base::median_f64({10, 30, 20, 40}, 0), 30);
  EXPECT_EQ(base::median_f64({5}, 0), 5);
  EXPECT_EQ(base::median_f64({}, 7), 7);
}

TEST(GroupLinesIntoRows, ComparesWithPreviousLine) {
  const auto rows = group_lines_into_rows(
      {line(0, 30, 1, 1, "d"), line(0, 8, 1, 1, "b"), line(0, 0, 1, 1, "a"), line(0, 16, 1, 1, "c")}, 10);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][2].text, "c");
  EXPECT_EQ(rows[1][0].text, "d");
}

TEST(OcrLinesText, SlantedLinesOfAPhotoStayInTheirOrder) {
  // A paragraph photographed askew: each line's box is three lines high, its left edge a little further left than
  // the line above; the pieces of one line stand side by side. A table's rows still chain on their tops.
  const std::vector<OcrRegion> lines{line(40, 100, 900, 150, "müvekkilini"), line(30, 150, 900, 150, "işe iade"),
                                     line(20, 200, 600, 150, "davalıdan"), line(640, 215, 280, 120, "tahsiline")};
  EXPECT_EQ(ocr_lines_text(lines), "müvekkilini\nişe iade\ndavalıdan tahsiline");
  EXPECT_EQ(group_lines_into_rows(lines, 75).size(), 1u);
}

// Rows of a zone that holds more than one paragraph (line boxes 30 pixels high, the zone's text 900 pixels wide, about
// 15 pixels a letter): a row that ends a sentence with room left for the next row's first word ends a paragraph.
TEST(OcrParagraphsText, AParagraphEndsWhereTheNextWordWouldHaveFit) {
  struct Case {
    const char *name;
    std::vector<OcrRegion> lines;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"a one-line paragraph over the next one",
       {line(0, 0, 480, 30, "Nursulu cıvıtarak koktuğumuz Fas."),
        line(0, 40, 900, 30, "Belli gün ve saatte duruşma açıldı. Davacı vekili Av. Rüştü"),
        line(0, 80, 300, 30, "Işıkgöz geldi.")},
       "Nursulu cıvıtarak koktuğumuz Fas.\n\nBelli gün ve saatte duruşma açıldı. Davacı vekili Av. Rüştü\n"
       "Işıkgöz geldi."},
      {"a full row that ends a sentence",
       {line(0, 0, 900, 30, "Belli gün ve saatte duruşma açıldı."), line(0, 40, 600, 30, "Davacı vekili geldi.")},
       "Belli gün ve saatte duruşma açıldı.\nDavacı vekili geldi."},
      {"a short row inside a sentence",
       {line(0, 0, 600, 30, "Davacı vekili Av. Rüştü Işıkgöz ve"),
        line(0, 40, 900, 30, "davalı vekili geldiler, yargılamaya devam olundu")},
       "Davacı vekili Av. Rüştü Işıkgöz ve\ndavalı vekili geldiler, yargılamaya devam olundu"},
      {"the next row's first word too long for the room left",
       {line(0, 0, 700, 30, "Davacı vekili duruşmaya geldi."),
        line(0, 40, 900, 30, "Yatıştıracağınıza barınağıyla bölüşülüp engelliyorlarmış")},
       "Davacı vekili duruşmaya geldi.\nYatıştıracağınıza barınağıyla bölüşülüp engelliyorlarmış"},
      // Numbered items set in by about four letters, as a clean scan of an expert report gives them (150 dpi): the
      // row before each item runs to the margin.
      {"numbered items with their first lines indented after full rows",
       {line(175, 1070, 930, 26, "ESAS NO: 2026/1806: Adliye kültürcülüğüne hesabının doymadığından."),
        line(264, 1092, 804, 28, "4 - 23/05/2005 yargılama giderlerinin davalı tarafa yükletilmesine."),
        line(175, 1117, 928, 23, "Muhakemeleri Kanunu Arınmamızdan tarafgirliğinden."),
        line(264, 1141, 769, 27, "5 - Tamamlıyormuşum Mantığıydı Oluşturulamadığına Bağışladığım"),
        line(176, 1165, 881, 27, "Kadrolaştırarak Veremediğimiz kutuplaştırmaksızın.")},
       "ESAS NO: 2026/1806: Adliye kültürcülüğüne hesabının doymadığından.\n\n"
       "4 - 23/05/2005 yargılama giderlerinin davalı tarafa yükletilmesine.\n"
       "Muhakemeleri Kanunu Arınmamızdan tarafgirliğinden.\n\n"
       "5 - Tamamlıyormuşum Mantığıydı Oluşturulamadığına Bağışladığım\n"
       "Kadrolaştırarak Veremediğimiz kutuplaştırmaksızın."},
      // A reference list set with hanging indents: the rows that set in carry on the entry above them.
      {"hanging indents carry an entry on",
       {line(108, 1539, 829, 30, "4. ŞULE ŞAHİN, Fatma Eğilmez. Detriment hellholes damning scenting."),
        line(179, 1583, 729, 30, "Consequence Drooping, 11(4):234-596, 1999."),
        line(108, 1627, 829, 30, "5. Deniz Doğan, EBRU TÜRKMEN. Columbine hereto Uzi phials partners."),
        line(179, 1671, 729, 30, "Homey, 16(2):61-365, 2018. Drapes of the month, partners apart."),
        line(179, 1715, 729, 30, "Second row of its continuation.")},
       "4. ŞULE ŞAHİN, Fatma Eğilmez. Detriment hellholes damning scenting.\n"
       "Consequence Drooping, 11(4):234-596, 1999.\n\n"
       "5. Deniz Doğan, EBRU TÜRKMEN. Columbine hereto Uzi phials partners.\n"
       "Homey, 16(2):61-365, 2018. Drapes of the month, partners apart.\n"
       "Second row of its continuation."},
      // The same list's last entry, then a paragraph at the margin: the list ends with the entry's set-in row. A
      // paragraph whose first line is set in and ends a sentence goes on at the margin.
      {"a paragraph after a list set with hanging indents",
       {line(108, 1539, 829, 37, "5. Deniz Doğan, EBRU TÜRKMEN. Columbine hereto Uzi"),
        line(179, 1583, 729, 37, "phials partners drapes. Homey., 16(2):61-365, 2018."),
        line(112, 1638, 753, 37, "Any dispute arising out of or in connection with this"),
        line(112, 1679, 792, 32, "contract shall be referred to arbitration. This document."),
        line(179, 1723, 760, 32, "Davacı vekili dilekçesinde özetle davanın kabulünü istedi."),
        line(108, 1761, 833, 37, "Davalı vekili cevap dilekçesinde davanın reddini talep")},
       "5. Deniz Doğan, EBRU TÜRKMEN. Columbine hereto Uzi\n"
       "phials partners drapes. Homey., 16(2):61-365, 2018.\n\n"
       "Any dispute arising out of or in connection with this\n"
       "contract shall be referred to arbitration. This document.\n\n"
       "Davacı vekili dilekçesinde özetle davanın kabulünü istedi.\n"
       "Davalı vekili cevap dilekçesinde davanın reddini talep"},
      // A photographed two-column page the layout took for one zone: the right column's rows sit a little higher
      // than the left one's (the page is turned), and read by rows the two would interleave line by line.
      {"two columns of a photographed page in one zone",
       {line(166, 530, 670, 55, "Befits Hodgkin joyriders maxillae Englishmen"),
        line(1138, 514, 747, 57, "Hardship logical pukes Souths scarify Seebeck"), line(1075, 532, 81, 35, "(1)"),
        line(1146, 561, 747, 50, "inflammatory burliness (20.04.2013). Slouching"),
        line(168, 574, 733, 52, "nothingness starters half gummiest primmer pilot."),
        line(1149, 603, 738, 47, "Caldwell spiraled Glenda terrified Nureyev."),
        line(171, 616, 675, 43, "SUNBATHE RUNNY JANSEN MINISTRATION"),
        line(1149, 643, 760, 47, "Ağustos 1999). Boar creed Honecker caricatures"),
        line(171, 654, 840, 43, "WALLFLOWERS GNAT OPINIONATED SCATOLOGICAL")},
       "Befits Hodgkin joyriders maxillae Englishmen\nnothingness starters half gummiest primmer pilot.\n"
       "SUNBATHE RUNNY JANSEN MINISTRATION\nWALLFLOWERS GNAT OPINIONATED SCATOLOGICAL\n\n"
       "(1) Hardship logical pukes Souths scarify Seebeck\ninflammatory burliness (20.04.2013). Slouching\n"
       "Caldwell spiraled Glenda terrified Nureyev.\nAğustos 1999). Boar creed Honecker caricatures"},
      // An expert report's request (150 dpi): items set in by four letters, one of a row, one of three; the rows
      // before them run to the margin.
      {"items set in, each after a row that ends it",
       {line(268, 1600, 867, 26, "8- 8.885,34 EUR Kepezli Emeç yontabildiğini tefrikacı açıklığımıza."),
        line(268, 1623, 883, 27, "9- Boşanmalarına: Yenilgisizliğimizi kızakladığını askılığıyla dışlanıver,"),
        line(177, 1646, 948, 27, "26 Ekim 2019, (çiğlili) 28.07.2026 Çalabil Güncelleştirildiğine Yaptırttığından"),
        line(177, 1669, 530, 27, "öpeceğine: İşlevselliğidir tamamlaşmışlık;"),
        line(268, 1692, 700, 27, "3 - Dosya No: 2013/2720 Ceren Büyük. DURULMUŞLUĞU GÖTÜREMEMELİ")},
       "8- 8.885,34 EUR Kepezli Emeç yontabildiğini tefrikacı açıklığımıza.\n\n"
       "9- Boşanmalarına: Yenilgisizliğimizi kızakladığını askılığıyla dışlanıver,\n"
       "26 Ekim 2019, (çiğlili) 28.07.2026 Çalabil Güncelleştirildiğine Yaptırttığından\n"
       "öpeceğine: İşlevselliğidir tamamlaşmışlık;\n\n"
       "3 - Dosya No: 2013/2720 Ceren Büyük. DURULMUŞLUĞU GÖTÜREMEMELİ"},
      // A decision's operative part, an item a row at the margin, each ending in a comma.
      {"items of a row each at the margin",
       {line(100, 0, 700, 30, "1- Davanın KABULÜNE,"), line(100, 40, 880, 30, "2) Yargılama giderlerinin davalıya,"),
        line(100, 80, 600, 30, "a)Başvurma harcının iadesine,"), line(100, 120, 500, 30, "• Kararın tebliğine.")},
       "1- Davanın KABULÜNE,\n\n2) Yargılama giderlerinin davalıya,\n\na)Başvurma harcının iadesine,\n\n"
       "• Kararın tebliğine."},
      // A number, a name's initial or an abbreviation at the start of a row is no item where the text runs on: a
      // wrapped sentence keeps the margin, and a value carried on under its label's value column starts with
      // "T.C." or "A.".
      {"numbers, initials and abbreviations opening a row",
       {line(100, 0, 900, 30, "Dosya, davanın görüldüğü İstanbul Anadolu Adliyesi tarafından,"),
        line(100, 40, 900, 30, "12. Asliye Hukuk Mahkemesine gönderilmiştir ve bekletilmektedir"),
        line(100, 80, 700, 30, "DAVACI : Ahmet Yılmaz, Atatürk Caddesi No: 5,"),
        line(300, 120, 600, 30, "T.C. Kimlik No: 12345678901,"), line(300, 160, 500, 30, "A. Yılmaz vekili")},
       "Dosya, davanın görüldüğü İstanbul Anadolu Adliyesi tarafından,\n"
       "12. Asliye Hukuk Mahkemesine gönderilmiştir ve bekletilmektedir\n"
       "DAVACI : Ahmet Yılmaz, Atatürk Caddesi No: 5,\nT.C. Kimlik No: 12345678901,\nA. Yılmaz vekili"},
      // A signature's title set to the right under the paragraph it closes, then the name under it.
      {"a short row set far to the right under a paragraph",
       {line(265, 1557, 700, 26, "Dosya No: 2013/2720 Ceren Büyük. DURULMUŞLUĞU GÖTÜREMEMELİ"),
        line(177, 1579, 872, 24, "DOKUNULMADIĞI BASILAMAYACAĞINA ÜRKEKLİK YİYECEKMİŞSİNİZ PRODÜKTÖRSÜ"),
        line(176, 1603, 934, 27, "DEĞNEĞİNDEN. Icra takibine itiraz, farklığımız bulala faydalanmadığı yarı"),
        line(943, 1651, 125, 22, "Mali Müşavir"), line(930, 1680, 150, 22, "Ceren Büyük")},
       "Dosya No: 2013/2720 Ceren Büyük. DURULMUŞLUĞU GÖTÜREMEMELİ\n"
       "DOKUNULMADIĞI BASILAMAYACAĞINA ÜRKEKLİK YİYECEKMİŞSİNİZ PRODÜKTÖRSÜ\n"
       "DEĞNEĞİNDEN. Icra takibine itiraz, farklığımız bulala faydalanmadığı yarı\n\nMali Müşavir\nCeren Büyük"},
      // A minute's heads in small letters, each value a tab away after its colon.
      {"label lines with their colons before the values",
       {line(130, 200, 120, 30, "Dosya No"), line(360, 200, 230, 30, ": 2024/123 Esas"),
        line(130, 240, 190, 30, "Duruşma Tarihi"), line(360, 240, 170, 30, ": 12.03.2024"),
        line(130, 280, 110, 30, "Hakim"), line(362, 280, 200, 30, ": Ayşe Demir")},
       "Dosya No : 2024/123 Esas\n\nDuruşma Tarihi : 12.03.2024\n\nHakim : Ayşe Demir"},
      // A statement's heads under its court's name, a paragraph under them, and a value carried on under its own
      // column.
      {"a label stack apart from the heading over it and the paragraph under it",
       {line(420, 100, 520, 30, "T.C. SAKARYA CUMHURİYET BAŞSAVCILIĞI"), line(130, 150, 120, 30, "ESAS NO"),
        line(400, 150, 200, 30, ": 2014/241"), line(130, 190, 130, 30, "CELSE NO"), line(400, 190, 60, 30, ": 9"),
        line(130, 230, 700, 30, "Belli gün ve saatte duruşma açıldı, davacı vekili geldi."),
        line(130, 270, 110, 30, "VEKİLİ"), line(400, 270, 600, 30, ": Av. Işıl Çetin - Cumhuriyet Mahallesi No:72"),
        line(130, 310, 110, 30, "VEKİLİ"), line(400, 310, 560, 30, ": Av. Hülya Söğüt - Öğretmen Caddesi No:96"),
        line(400, 350, 200, 30, "Şişli/MALATYA")},
       "T.C. SAKARYA CUMHURİYET BAŞSAVCILIĞI\n\nESAS NO : 2014/241\n\nCELSE NO : 9\n\n"
       "Belli gün ve saatte duruşma açıldı, davacı vekili geldi.\n\n"
       "VEKİLİ : Av. Işıl Çetin - Cumhuriyet Mahallesi No:72\n\nVEKİLİ : Av. Hülya Söğüt - Öğretmen Caddesi No:96\n"
       "Şişli/MALATYA"},
      // A letter's paragraphs each indent their first line; the closing line is one of them, under a row that ends a
      // clause.
      {"an indented closing line under a full row",
       {line(120, 550, 989, 23, "Yetişmeli ümitsizleşmek demirlediğinde buyruğundakilerin uçurtmaz uyguladığımızda"),
        line(73, 581, 989, 25, "İNANMAYACAĞI GELMİYORDUNUZ; İMECELİ ATAKLAŞTIR RAKİBİYMİŞ YARARLANAMIYORSA;"),
        line(122, 619, 186, 20, "Bilgilerinize rica ederim.")},
       "Yetişmeli ümitsizleşmek demirlediğinde buyruğundakilerin uçurtmaz uyguladığımızda\n"
       "İNANMAYACAĞI GELMİYORDUNUZ; İMECELİ ATAKLAŞTIR RAKİBİYMİŞ YARARLANAMIYORSA;\n\nBilgilerinize rica ederim."},
      {"a signature's centred lines",
       {line(865, 1483, 260, 34, "Authorization Spurns."), line(919, 1537, 153, 32, "Ahmet Oğuz")},
       "Authorization Spurns.\nAhmet Oğuz"},
      // A photographed minute's lines under its label stack: a value carried on under its column, then label lines
      // and a short line at the margin, each a line of its own; a time's colon opens no label.
      {"label lines at the margin under rows with room left",
       {line(130, 270, 110, 30, "VEKİLİ"), line(400, 270, 600, 30, ": Av. Işıl Çetin - Cumhuriyet Mahallesi No:72"),
        line(400, 310, 200, 30, "Şişli/MALATYA"), line(130, 350, 250, 30, "Saat: Fatma Ilıcak"),
        line(130, 390, 520, 30, "Barçın Sevinmeyeceği Ödetemeyeceğimiz Döndürmüyor"),
        line(130, 430, 300, 30, "Tutanak No : 23.07.2012"),
        line(130, 470, 870, 30, "Yaratabildiğine şimendifer karşılık bağırabilen aşinalığımızdan kabul"),
        line(130, 510, 500, 30, "edilmesine ve duruşmanın bırakılmasına"),
        line(130, 550, 500, 30, "Saat 10:30 itibarıyla karar verildi.")},
       "VEKİLİ : Av. Işıl Çetin - Cumhuriyet Mahallesi No:72\nŞişli/MALATYA\n\nSaat: Fatma Ilıcak\n\n"
       "Barçın Sevinmeyeceği Ödetemeyeceğimiz Döndürmüyor\n\nTutanak No : 23.07.2012\n\n"
       "Yaratabildiğine şimendifer karşılık bağırabilen aşinalığımızdan kabul\n"
       "edilmesine ve duruşmanın bırakılmasına\nSaat 10:30 itibarıyla karar verildi."},
      // Label lines read apart from their values stand in two columns too, but the labels are short: rows, each a
      // line of its own.
      {"label lines beside their values stay rows",
       {line(100, 0, 150, 30, "DAVACI"), line(400, 2, 800, 30, ": Ahmet Yılmaz, Atatürk Caddesi No: 5 Kadıköy"),
        line(100, 40, 150, 30, "VEKİLİ"), line(400, 41, 760, 30, ": Av. Rüştü Işıkgöz, Bağdat Caddesi No: 17"),
        line(100, 80, 150, 30, "DAVALI"), line(400, 80, 790, 30, ": Deniz Doğan, Cumhuriyet Mahallesi No: 22")},
       "DAVACI : Ahmet Yılmaz, Atatürk Caddesi No: 5 Kadıköy\n\nVEKİLİ : Av. Rüştü Işıkgöz, Bağdat Caddesi No: 17\n\n"
       "DAVALI : Deniz Doğan, Cumhuriyet Mahallesi No: 22"},
      // A justified column of a clean scan (150 dpi): every row runs to the right edge but a paragraph's last, which
      // ends it though the next row's first word would not have fit in the room left.
      {"a short row of a justified column",
       {line(936, 1730, 633, 38, "esirgenebileceğini geçilmiyorsa önemset 8"),
        line(935, 1778, 631, 31, "Nisan 2012 (yerleştirildiğinde) Horlamama"),
        line(936, 1866, 630, 37, "Yaratımsal Güzelliğiymiş Yaptırılış"),
        line(936, 1914, 421, 37, "Kesemiyorsanız 2025/654 Esas;"),
        line(937, 1961, 630, 30, "Yürüyebileceğini unutulabileceğini!"),
        line(934, 2005, 634, 37, "pompalayıcı Meres geliştirebileceğimiz")},
       "esirgenebileceğini geçilmiyorsa önemset 8\nNisan 2012 (yerleştirildiğinde) Horlamama\n"
       "Yaratımsal Güzelliğiymiş Yaptırılış\nKesemiyorsanız 2025/654 Esas;\n\n"
       "Yürüyebileceğini unutulabileceğini!\npompalayıcı Meres geliştirebileceğimiz"},
      // An item set ragged in a justified column (a phone photo of an expert report): its first rows, long words in
      // capitals, stop short of the edge, each by less than the next row's first word, and end no clause.
      {"an item's ragged rows in a justified column",
       {line(317, 1000, 687, 30, "3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP"),
        line(224, 1040, 766, 30, "YÜZEYSELLİĞİMADEN YEVMİYECİLİĞİ KAYABİLMELİ KÜÇÜMSEMEDİĞİMİZİ"),
        line(225, 1080, 916, 30, "DÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, Kasımlı Ehilsiz Müptelalığıyla Liderliğim"),
        line(225, 1120, 914, 30, "Küflenemiyor, tahsilatçılığa ululuğun Ortağıyken hür tamponlayınca alyuvar"),
        line(224, 1160, 917, 30, "hesaplaşmadıkça liberalleşeceği ESAS NO: 2026/1806: Adliye kültürcülüğüne"),
        line(225, 1200, 915, 30, "bükülmeli bozgunculuğuna hesabının doymadığından yarınlarınızı şehirlilik"),
        line(224, 1240, 916, 30, "yöntemlerini desteklenmesine dair talebin reddine ve yargılama giderlerinin"),
        line(225, 1280, 914, 30, "davalı tarafa yükletilmesine karar verilmesini saygılarımla arz ederim ki"),
        line(224, 1320, 300, 30, "sonuç böyledir.")},
       "3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP\n"
       "YÜZEYSELLİĞİMADEN YEVMİYECİLİĞİ KAYABİLMELİ KÜÇÜMSEMEDİĞİMİZİ\n"
       "DÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, Kasımlı Ehilsiz Müptelalığıyla Liderliğim\n"
       "Küflenemiyor, tahsilatçılığa ululuğun Ortağıyken hür tamponlayınca alyuvar\n"
       "hesaplaşmadıkça liberalleşeceği ESAS NO: 2026/1806: Adliye kültürcülüğüne\n"
       "bükülmeli bozgunculuğuna hesabının doymadığından yarınlarınızı şehirlilik\n"
       "yöntemlerini desteklenmesine dair talebin reddine ve yargılama giderlerinin\n"
       "davalı tarafa yükletilmesine karar verilmesini saygılarımla arz ederim ki\n"
       "sonuç böyledir."},
      {"the same short row in a ragged column",
       {line(936, 1730, 633, 38, "esirgenebileceğini geçilmiyorsa önemset 8"),
        line(935, 1778, 560, 31, "Nisan 2012 (yerleştirildiğinde) Horlamama"),
        line(936, 1866, 600, 37, "Yaratımsal Güzelliğiymiş Yaptırılış"),
        line(936, 1914, 421, 37, "Kesemiyorsanız 2025/654 Esas;"),
        line(937, 1961, 630, 30, "Yürüyebileceğini unutulabileceğini!"),
        line(934, 2005, 500, 37, "pompalayıcı Meres geliştirebileceğimiz")},
       "esirgenebileceğini geçilmiyorsa önemset 8\nNisan 2012 (yerleştirildiğinde) Horlamama\n"
       "Yaratımsal Güzelliğiymiş Yaptırılış\nKesemiyorsanız 2025/654 Esas;\n"
       "Yürüyebileceğini unutulabileceğini!\npompalayıcı Meres geliştirebileceğimiz"},
      // Headings a photographed page's zone took in with the text under them: a short row in capitals over an
      // item or a row in small letters. A wide row in capitals inside an item is no heading.
      {"a heading in capitals over the items under it",
       {line(100, 0, 120, 30, "TALEP"),
        line(100, 40, 880, 30, "8- 8.885,34 EUR Kepezli Emeç yontabildiğini tefrikacı açıklığımıza."),
        line(100, 80, 900, 30, "9- Boşanmalarına: Yenilgisizliğimizi kızakladığını yazılacağıdır türkümsü")},
       "TALEP\n\n8- 8.885,34 EUR Kepezli Emeç yontabildiğini tefrikacı açıklığımıza.\n\n"
       "9- Boşanmalarına: Yenilgisizliğimizi kızakladığını yazılacağıdır türkümsü"},
      {"a centred heading over a table of contents",
       {line(430, 0, 236, 44, "İÇİNDEKİLER"), line(230, 60, 600, 40, "1. Tırmanış 3"),
        line(230, 105, 640, 40, "2. Destekleyebilmeli Kımıldayamıyoruz 5")},
       "İÇİNDEKİLER\n\n1. Tırmanış 3\n2. Destekleyebilmeli Kımıldayamıyoruz 5"},
      // An item's mark the engine read apart on a photographed page, a row of its own between its item's rows.
      {"an item's mark read as a row of its own",
       {line(253, 2016, 1269, 40, "Yapıştırıp devrimse yasaklatmak dökeme performanssız köpüklen, ekte"),
        line(211, 2060, 56, 22, "I. Y"),
        line(261, 2090, 807, 40, "sunulmuştur, Ayrıntıcılığını Eprittiği İlerleyince.")},
       "Yapıştırıp devrimse yasaklatmak dökeme performanssız köpüklen, ekte\nI. Y\n"
       "sunulmuştur, Ayrıntıcılığını Eprittiği İlerleyince."},
      {"a wide row in capitals inside an item",
       {line(266, 978, 681, 20, "3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP"),
        line(177, 1000, 756, 23, "YÜZEYSELLİĞİMDEN YEVMİYECİLİĞİ KAYABİLMELİ KÜÇÜMSEMEDİĞİMİZİ"),
        line(176, 1022, 969, 27,
             "DÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, Kasımlı Ehilsiz Müptelalığıyla Liderliğim Küflenemiyor,")},
       "3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP\n"
       "YÜZEYSELLİĞİMDEN YEVMİYECİLİĞİ KAYABİLMELİ KÜÇÜMSEMEDİĞİMİZİ\n"
       "DÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, Kasımlı Ehilsiz Müptelalığıyla Liderliğim Küflenemiyor,"},
      // Items whose marks the engine read apart in the margin (150 dpi), the second one misread from a clipped
      // "b)": a piece in the marks' column opens an item; the row that carries the item on starts at its text.
      {"marks read apart in the margin",
       {line(198, 1560, 388, 26, "Başvurma harcı icra takibine itiraz."), line(157, 1565, 13, 20, "ı)"),
        line(199, 1594, 398, 26, "verebildiğinizde pandomima ajansal"), line(156, 1599, 15, 19, "))"),
        line(198, 1628, 293, 30, "utandırdığın eğlenmedik…")},
       "ı) Başvurma harcı icra takibine itiraz.\n\n)) verebildiğinizde pandomima ajansal\nutandırdığın eğlenmedik…"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ocr_paragraphs_text(c.lines), c.text) << c.name;
    // Blocks of both roads carry the paragraphs in their text; a table's text keeps its rows alone (the label
    // lines beside their values are a table of two columns there).
    const json block = block_json(c.lines, 0, 0, "text", "text");
    EXPECT_EQ(block["text"], block["type"] == "table" ? ocr_lines_text(c.lines) : c.text) << c.name;
  }
}

// A ruled table of names and amounts set flush right, its header of two lines over the names and one word centred
// over the amounts, as a clean scan gives its lines: the centred word starts nearer the names' column than the
// amounts' own left edges, yet stands over the amounts.
TEST(GroupLinesIntoColumns, AHeaderCentredOverAmountsSetFlushRightIsTheirs) {
  std::vector<OcrRegion> lines = {line(297, 1040, 227, 35, "OLUNULACAĞI"), line(334, 1079, 152, 34, "BEDRİNİN"),
                                  line(600, 1058, 250, 40, "İŞÇİLİĞİMİZDEN")};
  const char *names[] = {"Derya Ertuğrul", "Veli Öztürk", "Doğukan Ilgın", "Irmak Çetin", "TUĞBA ÖZDEMİR"};
  const char *amounts[] = {"7387", "4135", "75302", "766", "2"};
  const double widths[] = {68, 63, 84, 50, 17};
  for (int r = 0; r < 5; ++r) {
    const double y = 1121 + 43.5 * r;
    lines.push_back(line(241 + 3 * (r % 2), y, 160 + 10 * r, 38, names[r]));
    lines.push_back(line(855 - widths[r], y + 3, widths[r], 31, amounts[r]));
  }
  const auto table = columns_json(lines);
  ASSERT_TRUE(table);
  EXPECT_EQ((*table)["grid"], json::parse(R"([["OLUNULACAĞI BEDRİNİN","İŞÇİLİĞİMİZDEN"],["Derya Ertuğrul","7387"],
      ["Veli Öztürk","4135"],["Doğukan Ilgın","75302"],["Irmak Çetin","766"],["TUĞBA ÖZDEMİR","2"]])"))
      << (*table)["grid"].dump();
}

// A justified paragraph of a clean scan (150 dpi, the right column of an expert report) whose widest word gaps the
// engine read as breaks: every row in pieces, but the gaps fall anywhere, so no column runs down the rows. It stays
// a paragraph, its words in their order. A ledger of two columns in a text zone still becomes a table.
TEST(BuildOcrBlocks, AJustifiedParagraphReadInPiecesStaysText) {
  const std::vector<OcrRegion> justified = {line(926, 1040, 260, 30, "Globalleştirebil"),
                                            line(1220, 1040, 200, 30, "değerlendiren"),
                                            line(1450, 1040, 124, 30, "uykusuzluğun"),
                                            line(926, 1082, 210, 30, "mutfağımızdır"),
                                            line(1200, 1082, 170, 30, "ulaştırılınca"),
                                            line(1400, 1082, 174, 30, "belgeliğimde"),
                                            line(926, 1124, 150, 30, "şavulluyorlar"),
                                            line(1120, 1124, 150, 30, "içermeyebil;"),
                                            line(1330, 1124, 244, 30, "Radikalsi"),
                                            line(926, 1166, 320, 30, "10.816,67 TL. E. 2011/364"),
                                            line(1290, 1166, 60, 30, "K."),
                                            line(1380, 1166, 194, 30, "2011/636")};
  const json text = block_json(justified, 1654, 2340, "text", "text");
  EXPECT_EQ(text["type"], "text");
  EXPECT_EQ(text["text"], "Globalleştirebil değerlendiren uykusuzluğun\nmutfağımızdır ulaştırılınca belgeliğimde\n"
                          "şavulluyorlar içermeyebil; Radikalsi\n10.816,67 TL. E. 2011/364 K. 2011/636");
  const std::vector<OcrRegion> ledger = {
      line(100, 100, 200, 30, "Başvurma harcı"), line(700, 100, 120, 30, "54,40 TL"),
      line(100, 140, 180, 30, "Vekalet harcı"),  line(690, 140, 130, 30, "87,10 TL"),
      line(100, 180, 160, 30, "Posta gideri"),   line(660, 180, 160, 30, "1.250,00 TL")};
  EXPECT_EQ(block_json(ledger, 1654, 2340, "text", "text")["type"], "table");
}

TEST(GroupLinesIntoBlocks, TwoColumnsWithShortLastRow) {
  const auto grid =
      group_lines_into_blocks({line(0, 0, 40, 20, "A"), line(300, 2, 40, 20, "B"), line(5, 40, 40, 20, "C"),
                               line(310, 41, 40, 20, "D"), line(2, 80, 40, 20, "E")});
  EXPECT_EQ(grid, (std::vector<std::vector<std::string>>{{"A", "B"}, {"C", "D"}, {"E", ""}}));
}

TEST(GroupLinesIntoBlocks, SparseColumnFoldsIntoNearestKeptColumn) {
  std::vector<OcrRegion> lines;
  for (int r = 0; r < 4; ++r) {
    lines.push_back(line(0, r * 40, 40, 20, "L"));
    lines.push_back(line(300, r * 40, 40, 20, "R"));
  }
  lines.push_back(line(900, 0, 40, 20, "X"));
  const auto grid = group_lines_into_blocks(lines);
  ASSERT_EQ(grid.size(), 4u);
  EXPECT_EQ(grid[0], (std::vector<std::string>{"L", "R X"}));
  EXPECT_EQ(grid[3], (std::vector<std::string>{"L", "R"}));
}

TEST(GroupLinesIntoBlocks, ClustersChainAndTextsJoin) {
  // mh 20: gap 40; 0,30,60,90 chain into one column.
  auto grid = group_lines_into_blocks(
      {line(0, 0, 10, 20, "a"), line(30, 0, 10, 20, "b"), line(60, 0, 10, 20, " c "), line(90, 0, 10, 20, "")});
  EXPECT_EQ(grid, (std::vector<std::vector<std::string>>{{"a b  c"}}));
  grid = group_lines_into_blocks({line(0, 0, 10, 0, " a ")});
  EXPECT_EQ(grid, (std::vector<std::vector<std::string>>{{" a "}}));
  EXPECT_TRUE(group_lines_into_blocks({}).empty());
}

TEST(GroupLinesIntoBlocks, ZeroHeightsAndColumnGapFollowTheTypicalHeight) {
  struct Case {
    double h, y2, x2;
    std::vector<std::vector<std::string>> grid;
  } cases[] = {
      {0, 12, 0, {{"a b"}}},                              // mh 20: row tolerance 12
      {0, 13, 0, {{"a"}, {"b"}}}, {0, 0, 40, {{"a b"}}},  // column gap 40
      {0, 0, 41, {{"a", "b"}}},   {30, 0, 54, {{"a b"}}}, // mh 30: column gap 54
      {30, 0, 55, {{"a", "b"}}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(group_lines_into_blocks({line(0, 0, 10, c.h, "a"), line(c.x2, c.y2, 10, c.h, "b")}), c.grid)
        << c.h << " " << c.y2 << " " << c.x2;
}

TEST(GroupLinesIntoColumns, RowsWithoutSplitsAreFullWidth) {
  const auto out = columns_json({line(0, 0, 100, 20, "a"), line(300, 40, 100, 20, "b")});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["ncols"], 1u);
  for (const auto &cell : (*out)["cells"]) {
    EXPECT_EQ(cell["full"], true);
    EXPECT_EQ(cell["x"], 0);
    EXPECT_EQ(cell["w"], 400);
  }
}

TEST(GroupLinesIntoColumns, IncomparablePositionsOpenNewColumns) {
  // inf - inf is not within the column gap, so each segment's left edge starts a column of its own.
  const double inf = std::numeric_limits<double>::infinity();
  const auto out = columns_json({line(inf, 0, 10, 20, "a"), line(inf, 0, 10, 20, "b")});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["ncols"], 2u);
  EXPECT_EQ((*out)["cells"].size(), 2u);
}

TEST(GroupLinesIntoColumns, WorkedExampleWithFullWidthRow) {
  const auto out = columns_json({line(0, 0, 40, 20, "A"), line(300, 0, 80, 20, "B"), line(0, 40, 30, 20, "C"),
                                 line(300, 40, 40, 20, "D"), line(0, 80, 120, 20, "E")});
  ASSERT_TRUE(out);
  const json expected = json::parse(R"({
    "ncols": 2, "nrows": 3,
    "grid": [["A","B"],["C","D"],["E",""]],
    "cells": [
      {"r":0,"c":0,"rs":1,"cs":1,"full":false,"x":0,"y":0,"w":150,"h":20,"text":"A","fill":null,"font":{"size":16.0,"family":"","bold":false,"italic":false}},
      {"r":0,"c":1,"rs":1,"cs":1,"full":false,"x":150,"y":0,"w":230,"h":20,"text":"B","fill":null,"font":{"size":16.0,"family":"","bold":false,"italic":false}},
      {"r":1,"c":0,"rs":1,"cs":1,"full":false,"x":0,"y":40,"w":150,"h":20,"text":"C","fill":null,"font":{"size":16.0,"family":"","bold":false,"italic":false}},
      {"r":1,"c":1,"rs":1,"cs":1,"full":false,"x":150,"y":40,"w":230,"h":20,"text":"D","fill":null,"font":{"size":16.0,"family":"","bold":false,"italic":false}},
      {"r":2,"c":0,"rs":1,"cs":2,"full":true,"x":0,"y":80,"w":380,"h":20,"text":"E","fill":null,"font":{"size":16.0,"family":"","bold":false,"italic":false}}
    ]})");
  EXPECT_EQ(*out, expected) << out->dump();
  EXPECT_TRUE((*out)["ncols"].is_number_unsigned());
}

TEST(GroupLinesIntoColumns, SingleLineIsFullWidth) {
  const auto out = columns_json({line(10, 100, 200, 50, "x")});
  ASSERT_TRUE(out);
  EXPECT_EQ(
      (*out)["cells"].dump(),
      R"([{"c":0,"cs":1,"fill":null,"font":{"bold":false,"family":"","italic":false,"size":40.0},"full":true,"h":50,"r":0,"rs":1,"text":"x","w":200,"x":10,"y":100}])");
  EXPECT_EQ((*out)["ncols"], 1u);
  EXPECT_EQ((*out)["nrows"], 1u);
  EXPECT_FALSE(group_lines_into_columns({}));
}

// A line the engine read turned: its corners about (cx, cy), climbing `slope` to the right, and its upright box.
OcrRegion turned_line(double cx, double cy, double w, double h, double slope, const char *text) {
  std::vector<Point> poly;
  for (const auto &[u, v] : {std::pair{-0.5, -0.5}, std::pair{0.5, -0.5}, std::pair{0.5, 0.5}, std::pair{-0.5, 0.5}})
    poly.push_back(Point{cx + u * w, cy + u * w * slope + v * h});
  double x1 = poly[0].x, y1 = poly[0].y, x2 = x1, y2 = y1;
  for (const Point &p : poly) {
    x1 = std::min(x1, p.x), y1 = std::min(y1, p.y), x2 = std::max(x2, p.x), y2 = std::max(y2, p.y);
  }
  return OcrRegion{text, std::nullopt, Box{x1, y1, x2 - x1, y2 - y1}, poly, nlohmann::json::object()};
}

TEST(OcrLinesText, ALabelStackOfAPhotographedPageKeepsEachValueBesideItsLabel) {
  // A minute photographed askew: its lines fall 4.3 degrees to the right, so each value stands lower than its
  // label by most of a row, and by the boxes' tops alone a value would go with the label under it.
  const double slope = 0.075;
  const char *rows[4][2] = {{"ESAS NO", ": 2014/241"},
                            {"CELSE NO", ": 9"},
                            {"DURUŞMA TARİHİ", ": 11 Kasım 2001"},
                            {"HAKİM", ": SELÇUK TÜRKMEN 70601"}};
  std::vector<OcrRegion> lines;
  for (int r = 0; r < 4; ++r) {
    lines.push_back(turned_line(255.0, 400.0 + 39.0 * r, 130.0, 30.0, slope, rows[r][0]));
    lines.push_back(turned_line(700.0, 400.0 + 39.0 * r + 445.0 * slope, 300.0, 30.0, slope, rows[r][1]));
  }
  EXPECT_EQ(ocr_lines_text(lines),
            "ESAS NO : 2014/241\nCELSE NO : 9\nDURUŞMA TARİHİ : 11 Kasım 2001\nHAKİM : SELÇUK TÜRKMEN 70601");
}

TEST(GroupLinesIntoColumns, RowsOfATurnedTableAreReadLevel) {
  // A photographed table whose rows climb 3.4 degrees: a row's last cell stands higher than the first cell of the
  // row above it. Rows 40 apart, three columns.
  const double slope = -0.06;
  std::vector<OcrRegion> lines;
  const char *names[4][3] = {{"Sıfatı", "Adı Soyadı", "T.C. Kimlik No"},
                             {"DAVACI", "Selçuk İyigün", "23644628439"},
                             {"BORÇLU", "Şule Ilgın", "80762220501"},
                             {"SANIK", "Zülfü Öz", "36395669686"}};
  const double centres[3] = {160.0, 500.0, 925.0}, widths[3] = {120.0, 200.0, 250.0};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      lines.push_back(turned_line(centres[c], 200.0 + 40.0 * r + (centres[c] - 575.0) * slope, widths[c], 24.0, slope,
                                  names[r][c]));
      // The engine gives a short line's corners only when its box would hold much more than the line.
      if (c == 0)
        lines.back().poly.reset();
    }
  const auto table = group_lines_into_columns(lines);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->nrows, 4u);
  ASSERT_EQ(table->ncols, 3u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(table->grid[r][c], names[r][c]) << r << "," << c;
  // Each cell stands where its line stands on the page, not where the level reading put it.
  for (const auto &cell : table->cells) {
    const double want = 200.0 + 40.0 * static_cast<double>(cell.r) + (centres[cell.c] - 575.0) * slope;
    EXPECT_NEAR(cell.box.y + 0.5 * cell.box.h, want, 8.0) << cell.text;
  }
}

TEST(GroupLinesIntoColumns, AFewTurnedCellsTurnTheRowsWhenTheirNeighboursAgree) {
  // A phone photo's table of parties as a detection model with tight boxes read it: the rows climb about 1.4
  // degrees, a row's last cell stands 20 pixels above its first, rows 55 apart, and only three of the 24 cells came
  // with their corners.
  struct Cell {
    double x, y, w, h;
    const char *text;
  };
  const Cell cells[] = {
      {334, 811, 180, 47, "ALACAKLI"},      {681, 805, 244, 49, "Çağrı Karagöz"}, {1290, 794, 214, 37, "30059470171"},
      {1606, 789, 140, 36, "KONYA"},        {330, 868, 156, 37, "BORÇLU"},        {680, 861, 224, 37, "İsmail Özkan"},
      {1286, 848, 217, 37, "89802346185"},  {1603, 837, 202, 44, "ESKİŞEHİR"},    {327, 919, 124, 36, "VEKİLİ"},
      {675, 909, 219, 48, "Oğuzhan Öz"},    {1282, 897, 223, 45, "86691828618"},  {1596, 888, 238, 50, "GAZİANTEP"},
      {324, 973, 140, 36, "DAVACI"},        {675, 960, 317, 45, "TÜLAY KARAGÖZ"}, {1288, 951, 217, 45, "11781707346"},
      {1600, 950, 134, 36, "BURSA"},        {327, 1027, 115, 36, "TANIK"},        {674, 1015, 238, 51, "Erdoğan Polat"},
      {1284, 1005, 222, 48, "32194221506"}, {1601, 1009, 140, 29, "ADANA"},       {324, 1077, 160, 37, "KATILAN"},
      {671, 1074, 208, 37, "RÜŞTÜ IŞIK"},   {1283, 1064, 217, 37, "95770687249"}, {1597, 1056, 205, 44, "ESKİŞEHİR"}};
  std::vector<OcrRegion> lines;
  for (const auto &c : cells) {
    lines.push_back(line(c.x, c.y, c.w, c.h, c.text));
    const std::string text = c.text;
    if (text == "Çağrı Karagöz" || text == "GAZİANTEP" || text == "Erdoğan Polat")
      lines.back().poly =
          std::vector<Point>{{c.x, c.y + 6}, {c.x + c.w - 1, c.y}, {c.x + c.w, c.y + c.h - 5}, {c.x + 1, c.y + c.h}};
  }
  auto table = group_lines_into_columns(lines);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->nrows, 6u);
  ASSERT_EQ(table->ncols, 4u);
  for (std::size_t i = 0; i < std::size(cells); ++i)
    EXPECT_EQ(table->grid[i / 4][i % 4], cells[i].text) << i;

  // A level table with three stray turned lines in it (a stamp's words) keeps its rows level: turned by their
  // slope, each cell would stand off its neighbours.
  lines.clear();
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 4; ++c) {
      lines.push_back(line(300.0 + 420.0 * c, 800.0 + 45.0 * r, 220.0, 36.0, cells[4 * r + c].text));
      if (r == 1 && c > 0)
        lines.back().poly = std::vector<Point>{{lines.back().box.x, lines.back().box.y + 6},
                                               {lines.back().box.right(), lines.back().box.y},
                                               {lines.back().box.right(), lines.back().box.y + 30},
                                               {lines.back().box.x, lines.back().box.y + 36}};
    }
  table = group_lines_into_columns(lines);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->nrows, 6u);
  ASSERT_EQ(table->ncols, 4u);
  for (std::size_t i = 0; i < std::size(cells); ++i)
    EXPECT_EQ(table->grid[i / 4][i % 4], cells[i].text) << i;
}

TEST(GroupLinesIntoColumns, LoneSegmentNearSecondColumnAndTieRounding) {
  // Row 0: two segments at 0 and 300; row 1: one segment near 300 -> column 1, not full width.
  const auto out = columns_json(
      {line(0, 0, 40, 20, "A"), line(300, 0, 40, 20, "B"), line(12.5, 40, 0.4, 20, "C"), line(305, 80, 40, 20, "D")});
  ASSERT_TRUE(out);
  const json &cells = (*out)["cells"];
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[2]["c"], 0u);
  EXPECT_EQ(cells[3]["c"], 1u);
  EXPECT_EQ(cells[3]["full"], false);
  EXPECT_EQ(cells[3]["cs"], 1u);
  EXPECT_EQ((*out)["grid"][2], json::array({"", "D"}));
}

TEST(GroupLinesIntoColumns, HeaderCentredOverItsColumnsKeepsTheRowsInPlace) {
  // A ruled table as a scan gives it: the header's cells centred over four columns whose data start at their left
  // edges. The header's own left edges are kept from becoming columns, so header and data line up.
  const double lefts[] = {0, 420, 860, 1250};
  const double header_lefts[] = {90, 500, 960, 1320};
  std::vector<OcrRegion> lines;
  for (int c = 0; c < 4; ++c)
    lines.push_back(line(header_lefts[c], 0, 220, 30, "H"));
  for (int r = 1; r <= 6; ++r)
    for (int c = 0; c < 4; ++c)
      lines.push_back(line(lefts[c], 45.0 * r, 150 + 20.0 * ((r + c) % 3), 30, c == 0 ? "a" : "b"));
  const auto out = columns_json(lines);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["ncols"], 4u);
  EXPECT_EQ((*out)["grid"][0], json::array({"H", "H", "H", "H"}));
  for (int r = 1; r <= 6; ++r)
    EXPECT_EQ((*out)["grid"][r], json::array({"a", "b", "b", "b"})) << "row " << r;
  // With only the header and one row, every anchor is used by half of the rows: they stay, as read.
  lines.resize(8);
  EXPECT_EQ((*columns_json(lines))["ncols"], 8u);
}

// A party table as a scan gives it, its columns about an em apart (the line boxes 30 pixels high): a numbered first
// column one digit wide, then name, surname and ID number. Each of the engine's lines is a cell of its own column,
// the row number apart from the name.
TEST(GroupLinesIntoColumns, NarrowColumnsAnEmApartStayApart) {
  struct Column {
    double left;
    const char *header;
    std::vector<std::pair<double, const char *>> cells; // width, text
  };
  const std::vector<Column> columns = {
      {0, "No", {{14, "1"}, {14, "2"}, {14, "3"}}},
      {44, "Ad", {{70, "Ayşe"}, {80, "İsmail"}, {60, "Selin"}}},
      {150, "Soyad", {{90, "DEMİR"}, {104, "ÖZTÜRK"}, {70, "KAYA"}}},
      {276, "T.C. Kimlik No", {{170, "12345678901"}, {170, "23456789012"}, {170, "34567890123"}}},
  };
  std::vector<OcrRegion> lines;
  for (const auto &column : columns) {
    lines.push_back(line(column.left, 0, 24.0 * static_cast<double>(std::string_view(column.header).size()) / 2.0, 30,
                         column.header));
    for (std::size_t r = 0; r < column.cells.size(); ++r)
      lines.push_back(
          line(column.left, 40.0 * static_cast<double>(r + 1), column.cells[r].first, 30, column.cells[r].second));
  }
  const auto out = columns_json(lines);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["grid"], json::parse(R"([["No","Ad","Soyad","T.C. Kimlik No"],["1","Ayşe","DEMİR","12345678901"],
                                             ["2","İsmail","ÖZTÜRK","23456789012"],["3","Selin","KAYA","34567890123"]])"))
      << (*out)["grid"].dump();
}

// Unruled tables as a scan gives them (line boxes 30 pixels high). Where rows stand apart and a cell wraps, its
// second line, set close under the first, is the same cell; a table set tight keeps a row that fills only some of
// its cells.
TEST(GroupLinesIntoColumns, WrappedCellsStayInTheirRow) {
  struct Case {
    const char *name;
    std::vector<OcrRegion> lines;
    json grid;
  };
  // The header of a party table, over the rows of a case.
  const auto parties = [](std::vector<OcrRegion> rows) {
    rows.insert(rows.begin(),
                {line(0, 0, 60, 30, "Sıfat"), line(200, 0, 90, 30, "Ad Soyad"), line(450, 0, 70, 30, "Adres")});
    return rows;
  };
  const std::vector<Case> cases = {
      {"a wrapped name and a wrapped address",
       {line(0, 0, 60, 30, "Sıfat"), line(200, 0, 90, 30, "Ad Soyad"), line(450, 0, 70, 30, "Adres"),
        line(0, 60, 70, 30, "Davacı"), line(200, 60, 150, 30, "Ahmet Yılmaz"), line(450, 60, 200, 30, "Bağdat Cad."),
        line(450, 94, 160, 30, "No: 12 Kadıköy"), line(0, 154, 70, 30, "Davalı"),
        line(200, 154, 170, 30, "Özgür Şahin"), line(200, 188, 120, 30, "ÖZTÜRK"), line(450, 154, 190, 30, "Çiçek Sk."),
        line(0, 248, 70, 30, "Tanık"), line(200, 248, 120, 30, "Selin Kaya"), line(450, 248, 120, 30, "Üsküdar")},
       json::parse(R"([["Sıfat","Ad Soyad","Adres"],["Davacı","Ahmet Yılmaz","Bağdat Cad. No: 12 Kadıköy"],
                      ["Davalı","Özgür Şahin ÖZTÜRK","Çiçek Sk."],["Tanık","Selin Kaya","Üsküdar"]])")},
      {"a tight table with a sparse row",
       {line(0, 0, 60, 30, "Kalem"), line(200, 0, 60, 30, "Tutar"), line(450, 0, 60, 30, "Not"),
        line(0, 34, 60, 30, "Harç"), line(200, 34, 60, 30, "100,00"), line(450, 34, 60, 30, "ödendi"),
        line(200, 68, 60, 30, "250,00"), line(0, 102, 60, 30, "Masraf"), line(200, 102, 60, 30, "75,00"),
        line(450, 102, 60, 30, "bekliyor")},
       json::parse(R"([["Kalem","Tutar","Not"],["Harç","100,00","ödendi"],["","250,00",""],
                      ["Masraf","75,00","bekliyor"]])")},
      // A ruled table's cells centred on their row's height: the address's first line stands over the row's other
      // cells as a row of its own, its second line among them.
      {"a wrapped cell's first line over a centred row",
       parties({line(0, 60, 70, 30, "Davacı"), line(200, 60, 150, 30, "Ahmet Yılmaz"),
                line(450, 60, 100, 30, "Kadıköy"), line(450, 136, 120, 30, "Çiçek Sk."), line(0, 160, 70, 30, "Davalı"),
                line(200, 160, 150, 30, "Özgür Şahin"), line(450, 176, 150, 30, "No: 5 Üsküdar"),
                line(0, 260, 70, 30, "Tanık"), line(200, 260, 120, 30, "Selin Kaya"),
                line(450, 260, 100, 30, "Beşiktaş")}),
       json::parse(R"([["Sıfat","Ad Soyad","Adres"],["Davacı","Ahmet Yılmaz","Kadıköy"],
                      ["Davalı","Özgür Şahin","Çiçek Sk. No: 5 Üsküdar"],["Tanık","Selin Kaya","Beşiktaş"]])")},
      // The second line of a wrapped cell starts a little left of the first (a slanted scan): it still follows it.
      {"a wrapped cell's second line starting further left",
       parties({line(0, 70, 70, 30, "Davacı"), line(200, 70, 150, 30, "Ahmet Yılmaz"),
                line(456, 58, 120, 30, "Bağdat Cad."), line(450, 84, 100, 30, "No: 12"), line(0, 160, 70, 30, "Davalı"),
                line(200, 160, 150, 30, "Özgür Şahin"), line(450, 160, 100, 30, "Üsküdar")}),
       json::parse(R"([["Sıfat","Ad Soyad","Adres"],["Davacı","Ahmet Yılmaz","Bağdat Cad. No: 12"],
                      ["Davalı","Özgür Şahin","Üsküdar"]])")},
  };
  for (const auto &c : cases) {
    const auto out = columns_json(c.lines);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ((*out)["grid"], c.grid) << c.name << ": " << (*out)["grid"].dump();
  }
}

// A ruled table's header from a composed page at 200 dpi: the first cell wraps over two lines, the second stands
// centred on the row's height. Our detector's boxes sit tight on the ink, the centred cell's top 19 pixels under the
// first line's on 30-pixel lines; the stand-in's loose boxes bring it within the rows' reach. Either way the header
// is one row.
TEST(GroupLinesIntoColumns, ACellCentredBesideAWrappedCellIsOfItsRow) {
  struct Case {
    const char *detector;
    std::vector<OcrRegion> lines;
  };
  const std::vector<Case> cases = {
      {"tight boxes",
       {line(296, 1040, 227, 35, "OLUNULACAĞI"), line(602, 1059, 245, 35, "İŞÇİLİĞİMİZDEN"),
        line(332, 1080, 152, 30, "BEDRİNİN"), line(253, 1126, 193, 30, "Derya Ertuğrul"),
        line(787, 1128, 57, 24, "7387"), line(250, 1165, 147, 36, "Veli Öztürk"), line(787, 1170, 59, 24, "4135"),
        line(251, 1212, 182, 30, "Doğukan Ilgın"), line(771, 1211, 74, 28, "75302"),
        line(251, 1254, 154, 30, "Irmak Çetin"), line(800, 1257, 45, 23, "766")}},
      {"loose boxes",
       {line(295, 1040, 227, 37, "OLUNULACAĞI"), line(333, 1077, 152, 34, "BEDRİNİN"),
        line(603, 1057, 244, 39, "İŞÇİLİĞİMİZDEN"), line(249, 1122, 195, 38, "Derya Ertuğrul"),
        line(784, 1124, 62, 34, "7387"), line(251, 1166, 144, 30, "Veli Öztürk"), line(783, 1167, 64, 31, "4135"),
        line(250, 1211, 182, 34, "Doğukan Ilgın"), line(771, 1210, 76, 32, "75302"),
        line(250, 1251, 154, 34, "Irmak Çetin"), line(798, 1251, 49, 32, "766")}},
  };
  const json grid = json::parse(R"([["OLUNULACAĞI BEDRİNİN","İŞÇİLİĞİMİZDEN"],["Derya Ertuğrul","7387"],
                                    ["Veli Öztürk","4135"],["Doğukan Ilgın","75302"],["Irmak Çetin","766"]])");
  for (const auto &c : cases) {
    const auto out = columns_json(c.lines);
    ASSERT_TRUE(out) << c.detector;
    EXPECT_EQ((*out)["grid"], grid) << c.detector << ": " << (*out)["grid"].dump();
  }
}

// Rows of a ruled table from a photocopied page, where the detector found no box for a lone digit against the right
// rule: the name alone on its row is a row of the table whose other cell is empty, not a caption that cuts the table
// in two. A line that reaches over the next column's cells stays a caption across the table.
TEST(GroupLinesIntoColumns, ALoneFirstCellBetweenTheRowsStaysInTheTable) {
  struct Case {
    const char *name;
    OcrRegion alone;
    bool caption;
  };
  const std::vector<Case> cases = {
      {"a name whose number was not found", line(252, 1341, 241, 30, "TUĞBA ÖZDEMİR"), false},
      {"a heading across the columns", line(252, 1341, 560, 30, "Diğer alacaklılar ve tutarları"), true},
  };
  for (const auto &c : cases) {
    const auto out = columns_json({line(249, 1214, 185, 30, "Doğukan Ilgın"), line(771, 1214, 74, 24, "75302"),
                                   line(252, 1257, 153, 26, "İrmak Çetin"), line(798, 1256, 49, 23, "766"),
                                   line(787, 1298, 61, 24, "8995"), line(250, 1295, 177, 34, "İPEK ÖZKAN"), c.alone,
                                   line(249, 1384, 156, 30, "Doğan Kara"), line(773, 1384, 73, 24, "46340")});
    ASSERT_TRUE(out) << c.name;
    ASSERT_EQ((*out)["ncols"], 2u) << c.name;
    EXPECT_EQ((*out)["grid"][3], json::array({c.alone.text, ""})) << c.name;
    std::vector<json> row;
    for (const auto &cell : (*out)["cells"])
      if (cell["r"] == 3)
        row.push_back(cell);
    ASSERT_EQ(row.size(), 1u) << c.name;
    EXPECT_EQ(row[0]["full"], c.caption) << c.name;
    EXPECT_EQ(row[0]["cs"], c.caption ? 2u : 1u) << c.name;
  }
}

// A ruled table's row the engine read across a column rule, the rule as a "|" in its line: the pieces are the
// cells either side of the rule, each in its column.
TEST(GroupLinesIntoColumns, CellsReadAcrossARuleComeApart) {
  std::vector<OcrRegion> lines = {line(0, 0, 100, 30, "Karar"), line(300, 0, 80, 30, "Esas"),
                                  line(600, 0, 100, 30, "Tutar")};
  const char *amounts[] = {"₺900,00", "₺1.250,00", "₺75,50", "₺10,00"};
  for (int r = 0; r < 4; ++r) {
    const double y = 50.0 + 50.0 * r;
    lines.push_back(line(0, y, 120, 30, r == 1 ? "2024/2" : "2024/1"));
    if (r == 1) {
      lines.push_back(line(300, y, 480, 30, "2023/55|₺1.250,00"));
    } else {
      lines.push_back(line(300, y, 140, 30, "2023/55"));
      lines.push_back(line(600, y, 160, 30, amounts[r]));
    }
  }
  const auto out = columns_json(lines);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["ncols"], 3u);
  EXPECT_EQ((*out)["grid"][2], json::array({"2024/2", "2023/55", "₺1.250,00"})) << (*out)["grid"].dump();
  // A line that is nothing but a rule gives no cell.
  EXPECT_FALSE(columns_json({line(0, 0, 10, 30, "|")}));
}

// A cost list set without rules, as a clean scan gives it (from a composed page at 150 dpi): the engine reads the
// header's first two cells as one line, "Sıra" only a gap left of "Gider Kalemi". It comes apart where the column
// under it starts; a caption over the whole table, alone on its row, stays whole, and so does a cell whose words
// hold no gap near a column's start.
TEST(GroupLinesIntoColumns, OneLineOverTwoColumnsOfAnUnruledTableComesApart) {
  const auto costs = [](std::vector<OcrRegion> head) {
    const std::vector<OcrRegion> rows = {line(452, 332, 12, 25, "1"),
                                         line(507, 332, 95, 25, "Yol gideri"),
                                         line(749, 332, 110, 25, "8.268,42 TL"),
                                         line(452, 361, 12, 25, "2"),
                                         line(507, 361, 222, 35, "İstinaf başvurma harcı"),
                                         line(777, 365, 82, 25, "55,79 TL"),
                                         line(452, 396, 12, 25, "3"),
                                         line(508, 396, 173, 32, "Müzekkere gideri"),
                                         line(766, 398, 95, 25, "391,93 TL"),
                                         line(509, 466, 101, 25, "TOPLAM"),
                                         line(741, 469, 116, 21, "9.106,73 TL")};
    head.insert(head.end(), rows.begin(), rows.end());
    return head;
  };
  const json body = json::parse(R"([["1","Yol gideri","8.268,42 TL"],["2","İstinaf başvurma harcı","55,79 TL"],
                                    ["3","Müzekkere gideri","391,93 TL"],["","TOPLAM","9.106,73 TL"]])");
  auto out = columns_json(costs({line(450, 297, 187, 26, "Sıra Gider Kalemi"), line(805, 296, 57, 27, "Tutar")}));
  ASSERT_TRUE(out);
  json grid = json::array({json::array({"Sıra", "Gider Kalemi", "Tutar"})});
  grid.insert(grid.end(), body.begin(), body.end());
  EXPECT_EQ((*out)["grid"], grid) << (*out)["grid"].dump();

  out = columns_json(costs({line(450, 297, 300, 26, "Yapılan Masrafların Dökümü")}));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["grid"][0], json::array({"Yapılan Masrafların Dökümü", "", ""})) << (*out)["grid"].dump();

  out = columns_json(costs({line(450, 297, 187, 26, "Sıralanmış-Kalemler"), line(805, 296, 57, 27, "Tutar")}));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["grid"][0], json::array({"Sıralanmış-Kalemler", "", "Tutar"})) << (*out)["grid"].dump();
}

// A page of a scan drawn in pixels: every letter a bar 8 pixels wide and 14 high on a 10-pixel pitch, a space 6
// more, on rows 20 pixels high. `read_as_one_line` draws its pieces, each at its own place, and gives the one line
// the engine reads over them, their texts joined with a space.
struct ScanPage {
  RgbImage image{900, 300, std::vector<std::uint8_t>(std::size_t{900} * 300 * 3, 255)};

  double draw(double x, double y, const std::string &text) {
    for (const char32_t letter : base::utf32_from_utf8(text)) {
      if (letter != U' ')
        for (auto row = static_cast<std::size_t>(y) + 3; row < static_cast<std::size_t>(y) + 17; ++row)
          for (auto col = static_cast<std::size_t>(x); col < static_cast<std::size_t>(x) + 8; ++col)
            for (std::size_t c = 0; c < 3; ++c)
              image.pixels[(row * image.width + col) * 3 + c] = 0;
      x += letter == U' ' ? 6.0 : 10.0;
    }
    return x - 2.0;
  }

  OcrRegion read_as_one_line(double y, const std::vector<std::pair<double, std::string>> &pieces) {
    std::string text;
    double right = 0.0;
    for (const auto &[x, piece] : pieces) {
      right = draw(x, y, piece);
      text += (text.empty() ? "" : " ") + piece;
    }
    return line(pieces.front().first, y, right - pieces.front().first, 20, text.c_str());
  }
};

// A party list set without rules, its ID number and city columns 14 pixels apart (the engine parts lines at about an
// em): the engine reads "23644628439 ERZURUM" as one line on every row, the header "T.C.Kimlik No İl" too, its first
// cell wider than the numbers under it and running into the gutter, "İl" centred over the cities. Where the page
// shows paper down through every data row, each such line is two cells. Where it does not (one row's number runs
// into the gap, a note under the table runs across it, the columns stand only a word's space apart, rules under the
// rows cross it), or where the engine's text holds no space there, nothing comes apart.
TEST(GroupLinesIntoColumns, ColumnsTooCloseForTheEngineComeApartAtTheGutterOnThePage) {
  struct Case {
    const char *name;
    std::string second_number; // the ID number of the second data row
    double city_at;            // where the city column starts; the numbers end at 558
    const char *note;          // a paragraph line under the table, or nothing
    bool ruled;                // a rule under each row
    bool engine_reads_space;
    bool parts;
  };
  const Case cases[] = {
      {"gutter through every row", "10000000146", 572, nullptr, false, true, true},
      {"one number runs into the gap", "100000001467", 572, nullptr, false, true, false},
      {"a note runs across the gap", "10000000146", 572,
       "Taraflar duruşmaya davet edildi, vekilleri dinlendi ve tutanak okundu.", false, true, false},
      {"a word's space apart", "10000000146", 566, nullptr, false, true, false},
      {"no space in the text", "10000000146", 572, nullptr, false, false, false},
      {"ruled", "10000000146", 572, nullptr, true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanPage page;
    const std::string sep = c.engine_reads_space ? " " : "";
    std::vector<OcrRegion> lines;
    const auto row = [&](double y, const char *side, const char *name, const std::string &number, const char *city) {
      page.draw(50, y, side);
      lines.push_back(line(50, y, 10.0 * base::utf32_from_utf8(side).size() - 2, 20, side));
      lines.push_back(line(200, y, page.draw(200, y, name) - 200, 20, name));
      OcrRegion merged = page.read_as_one_line(y, {{450, number}, {c.city_at, city}});
      merged.text = number + sep + city;
      lines.push_back(merged);
      if (c.ruled)
        for (std::size_t col = 40; col < 700; ++col)
          for (std::size_t ch = 0; ch < 3; ++ch)
            page.image.pixels[((static_cast<std::size_t>(y) + 24) * page.image.width + col) * 3 + ch] = 0;
    };
    page.draw(50, 40, "Taraf");
    lines.push_back(line(50, 40, 48, 20, "Taraf"));
    lines.push_back(line(200, 40, page.draw(200, 40, "Adı Soyadı") - 200, 20, "Adı Soyadı"));
    OcrRegion header = page.read_as_one_line(40, {{450, "T.C.Kimlik No"}, {c.city_at + 24, "İl"}});
    lines.push_back(header);
    row(80, "DAVACI", "SELÇUK İYİGÜN", "23644628439", "ERZURUM");
    row(120, "DAVALI", "AYŞE KAYA", c.second_number, "ANKARA");
    row(160, "VEKİL", "MEHMET DEMİR", "32165498712", "İZMİR");
    if (c.note != nullptr)
      lines.push_back(line(50, 200, page.draw(50, 200, c.note) - 50, 20, c.note));

    const auto table = group_lines_into_columns(lines, &page.image);
    ASSERT_TRUE(table);
    const json grid = table->grid;
    if (c.parts) {
      EXPECT_EQ(grid, json::parse(R"([["Taraf","Adı Soyadı","T.C.Kimlik No","İl"],
                                      ["DAVACI","SELÇUK İYİGÜN","23644628439","ERZURUM"],
                                      ["DAVALI","AYŞE KAYA","10000000146","ANKARA"],
                                      ["VEKİL","MEHMET DEMİR","32165498712","İZMİR"]])"))
          << grid.dump();
    } else {
      const std::string merged = "23644628439" + sep + "ERZURUM";
      const bool kept_whole =
          std::any_of(grid[1].begin(), grid[1].end(), [&](const json &cell) { return cell == merged; });
      EXPECT_TRUE(kept_whole) << grid.dump();
    }
    // Without the page the lines are all there is.
    const json without = group_lines_into_columns(lines)->grid;
    EXPECT_EQ(std::count(without[1].begin(), without[1].end(), json("23644628439" + sep + "ERZURUM")), 1)
        << without.dump();
  }
}

// A table framed by rules on an office scan (grey paper, the hairline rules greyed by the scanner to a few
// pixels lighter than the letters): the engine reads two long cells of the second column in two pieces each, at a
// wide word gap. Between the same two rules they are one cell, also where a copier faded one side of the frame; a
// rule between them (a third column) keeps them apart, and so does a frame with no rule between its columns, or no
// frame at all, where only the pieces' places tell the columns.
TEST(GroupLinesIntoColumns, PiecesOfACellBetweenTheSameRulesOfAFramedTableAreOneCell) {
  struct Case {
    const char *name;
    std::vector<int> rules; // upright rules, x
    bool joined;
  };
  const Case cases[] = {
      {"framed, a rule between the columns", {30, 300, 880}, true},
      {"the frame's left side faded by a copier", {300, 880}, true},
      {"a rule between the pieces too", {30, 300, 590, 880}, false},
      {"framed, no rule between the columns", {30, 880}, false},
      {"no rules", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanPage page;
    std::fill(page.image.pixels.begin(), page.image.pixels.end(), std::uint8_t{210});
    const auto shade = [&](std::size_t x, std::size_t y, std::uint8_t v) {
      for (std::size_t ch = 0; ch < 3; ++ch)
        page.image.pixels[(y * page.image.width + x) * 3 + ch] = v;
    };
    for (const int x : c.rules)
      for (std::size_t y = 30; y < 200; ++y) {
        shade(static_cast<std::size_t>(x) - 1, y, 185);
        shade(static_cast<std::size_t>(x), y, 140);
        shade(static_cast<std::size_t>(x) + 1, y, 185);
      }
    if (!c.rules.empty())
      for (std::size_t y = 35; y < 200; y += 40)
        for (std::size_t x = 30; x <= 880; ++x)
          shade(x, y, 150);
    std::vector<OcrRegion> lines;
    const auto cell = [&](double x, double y, const char *text) {
      lines.push_back(line(x, y, page.draw(x, y, text) - x, 20, text));
    };
    cell(40, 40, "Taraf");
    cell(310, 40, "Açıklama");
    cell(40, 80, "Etkinleştirdiğinizde");
    cell(310, 80, "Akamıyordu Gönderilmeyince");
    cell(600, 80, "Kotaramayış Yaratıp...");
    cell(40, 120, "Simgeleştirdiği");
    cell(310, 120, "Ali Büyük");
    cell(40, 160, "Kurumamalı");
    cell(310, 160, "ÇAĞRILDIĞINIZDA RUMEN'LE");
    cell(600, 160, "KÜFRÜNLE");
    const auto table = group_lines_into_columns(lines, &page.image);
    ASSERT_TRUE(table);
    const json grid = table->grid;
    if (c.joined) {
      EXPECT_EQ(grid, json::parse(R"([["Taraf","Açıklama"],
                                      ["Etkinleştirdiğinizde","Akamıyordu Gönderilmeyince Kotaramayış Yaratıp..."],
                                      ["Simgeleştirdiği","Ali Büyük"],
                                      ["Kurumamalı","ÇAĞRILDIĞINIZDA RUMEN'LE KÜFRÜNLE"]])"))
          << grid.dump();
    } else {
      EXPECT_EQ(grid, group_lines_into_columns(lines)->grid) << grid.dump();
      EXPECT_TRUE(std::any_of(grid[1].begin(), grid[1].end(), [](const json &v) {
        return v == "Kotaramayış Yaratıp...";
      })) << grid.dump();
    }
  }
}

TEST(BuildOcrBlocks, OneLineWorkedExample) {
  const OcrRegion l =
      parse_ocr_region({{"x", 10}, {"y", 100}, {"w", 200}, {"h", 50}, {"text", "Merhaba"}, {"score", 0.98765}});
  const json b = block_json({l}, 1000, 1000, "text", "text");
  EXPECT_EQ(
      b.dump(),
      R"({"fs":50,"h":67,"label":"text","lines":[{"h":50,"text":"Merhaba","w":200,"x":10,"y":100}],"score":0.988,"text":"Merhaba","type":"text","w":202,"x":9,"y":95})");
}

TEST(BuildOcrBlocks, ScoresRoundTiesToEven) {
  const std::pair<double, double> cases[] = {{0.0125, 0.012}, {0.0135, 0.014}, {0.9995, 1.0}, {0.8125, 0.812}};
  for (auto [s, want] : cases) {
    const json b = block_json({line(0, 0, 10, 10, "a", s)}, 0, 0, "title", "title");
    EXPECT_DOUBLE_EQ(b["score"].get<double>(), want) << s;
  }
  const json b = block_json({line(0, 0, 10, 10, "a")}, 0, 0, "title", "t");
  EXPECT_TRUE(b["score"].is_number_float());
  EXPECT_EQ(b["score"].get<double>(), 0.0);
}

TEST(BuildOcrBlocks, PageEdgeAndZeroHeights) {
  json b = block_json({line(50, 10, 50, 0, "a"), line(0, 10, 20, 0, "")}, 100, 0, "hdrftr", "header");
  EXPECT_EQ(b["w"], 100);
  EXPECT_EQ(b["fs"], 0);
  EXPECT_EQ(b["y"], 9);
  EXPECT_EQ(b["h"], 2);
  EXPECT_EQ(b["text"], " a");
  b = block_json({line(50, 10, 50, 0, "a")}, 0, 0, "text", "text");
  EXPECT_EQ(b["w"], 52);
}

TEST(BuildOcrBlocks, TextRowsInXOrderAndEmptyTextKeepsSpaces) {
  const json b = block_json({line(300, 0, 50, 20, "sag"), line(20, 2, 50, 20, "sol"), line(150, 1, 50, 20, "")}, 0, 0,
                            "title", "title");
  EXPECT_EQ(b["text"], "sol  sag");
  EXPECT_TRUE(b.contains("lines"));
  EXPECT_FALSE(b.contains("grid"));
}

TEST(BuildOcrBlocks, TextZoneLaidOutAsTableBecomesTable) {
  std::vector<OcrRegion> lines;
  for (int r = 0; r < 3; ++r) {
    lines.push_back(line(0, r * 40, 40, 20, "k"));
    lines.push_back(line(300, r * 40, 40, 20, "v"));
  }
  json b = block_json(lines, 0, 0, "text", "text");
  EXPECT_EQ(b["type"], "table");
  EXPECT_EQ(b["grid"], json::parse(R"([["k","v"],["k","v"],["k","v"]])"));
  EXPECT_EQ(b["ncols"], 2u);
  EXPECT_EQ(b["nrows"], 3u);
  EXPECT_EQ(b["bordered"], false);
  EXPECT_EQ(b["ocr_table"], true);
  EXPECT_EQ(b["text"], "k v\nk v\nk v");
  EXPECT_FALSE(b.contains("lines"));

  lines.resize(4);
  b = block_json(lines, 0, 0, "text", "text");
  EXPECT_EQ(b["type"], "text");
  EXPECT_TRUE(b.contains("lines"));

  b = block_json({line(0, 0, 10, 10, "a")}, 0, 0, "table", "table");
  EXPECT_EQ(b["grid"], json::parse(R"([["a"]])"));
  EXPECT_FALSE(b.contains("lines"));
}

TEST(BuildOcrBlocks, LinesKeepPolyAndReadMissingKeysAsZero) {
  const OcrRegion l = parse_ocr_region(json{{"x", 1}, {"y", 2}, {"poly", {{1, 2}, {3, 4}}}});
  const json b = block_json({l}, 0, 0, "text", "");
  EXPECT_EQ(b["lines"][0].dump(), R"({"h":0,"poly":[[1,2],[3,4]],"text":"","w":0,"x":1,"y":2})");
  EXPECT_EQ(b["label"], "");
}

TEST(AssignOcrToZones, SmallestZoneWinsAndEdgesCount) {
  const auto blocks = zone_blocks(
      {line(100, 100, 20, 20, "in table"), line(0, -10, 20, 20, "edge")},
      {zone("text", 0, 0, 500, 500), zone("table", 50, 50, 200, 200), zone("Table", 50, 50, 200, 200)}, 1000, 1000);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["text"], "edge");
  EXPECT_EQ(blocks[0]["type"], "text");
  EXPECT_EQ(blocks[1]["type"], "table");
  EXPECT_EQ(blocks[1]["grid"], json::parse(R"([["in table"]])"));
}

// The layout model's box of a paragraph often ends a few pixels above the middle of its last line: a line two fifths
// inside the box is the paragraph's; further down it is a block of its own.
TEST(AssignOcrToZones, AParagraphsLastLineJustPastItsBoxIsItsOwn) {
  struct Case {
    double last_y;
    std::size_t blocks;
  } cases[] = {{161, 1}, {162, 1}, {163, 2}, {170, 2}};
  for (const auto &c : cases) {
    const auto blocks = zone_blocks({line(40, 100, 560, 20, "Davacı vekili duruşmaya geldi, davalı taraf"),
                                     line(10, 130, 590, 20, "gelmedi. Açık yargılamaya başlandı ve dosya"),
                                     line(10, c.last_y, 300, 20, "incelendi.")},
                                    {zone("text", 0, 98, 605, 170)}, 1000, 1000);
    ASSERT_EQ(blocks.size(), c.blocks) << c.last_y;
    EXPECT_EQ(blocks.back()["text"].get<std::string>().ends_with("incelendi."), true) << c.last_y;
  }
}

// The layout model drew a paragraph twice: a box round its first line and one round both lines. The paragraph is one
// block; a box that only overlaps the other stays a block of its own.
TEST(AssignOcrToZones, AParagraphDrawnTwiceIsOneBlock) {
  const std::vector<OcrRegion> lines{
      line(120, 545, 990, 37, "Yetişmeli ümitsizleşmek demirlediğinde buyruğundakilerin"),
      line(72, 576, 990, 37, "İNANMAYACAĞI GELMİYORDUNUZ; RAKİBİYMİŞ ESKİMEMİŞ")};
  const auto once =
      zone_blocks(lines, {zone("text", 72, 548, 1106, 576), zone("text", 79, 550, 1109, 604)}, 1241, 1755);
  ASSERT_EQ(once.size(), 1u);
  EXPECT_NE(once[0]["text"].get<std::string>().find("RAKİBİYMİŞ"), std::string::npos);
  const auto apart =
      zone_blocks(lines, {zone("text", 72, 548, 1106, 580), zone("text", 79, 565, 1109, 620)}, 1241, 1755);
  EXPECT_EQ(apart.size(), 2u);
}

TEST(AssignOcrToZones, WeakLinesDroppedOnlyInFiguresAndSeals) {
  struct Case {
    const char *label;
    std::optional<double> score;
    bool kept;
  } cases[] = {{"image", 0.54, false},
               {"text", 0.54, true},
               {"seal", 0.55, true},
               {"seal", std::nullopt, true},
               {"seal", 0.1, false}};
  for (const auto &c : cases) {
    const auto blocks = zone_blocks({line(10, 10, 10, 10, "t", c.score)}, {zone(c.label, 0, 0, 50, 50)}, 0, 0);
    ASSERT_EQ(blocks.size(), 1u) << c.label;
    EXPECT_EQ(blocks[0]["text"], c.kept ? "t" : "") << c.label;
  }
}

TEST(AssignOcrToZones, EmptyZones) {
  const auto blocks = zone_blocks(
      {}, {zone("seal", 0, 0, 99.7, 40), zone("text", 0, 0, 10, 10), zone("figure", 10, 10, 30, 200)}, 80, 100);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].dump(),
            R"({"fs":20,"h":41,"label":"seal","score":0.0,"text":"","type":"seal","w":80,"x":0,"y":0})");
  EXPECT_EQ(blocks[1]["fs"], 57);
  EXPECT_EQ(blocks[1]["h"], 91);
  EXPECT_EQ(blocks[1]["x"], 9);
  const auto wide = zone_blocks({}, {zone("table", 10, 10, 500, 20)}, 0, 0);
  EXPECT_EQ(wide[0]["w"], 492);
}

TEST(AssignOcrToZones, FreeLinesGroupByGapAndOverlap) {
  struct Case {
    double y2, x2;
    std::size_t blocks;
  } cases[] = {{30, 50, 1}, {37, 50, 2}, {30, 75, 2}, {36, 0, 1}, {8, 0, 1}, {7.9, 0, 2}};
  for (const auto &c : cases) {
    const auto blocks = zone_blocks({line(0, 0, 100, 20, "a"), line(c.x2, c.y2, 100, 20, "b")}, {}, 1000, 1000);
    EXPECT_EQ(blocks.size(), c.blocks) << c.y2 << "," << c.x2;
    EXPECT_EQ(blocks[0]["label"], "text");
  }
}

// A phone photo's long line turned a little and the heading under it, in no zone: the line's upright box reaches down
// to the heading, but the lines themselves stand over a line's height apart. Two blocks; the same two lines closer,
// as a paragraph's rows, stay one.
TEST(AssignOcrToZones, ATurnedLinesBoxDoesNotReachTheHeadingUnderIt) {
  const auto line_over = [](double y) {
    return cornered(161, 248 + y, 602, 51, "12.03.2001 Gökhan Dağdelen Ahmet Polat; E. 2013/439 K. 2013/802;",
                    {{161, 275 + y}, {762, 248 + y}, {764, 274 + y}, {162, 300 + y}});
  };
  const OcrRegion heading =
      cornered(155, 327, 218, 37, "MASRAF DÖKÜMÜ :", {{155, 336}, {372, 327}, {374, 355}, {156, 365}});
  EXPECT_EQ(zone_blocks({line_over(0), heading}, {}, 1654, 2339).size(), 2u);
  EXPECT_EQ(zone_blocks({line_over(24), heading}, {}, 1654, 2339).size(), 1u);
}

// Words of one row that no zone holds, read apart on a justified column of a clean scan (150 dpi): the row is one
// block, where its words stand in one column. Level lines of two columns stay apart.
TEST(AssignOcrToZones, FreeWordsOfOneRowAreOneBlock) {
  const std::vector<OcrRegion> lines = {
      line(934, 2005, 170, 37, "pompalayıcı"),           line(1161, 2007, 88, 30, "Meres"),
      line(1300, 2002, 268, 41, "geliştirebileceğimiz"), line(933, 2049, 173, 40, "sevgisizliği."),
      line(1266, 2051, 299, 35, "kazanılmayacağından"),  line(936, 2096, 204, 31, "manikürcülük"),
      line(1230, 2099, 165, 30, "8.686.561,82"),         line(1492, 2092, 76, 35, "USD.")};
  const auto blocks = zone_blocks(lines, {zone("text", 928, 1530, 1584, 2084)}, 1654, 2339);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1]["text"], "manikürcülük 8.686.561,82 USD.");

  const auto columns = zone_blocks({line(100, 0, 500, 30, "sol sütunun satırı"), line(660, 0, 500, 30, "sağ"),
                                    line(100, 420, 200, 30, "sol"), line(660, 420, 200, 30, "sağ sütun")},
                                   {zone("text", 95, 0, 605, 400), zone("text", 655, 0, 1165, 400)}, 1240, 1750);
  EXPECT_EQ(columns.size(), 4u);
}

// A photographed minute's label stack (a page turned by four degrees): the layout model's upright box starts under
// the first label, whose row climbs out of it, while its value lies inside. The label goes with its value; a page
// number level with the row in the margin, outside the zone, stays a block of its own.
TEST(AssignOcrToZones, ALabelLeftOutOfItsZoneGoesWithItsValue) {
  const std::vector<OcrRegion> lines = {
      cornered(408, 950, 215, 72, "HAKİM", {{408, 1011}, {412, 950}, {624, 961}, {620, 1022}}),
      cornered(1060, 998, 465, 92, ": Yiğit Aksoy 525062", {{1060, 1059}, {1064, 998}, {1526, 1030}, {1521, 1091}}),
      cornered(405, 1023, 190, 71, "KATIP", {{405, 1084}, {409, 1023}, {596, 1034}, {593, 1095}}),
      cornered(1058, 1069, 670, 102, ": NURŞEN EĞİLMEZ. 290521",
               {{1058, 1128}, {1061, 1069}, {1728, 1112}, {1725, 1171}}),
      line(200, 960, 40, 50, "12")};
  const auto blocks = zone_blocks(lines, {zone("text", 392, 994, 1622, 1162)}, 2480, 3508);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["text"], "12");
  EXPECT_EQ(blocks[1]["text"], "HAKİM : Yiğit Aksoy 525062\n\nKATIP : NURŞEN EĞİLMEZ. 290521");
}

// A justified paragraph's last line spread over its column (a clean scan, 150 dpi), which the layout model cut at
// its word gaps into zones of their own and left its first word out: one block. A date at the far side of a label
// line stays apart from it.
TEST(AssignOcrToZones, ARowCutIntoZonesAtItsWordGapsIsOneBlock) {
  // An item's bullet the engine read as a space stays out of its item's zone (a scan, 150 dpi): with two lines, the
  // zone's one row would pass for a paragraph's last row that the next zone carries on.
  const auto bullet = zone_blocks({line(119, 851, 25, 9, " "), line(138, 844, 720, 25, "dinlendiğimizi hüzünleniş")},
                                  {zone("text", 335, 842, 850, 873)}, 1241, 1755);
  ASSERT_EQ(bullet.size(), 2u);
  for (const auto &block : bullet)
    EXPECT_EQ(block["lines"].size(), 1u) << block.dump();

  const auto blocks = zone_blocks(
      {line(678, 1622, 21, 21, "15"), line(721, 1620, 66, 27, "Eylül"), line(808, 1621, 227, 23, "2011 ₺5.297.592,12"),
       line(1058, 1622, 89, 22, "davanın")},
      {zone("text", 726, 1621, 790, 1654), zone("text", 885, 1622, 1040, 1648), zone("text", 1058, 1621, 1155, 1648)},
      1241, 1755);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["text"], "15 Eylül 2011 ₺5.297.592,12 davanın");

  // The same under a justified column, its words further apart than a few letters, the last one left out by the
  // layout model: the column's zone spans them.
  const auto under = zone_blocks(
      {line(933, 2049, 173, 40, "sevgisizliği."), line(1266, 2051, 299, 35, "kazanılmayacağından"),
       line(936, 2096, 204, 31, "manikürcülük"), line(1230, 2099, 165, 30, "8.686.561,82"),
       line(1492, 2092, 76, 35, "USD.")},
      {zone("text", 928, 1530, 1584, 2084), zone("text", 936, 2096, 1140, 2127), zone("text", 1230, 2099, 1404, 2127)},
      1654, 2339);
  ASSERT_EQ(under.size(), 2u);
  EXPECT_EQ(under[1]["text"], "manikürcülük 8.686.561,82 USD.");

  const auto apart = zone_blocks(
      {line(100, 330, 400, 40, "Sayı : 2015/2766 Esas"), line(1620, 325, 190, 40, "16.03.2003"),
       line(110, 650, 1700, 40, "Birliğinizde Bırakıldığımızda Caydıramayış Operatör Yelpazeliyor")},
      {zone("text", 96, 320, 845, 391), zone("text", 1617, 321, 1810, 371), zone("text", 90, 642, 1810, 1057)}, 1860,
      2631);
  EXPECT_EQ(apart.size(), 3u);
}

// The quick road's side of numbered items whose zones start at their text: each number starts its item's line.
TEST(AssignOcrToZones, AnItemNumberLeftOutOfItsZoneStartsItsLine) {
  const std::vector<OcrRegion> lines = testing::numbered_items_and_their_numbers();
  const auto blocks =
      zone_blocks(lines, {zone("text", 229, 298, 1027, 356), zone("text", 192, 346, 1117, 426)}, 1241, 1755);
  ASSERT_EQ(blocks.size(), 3u);
  // The page number, alone in the margin's column, reads first.
  EXPECT_EQ(blocks[0]["text"], "12");
  EXPECT_EQ(blocks[1]["text"], "1- Posta gideri davanın reddine. Yağlılığının başvuracağını\n"
                               "feshedebileceğinin 06.12.2019.");
  EXPECT_EQ(blocks[2]["text"], "2- Fabrikalaşan bırakılmayıp anlıksal medüz azlatma.\n"
                               "GEÇİRGENLİĞİDİR İSLEDİĞİMİZ MEVCUTLUĞU.");
}

// The quick road's side of a list's marks a tab stop before their items, boxed apart by the layout model.
TEST(AssignOcrToZones, TheMarksOfItemsBoxedApartStartTheirItemsLines) {
  const auto blocks = zone_blocks(testing::items_a_tab_stop_from_their_marks(),
                                  {zone("text", 147, 1552, 177, 1624), zone("text", 175, 1556, 629, 1661),
                                   zone("text", 1000, 1069, 1042, 1102), zone("text", 1027, 1069, 1847, 1279)},
                                  2480, 1755);
  ASSERT_EQ(blocks.size(), 2u) << json(blocks).dump();
  EXPECT_EQ(blocks[0]["text"], "(4) BUDGETS POCKING CAKES KEITH\nMICROBIOLOGIST SEC FORBIDDINGS\n"
                               "SHIFTLESSNESS VERANDAS CHERUBIC PIKERS.");
  EXPECT_EQ(blocks[1]["text"], "a) Başvurma harcı icra takibine itiraz.\n"
                               ")) verebildiğinizde pandomima ajansal\nutandırdığın eğlenmedik.");
}

// A justified paragraph in a narrow column of a clean page (150 dpi), whose rows the engine read in pieces at their
// wide word gaps: its pieces leave a gutter by chance, but each row runs the column's width with even gaps, so it is
// text, not a table. The same pieces with gaps as uneven as a table's cells leave stay a table.
TEST(AssignOcrToZones, AJustifiedParagraphReadInPiecesIsNotATable) {
  std::vector<OcrRegion> lines = {line(671, 143, 145, 34, "Çömlekçiliği"),
                                  line(1011, 142, 139, 35, "kudurtacağı"),
                                  line(670, 176, 225, 37, "uyarlayabileceğime"),
                                  line(947, 177, 70, 31, "Sedef"),
                                  line(1068, 177, 83, 34, "sofiliği"),
                                  line(669, 212, 138, 36, "ortaklaşmış"),
                                  line(841, 213, 113, 33, "tuşlanma"),
                                  line(988, 212, 162, 37, "üstelenmeyip."),
                                  line(671, 246, 147, 34, "Onaylıyorlar"),
                                  line(870, 245, 70, 31, "Ekber"),
                                  line(992, 247, 159, 30, "sahnelenerek."),
                                  line(674, 282, 124, 29, "17/06/2007."),
                                  line(857, 282, 116, 29, "18.07.1999"),
                                  line(1029, 282, 122, 29, "18.11.2024:"),
                                  line(671, 313, 141, 36, "Dönmeyebil"),
                                  line(862, 314, 78, 32, "kıvırtıl"),
                                  line(989, 312, 164, 36, "kafeslendiğini"),
                                  line(672, 350, 456, 31, "etkilendiğimizi kazacağını içermediğidir;")};
  const std::vector<LayoutBox> zones = {zone("text", 671, 155, 1164, 380)};
  auto blocks = zone_blocks(lines, zones, 1241, 1755);
  ASSERT_EQ(blocks.size(), 1u) << json(blocks).dump();
  EXPECT_EQ(blocks[0]["type"], "text");
  EXPECT_TRUE(
      blocks[0]["text"].get<std::string>().starts_with("Çömlekçiliği kudurtacağı\nuyarlayabileceğime Sedef sofiliği\n"))
      << blocks[0]["text"].get<std::string>();
  // The middle pieces moved as a column of a table would stand: uneven gaps.
  for (auto &l : lines)
    if (l.text == "Sedef" || l.text == "tuşlanma" || l.text == "Ekber" || l.text == "18.07.1999" ||
        l.text == "kıvırtıl")
      l.box.x = 830;
  blocks = zone_blocks(lines, zones, 1241, 1755);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["type"], "table");
}

// A list's items a tab stop after their marks, all in one text zone (the quick road, a clean page at 150 dpi): the
// marks and the items leave a gutter, but the rows are items, not a table's two columns.
TEST(AssignOcrToZones, ItemsATabStopAfterTheirMarksAreNotATable) {
  const std::vector<OcrRegion> lines = {
      line(151, 1559, 24, 31, "a)"), line(223, 1559, 393, 31, "Başvurma harcı icra takibine itiraz."),
      line(151, 1591, 24, 31, "b)"), line(223, 1593, 406, 31, "verebildiğinizde pandomima ajansal"),
      line(225, 1627, 295, 31, "utandırdığın eğlenmedik.")};
  const auto blocks = zone_blocks(lines, {zone("text", 171, 1559, 620, 1662)}, 1241, 1755);
  ASSERT_FALSE(blocks.empty());
  for (const auto &block : blocks)
    EXPECT_EQ(block["type"], "text") << json(blocks).dump();
}

// The quick road's side of a label in a wide label column and its value opening with the colon (a fax at 150 dpi),
// each boxed alone or both in no zone at all: one line. A value set at a tab from its label without a colon stays
// apart when no zone holds them.
TEST(AssignOcrToZones, AValueOpeningWithItsLabelsColonJoinsTheLabel) {
  const std::vector<OcrRegion> lines = {line(66, 223, 44, 28, "Sayı"), line(203, 223, 112, 22, ": 2026/37 Esas")};
  for (const auto &zones : {std::vector<LayoutBox>{zone("text", 65, 219, 111, 258), zone("text", 202, 220, 316, 250)},
                            std::vector<LayoutBox>{}}) {
    const auto blocks = zone_blocks(lines, zones, 1241, 1755);
    ASSERT_EQ(blocks.size(), 1u) << json(blocks).dump();
    EXPECT_EQ(blocks[0]["text"], "Sayı : 2026/37 Esas");
  }
  EXPECT_EQ(
      zone_blocks({line(66, 223, 44, 28, "Sayı"), line(203, 223, 112, 22, "2026/37 Esas")}, {}, 1241, 1755).size(), 2u);
}

// A row of signature labels a page's width apart that the layout model boxed as one zone, or in no zone (a copy at
// 300 dpi): each label is a block of its own; words of a row a few letters apart, and a label and its value a wide
// label column apart, stay one line.
TEST(AssignOcrToZones, SignatureLabelsAPagesWidthApartStayApart) {
  const auto texts = [](const std::vector<OcrRegion> &lines) {
    std::vector<std::string> out;
    for (const json &block : zone_blocks(lines, {zone("text", 530, 2845, 2100, 2940)}, 2480, 3508))
      out.push_back(block["text"]);
    return out;
  };
  EXPECT_EQ(texts({line(535, 2855, 122, 60, "Tanık"), line(1969, 2850, 128, 64, "Katip")}),
            (std::vector<std::string>{"Tanık", "Katip"}));
  // The same labels in no zone at all.
  std::vector<std::string> free;
  for (const json &block :
       zone_blocks({line(535, 2855, 122, 60, "Tanık"), line(1969, 2850, 128, 64, "Katip")}, {}, 2480, 3508))
    free.push_back(block["text"]);
  EXPECT_EQ(free, (std::vector<std::string>{"Tanık", "Katip"}));
  EXPECT_EQ(texts({line(535, 2855, 122, 60, "Tanık"), line(700, 2855, 300, 60, "Levent Söğüt")}),
            (std::vector<std::string>{"Tanık Levent Söğüt"}));
  EXPECT_EQ(texts({line(535, 2855, 122, 60, "KATİP"), line(1200, 2855, 500, 60, ": NURŞEN EĞİLMEZ")}),
            (std::vector<std::string>{"KATİP : NURŞEN EĞİLMEZ"}));
  EXPECT_EQ(texts({line(535, 2855, 160, 60, "VEKİLİ:"), line(1200, 2855, 500, 60, "Av. REŞAT ÜNAL")}),
            (std::vector<std::string>{"VEKİLİ: Av. REŞAT ÜNAL"}));
  EXPECT_EQ(texts({line(535, 2855, 160, 60, "KATİP"), line(1200, 2855, 500, 60, "NURŞEN EĞİLMEZ 290521")}),
            (std::vector<std::string>{"KATİP NURŞEN EĞİLMEZ 290521"}));
}

// A claims table set without rules, its amounts flush right (from a composed page at 150 dpi): the layout model's
// box ends at x 1080, so the amounts' middles lie outside it. They are the table's last column, not a paragraph of
// their own after it. A paragraph line beside a table, or a line a column away from it, stays out of it.
TEST(AssignOcrToZones, LinesJustPastATableZonesSideAreItsCells) {
  std::vector<OcrRegion> lines = {line(133, 338, 110, 27, "Alacak Kalemi"), line(448, 338, 116, 27, "Faiz Başlangıcı"),
                                  line(773, 341, 37, 22, "Faiz"), line(1091, 341, 44, 19, "Tutar")};
  const char *items[] = {"Asıl alacak", "Kira alacağı", "İşlemiş faiz"};
  const char *amounts[] = {"34.201,55 TL", "187.730,30 TL", "200.481,50 TL"};
  for (int r = 0; r < 3; ++r) {
    const double y = 361 + 21 * r;
    lines.push_back(line(133, y, 100, 21, items[r]));
    lines.push_back(line(448, y, 90, 21, "07.06.2024"));
    lines.push_back(line(773, y, 50, 21, "Yasal"));
    lines.push_back(line(1037, y, 97, 21, amounts[r]));
  }
  const std::vector<LayoutBox> zones = {zone("table", 131, 311, 1080, 430)};
  auto blocks = zone_blocks(lines, zones, 1241, 1755);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["grid"], json::parse(R"([["Alacak Kalemi","Faiz Başlangıcı","Faiz","Tutar"],
      ["Asıl alacak","07.06.2024","Yasal","34.201,55 TL"],["Kira alacağı","07.06.2024","Yasal","187.730,30 TL"],
      ["İşlemiş faiz","07.06.2024","Yasal","200.481,50 TL"]])"))
      << blocks[0]["grid"].dump();

  // A paragraph's line on a table row, as wide as a column of the page, and a narrow line a column's gap away.
  lines = {line(133, 338, 110, 27, "Alacak Kalemi"),
           line(448, 338, 116, 27, "Faiz"),
           line(133, 361, 100, 21, "Asıl alacak"),
           line(448, 361, 90, 21, "Yasal"),
           line(133, 382, 100, 21, "Kira alacağı"),
           line(448, 382, 90, 21, "Ticari"),
           line(1090, 361, 500, 21, "bir paragrafın satırı"),
           line(700, 382, 60, 21, "uzak")};
  blocks = zone_blocks(lines, {zone("table", 131, 330, 600, 405)}, 1800, 1755);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]["grid"], json::parse(R"([["Alacak Kalemi","Faiz"],["Asıl alacak","Yasal"],
      ["Kira alacağı","Ticari"]])"))
      << blocks[0]["grid"].dump();

  // A two-column page: the table in the left column, and across the gutter, between two paragraphs of the right
  // column, the first word of a justified row read apart from the rest of it.
  lines = {line(230, 1470, 200, 30, "Oğuzhan Türkmen"),
           line(760, 1470, 80, 30, "90277"),
           line(230, 1505, 240, 30, "BATUHAN ÇAĞLAYAN"),
           line(780, 1505, 60, 30, "768"),
           line(930, 1506, 70, 30, "bilici"),
           line(1076, 1506, 220, 30, "yükseleceğimize"),
           line(930, 1450, 640, 30, "ayrımcılığımız soyunmayıp December"),
           line(930, 1545, 640, 30, "ayrımcılığımız soyunmayıp December")};
  blocks = zone_blocks(
      lines,
      {zone("table", 224, 1460, 880, 1545), zone("text", 925, 1034, 1588, 1483), zone("text", 928, 1530, 1584, 2084)},
      1654, 2340);
  const auto table = std::find_if(blocks.begin(), blocks.end(), [](const json &b) { return b["type"] == "table"; });
  ASSERT_NE(table, blocks.end());
  EXPECT_EQ((*table)["grid"], json::parse(R"([["Oğuzhan Türkmen","90277"],["BATUHAN ÇAĞLAYAN","768"]])"))
      << (*table)["grid"].dump();
}

// A stamp over the middle of a paragraph (from a composed page at 150 dpi): the layout model's seal box holds the
// middle of the paragraph's second line, which runs far out of it on both sides; the line stays in its paragraph.
// The stamp's own words, inside its box, are the stamp's, and a line that only the stamp's box holds stays there.
TEST(AssignOcrToZones, AParagraphLineUnderAStampStaysInItsParagraph) {
  const std::vector<LayoutBox> zones = {zone("text", 77, 548, 1119, 612), zone("seal", 442, 574, 609, 747)};
  const std::vector<OcrRegion> lines = {line(121, 549, 989, 27, "Yetişmeli ümitsizleşmek KULAKÇIĞIN TASLAYARAK"),
                                        line(73, 580, 989, 27, "İNANMAYACAĞI GELMİYORDUNUZ; YARARLANAMIYORSA;"),
                                        line(470, 640, 110, 24, "ASLI GİBİDİR"),
                                        line(330, 700, 400, 24, "T.C. ANKARA")};
  const auto blocks = zone_blocks(lines, zones, 1241, 1755);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["type"], "text");
  EXPECT_EQ(blocks[0]["text"],
            "Yetişmeli ümitsizleşmek KULAKÇIĞIN TASLAYARAK\nİNANMAYACAĞI GELMİYORDUNUZ; YARARLANAMIYORSA;");
  EXPECT_EQ(blocks[1]["type"], "seal");
  EXPECT_EQ(blocks[1]["text"], "ASLI GİBİDİR\nT.C. ANKARA");
}

TEST(OcrParagraphsText, ATwoRowZoneMeasuresTheRoomOnItsUpperRowToTheColumnsEdge) {
  const struct {
    const char *name;
    double column_right;
    const char *joint;
  } cases[] = {{"no column known", -std::numeric_limits<double>::infinity(), "\n"},
               {"the column runs on past the row", 1140, "\n\n"},
               {"the column ends at the row", 910, "\n"}};
  for (const auto &c : cases)
    EXPECT_EQ(ocr_paragraphs_text(varno::testing::two_row_zone(), 0.0, c.column_right),
              std::string("Yavuzluğuna mesutsu uyguluyorlarmış kısalığının yadırganabil şişliği.") + c.joint +
                  "Nursulu cıvıtarak koktuğumuz Fas.")
        << c.name;

  // The column's edge is that of the long rows at the zone's margin around it; none where no such row is near.
  std::vector<OcrRegion> page = varno::testing::two_row_zone_over_its_paragraph();
  EXPECT_EQ(column_right_edge(page, varno::testing::two_row_zone()), 1140.0);
  page.back().box.y = 2000;
  page[2].box.y = 2000;
  EXPECT_EQ(column_right_edge(page, varno::testing::two_row_zone()), 904.0);
  page[2].box.x = 700;
  page[2].box.y = 871;
  EXPECT_EQ(column_right_edge(page, varno::testing::two_row_zone()), 904.0);
}

TEST(AssignOcrToZones, ATwoRowZoneSeesTheColumnOfTheParagraphUnderIt) {
  std::vector<OcrRegion> lines = varno::testing::two_row_zone_over_its_paragraph();
  std::vector<LayoutBox> zones;
  for (const auto &c : varno::testing::two_row_zones())
    zones.push_back(zone("text", c[0], c[1], c[2], c[3]));
  const auto blocks = zone_blocks(lines, zones, 1389, 1903);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["text"], "Yavuzluğuna mesutsu uyguluyorlarmış kısalığının yadırganabil şişliği.\n\n"
                               "Nursulu cıvıtarak koktuğumuz Fas.");
}

TEST(OcrParagraphsText, AnUprightLabelStackReadsLevelOrAlongThePageWhicheverKeepsItsRowsTogether) {
  // Label stacks of photographed pages as a detection model with tight boxes reads them, too few of their lines
  // turned to give their own slope. A photograph's perspective turns its head one way and its foot the other: the
  // page's slope may be the stack's or not.
  const std::vector<OcrRegion> esas = {
      cornered(199, 375, 115, 30, "ESAS NO", {{199, 401}, {200, 375}, {314, 380}, {313, 406}}),
      line(496, 396, 110, 30, ": 2014/241"),
      cornered(200, 413, 138, 32, "CELSE NO", {{200, 440}, {201, 413}, {338, 418}, {337, 445}}),
      line(499, 436, 25, 16, ": 9")};
  // The value stands 8 pixels above its label's top here, where the page's foot falls to the right.
  const std::vector<OcrRegion> dosya = {line(495, 302, 144, 29, ": 2020/1643 E."), line(210, 310, 132, 24, "DOSYA NO")};
  struct Case {
    const char *name;
    const std::vector<OcrRegion> &lines;
    double page_slope;
    const char *want;
  } cases[] = {
      {"each value a row lower by the tops: along the page", esas, 0.06, "ESAS NO : 2014/241\n\nCELSE NO : 9"},
      {"level by the tops, the page's foot turned: level", dosya, 0.04, "DOSYA NO : 2020/1643 E."},
      {"a level page", dosya, 0.0, "DOSYA NO : 2020/1643 E."},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ocr_paragraphs_text(c.lines, c.page_slope), c.want) << c.name;
}

TEST(AssignOcrToZones, ALabelStackWhoseValuesCameUprightSlopesAsThePage) {
  // Two of the stack's four lines came turned, too few to say how its rows slope; by their tops each value would
  // start a row of its own and the stack read as one paragraph.
  std::vector<LayoutBox> zones;
  for (const auto &c : varno::testing::tight_label_zones())
    zones.push_back(zone("text", c.x1, c.y1, c.x2, c.y2));
  const auto blocks = zone_blocks(varno::testing::tight_label_lines(), zones, 1389, 1903);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0]["text"], "ESAS NO : 2014/241\n\nCELSE NO : 9");
  // The lower label lies in both label boxes and goes with its value, level with it along the head's slope.
  EXPECT_EQ(blocks[1]["text"], "HAKİM : SELÇUK TÜRKMEN 70601");
  EXPECT_EQ(blocks[2]["text"], "KATİP : Erdoğan Akgül 42021");
}

TEST(AssignOcrToZones, ALabelOnATurnedPageStaysWithItsValue) {
  // The lower label's middle lies in both label boxes: it goes with its value, not to the smaller box above.
  const std::vector<OcrRegion> lines = varno::testing::turned_label_lines();
  std::vector<LayoutBox> zones;
  for (const auto &c : varno::testing::turned_label_zones())
    zones.push_back(zone("text", c.x1, c.y1, c.x2, c.y2));
  const auto blocks = zone_blocks(lines, zones, 1389, 1903);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1]["text"], "HAKİM : SELÇUK TÜRKMEN 70601");
  EXPECT_EQ(blocks[2]["text"], "KATİP : Erdoğan Akgül 42021");

  // A zone that holds the smaller one covers any row at least as well: a text zone round both label lines is not
  // weighed, and the lower label stays in the box that holds it. A table's zone round them is: its cells' rows go to
  // the table, not to the small text boxes the layout model drew inside it.
  struct Case {
    LayoutBox around;
    const char *with_katip;
    const char *type;
  };
  for (const Case &c : {Case{zone("text", 190, 500, 820, 630), "HAKİM", "text"},
                        Case{zone("table", 190, 500, 820, 630), "Erdoğan", "table"}}) {
    const auto kept = zone_blocks(lines, {zones[0], zones[1], c.around}, 1389, 1903);
    const auto with_katip = std::find_if(kept.begin(), kept.end(), [](const auto &b) {
      return b["text"].template get<std::string>().find("KATİP") != std::string::npos;
    });
    ASSERT_NE(with_katip, kept.end()) << c.around.label;
    EXPECT_NE((*with_katip)["text"].template get<std::string>().find(c.with_katip), std::string::npos)
        << c.around.label;
    EXPECT_EQ((*with_katip)["type"], c.type) << c.around.label;
  }
}

TEST(AssignOcrToZones, ResultInReadingOrder) {
  const auto blocks = zone_blocks({line(10, 500, 10, 10, "low"), line(600, 10, 10, 10, "free")},
                                  {zone("text", 0, 400, 100, 600), zone("table", 0, 0, 50, 50)}, 0, 0);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]["type"], "table");
  EXPECT_EQ(blocks[1]["text"], "free");
  EXPECT_EQ(blocks[2]["text"], "low");
}

// A report set in two columns under a title, a footer across the page: the left column is read before the right
// one, though the right column's paragraphs start higher than the left column's second one and the first
// paragraphs of both columns end level; stacked boxes that overlap by a few pixels still stand one under the other.
// Label lines beside their values stay row by row.
TEST(AssignOcrToZones, TwoColumnPageReadsLeftColumnFirst) {
  const std::vector<LayoutBox> zones = {
      zone("doc_title", 100, 50, 1100, 100), zone("text", 100, 110, 300, 140),
      zone("text", 620, 110, 1100, 140),     zone("text", 100, 150, 300, 180),
      zone("text", 620, 150, 1100, 180),     zone("text", 100, 196, 580, 330),
      zone("text", 100, 326, 580, 600),      zone("paragraph_title", 620, 196, 1100, 230),
      zone("text", 620, 240, 1100, 330),     zone("text", 620, 350, 1100, 560),
      zone("footer", 100, 950, 1100, 990)};
  std::vector<OcrRegion> lines = {line(300, 60, 600, 30, "BAŞLIK"),         line(110, 112, 150, 26, "DAVACI :"),
                                  line(630, 112, 300, 26, "Ahmet"),         line(110, 152, 150, 26, "DAVALI :"),
                                  line(630, 152, 300, 26, "Mehmet"),        line(630, 198, 300, 30, "Sağ başlık"),
                                  line(110, 955, 900, 30, "Adres: Kadıköy")};
  const auto paragraph = [&](double x, double top, double bottom, const char *text) {
    for (double y = top; y + 30 <= bottom; y += 40)
      lines.push_back(line(x, y, 460, 30, text));
  };
  paragraph(110, 200, 330, "sol bir");
  paragraph(110, 330, 600, "sol iki");
  paragraph(630, 245, 330, "sağ bir");
  paragraph(630, 355, 560, "sağ iki");
  std::vector<std::string> order;
  for (const auto &block : zone_blocks(lines, zones, 1200, 1000))
    order.push_back(block["text"].get<std::string>().substr(0, block["text"].get<std::string>().find('\n')));
  EXPECT_EQ(order, (std::vector<std::string>{"BAŞLIK", "DAVACI :", "Ahmet", "DAVALI :", "Mehmet", "sol bir", "sol iki",
                                             "Sağ başlık", "sağ bir", "sağ iki", "Adres: Kadıköy"}));
}

// A two-column expert report as the layout boxes it (page of 1654 × 2340): a contents list and a long paragraph
// side by side, then the headings of both columns standing level ("AÇIKLAMALAR :" beside "YÖNTEM:"), then a table
// and paragraphs under each. The headings' row does not end the columns: each column reads down the whole page.
TEST(ReadingOrder, HeadingsLevelInBothColumnsDoNotCutTheColumns) {
  const std::vector<Box> boxes = {
      {243, 71, 704, 42},    // 0 running head over both columns
      {432, 217, 239, 42},   // 1 İÇİNDEKİLER
      {228, 254, 654, 643},  // 2 the contents
      {234, 910, 643, 39},   // 3 its last entry
      {928, 200, 649, 789},  // 4 the right column's first paragraph
      {416, 980, 287, 47},   // 5 AÇIKLAMALAR :
      {1166, 993, 168, 48},  // 6 YÖNTEM:
      {228, 1036, 644, 642}, // 7 a table
      {261, 1694, 586, 110}, // 8 its caption
      {225, 1806, 653, 324}, // 9 a paragraph under it
      {926, 1036, 648, 440}, // 10 the right column's paragraphs
      {933, 1496, 643, 524}, // 11
      {926, 1965, 642, 171}, // 12
      {1594, 1210, 43, 440}, // 13 a line turned in the margin
      {1442, 2203, 138, 38}, // 14 the page number
  };
  EXPECT_EQ(reading_order(boxes, 38), (std::vector<std::size_t>{0, 1, 2, 3, 5, 7, 8, 9, 4, 6, 10, 11, 12, 13, 14}));
  // Without paragraphs in both columns under them, level label lines stay a row of their own.
  const std::vector<Box> labels = {
      {228, 254, 654, 643}, {928, 200, 649, 789}, {228, 1000, 200, 40}, {928, 1000, 400, 40}, {228, 1060, 1300, 40}};
  EXPECT_EQ(reading_order(labels, 38), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // The left column's last paragraphs end level with short blocks of the right one: a heading, a figure's line.
  const std::vector<Box> ends = {
      {361, 698, 220, 47},    // 0 a heading over the left column
      {140, 783, 620, 624},   // 1 the left column's paragraphs
      {141, 1429, 634, 127},  // 2
      {329, 1607, 292, 186},  // 3 a chart
      {1005, 957, 457, 34},   // 4 the right column: a chart's axis
      {876, 1022, 652, 50},   // 5 its title
      {1021, 1097, 368, 265}, // 6 a picture
      {879, 1377, 643, 91},   // 7 its caption
      {872, 1459, 627, 284},  // 8 a paragraph
      {169, 1823, 603, 129},  // 9 the chart's caption
      {1128, 1783, 143, 52},  // 10 SONUÇ:
      {143, 1951, 651, 166},  // 11 the left column's last paragraph
      {976, 1988, 412, 29},   // 12 a figure's line
  };
  EXPECT_EQ(reading_order(ends, 40), (std::vector<std::size_t>{0, 1, 2, 3, 9, 11, 4, 5, 6, 7, 8, 10, 12}));
  // A phone photo of such a page, turned a little: the abstract across the page ends 18 pixels below the top of the
  // right column's chart. The abstract is read first, then each column down.
  const std::vector<Box> photo = {
      {1583, 186, 57, 44},    // 0 the page number
      {523, 286, 856, 79},    // 1 the title
      {870, 373, 172, 52},    // 2 the author
      {895, 461, 122, 46},    // 3 Abstract
      {321, 513, 1249, 265},  // 4 the abstract
      {1022, 760, 610, 345},  // 5 the right column: a chart
      {993, 1075, 658, 60},   // 6 its caption
      {1122, 1144, 441, 283}, // 7 a picture
      {993, 1418, 619, 94},   // 8 its caption
      {979, 1504, 663, 283},  // 9 a paragraph
      {1243, 1818, 150, 49},  // 10 SONUÇ:
      {1063, 1912, 536, 275}, // 11 a figure
      {489, 800, 215, 49},    // 12 the left column: a heading
      {251, 881, 655, 611},   // 13 a paragraph
      {268, 1494, 630, 139},  // 14 the closing lines
      {410, 1648, 387, 237},  // 15 a chart
      {286, 1879, 619, 136},  // 16 its caption
      {248, 2024, 687, 162},  // 17 a paragraph
      {497, 2294, 844, 63},   // 18 the footer
  };
  EXPECT_EQ(reading_order(photo, 58),
            (std::vector<std::size_t>{0, 1, 2, 3, 4, 12, 13, 14, 15, 16, 17, 5, 6, 7, 8, 9, 10, 11, 18}));
  // The report of the first case photographed turned a little: the gutter drifts across the page, so that the left
  // column's contents end 20 pixels right of where the right column's last paragraphs start.
  const std::vector<Box> drifting = {
      {387, 165, 630, 62},   // 0 running head
      {345, 315, 639, 706},  // 1 the contents
      {490, 1048, 279, 54},  // 2 AÇIKLAMALAR:
      {1014, 237, 641, 832}, // 3 the right column's first paragraph
      {1225, 1055, 167, 43}, // 4 YÖNTEM:
      {327, 1094, 602, 659}, // 5 a table
      {331, 1738, 565, 126}, // 6 its caption
      {304, 1854, 613, 327}, // 7 a paragraph under it
      {993, 1095, 641, 541}, // 8 the right column's paragraphs
      {1633, 1272, 54, 598}, // 9 a line turned in the margin
      {972, 1406, 661, 706}, // 10
      {964, 2012, 643, 191}, // 11
      {1459, 2275, 142, 39}, // 12 the page number
  };
  EXPECT_EQ(reading_order(drifting, 42), (std::vector<std::size_t>{0, 1, 2, 5, 6, 7, 3, 4, 8, 10, 11, 9, 12}));
}

TEST(GroupLinesIntoColumns, ThinCornersOfATightDetectorTurnTheRowsAsTheCellsStand) {
  // A phone photo's expense table as a detection model with tight boxes read it (the road's working image): the rows
  // climb 3.5 degrees, a row's last cell stands 55 pixels above its first, rows 31 apart. The turned cells' corners
  // say 2.7 degrees, too flat by a third, and the rows read level by them ran two into one ("1. 7 | Başvurma harcı
  // İlam harcı"); a quarter of the cells came upright.
  struct Cell {
    double x, y, w, h;
    const char *text;
    std::vector<Point> poly;
  };
  const std::vector<Cell> cells = {
      {1097, 644, 77, 24, "TUTAR", {}},
      {729, 666, 71, 23, "TARİH", {}},
      {1072, 675, 107, 26, "20.305,82 ₺", {{1072, 679}, {1178, 675}, {1179, 699}, {1072, 702}}},
      {198, 704, 52, 16, "SIRA", {}},
      {352, 682, 169, 34, "GİDER KALEMİ", {{352, 690}, {520, 682}, {521, 709}, {353, 716}}},
      {728, 696, 103, 28, "04.01.2003", {{728, 701}, {831, 696}, {832, 720}, {730, 725}}},
      {1112, 709, 68, 21, "30,69 ₺", {}},
      {354, 719, 134, 30, "Başvurma harcı", {{354, 726}, {488, 719}, {489, 742}, {355, 749}}},
      {729, 727, 104, 27, "04.08.2024", {{729, 732}, {832, 727}, {833, 750}, {730, 755}}},
      {203, 740, 12, 13, "1.", {{203, 740}, {214, 740}, {215, 753}, {204, 753}}},
      {1076, 738, 105, 27, "25.888,22 ₺", {{1076, 743}, {1180, 738}, {1182, 760}, {1077, 765}}},
      {202, 770, 9, 10, "7", {{202, 771}, {211, 770}, {212, 780}, {203, 781}}},
      {356, 756, 89, 20, "İlam harcı", {}},
      {735, 759, 99, 27, "18/04/2024", {{735, 763}, {834, 759}, {835, 782}, {736, 786}}},
      {1106, 771, 77, 20, "328,63 ₺", {}},
      {201, 800, 14, 16, "3.", {{201, 801}, {215, 800}, {216, 816}, {202, 816}}},
      {355, 782, 128, 30, "Tebligat gideri", {{355, 786}, {482, 782}, {483, 807}, {356, 812}}},
      {735, 791, 99, 25, "21.06.2012", {{735, 795}, {833, 791}, {834, 813}, {736, 817}}},
      {357, 810, 168, 33, "Karar ve ilam harcı", {{357, 818}, {524, 810}, {525, 835}, {358, 843}}},
      {1079, 801, 107, 27, "46.553,36 ₺", {{1079, 806}, {1185, 801}, {1186, 824}, {1080, 829}}},
      {201, 832, 12, 13, "4", {{201, 833}, {213, 832}, {214, 845}, {202, 846}}},
      {358, 847, 93, 25, "TOPLAM", {}}};
  std::vector<OcrRegion> lines;
  for (const auto &c : cells) {
    lines.push_back(line(c.x, c.y, c.w, c.h, c.text));
    if (!c.poly.empty())
      lines.back().poly = c.poly;
  }
  const auto table = group_lines_into_columns(lines);
  ASSERT_TRUE(table);
  const std::vector<std::vector<std::string>> rows = {{"SIRA", "GİDER KALEMİ", "TARİH", "TUTAR"},
                                                      {"1.", "Başvurma harcı", "04.01.2003", "20.305,82 ₺"},
                                                      {"7", "İlam harcı", "04.08.2024", "30,69 ₺"},
                                                      {"3.", "Tebligat gideri", "18/04/2024", "25.888,22 ₺"},
                                                      {"4", "Karar ve ilam harcı", "21.06.2012", "328,63 ₺"},
                                                      {"", "TOPLAM", "", "46.553,36 ₺"}};
  EXPECT_EQ(table->grid, rows);
}

} // namespace
} // namespace varno::doclayer
