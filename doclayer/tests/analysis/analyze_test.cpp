// The analysis job end to end in the library: generated folders of PDFs, images and text documents analysed with a
// scripted OCR engine and fixed layout boxes, then recognised.
#include "doclayer/src/analysis/review.hpp"

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json_fwd.hpp>
#include <tiffio.h>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/tests/analysis/analysis_fakes.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/telepen_symbols.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/udf_fixture.hpp"
#include "doclayer/tests/support/word97_writer.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;
using testing::encrypted_pdf;
using testing::make_pdf;
using testing::PageSetup;
using testing::RawPdf;
using testing::text_op;

constexpr const char *kLongText = "Bu sayfa elli karakterden uzun bir metin tasir ve dijital okunur.";

// A page with text and one embedded image drawn with the given matrix.
std::string mixed_pdf(const std::string &matrix) {
  return make_pdf({{.content = text_op(72, 740, 12, kLongText) + fmt::format("q {} cm /Im0 Do Q\n", matrix)}},
                  [](RawPdf &raw, std::vector<PageSetup> &pages) {
                    pages[0].xobjects = fmt::format("/Im0 {} 0 R", raw.add(testing::image_object(100, 100, 3, 1)));
                  });
}

// A TIFF of three frames whose second frame declares 100,000 × 100,000 pixels (one row written): a pixel bomb that
// the decoder's budget refuses while the frames around it are read.
void write_tiff_with_broken_frame(const std::filesystem::path &path) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (int frame = 0; frame < 3; ++frame) {
    const std::uint32_t w = frame == 1 ? 100000 : 80;
    const std::uint32_t h = frame == 1 ? 100000 : 60;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, frame == 1 ? 1u : h);
    std::vector<std::uint8_t> row(std::size_t{w} * 3, 255);
    for (std::uint32_t y = 0; y < (frame == 1 ? 1u : h); ++y)
      TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

OfficeReader text_reader() {
  return [](const std::filesystem::path &path, const std::string &,
            const base::LogSink &) -> std::expected<OfficeText, std::string> {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return OfficeText{text, {}};
  };
}

class AnalyzeDocuments : public ::testing::Test {
protected:
  testing::ScratchDir input{"varno_analysis_in"};
  testing::ScratchDir output{"varno_analysis_out"};
  testing::SettingGuard learn{&Settings::learn, false};
  testing::FakeOcr ocr;
  LayoutDetector layout = testing::fixed_layout({LayoutBox{"text", 0.9f, 20, 20, 300, 200}});
  // The page workers report progress and log lines at the same time, so the sinks take a lock.
  std::mutex sink_lock;
  std::vector<json> events;
  std::vector<std::string> log;
  std::size_t checkpoints = 0;
  JobOptions options;
  OfficeReader reader = text_reader();

  std::filesystem::path write(const std::string &name, const std::string &bytes) {
    const auto path = input.path / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path write_image(const std::string &name, std::uint32_t w, std::uint32_t h) {
    const auto path = input.path / name;
    EXPECT_TRUE(write_png(path, testing::page_image(w, h)).has_value());
    return path;
  }
  // The analysis as the job runs it, with this fixture's engine, layout and sinks.
  auto analyze_run(
      const std::vector<std::filesystem::path> &documents,
      const std::function<bool()> &cancelled = [] { return false; }, const std::filesystem::path *into = nullptr) {
    options.input = input.path.string();
    const ProgressSink progress = [&](const json &e) {
      std::lock_guard lock(sink_lock);
      events.push_back(e);
    };
    const base::LogSink log_line = [&](const std::string &line) {
      std::lock_guard lock(sink_lock);
      log.push_back(line);
    };
    const PageRun run{.pdfium = testing::shared_pdfium(),
                      .ocr = ocr,
                      .layout = layout,
                      .options = options,
                      .progress = progress,
                      .log = log_line,
                      .wait = cancelled,
                      .settings = current_settings()};
    return analyze_documents_with(
        run, documents, into != nullptr ? *into : output.path, [&](const std::vector<PageRecord> &) { ++checkpoints; },
        reader);
  }
  // The records in the form the session file holds them.
  std::vector<json> analyze(
      const std::vector<std::filesystem::path> &documents,
      const std::function<bool()> &cancelled = [] { return false; }) {
    auto records = analyze_run(documents, cancelled);
    EXPECT_TRUE(records.has_value());
    std::vector<json> stored;
    if (records) {
      for (const auto &record : *records)
        stored.push_back(page_record_json(record));
    }
    return stored;
  }
  bool logged(const std::string &part) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; });
  }
  std::filesystem::path doc_folder(std::size_t i) const {
    return output.path / ".varno_pages" / fmt::format("doc{:03}", i);
  }
};

