#include "doclayer/src/structure/mdgen.hpp"

#include <optional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varno::doclayer {
namespace {

using nlohmann::json;

std::vector<BlockRecord> blocks_of(const char *text) { return parse_block_records(json::parse(text)); }

struct Case {
  const char *name;
  const char *blocks;
  const char *markdown;
};

class PageMarkdown : public ::testing::TestWithParam<Case> {};

TEST_P(PageMarkdown, RendersBytes) {
  const Case &c = GetParam();
  EXPECT_EQ(render_page_markdown(blocks_of(c.blocks)), c.markdown);
}

const Case kCases[] = {
    {"empty", "[]", ""},
    {"title_then_text", R"([{"type":"title","text":"T"},{"type":"text","text":"U\nV"}])", "\n### T\n\nU V\n"},
    {"missing_type_is_text", R"([{"text":"  a\nb  "}])", "a b\n"},
    {"non_string_type_is_text", R"([{"type":5,"text":"a"}])", "a\n"},
    {"empty_type_is_text", R"([{"type":"","text":"a"}])", "a\n"},
    {"capital_title_is_text", R"([{"type":"Title","text":"a\nb"}])", "a b\n"},
    {"carriage_return_kept", "[{\"type\":\"formula\",\"text\":\"a\\r\\nb\"}]", "a\r b\n"},
    // A long e-mail subject, typeset as a heading over two lines and read back as one title block.
    {"title_wrapped_over_two_lines_stays_one_heading",
     R"([{"type":"title","text":"Konu: 2024/123 Esas sayılı dosyanın\nduruşma günü"}])",
     "\n### Konu: 2024/123 Esas sayılı dosyanın duruşma günü\n"},
    // A heading's zone that took in the first item under it ("3 - VAZGEÇMEYECEĞİNİ ..."): the heading ends at its
    // colon.
    {"title_ending_in_a_colon_hands_on_the_rest",
     R"([{"type":"title","text":"DAVACI İDDİASININ ÖZETİ :\n\n3 - VAZGEÇMEYECEĞİNİ TANITTIK\nGÖZÜKTÜĞÜME"}])",
     "\n### DAVACI İDDİASININ ÖZETİ :\n\n3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME\n"},
    // Items under a table that the layout model boxed as its caption: a list, each item a paragraph. A numbered
    // heading of one paragraph stays a heading.
    {"items_boxed_as_a_title_are_a_list",
     R"([{"type":"title","text":"ı) Başvurma harcı icra takibine itiraz.\n\n)) verebildiğinizde pandomima\najansal"}])",
     "ı) Başvurma harcı icra takibine itiraz.\n\n)) verebildiğinizde pandomima ajansal\n"},
    {"numbered_heading_stays_a_heading", R"([{"type":"title","text":"1. GİRİŞ VE\nAMAÇ"}])",
     "\n### 1. GİRİŞ VE AMAÇ\n"},
    // Label lines of a minute that one zone holds are entries of their own; a label whose value runs on into the
    // next line, and a paragraph that only opens with a label, stay one paragraph.
    {"label_stack_lines_apart",
     R"([{"type":"text","text":"Dosya No: 2024/123 Esas\nDuruşma Tarihi: 12.03.2024\n ESAS NO : 2025/88\nGEREĞİ DÜŞÜNÜLDÜ:"}])",
     "Dosya No: 2024/123 Esas\n\nDuruşma Tarihi: 12.03.2024\n\nESAS NO : 2025/88\n\nGEREĞİ DÜŞÜNÜLDÜ:\n"},
    {"label_value_wrapped_stays_one_paragraph",
     R"([{"type":"text","text":"Hazır bulunanlar: Davacı vekili\nAv. Ayşe Demir"}])",
     "Hazır bulunanlar: Davacı vekili Av. Ayşe Demir\n"},
    {"clock_is_no_label", R"([{"type":"text","text":"Dosya No: 5\nSaat 10:30 itibarıyla"}])",
     "Dosya No: 5 Saat 10:30 itibarıyla\n"},
    {"numbered_item_is_no_label", R"([{"type":"text","text":"Dosya No: 5\n1. Madde: bir"}])",
     "Dosya No: 5 1. Madde: bir\n"},
    {"address_is_no_label", R"([{"type":"text","text":"Dosya No: 5\nhttps://ornek.test/dosya"}])",
     "Dosya No: 5 https://ornek.test/dosya\n"},
    {"sentence_is_no_label", R"([{"type":"text","text":"Dosya No: 5\nDavacı, dilekçesinde şunu belirtti: ret"}])",
     "Dosya No: 5 Davacı, dilekçesinde şunu belirtti: ret\n"},
    // Paragraphs the recognition found inside one zone come out apart; a heading stays one.
    {"paragraphs_of_one_zone_apart", R"([{"type":"text","text":"Nursulu koktuğumuz Fas.\n\nBelli gün\nve saatte."},
                                         {"type":"title","text":"T.C.\n\nİZMİR"}])",
     "Nursulu koktuğumuz Fas.\n\nBelli gün ve saatte.\n\n\n### T.C. İZMİR\n"},
    // A party's entry whose address wraps: its second line holds a colon but is no label of its own.
    {"wrapped_address_is_no_label",
     R"([{"type":"text","text":"VEKİLİ : Av. Selçuk Bozkurt - No:29/23\nYenimahalle/SAMSUN Vergi No: 4234938033"},
         {"type":"text","text":"DAVACI : Cem Karagöz - Gazi Mah. İnönü Sok.\nNo:165 D:14 Kadıköy/ESKİŞEHİR"}])",
     "VEKİLİ : Av. Selçuk Bozkurt - No:29/23 Yenimahalle/SAMSUN Vergi No: 4234938033\n\nDAVACI : Cem Karagöz - Gazi "
     "Mah. İnönü Sok. No:165 D:14 Kadıköy/ESKİŞEHİR\n"},
    {"blank_text_and_title",
     R"([{"type":"text","text":" \n "},{"type":"title","text":""},{"type":"hdrftr","text":" "}])", ""},
    {"seal_empty", R"([{"type":"seal","text":" "}])", "\n*(Mühür/İmza)*\n"},
    {"figure_text", R"([{"type":"figure","text":"cap"}])", "\n*(Görsel)*\ncap\n"},
    {"hdrftr_text", R"([{"type":"hdrftr","text":"Sayfa 1"}])", "\n*(Üst/alt bilgi)*\nSayfa 1\n"},
    {"qr_repeated_ocr", R"([{"type":"qr","text":"AB-12","ocr_text":"ab 12"}])", "\n*(QR: AB-12)*\n"},
    {"qr_extra_ocr", R"([{"type":"qr","text":"AB-12","ocr_text":" ab 123 "}])", "\n*(QR: AB-12)*\nab 123\n"},
    {"barcode_no_text", R"([{"type":"barcode","text":""}])", "\n*(Barkod)*\n"},
    {"barcode_no_text_with_ocr", R"([{"type":"barcode","ocr_text":"x"}])", "\n*(Barkod)*\nx\n"},
    {"qr_turkish_case", R"([{"type":"qr","text":"ŞEHİR","ocr_text":"şehir"}])", "\n*(QR: ŞEHİR)*\nşehir\n"},
    {"grid_2x2", R"([{"type":"table","text":"x","grid":[["a","b"],["c","d"]]}])",
     "\n| a | b |\n| --- | --- |\n| c | d |\n"},
    {"grid_one_row", R"([{"type":"table","text":"a | b","grid":[["a","b"]]}])", "\na | b\n"},
    {"grid_one_column", R"([{"type":"table","text":"","grid":[["a"],["b"]]}])", "\n\n"},
    {"grid_ragged", R"([{"type":"table","grid":[["a","b","c"],["d"],[" e ","f|g"]]}])",
     "\n| a | b | c |\n| --- | --- | --- |\n| d |  |  |\n| e | f\\|g |  |\n"},
    {"grid_non_list_row", R"([{"type":"table","grid":[["a",1],"x"]}])", "\n| a |  |\n| --- | --- |\n|  |  |\n"},
    {"cells_row_order_and_join",
     R"([{"type":"table","ncols":2,"cells":[{"r":1,"c":0,"text":"c"},{"r":0,"c":0,"text":"a"},{"r":0,"c":1,"text":"b"},{"r":1,"c":1,"text":"d"},{"r":1,"c":1,"text":"e"}]}])",
     "\n| a | b |\n| --- | --- |\n| c | d e |\n"},
    {"cells_full_width_splits",
     R"([{"type":"table","ncols":2,"cells":[{"r":0,"c":0,"text":"a"},{"r":0,"c":1,"text":"b"},{"r":1,"c":0,"text":"c"},{"r":2,"c":0,"full":true,"text":" Toplam "},{"r":2,"c":1,"text":"x"},{"r":3,"c":0,"text":"e"},{"r":3,"c":1,"text":"f"}]}])",
     "\n| a | b |\n| --- | --- |\n| c |  |\n\nToplam  x\n\n\n| e | f |\n| --- | --- |\n"},
    {"cells_column_clamped",
     R"([{"type":"table","ncols":3,"cells":[{"r":0,"c":7,"text":"z"},{"r":0,"c":-1,"text":"y"}]}])",
     "\n|  |  | z y |\n| --- | --- | --- |\n"},
    {"cells_column_beyond_signed_range",
     R"([{"type":"table","ncols":2,"cells":[{"r":0,"c":18446744073709551615,"text":"z"},{"r":0,"c":0,"text":"a"}]}])",
     "\n| a | z |\n| --- | --- |\n"},
    {"cells_single_column",
     R"([{"type":"table","ncols":1,"cells":[{"r":0,"c":0,"text":"a"},{"r":1,"c":0,"text":""},{"r":2,"text":" b"}]}])",
     "a\n\n b\n"},
    {"cells_empty_list", R"([{"type":"table","ncols":2,"cells":[],"text":"t"}])", ""},
    {"cells_without_ncols_uses_grid", R"([{"type":"table","ncols":0,"cells":[{"r":0,"c":0,"text":"a"}],"text":"t"}])",
     "\nt\n"},
    {"cells_missing_uses_grid", R"([{"type":"table","ncols":2,"text":"t","grid":[["a","b"],["c","d"]]}])",
     "\n| a | b |\n| --- | --- |\n| c | d |\n"},
    {"absurd_ncols_uses_grid", R"([{"type":"table","ncols":1000000000000,"cells":[{"r":0}],"text":"t"}])", "\nt\n"},
    {"non_object_block", R"([5,"x",null])", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, PageMarkdown, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Blocks the program made are read from their typed members; blocks read from a stored session that hold a member
// the typed ones do not (here an unknown one) are read from the JSON they write. Both readings give the same page.
TEST(PageMarkdown, TypedAndStoredBlocksReadAlike) {
  BlockRecord table;
  table.type = "table";
  table.text = "yedek";
  table.ncols = 2;
  const auto cell = [](std::uint64_t r, std::uint64_t c, const char *text, std::optional<bool> full = std::nullopt) {
    TableCell out;
    out.r = r;
    out.c = c;
    out.text = text;
    out.full = full;
    return out;
  };
  table.cells = std::vector<TableCell>{cell(1, 0, "c"),
                                       cell(0, 0, "a"),
                                       cell(0, 1, "b"),
                                       cell(1, 5, "d"),
                                       cell(2, 0, " Toplam ", true),
                                       cell(18446744073709551615u, 1, "uzak")};
  BlockRecord grid = table;
  grid.cells.reset();
  grid.grid = std::vector<std::vector<std::string>>{{"a", "b|c"}, {"d"}};
  BlockRecord wide = table;
  wide.ncols = 20000;
  BlockRecord one_column = table;
  one_column.ncols = 1;
  BlockRecord qr;
  qr.type = "qr";
  qr.text = "AB-12";
  qr.ocr_text = " ab 123 ";
  BlockRecord title;
  title.type = "title";
  title.text = "Başlık\niki satır";
  BlockRecord labels;
  labels.text = "Dosya No: 5\nKarar Tarihi: 1.2.2024";
  BlockRecord untyped;
  untyped.text = "  düz metin\n\nikinci  ";
  const std::vector<BlockRecord> made = {table, grid, wide, one_column, qr, title, labels, untyped};
  const std::string typed = render_page_markdown(made);
  EXPECT_NE(typed.find("| a | b uzak |"), std::string::npos) << typed;

  json stored = serialize_block_records(made);
  for (json &block : stored)
    block["sonra_eklenen"] = 1;
  const std::vector<BlockRecord> read = parse_block_records(stored);
  for (const BlockRecord &block : read)
    ASSERT_FALSE(block_writes_typed(block));
  EXPECT_EQ(render_page_markdown(read), typed);
}

// Two zones of the layout model over one paragraph, cut between two of its lines (a scan of an expert report, line
// boxes 30 pixels high on a text 900 pixels wide): the paragraph prints once where the upper zone's last row runs
// to its right edge without ending a sentence and the lower zone's first row carries on at its margin under it.
TEST(PageMarkdown, AParagraphCutBetweenTwoZonesPrintsOnce) {
  const auto line = [](int x, int y, int w, const std::string &text) {
    TextLine out;
    out.box = PixelBox{x, y, w, 30};
    out.text = text;
    return out;
  };
  const auto zone = [](std::vector<TextLine> lines) {
    BlockRecord block;
    block.type = "text";
    for (const TextLine &l : lines)
      block.text += (block.text.empty() ? "" : "\n") + l.text;
    block.lines = std::move(lines);
    return block;
  };
  struct Case {
    const char *name;
    TextLine last;  // the upper zone's last row, under a full row 900 wide
    TextLine first; // the lower zone's first row
    bool one;
    int full_rows_under = 0; // full rows of the lower zone between its first row and its last one
  };
  const std::vector<Case> cases = {
      {"carried on", line(100, 40, 880, "çiçekliğini kurtaracağınız keşif ve bilirkişi Sarılığında"),
       line(100, 78, 860, "bağışlandık uzaklaşmadığına ısınmadık evladımız"), true},
      {"carried on under a zone of an indented first line and one row",
       line(40, 40, 940, "çiçekliğini kurtaracağınız keşif ve bilirkişi incelemesi Sarılığında"),
       line(40, 78, 900, "bağışlandık uzaklaşmadığına ısınmadık evladımız"), true},
      // The first row's long first word would not have fit on the short row above; measured against the letters of
      // the whole paragraph under it, it would have.
      {"carried on into a paragraph of several rows",
       line(100, 40, 780, "çiçekliğini kurtaracağınız keşif ve bilirkişi Sarılığında"),
       line(100, 78, 860, "bağışlandıklarımızdan uzaklaşmadığına ısınmadık evladımız"), true, 4},
      {"carried on into a quoted word", line(100, 40, 880, "Kasımlı Ehilsiz Müptelalığıyla Liderliğim Küflenemiyor,"),
       line(100, 78, 860, "“tahsilatçılığa” (ululuğun). Ortağıyken hür tamponlayınca"), true},
      {"a quoted capital opens the next row",
       line(100, 40, 880, "Tablo 9: Bulutsuzluğu Yumduğum Yaralanmışlığın Artırdığınızda"),
       line(100, 78, 860, "“Sanayileşebil” bahşedilme celladımızın entegrasyonsuz"), false},
      {"a sentence ends", line(100, 40, 880, "çiçekliğini kurtaracağınız keşif ve bilirkişi incelemesi."),
       line(100, 78, 860, "Bağışlandık uzaklaşmadığına ısınmadık evladımız"), false},
      {"room left on the row", line(100, 40, 500, "çiçekliğini kurtaracağınız keşif ve"),
       line(100, 78, 860, "bağışlandık uzaklaşmadığına ısınmadık evladımız"), false},
      {"the next row set in", line(100, 40, 880, "çiçekliğini kurtaracağınız keşif ve bilirkişi Sarılığında"),
       line(160, 78, 800, "bağışlandık uzaklaşmadığına ısınmadık evladımız"), false},
      {"a capital opens the next row",
       line(100, 40, 880, "Tablo 9: Bulutsuzluğu Yumduğum Yaralanmışlığın Artırdığınızda"),
       line(100, 78, 860, "Sanayileşebil bahşedilme celladımızın entegrasyonsuz"), false},
      {"an item opens the next row", line(100, 40, 880, "çiçekliğini kurtaracağınız keşif ve bilirkişi Sarılığında"),
       line(100, 78, 860, "a) başvurma harcının iadesine karar verilmesine"), false},
      {"a label opens the next row", line(100, 40, 880, "çiçekliğini kurtaracağınız keşif ve bilirkişi Sarılığında"),
       line(100, 78, 400, "Tutanak No : 23.07.2012"), false},
      {"a line's gap apart", line(100, 40, 880, "çiçekliğini kurtaracağınız keşif ve bilirkişi Sarılığında"),
       line(100, 110, 860, "bağışlandık uzaklaşmadığına ısınmadık evladımız"), false},
  };
  for (const Case &c : cases) {
    std::vector<TextLine> lower = {c.first};
    std::string second_paragraph = c.first.text;
    for (int r = 1; r <= c.full_rows_under; ++r) {
      lower.push_back(line(100, c.first.box.y + 38 * r, 900, "yalvarmaz höpürtü kurgulamadığımız dolandırıldığının"));
      second_paragraph += " " + lower.back().text;
    }
    lower.push_back(line(100, lower.back().box.y + 38, 300, "son satır."));
    second_paragraph += " son satır.\n";
    const std::vector<BlockRecord> blocks = {
        zone({line(100, 0, 900, "Fabrikalaşan bırakılmayıp anlıksal medüz azlatma MİLYONUNCU"), c.last}),
        zone(std::move(lower))};
    const std::string first_paragraph = "Fabrikalaşan bırakılmayıp anlıksal medüz azlatma MİLYONUNCU " + c.last.text;
    EXPECT_EQ(render_page_markdown(blocks), first_paragraph + (c.one ? " " : "\n\n") + second_paragraph) << c.name;
  }

  // An item's entry, the last paragraph of its zone, carries on under a capital ("6 - …" over "Kadrolaştırarak"),
  // where a heading set as text (the case of the table above) does not.
  BlockRecord upper = zone({line(100, 0, 900, "yargılama giderlerinin davalı tarafa yükletilmesine."),
                            line(190, 40, 790, "6 - Tamamlıyormuşum Mantığıydı Oluşturulamadığına Bağışladığım")});
  upper.text = "yargılama giderlerinin davalı tarafa yükletilmesine.\n\n"
               "6 - Tamamlıyormuşum Mantığıydı Oluşturulamadığına Bağışladığım";
  const BlockRecord lower = zone(
      {line(100, 78, 860, "Kadrolaştırarak Veremediğimizi Tüketemeyince Kabzı"), line(100, 116, 300, "son satır.")});
  EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{upper, lower}),
            "yargılama giderlerinin davalı tarafa yükletilmesine.\n\n"
            "6 - Tamamlıyormuşum Mantığıydı Oluşturulamadığına Bağışladığım Kadrolaştırarak Veremediğimizi "
            "Tüketemeyince Kabzı son satır.\n");

  // An entry cut over three zones (a clean scan of an expert report): the middle zone carries the item on, so its
  // one paragraph carries on under a capital too ("… Teşhirliyorlar" over "Kutuplaştırmaksızın Kaplık;"). A middle
  // zone that ends another paragraph of its own, or carries on no item, does not.
  const BlockRecord middle =
      zone({line(100, 78, 880, "Kadrolaştırarak Veremediğimizi Tüketemeyince Kabzı Kaynaklanıver, Islıklayarak"),
            line(100, 116, 800, "yaygınlaşmayacağını soluğumuzun. Acıkmadığı? çeyiz Teşhirliyorlar")});
  const BlockRecord under = zone({line(100, 154, 260, "Kutuplaştırmaksızın Kaplık;")});
  EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{upper, middle, under}),
            "yargılama giderlerinin davalı tarafa yükletilmesine.\n\n"
            "6 - Tamamlıyormuşum Mantığıydı Oluşturulamadığına Bağışladığım Kadrolaştırarak Veremediğimizi "
            "Tüketemeyince Kabzı Kaynaklanıver, Islıklayarak yaygınlaşmayacağını soluğumuzun. Acıkmadığı? çeyiz "
            "Teşhirliyorlar Kutuplaştırmaksızın Kaplık;\n");
  BlockRecord two = middle;
  two.text = "Kadrolaştırarak Veremediğimizi Tüketemeyince Kabzı Kaynaklanıver, Islıklayarak.\n\n"
             "yaygınlaşmayacağını soluğumuzun. Acıkmadığı? çeyiz Teşhirliyorlar";
  BlockRecord plain = upper;
  plain.text = "yargılama giderlerinin davalı tarafa yükletilmesine.\n\n"
               "Tamamlıyormuşum Mantığıydı Oluşturulamadığına Bağışladığım";
  for (const auto &[above, mid] : {std::pair{upper, two}, std::pair{plain, middle}}) {
    const std::string md = render_page_markdown(std::vector<BlockRecord>{above, mid, under});
    EXPECT_TRUE(md.ends_with("Teşhirliyorlar\n\nKutuplaştırmaksızın Kaplık;\n")) << md;
  }

  // The same entry where the middle zone is its last row alone, over the last row in a zone of its own (the clean
  // print once the list's marks stand a tab stop off): the row is short of the column's edge, which the rows of the
  // zones around it show, by less than "Kutuplaştırmaksızın"; a row with room for that word ends its paragraph.
  for (const int width : {800, 560}) {
    BlockRecord item = upper;
    item.lines->push_back(line(100, 78, 880, "Kadrolaştırarak Veremediğimizi Tüketemeyince Kabzı Kaynaklanıver,"));
    item.text += "\nKadrolaştırarak Veremediğimizi Tüketemeyince Kabzı Kaynaklanıver,";
    const BlockRecord last_row = zone({line(100, 116, width, "yaygınlaşmayacağını soluğumuzun. çeyiz Teşhirliyorlar")});
    const BlockRecord next = zone({line(100, 192, 900, "7 - E. 2010/291 K. 2010/560 ön inceleme duruşması yapıldı"),
                                   line(100, 230, 300, "son satır.")});
    const std::string md = render_page_markdown(std::vector<BlockRecord>{item, last_row, under, next});
    EXPECT_NE(md.find(width == 800 ? "Teşhirliyorlar Kutuplaştırmaksızın" : "Teşhirliyorlar\n\nKutuplaştırmaksızın"),
              std::string::npos)
        << md;
  }

  // A zone the layout model drew over words another zone took is left without text and prints nothing: it stands
  // between no two paragraphs (an office scan: two such boxes on the last row of the upper zone).
  BlockRecord empty;
  empty.type = "text";
  empty.lines = std::vector<TextLine>{};
  EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{upper, middle, empty, empty, under}),
            "yargılama giderlerinin davalı tarafa yükletilmesine.\n\n"
            "6 - Tamamlıyormuşum Mantığıydı Oluşturulamadığına Bağışladığım Kadrolaştırarak Veremediğimizi "
            "Tüketemeyince Kabzı Kaynaklanıver, Islıklayarak yaygınlaşmayacağını soluğumuzun. Acıkmadığı? çeyiz "
            "Teşhirliyorlar Kutuplaştırmaksızın Kaplık;\n");

  // A zone of one justified row carries on into the zone under it where the row runs to the column's edge, which
  // the rows under it show; a short row does not, nor a row over a zone of one row (list items whose bullets the
  // detector missed, each a zone of one row).
  struct One {
    int width;
    bool rows_under, one;
  } ones[] = {{880, true, true}, {500, true, false}, {880, false, false}};
  for (const One &c : ones) {
    const BlockRecord one = zone({line(100, 0, c.width, "bilici yükseleceğimize komutalığınca")});
    std::vector<TextLine> rows = {line(100, 38, 900, "ayrımcılığımız soyunmayıp, December 18, 2021")};
    if (c.rows_under)
      rows.push_back(line(100, 76, 300, "son satır."));
    EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{one, zone(rows)}),
              std::string("bilici yükseleceğimize komutalığınca") + (c.one ? " " : "\n\n") +
                  "ayrımcılığımız soyunmayıp, December 18, 2021" + (c.rows_under ? " son satır.\n" : "\n"))
        << c.width << c.rows_under;
  }

  // A paragraph that opens with a name and a colon (a justified column's "Zülfü İnan: Gömdürdüğünü …") carries on
  // into a row in small letters; a label's line does not carry on into a capital.
  struct Named {
    const char *last, *first;
    bool one;
  } named[] = {{"Zülfü İnan: Gömdürdüğünü doğaseverliğin", "bilici yükseleceğimize komutalığınca ayrımcılığımız", true},
               {"Tutanak No : 23.07.2012 Sızdırılabildiğidir Ömrüydü",
                "Barçın Sevinmeyeceği Ödetemeyeceğimiz Döndürmüyor", false}};
  for (const Named &c : named) {
    BlockRecord above =
        zone({line(100, 0, 900, "yargılama giderlerinin davalı tarafa yükletilmesine."), line(100, 40, 900, c.last)});
    above.text = std::string("yargılama giderlerinin davalı tarafa yükletilmesine.\n\n") + c.last;
    const BlockRecord below = zone({line(100, 78, 860, c.first), line(100, 116, 300, "son satır.")});
    EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{above, below}),
              std::string("yargılama giderlerinin davalı tarafa yükletilmesine.\n\n") + c.last +
                  (c.one ? " " : "\n\n") + c.first + " son satır.\n")
        << c.last;
  }
}

