// Office readers against pandoc: the same Turkish documents written as DOCX, ODT, RTF, HTML and CSV, converted by
// our readers and by `pandoc -t plain` in the same run; per format the share of words both keep. XLSX, PPTX and the
// legacy XLS (when python3-xlwt can write one), which pandoc does not read, are compared with the words their
// generator wrote.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/src/text.hpp"
#include "doclayer/src/inputs/office/office.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace {

using namespace varno;
using Words = std::map<std::string, std::size_t>;

Words words_of(const std::string &text) {
  Words words;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  const auto u = icu::UnicodeString::fromUTF8(text);
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    if (it->getRuleStatus() == UBRK_WORD_NONE)
      continue;
    std::string word;
    u.tempSubStringBetween(start, end).toUTF8String(word);
    ++words[base::lower_unicode(word)];
  }
  return words;
}

double share(const Words &a, const Words &b) {
  std::size_t common = 0, total_a = 0, total_b = 0;
  for (const auto &[w, n] : a) {
    total_a += n;
    if (const auto it = b.find(w); it != b.end())
      common += std::min(n, it->second);
  }
  for (const auto &[w, n] : b)
    total_b += n;
  const std::size_t larger = std::max(total_a, total_b);
  return larger == 0 ? 1.0 : static_cast<double>(common) / static_cast<double>(larger);
}

std::string run_pandoc(const std::filesystem::path &path, const char *from) {
  const std::string command = fmt::format("pandoc --wrap=none -f {} -t plain '{}' 2>/dev/null", from, path.string());
  std::string out;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::string xml_escape(const std::string &text) {
  return base::replace_all(base::replace_all(text, "&", "&amp;"), "<", "&lt;");
}

std::string rtf_escape(const std::string &text) {
  std::string out;
  const auto u = icu::UnicodeString::fromUTF8(text);
  for (int32_t i = 0; i < u.length(); ++i) {
    const char16_t c = u.charAt(i);
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      out += fmt::format("\\u{}\\'3f", static_cast<int16_t>(c)); // as Word writes it
  }
  return out;
}

} // namespace