TEST_F(AnalyzeDocuments, EmptyListAndEarlyCancel) {
  EXPECT_TRUE(analyze({}).empty());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (json{{"type", "start"}, {"ndocs", 0}}));
  EXPECT_EQ(events[1], (json{{"type", "finish"}, {"ndocs", 0}}));
  EXPECT_FALSE(std::filesystem::exists(doc_folder(0)));

  events.clear();
  const auto image = write_image("a.png", 100, 100);
  EXPECT_TRUE(analyze({image}, [] { return true; }).empty());
  EXPECT_TRUE(logged("[İPTAL] Analiz kullanıcı tarafından durduruldu."));
  EXPECT_EQ(events.back()["type"], "finish");
}

TEST_F(AnalyzeDocuments, AWorkingFolderThatCannotBeMadeFailsTheJobBeforeItStarts) {
  // A file where the working folder belongs: no page file and no session could be written there.
  std::ofstream(output.path / ".varno_pages") << "başka bir dosya";
  auto records = analyze_run({write_image("a.png", 100, 100)});
  ASSERT_FALSE(records.has_value());
  EXPECT_TRUE(records.error().starts_with("klasör oluşturulamadı (")) << records.error();
  EXPECT_NE(records.error().find(".varno_pages"), std::string::npos) << records.error();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(checkpoints, 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(output.path / ".varno_pages"));
}