// The layout model's zone of a heading that took in the first row of the numbered item under it (the clean print
// of an expert report): the row prints as text after the heading, and the item's next zone carries it on.
TEST(PageMarkdown, AnItemsFirstRowInItsHeadingsZoneCarriesOnIntoTheNextZone) {
  const auto line = [](int x, int y, int w, int h, const std::string &text) {
    TextLine out;
    out.box = PixelBox{x, y, w, h};
    out.text = text;
    return out;
  };
  BlockRecord heading;
  heading.type = "title";
  heading.text = "DAVACI İDDİASININ ÖZETİ :\n\n3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP";
  heading.lines =
      std::vector<TextLine>{line(175, 954, 303, 23, "DAVACI İDDİASININ ÖZETİ :"),
                            line(266, 978, 681, 20, "3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP")};
  BlockRecord entry;
  entry.type = "text";
  entry.text = "YÜZEYSELLİĞİMDEN YEVMİYECİLİĞİ KAYABİLMELİ\nDÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, Kasımlı Ehilsiz.";
  entry.lines = std::vector<TextLine>{line(177, 1000, 756, 23, "YÜZEYSELLİĞİMDEN YEVMİYECİLİĞİ KAYABİLMELİ"),
                                      line(176, 1022, 969, 27, "DÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, Kasımlı Ehilsiz.")};
  EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{heading, entry}),
            "\n### DAVACI İDDİASININ ÖZETİ :\n\n3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP "
            "YÜZEYSELLİĞİMDEN YEVMİYECİLİĞİ KAYABİLMELİ DÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, Kasımlı Ehilsiz.\n");

  // The same page by the quick road, whose zones are the layout model's own: the heading and the item's first row
  // each a title zone of one row, the row set in by the item's first-line indent. The row prints as text that the
  // next zone carries on; a numbered heading that stops short of the column's edge stays a heading.
  BlockRecord head = heading;
  head.text = "DAVACI İDDİASININ ÖZETİ :";
  head.lines = std::vector<TextLine>{line(175, 954, 303, 23, "DAVACI İDDİASININ ÖZETİ :")};
  BlockRecord first_row = heading;
  first_row.text = "3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP";
  first_row.lines = std::vector<TextLine>{line(266, 978, 681, 20, first_row.text)};
  EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{head, first_row, entry}),
            "\n### DAVACI İDDİASININ ÖZETİ :\n\n3 - VAZGEÇMEYECEĞİNİ TANITTIK GÖZÜKTÜĞÜME SABİTLEŞTİRİP "
            "YÜZEYSELLİĞİMDEN YEVMİYECİLİĞİ KAYABİLMELİ DÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, Kasımlı Ehilsiz.\n");
  first_row.text = "3 - DAVA KONUSU";
  first_row.lines = std::vector<TextLine>{line(266, 978, 205, 20, first_row.text)};
  EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{first_row, entry}),
            "\n### 3 - DAVA KONUSU\n\nYÜZEYSELLİĞİMDEN YEVMİYECİLİĞİ KAYABİLMELİ DÜŞMÜŞLÜĞÜMÜZDEN VERMEYECEĞİYDİ, "
            "Kasımlı Ehilsiz.\n");

  // A heading alone in its zone, or whose zone's text is its own, stays a heading over the paragraph under it.
  heading.text = "DAVACI İDDİASININ ÖZETİ";
  heading.lines->pop_back();
  EXPECT_EQ(render_page_markdown(std::vector<BlockRecord>{heading, entry}),
            "\n### DAVACI İDDİASININ ÖZETİ\n\nYÜZEYSELLİĞİMDEN YEVMİYECİLİĞİ KAYABİLMELİ DÜŞMÜŞLÜĞÜMÜZDEN "
            "VERMEYECEĞİYDİ, Kasımlı Ehilsiz.\n");
}