int main() {
  varno::doclayer::install_settings(varno::doclayer::settings_from_environment());
  const std::vector<std::string> vocabulary = {
      "dava",      "dilekçesi", "mahkeme",    "şahit",     "ifadesi", "İzmir",   "Çağlayan", "ağır",     "ceza",
      "hükmü",     "tebliğ",    "edildi",     "davacı",    "vekili",  "Av.",     "Gülşen",   "Öztürk",   "ıslah",
      "bilirkişi", "raporu",    "gereği",     "düşünüldü", "karar",   "verildi", "Şubat",    "Ümraniye", "İstinaf",
      "yargılama", "giderleri", "ödenmesine", "2023/145",  "esas",    "sayılı",  "tutanağı", "ışığında", "görüşüldü"};
  std::mt19937 random(20240131);
  const auto sentence = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += (i ? " " : "") + vocabulary[random() % vocabulary.size()];
    return s + ".";
  };
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 60; ++i)
    paragraphs.push_back(sentence(8 + random() % 20));

  testing::ScratchDir dir("varno_office_bench");
  const auto write = [&](const std::string &name, const std::string &bytes) {
    testing::write_file(dir.path / name, bytes);
    return dir.path / name;
  };
  const auto zip = [&](const std::string &name, const std::vector<testing::ZipMember> &members) {
    testing::write_zip(dir.path / name, members);
    return dir.path / name;
  };

  std::string docx_body, odt_body, rtf, html = "<html><head><meta charset=\"utf-8\"></head><body>\n", csv;
  for (const auto &p : paragraphs) {
    docx_body += "<w:p><w:r><w:t>" + xml_escape(p) + "</w:t></w:r></w:p>";
    odt_body += "<text:p text:style-name=\"Text_20_body\">" + xml_escape(p) + "</text:p>";
    rtf += rtf_escape(p) + "\\par\n";
    html += "<p>" + xml_escape(p) + "</p>\n";
  }
  for (std::size_t r = 0; r < 40; ++r) {
    for (int c = 0; c < 4; ++c)
      csv += (c ? "," : "") + vocabulary[random() % vocabulary.size()];
    csv += "\n";
  }
  const auto docx = zip(
      "belge.docx",
      {{"[Content_Types].xml",
        R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
       {"_rels/.rels",
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
       {"word/document.xml",
        R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
            docx_body + "</w:body></w:document>"}});
  // As office suites write it: the manifest lists every part, styles.xml carries the default and named paragraph
  // styles the body refers to, meta.xml the generator and dates.
  const std::string odf_namespaces =
      R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
      R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
      R"(xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
      R"(office:version="1.2")";
  const auto odt = zip(
      "belge.odt",
      {{"mimetype", "application/vnd.oasis.opendocument.text", false},
       {"META-INF/manifest.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">)"
        R"(<manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="application/vnd.oasis.opendocument.text"/>)"
        R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
        R"(<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>)"
        R"(<manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/></manifest:manifest>)"},
       {"meta.xml", R"(<?xml version="1.0" encoding="UTF-8"?><office:document-meta )" + odf_namespaces +
                        R"(><office:meta><meta:generator>LibreOffice/7.4.7.2$Linux_X86_64</meta:generator>)"
                        R"(<meta:creation-date>2024-01-31T10:15:00</meta:creation-date>)"
                        R"(<dc:date>2024-01-31T10:20:00</dc:date><dc:language>tr-TR</dc:language>)"
                        R"(<meta:document-statistic meta:paragraph-count="60"/></office:meta></office:document-meta>)"},
       {"styles.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles )" + odf_namespaces +
            R"(><office:font-face-decls/><office:styles><style:default-style style:family="paragraph">)"
            R"(<style:text-properties fo:font-size="12pt" fo:language="tr" fo:country="TR"/></style:default-style>)"
            R"(<style:style style:name="Standard" style:family="paragraph" style:class="text"/>)"
            R"(<style:style style:name="Text_20_body" style:display-name="Text body" style:family="paragraph" )"
            R"(style:parent-style-name="Standard" style:class="text"/></office:styles>)"
            R"(<office:automatic-styles/><office:master-styles/></office:document-styles>)"},
       {"content.xml", R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )" + odf_namespaces +
                           R"(><office:automatic-styles/><office:body><office:text>)" + odt_body +
                           "</office:text></office:body></office:document-content>"}});
  const auto rtf_path = write("belge.rtf", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n" + rtf + "}");
  const auto html_path = write("belge.html", html + "</body></html>\n");
  const auto csv_path = write("tablo.csv", csv);

  struct Format {
    const char *name;
    std::filesystem::path path;
    const char *pandoc;
  };
  double lowest = 1.0;
  for (const auto &f : std::vector<Format>{{"DOCX", docx, "docx"},
                                           {"ODT", odt, "odt"},
                                           {"RTF", rtf_path, "rtf"},
                                           {"HTML", html_path, "html"},
                                           {"CSV", csv_path, "csv"}}) {
    const auto ours = doclayer::extract_office_document(f.path, f.path.extension().string(),
                                                        doclayer::OfficeLimits{.log = varno::base::log_to_stderr});
    const std::string theirs = run_pandoc(f.path, f.pandoc);
    if (!ours) {
      lowest = 0;
      fmt::print("{:5}  bizim okuyucu hata verdi: {}\n", f.name, ours.error());
      continue;
    }
    const double s = share(words_of(ours->markdown), words_of(theirs));
    lowest = std::min(lowest, s);
    fmt::print("{:5}  ortak kelime oranı (pandoc ile) {:.4f}  ({} / {} kelime)\n", f.name, s,
               words_of(ours->markdown).size(), words_of(theirs).size());
  }

  // Packages pandoc does not read: compared with the generator's own words.
  std::string sheet = "<worksheet><sheetData>", slides_text;
  std::string generated;
  for (int r = 0; r < 30; ++r) {
    sheet += "<row>";
    for (int c = 0; c < 3; ++c) {
      const auto &w = vocabulary[random() % vocabulary.size()];
      sheet += "<c t=\"inlineStr\"><is><t>" + xml_escape(w) + "</t></is></c>";
      generated += w + " ";
    }
    sheet += "</row>";
  }
  const auto xlsx =
      zip("tablo.xlsx",
          {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="S" r:id="a"/></sheets></workbook>)"},
           {"xl/_rels/workbook.xml.rels",
            R"(<Relationships><Relationship Id="a" Target="worksheets/s.xml"/></Relationships>)"},
           {"xl/worksheets/s.xml", sheet + "</sheetData></worksheet>"}});
  std::vector<testing::ZipMember> slides;
  std::string slide_words;
  for (int k = 1; k <= 5; ++k) {
    const std::string p = sentence(10);
    slide_words += p + " ";
    slides.push_back({fmt::format("ppt/slides/slide{}.xml", k),
                      "<p:sld><a:p><a:r><a:t>" + xml_escape(p) + "</a:t></a:r></a:p></p:sld>"});
  }
  const auto pptx = zip("sunum.pptx", slides);
  std::vector<std::tuple<std::string, std::filesystem::path, std::string>> generated_files{{"XLSX", xlsx, generated},
                                                                                           {"PPTX", pptx, slide_words}};

  // The legacy workbook is written by Debian's python3-xlwt (BIFF8, as Excel 97-2003 saves it) when installed.
  std::string legacy_rows, legacy_words;
  for (int r = 0; r < 30; ++r) {
    for (int c = 0; c < 3; ++c) {
      const auto &w = vocabulary[random() % vocabulary.size()];
      legacy_rows += (c ? "\t" : "") + w;
      legacy_words += w + " ";
    }
    legacy_rows += "\n";
  }
  const auto rows_path = write("tablo.tsv", legacy_rows);
  const auto xls_writer = write("xls_yaz.py", "import sys, xlwt\n"
                                              "book = xlwt.Workbook(encoding='utf-8')\n"
                                              "sheet = book.add_sheet('Sayfa1')\n"
                                              "for r, line in enumerate(open(sys.argv[1], encoding='utf-8')):\n"
                                              "    for c, word in enumerate(line.rstrip('\\n').split('\\t')):\n"
                                              "        sheet.write(r, c, word)\n"
                                              "book.save(sys.argv[2])\n");
  const auto xls = dir.path / "tablo.xls";
  // Debian's own interpreter: the one that sees Debian's Python packages.
  const std::string xls_command =
      fmt::format("/usr/bin/python3 '{}' '{}' '{}' 2>/dev/null", xls_writer.string(), rows_path.string(), xls.string());
  const bool have_xls = std::system(xls_command.c_str()) == 0 && std::filesystem::exists(xls);
  if (have_xls)
    generated_files.emplace_back("XLS", xls, legacy_words);

  for (const auto &[name, path, expected] : generated_files) {
    const auto ours = doclayer::extract_office_document(path, path.extension().string(),
                                                        doclayer::OfficeLimits{.log = varno::base::log_to_stderr});
    Words expected_words = words_of(expected);
    Words got = ours ? words_of(ours->markdown) : Words{};
    // Headings ("Slayt", numbers, the sheet name) are ours, not the generator's: count only the generator's words.
    for (auto it = got.begin(); it != got.end();)
      it = expected_words.contains(it->first) ? std::next(it) : got.erase(it);
    const double s = share(expected_words, got);
    lowest = std::min(lowest, s);
    fmt::print("{:5}  ortak kelime oranı (üreticinin kelimeleriyle) {:.4f}\n", name, s);
  }
  fmt::print("en düşük oran (her biçim): {:.4f} (hedef ≥ 0.98)\n", lowest);
  if (!have_xls)
    fmt::print("XLS: python3-xlwt kurulu değil; bu ölçümde yer almıyor\n");
  fmt::print("DOC/PPT: bu makinede yazıcısı yok; eski biçimler bu ölçümde yer almıyor\n");
  return 0;
}