TEST_F(AnalyzeDocuments, PdfPagesOfEveryKind) {
  const auto digital = write("dijital.pdf", make_pdf({{.content = text_op(72, 700, 12, kLongText)}}));
  // 49 characters: too short for the text layer, so the page is rendered and scanned.
  const auto short_text = write("kisa.pdf", make_pdf({{.content = text_op(72, 700, 12, std::string(49, 'a'))}}));
  const auto mixed = write("karma.pdf", mixed_pdf("300 0 0 300 100 100"));
  const auto full_image = write("tam.pdf", mixed_pdf("612 0 0 792 0 0"));
  const auto encrypted = write("sifreli.pdf", encrypted_pdf());
  options.dpi = 100;
  ::testing::internal::CaptureStderr();
  const auto records = analyze({digital, short_text, mixed, full_image, encrypted});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(records.size(), 5u);

  const json &d = records[0];
  EXPECT_EQ(d["source"], "dijital");
  EXPECT_EQ(d["needs_review"], false);
  EXPECT_EQ(d["doc"], "dijital.pdf");
  EXPECT_EQ(d["kind"], "pdf");
  EXPECT_EQ(d["page"], 1u);
  EXPECT_DOUBLE_EQ(d["ocr_w"].get<double>(), 612.0);
  EXPECT_NE(d["text"].get<std::string>().find("elli karakterden"), std::string::npos);
  EXPECT_TRUE(d.contains("layout_warn"));
  const auto preview = image_file_size(doc_folder(0) / "prev_0001.jpg");
  ASSERT_TRUE(preview);
  // The 1275 × 1650 raster of the codes, shown at the preview's 1600 pixels.
  EXPECT_EQ(preview->width, 1236u);
  EXPECT_EQ(preview->height, 1600u);
  EXPECT_NE(err.find("[ANALİZ] 0001 (dijital): bloklar="), std::string::npos);

  const json &s = records[1];
  EXPECT_EQ(s["source"], "ocr");
  EXPECT_EQ(s["needs_review"], true);
  for (const char *file : {"raw_0001.png", "ocr_0001.png", "prev_0001.jpg"})
    EXPECT_TRUE(std::filesystem::exists(doc_folder(1) / file)) << file;
  EXPECT_FALSE(s["zones"].empty());
  EXPECT_EQ(s["ocr_w"], 850u); // 612 points at 100 dpi

  const json &m = records[2];
  EXPECT_EQ(m["source"], "karma");
  EXPECT_EQ(m["needs_review"], true);
  EXPECT_TRUE(m.contains("digital_blocks"));
  EXPECT_TRUE(std::filesystem::exists(doc_folder(2) / "work_0001.png"));
  const bool has_image_zone =
      std::any_of(m["zones"].begin(), m["zones"].end(), [](const json &z) { return z["label"] == "gömülü görsel"; });
  EXPECT_TRUE(has_image_zone) << m["zones"];

  EXPECT_EQ(records[3]["source"], "ocr");
  EXPECT_TRUE(logged("[KARAR] tam.pdf s1: tam-sayfa görüntü (%")) << fmt::format("{}", fmt::join(log, "\n"));

  const json &e = records[4];
  EXPECT_EQ(e["source"], "hata");
  EXPECT_TRUE(e["read_error"].get<std::string>().starts_with("PDF açılamadı (şifreli/bozuk olabilir): "));
  EXPECT_TRUE(logged("[HATA] PDF açılamadı (şifreli/bozuk olabilir): sifreli.pdf | "));

  // Progress: start, per document analyze, page events, analyzed; then finish.
  EXPECT_EQ(events.front()["ndocs"], 5u);
  EXPECT_EQ(events[1], (json{{"type", "doc"}, {"i", 1}, {"n", 5}, {"name", "dijital.pdf"}, {"stage", "analyze"}}));
  EXPECT_EQ(events[2]["page"], 1u);
  EXPECT_EQ(events[2]["npages"], 1u);
  EXPECT_EQ(events.back()["type"], "finish");
  EXPECT_GE(checkpoints, 5u);

  // Recognition of the waiting pages, whole-page and zone by zone.
  ocr.answer = [](const std::string &) {
    return json{
        {"w", 0},
        {"h", 0},
        {"regions",
         json::array({json{{"x", 30}, {"y", 30}, {"w", 100}, {"h", 20}, {"text", "okunan satır"}, {"score", 0.9}}})}};
  };
  for (const std::string mode : {"full", "strict"}) {
    std::vector<PageRecord> recognised = parse_page_records(json(records));
    const auto stats = recognize_pages(
        layout, ocr, recognised, mode, [](const json &) {}, [](const std::string &) {}, [] { return false; },
        current_settings());
    const json pages = page_records_json(recognised);
    EXPECT_EQ(stats[RunCounter::OcrPages], 3u) << mode;
    EXPECT_EQ(stats[RunCounter::DigitalPages], 2u) << mode;
    EXPECT_EQ(pages[1]["text"], "okunan satır") << mode;
    EXPECT_EQ(pages[1]["needs_review"], false);
    EXPECT_DOUBLE_EQ(pages[1]["score"].get<double>(), 0.9);
    // The record keeps its paths, zones and document keys; only the recognition keys changed.
    for (const char *key : {"raw_path", "work_path", "prev_path", "zones", "auto_zones", "doc", "page"})
      EXPECT_EQ(pages[1][key], records[1][key]) << key;
    EXPECT_EQ(pages[0], records[0]) << "a digital page with blocks is only finished again";
  }
}