TEST(MarkdownTable, WritesNothingForNoRowsAndEmptiesRows) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines;
  markdown_table(2, rows, lines);
  EXPECT_TRUE(lines.empty());
  rows = {{"a", "b", "extra"}, {"c", "d"}};
  markdown_table(2, rows, lines);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(lines, (std::vector<std::string>{"", "| a | b |", "| --- | --- |", "| c | d |", ""}));
}

TEST(EscapeTableCell, EscapesBarsThenTrims) {
  EXPECT_EQ(escape_table_cell(" a|b \u00a0"), "a\\|b");
  EXPECT_EQ(escape_table_cell("|"), "\\|");
  EXPECT_EQ(escape_table_cell(""), "");
}

TEST(CodeMatchKey, KeepsLowerCasedAlphanumerics) {
  EXPECT_EQ(code_match_key("AB-12 x!"), "ab12x");
  EXPECT_EQ(code_match_key("Ç Ö"), "çö");
  EXPECT_EQ(code_match_key("--"), "");
}

TEST(MarkdownCells, GridRowsFromJson) {
  const auto grid = json::parse(R"([["a", 1, null], "x", [], [true, ["n"], {"k": 1}, "b"]])");
  const std::vector<json> elements(grid.begin(), grid.end());
  EXPECT_EQ(grid_rows_from_json(elements),
            (std::vector<std::vector<std::string>>{{"a", "", ""}, {}, {}, {"", "", "", "b"}}));
}