// A Telepen symbol printed as filled rectangles on a page too short of text for its text layer: the page is
// rendered, and the code scan finds the symbol among its zones.
TEST_F(AnalyzeDocuments, TelepenOnARenderedPage) {
  testing::SettingGuard formats{&Settings::code_formats, "QR_CODE,TELEPEN"};
  std::string bars = "0 g\n";
  double x = 100.0;
  bool bar = true;
  for (const int modules : testing::telepen_symbol(testing::telepen_values("DOSYA-2024/17"))) {
    if (bar)
      bars += fmt::format("{:.2f} 500 {:.2f} 60 re f\n", x, modules * 1.5);
    x += modules * 1.5;
    bar = !bar;
  }
  const auto pdf = write("telepen.pdf", make_pdf({{.content = text_op(72, 700, 12, "Ek") + bars}}));
  options.dpi = 150;
  ::testing::internal::CaptureStderr();
  const auto records = analyze({pdf});
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["source"], "ocr");
  std::vector<json> codes;
  for (const json &zone : records[0]["zones"])
    if (zone.contains("code_text"))
      codes.push_back(zone);
  ASSERT_EQ(codes.size(), 1u) << records[0]["zones"];
  EXPECT_EQ(codes[0]["type"], "barcode");
  EXPECT_EQ(codes[0]["code_text"], "DOSYA-2024/17");
}

TEST_F(AnalyzeDocuments, ImagesFramesAndDuplicates) {
  const auto wide = write_image("genis.png", 4000, 199);
  const auto copy_a = write_image("a.png", 300, 200);
  const auto copy_b = input.path / "b.png";
  std::filesystem::copy_file(copy_a, copy_b);
  const auto tiff = input.path / "tarama.tif";
  write_tiff_with_broken_frame(tiff);
  ::testing::internal::CaptureStderr();
  const auto records = analyze({wide, copy_a, copy_b, tiff});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]["ocr_h"], 202u);
  EXPECT_NE(err.find("[BİLGİ] aşırı oranlı sayfa (4000×199) motor sınırı için beyazla dolduruldu → 4000×202"),
            std::string::npos);
  EXPECT_EQ(records[1]["duplicates"], json::array({"b.png"}));
  EXPECT_FALSE(records[0].contains("duplicates"));
  EXPECT_EQ(events.front()["ndocs"], 3u);

  EXPECT_TRUE(logged("[GÖRSEL] tarama.tif: 3 kare → 3 sayfa"));
  EXPECT_TRUE(logged("[HATA] tarama.tif: kare 2 okunamadı — "));
  EXPECT_EQ(records[2]["source"], "ocr");
  EXPECT_EQ(records[3]["source"], "hata");
  EXPECT_EQ(records[4]["source"], "ocr");
  for (std::size_t i = 2; i < 5; ++i)
    EXPECT_EQ(records[i]["pages_total"], 3u);
}

// The standard-error lines of a run with what differs from run to run masked: the output folder, numbers (times,
// mostly) and whether a document's page was read ahead (which depends on how quickly the run came to it).
std::vector<std::string> masked_lines(std::string text, const std::filesystem::path &output) {
  for (std::size_t at = text.find(output.string()); at != std::string::npos; at = text.find(output.string(), at))
    text.replace(at, output.string().size(), "CIKTI");
  for (std::size_t at = text.find(", önden)"); at != std::string::npos; at = text.find(", önden)", at))
    text.replace(at, std::string(", önden)").size(), ")");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string masked;
    for (const char c : line)
      if (c < '0' || c > '9')
        masked += c;
      else if (masked.empty() || masked.back() != '#')
        masked += '#';
    lines.push_back(std::move(masked));
  }
  return lines;
}

// A folder of small documents (pages of one image each, a scanned PDF of three pages whose second lies on its
// side, a multi-frame TIFF, a file that is no image) read by one worker, by three and by four, whose pages of
// different documents are at the workers together and laid out there side by side: the same records, events, page
// files and log lines, byte for byte. The layout answers boxes of each image's own size, so a page given another's
// zones would show.
TEST_F(AnalyzeDocuments, SmallDocumentsReadTheSameByOneWorkerAndBySeveral) {
  layout = [](const RgbImage &image) -> std::expected<std::vector<LayoutBox>, std::string> {
    const auto w = static_cast<float>(image.width);
    const auto h = static_cast<float>(image.height);
    return std::vector<LayoutBox>{LayoutBox{"text", 0.9f, w / 10, h / 10, w / 2, h / 3},
                                  LayoutBox{"table", 0.8f, w / 10, h / 2, w * 9 / 10, h * 9 / 10}};
  };
  std::vector<std::filesystem::path> documents;
  for (std::uint32_t i = 0; i < 5; ++i)
    documents.push_back(write_image(fmt::format("sayfa_{}.png", i), 260 + 50 * i, 420 - 30 * i));
  const std::string short_text(49, 'a');
  documents.insert(documents.begin() + 2,
                   write("tarama.pdf", make_pdf({{.content = text_op(72, 700, 12, short_text)},
                                                 {.content = text_op(72, 600, 12, short_text)},
                                                 {.content = text_op(72, 500, 12, short_text)}})));
  const auto tiff = input.path / "kareler.tif";
  write_tiff_with_broken_frame(tiff);
  documents.insert(documents.begin() + 4, tiff);
  documents.push_back(write("bozuk.png", "PNG değil"));
  ocr.orientation["ocr_0002.png"] = 90;
  options.dpi = 60;

  struct Run {
    std::string records;
    std::vector<json> events;
    std::size_t checkpoints = 0;
    std::map<std::string, std::string> files;
    std::vector<std::string> lines;
  };
  const auto run_with = [&](const char *workers) {
    testing::SettingGuard width(&Settings::analyze_workers, workers);
    testing::ScratchDir into{"varno_analysis_width"};
    events.clear();
    checkpoints = 0;
    ::testing::internal::CaptureStderr();
    const auto records = analyze_run(
        documents, [] { return false; }, &into.path);
    Run run;
    run.lines = masked_lines(::testing::internal::GetCapturedStderr(), into.path);
    EXPECT_TRUE(records.has_value());
    json stored = json::array();
    for (const auto &record : records.value_or(std::vector<PageRecord>{}))
      stored.push_back(page_record_json(record));
    // The records name their page files inside the output folder, which is the one thing the runs differ in.
    run.records = stored.dump();
    for (std::size_t at = run.records.find(into.path.string()); at != std::string::npos;
         at = run.records.find(into.path.string(), at))
      run.records.replace(at, into.path.string().size(), "CIKTI");
    run.events = events;
    run.checkpoints = checkpoints;
    run.files = testing::files_below(into.path);
    return run;
  };
  const Run one = run_with("1");
  for (const char *workers : {"3", "4"}) {
    const Run several = run_with(workers);
    EXPECT_EQ(several.records, one.records) << workers;
    EXPECT_EQ(several.events, one.events) << workers;
    EXPECT_EQ(several.checkpoints, one.checkpoints) << workers;
    EXPECT_EQ(several.lines, one.lines) << workers;
    ASSERT_EQ(several.files.size(), one.files.size()) << workers;
    for (const auto &[name, bytes] : one.files) {
      const auto found = several.files.find(name);
      ASSERT_NE(found, several.files.end()) << name;
      EXPECT_TRUE(found->second == bytes) << name << " differs with " << workers;
    }
  }
  // Every page was laid out: its zones are the boxes of its own size.
  const json stored = json::parse(one.records);
  for (const auto &record : stored)
    EXPECT_TRUE(record["source"] != "ocr" || !record["zones"].empty()) << record["work_path"];
  // The run did read them all: a page of each image, three of the PDF (its second turned), the TIFF's frames.
  EXPECT_NE(one.records.find("\"orient\":90"), std::string::npos);
  EXPECT_EQ(json::parse(one.records).size(), 5u + 3u + 3u + 1u);
}