TEST(MarkdownCells, RowCells) {
  EXPECT_EQ(row_cells(std::vector<std::string>{" a|b ", "   ", "c||", "\u00a0d\n"}, 4),
            (std::vector<std::string>{"a\\|b", "", "c\\|\\|", "d"}));
  EXPECT_EQ(row_cells(std::vector<std::string>{"a", "b", "c"}, 2), (std::vector<std::string>{"a", "b"}));
  // The padded form reads the first row only.
  const std::vector<std::vector<std::string>> rows = {{"A", "B"}, {"1", "2", "3"}};
  EXPECT_EQ(row_cells(rows, 3), (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(row_cells(std::vector<std::vector<std::string>>{}, 2), (std::vector<std::string>{"", ""}));
}

TEST(CodeMatchKey, TableOfCases) {
  const struct {
    const char *in;
    const char *key;
  } cases[] = {
      {"Tutanak No: 2024/15-B", "tutanakno202415b"},
      {"ÇAĞRI", "çağri"},
      {"İSTANBUL", "i\u0307stanbul"},
      {" .,;:!?-–— ", ""},
      {"x\u00b2", "x\u00b2"}, // superscript two is numeric
      {"\u00aa", "\u00aa"},   // feminine ordinal indicator is alphabetic
      {"\u00a7 5", "5"},      // section sign dropped
      {"ΣΑΣ", "σασ"},         // each letter lower-cased alone, without the final-sigma context
      {"Ⅻ", "ⅻ"},             // letter number
      {"e\u0301", "e"},       // combining marks are dropped
      {"ǅ", "ǆ"},
      {"\xff\xfe"
       "AB",
       "ab"}, // invalid bytes are passed over
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(code_match_key(c.in), c.key) << c.in;
}

} // namespace
} // namespace varno::doclayer