TEST_F(AnalyzeDocuments, TextDocumentsAreTypesetAndAnalysed) {
  const auto text = write("dilekce.txt", "# Dilekçe\n\nSayın Mahkeme, davacı vekili olarak aşağıdaki hususları "
                                         "arz ederim. Dava dilekçemizin kabulünü talep ederiz.\n");
  const auto blank = write("bos.txt", "  \n\n ");
  const auto records = analyze({text, blank});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(doc_folder(0) / "_dizgi.pdf"));
  EXPECT_EQ(records[0]["source"], "office");
  EXPECT_EQ(records[0]["kind"], "office");
  EXPECT_NE(records[0]["text"].get<std::string>().find("Sayın Mahkeme"), std::string::npos);
  EXPECT_TRUE(logged("[DİZGİ] dilekce.txt: metin 1 A4 sayfaya dizildi ("));
  EXPECT_FALSE(std::filesystem::exists(doc_folder(1) / "_dizgi.pdf"));
  EXPECT_EQ(records[1]["source"], "office");
  EXPECT_EQ(records[1]["text"], "  \n\n ");
  // Start and finish events carry no stage; reading a missing key of a constant object is undefined.
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(), [](const json &e) { return e.value("stage", "") == "typeset"; }), 2);
}

TEST_F(AnalyzeDocuments, TypesetTablesReadBackWithTheDocumentsCells) {
  // The party table of an office document, as its reader writes it: the page must give back every cell whole.
  const auto parties = write(
      "taraflar.txt", "TARAFLAR\n\n"
                      "| Sıra | Ad | İkinci Ad | Soyad | T.C. Kimlik No | Adres | Sıfatı |\n"
                      "| --- | --- | --- | --- | --- | --- | --- |\n"
                      "| 1 | Ayşe | Gülşen | ÖZTÜRK | 12345678901 | Bağdat Cad. No:12 D:4 Kadıköy/İSTANBUL | Davacı |\n"
                      "| 2 | İsmail | — | ÇAKIR | 23456789012 | Öğretmen Şehit Sk. No:7 Üsküdar/İSTANBUL | Davalı |\n");
  // Numbers too long for any fitting of their columns: the typesetter breaks them inside, the read-back joins them.
  const std::string number = "1234567890123456";
  std::string wide = "| A | B | C | D | E | F |\n| --- | --- | --- | --- | --- | --- |\n|";
  for (int c = 0; c < 6; ++c)
    wide += " " + number + " |";
  const auto numbers = write("numaralar.txt", wide + "\n");
  const auto records = analyze({parties, numbers});
  ASSERT_EQ(records.size(), 2u);
  const std::string md = records[0]["md"].get<std::string>();
  for (const char *row :
       {"| Sıra | Ad | İkinci Ad | Soyad | T.C. Kimlik No | Adres | Sıfatı |",
        "| 1 | Ayşe | Gülşen | ÖZTÜRK | 12345678901 | Bağdat Cad. No:12 D:4 Kadıköy/İSTANBUL | Davacı |",
        "| 2 | İsmail | — | ÇAKIR | 23456789012 | Öğretmen Şehit Sk. No:7 Üsküdar/İSTANBUL | Davalı |"})
    EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
  std::string joined = "|";
  for (int c = 0; c < 6; ++c)
    joined += " " + number + " |";
  EXPECT_NE(records[1]["md"].get<std::string>().find(joined), std::string::npos) << records[1]["md"];
  EXPECT_NE(records[1]["text"].get<std::string>().find(number + " | " + number), std::string::npos);
}

// The Markdown paragraphs of a page: blocks between blank lines, each on one line.
std::vector<std::string> markdown_paragraphs(const std::string &md) {
  std::vector<std::string> paragraphs;
  std::string current;
  std::istringstream in(md);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (!current.empty())
        paragraphs.push_back(current);
      current.clear();
    } else {
      current += (current.empty() ? "" : "\n") + line;
    }
  }
  if (!current.empty())
    paragraphs.push_back(current);
  return paragraphs;
}

TEST_F(AnalyzeDocuments, TypesetWordPetitionKeepsItsParagraphsAndTable) {
  // A Word 97 petition read by its own reader, typeset and read back: every paragraph of the document (the court,
  // the label lines, the numbered items, the one that wraps over two lines) comes back as a paragraph of its own,
  // and the party table as a table.
  reader = default_office_reader();
  const std::vector<std::string> paragraphs = {
      "İSTANBUL 3. ASLİYE HUKUK MAHKEMESİ'NE",
      "DAVACI: Ayşe YILMAZ",
      "VEKİLİ: Av. Mehmet DEMİR",
      "DAVALI: Şükrü ÖZTÜRK",
      "KONU: Alacak davası hakkındadır.",
      "AÇIKLAMALAR:",
      "1. Müvekkil ile davalı arasında 12.03.2024 tarihli bir kira sözleşmesi imzalanmış, davalı kira bedellerini "
      "ödememiştir.",
      "2. Davalıya ihtarname gönderilmiş, sonuç alınamamıştır.",
  };
  const auto utf16 = [](const std::string &text) {
    std::u16string out;
    for (const char32_t c : base::utf32_from_utf8(text))
      out += static_cast<char16_t>(c);
    return out;
  };
  std::vector<testing::Word97Block> blocks;
  for (const auto &p : paragraphs)
    blocks.emplace_back(utf16(p));
  blocks.emplace_back(
      testing::Word97Table{{{u"Sıfat", u"Ad Soyad"}, {u"Davacı", u"Ayşe YILMAZ"}, {u"Davalı", u"Şükrü ÖZTÜRK"}}});
  blocks.emplace_back(u"HUKUKİ NEDENLER: 6100 sayılı HMK.");
  const auto doc = write("dilekce.doc", testing::word97_document(blocks));
  const auto records = analyze({doc});
  ASSERT_EQ(records.size(), 1u);
  const std::string md = records[0]["md"].get<std::string>();
  const auto found = markdown_paragraphs(md);
  std::vector<std::string> expected = paragraphs;
  expected.push_back("| Sıfat | Ad Soyad |\n| --- | --- |\n| Davacı | Ayşe YILMAZ |\n| Davalı | Şükrü ÖZTÜRK |");
  expected.push_back("HUKUKİ NEDENLER: 6100 sayılı HMK.");
  EXPECT_EQ(found, expected) << md;
}

TEST_F(AnalyzeDocuments, TypesetPagesAreNeverRecognised) {
  // English notes over three pages: the first two hold no Turkish (a text layer from outside would be judged
  // garbled), the last holds four characters. The typeset text layer is the document's own text on every page.
  std::string notes;
  for (int i = 0; i < 96; ++i)
    notes += "The file lo.pdf was saved as PNG and the docx copy kept.\n";
  notes += "Son.";
  const auto text = write("notes.md", notes);
  for (const bool use_digital : {true, false}) {
    options.use_digital = use_digital;
    const auto records = analyze({text});
    ASSERT_EQ(records.size(), 3u);
    for (const auto &record : records) {
      EXPECT_FALSE(record.value("needs_review", true)) << record.dump();
      EXPECT_TRUE(record["zones"].empty());
    }
    EXPECT_NE(records[1]["text"].get<std::string>().find("The file lo.pdf was saved as PNG and the docx copy kept."),
              std::string::npos);
    EXPECT_EQ(records[2]["text"], "Son.");
    EXPECT_TRUE(ocr.orientation_calls.empty());
    EXPECT_TRUE(ocr.page_calls.empty());
  }
}

TEST_F(AnalyzeDocuments, CourtFileTableIsKeptAsATable) {
  const auto udf = input.path / "karar.udf";
  testing::write_zip(udf, {{"content.xml", testing::court_content_xml(testing::court_decision_with_parties())}});
  const auto records = analyze({udf});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["source"], "udf-metin");
  const std::string md = records[0]["md"].get<std::string>();
  for (const char *row :
       {"| Sıra | Ad Soyad | Adres | Sıfatı |", "| 1 | Ayşe ÖZTÜRK | Bağdat Cad. No:12 Kadıköy/İSTANBUL | Davacı |",
        "| 2 | İsmail ÇAKIR | Öğretmen Şehit Sk. No:7 Üsküdar/İSTANBUL | Davalı |"})
    EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
  EXPECT_NE(md.find("ANKARA 3. ASLİYE HUKUK MAHKEMESİ"), std::string::npos) << md;
}

} // namespace
} // namespace varno::doclayer
