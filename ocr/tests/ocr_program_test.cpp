// Drives the built varno_ocr program with the stand-in models, in one-shot runs and as a daemon.

#include <algorithm>
#include <regex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "ocr/src/cli.hpp"
#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace t = varno::ocr::testing;

// Each test gets its own instance, and so its own temporary folder and two fresh input images.
// One-shot tests turn command() into a run of the program, daemon tests write joined_options()
// into request lines on standard input, and both take the captured output apart with lines() and
// count().
class OcrProgramTest : public ::testing::Test {
protected:
  // The dotless ı in the first name sends a non-ASCII path through the arguments, the headers and
  // the JSON in the tests that use it. The white page is the input with no regions: 64 by 64 with
  // an empty list.
  void SetUp() override {
    text_image_ = tmp_.file("satır.png");
    white_image_ = tmp_.file("white.png");
    cv::imwrite(text_image_, t::render_text_line("VARNO 2024 OCR"));
    cv::imwrite(white_image_, cv::Mat(64, 64, CV_8UC3, cv::Scalar(255, 255, 255)));
  }

  std::vector<std::string> command(std::vector<std::string> args) const {
    std::vector<std::string> argv{t::ocr_program()};
    for (auto &a : t::standin_options())
      argv.push_back(a);
    for (auto &a : args)
      argv.push_back(std::move(a));
    return argv;
  }

  // Builds the options field of a RUN request. Every token, the last one too, is ended by the byte
  // 0x1F, so {"--fp32"} adds "--fp32" and one 0x1F; a space inside a path does not end a token.
  static std::string joined_options(const std::vector<std::string> &extra = {}) {
    std::string field;
    for (const auto &token : t::standin_options())
      field += token + '\x1f';
    for (const auto &token : extra)
      field += token + '\x1f';
    return field;
  }

  // Splits at line feeds and keeps empty lines, but a final line feed adds no extra entry:
  // "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines. A carriage return would
  // stay in its line.
  static std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a line feed ends at the end of the text; start then becomes size + 1,
      // which ends the loop.
      if (end == std::string::npos)
        end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // The search goes on one byte after each hit, so overlapping hits count too: "aa" is found twice
  // in "aaa".
  static size_t count(const std::string &haystack, const std::string &needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
      ++n;
    return n;
  }

  // Declared before the paths because members are built in this order, and SetUp needs the folder
  // to name the files.
  t::TempDir tmp_;
  std::string text_image_;
  std::string white_image_;
};

TEST_F(OcrProgramTest, NoArgumentsPrintsTheUsageLine) {
  const t::RunResult r = t::run_program({t::ocr_program()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kUsageLine) + "\n");
}

// The "engine" value follows the options and not the provider that ran: it reads CUDA here, and
// TensorRT under --trt, while the report line on standard error says EP=CPU.
TEST_F(OcrProgramTest, JsonEnvelopeWithoutImages) {
  const t::RunResult r = t::run_program(command({"--json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // regex_match has to cover the whole of standard output, so a log line that strayed into it
  // would fail the test.
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("\\{\n  \"engine\": \"CUDA\",\n  \"init_ms\": \\d+,\n  \"pages\": \\[\n  \\]\n\\}\n")))
      << r.out;
  // No GPU runtime here: both sessions run in single precision on the CPU, and the report line says so.
  EXPECT_THAT(r.err, HasSubstr("ms EP=CPU det=fp32 rec=fp32 det_limit=960 sayfa=0]\n"));
  EXPECT_EQ(count(r.err, "[engine] GPU çalışma kitaplığı yok (libonnxruntime_providers_shared.so) → CPU, fp32\n"), 1u)
      << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("[UYARI]")));
  EXPECT_THAT(r.err, HasSubstr("[engine] oturumlar: det="));
}

TEST_F(OcrProgramTest, TensorRtRequestedWithoutAGpuRunsOnTheCpuAndSaysSo) {
  const std::string cache = tmp_.file("trt cache");
  std::filesystem::create_directory(cache);
  // The cache folder's name holds a space and travels as one argument. Only recognition is set to
  // fp32, which is why the file names looked for below are fp16 for detection and fp32 for
  // recognition, although both sessions report fp32 on the CPU.
  const t::RunResult r = t::run_program(command({"--json", "--trt", "--rec-fp32", "--trt-cache", cache, white_image_}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  \"engine\": \"TensorRT\",\n"));
  EXPECT_THAT(r.out, HasSubstr("\"w\": 64, \"h\": 64, \"regions\": []}\n  ]\n}\n"));
  EXPECT_THAT(r.err, HasSubstr("ms EP=CPU det=fp32 rec=fp32 det_limit=960 sayfa=1]\n"));
  EXPECT_EQ(count(r.err, "[engine] GPU çalışma kitaplığı yok ("), 1u) << r.err; // one line for the engine
  EXPECT_THAT(r.err, Not(HasSubstr("EP eklenemedi")));
  // The CPU provider compiles nothing, so no EPContext model appears in the cache.
  EXPECT_FALSE(std::filesystem::exists(cache + "/det_fp16_ctx.onnx"));
  EXPECT_FALSE(std::filesystem::exists(cache + "/rec_fp32_ctx.onnx"));
}

TEST_F(OcrProgramTest, TheRuntimeWritesNothingOutsideAndAsksForNoMissingProvider) {
  // A home folder of its own shows whatever the runtime would keep there (a telemetry queue under ~/.cache).
  const std::string home = tmp_.file("ev");
  std::filesystem::create_directory(home);
  // The empty braces are the standard input; the list after them sets the environment. The cache
  // variable points inside the same folder, so a single emptiness check covers both places.
  const t::RunResult r = t::run_program(command({"--json", "--trt", text_image_}), {},
                                        {"HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The streamed path is evaluated only when the check fails, that is, when the folder has an
  // entry. On an empty folder the iterator would be at its end and could not be dereferenced.
  EXPECT_TRUE(std::filesystem::is_empty(home)) << std::filesystem::recursive_directory_iterator(home)->path();
  // Without the graphics provider files the runtime is not asked for them: our one line stands for its page of
  // load errors.
  EXPECT_THAT(r.err, Not(HasSubstr("Failed to load")));
  EXPECT_EQ(count(r.err, "[engine] GPU çalışma kitaplığı yok (libonnxruntime_providers_shared.so) → CPU, fp32\n"), 1u)
      << r.err;
}

// An image that cannot be read does not fail the run: it keeps its place as a page of size 0 by 0,
// is counted in sayfa=1, and is named on standard error. Of "12abc" the leading digits count,
// giving det_limit=12.
TEST_F(OcrProgramTest, UnreadableImageAndMalformedNumber) {
  const t::RunResult r = t::run_program(command({"--json", "--det-fp32", "--det-limit", "12abc", "nope.png"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("  \"pages\": [\n    {\"file\": \"nope.png\", \"w\": 0, \"h\": 0, \"regions\": []}\n  ]\n}\n"));
  EXPECT_THAT(r.err, HasSubstr("[HATA] Görsel okunamadı: nope.png\n"));
  EXPECT_THAT(r.err, HasSubstr("EP=CPU det=fp32 rec=fp32 det_limit=12 sayfa=1]"));
}

TEST_F(OcrProgramTest, PlainFormReadsTheRenderedLineWithHeaders) {
  const std::string not_image = tmp_.file("notlar.png");
  t::write_file(not_image, "metin");
  const t::RunResult r = t::run_program(command({text_image_, white_image_, not_image}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  // An assertion and not an expectation, because the lines below index up to out[4] and must not
  // run on shorter output.
  ASSERT_GE(out.size(), 5u) << r.out;
  // With several images each page starts with an empty line and then its header, so the second
  // page's header is at index 4: empty, header, text, empty, header.
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], "##### " + text_image_ + " #####");
  EXPECT_EQ(t::normalise_letters(out[2]), t::normalise_letters("VARNO 2024 OCR")) << out[2];
  EXPECT_EQ(out[3], "");
  EXPECT_EQ(out[4], "##### " + white_image_ + " #####");
  EXPECT_EQ(out.size(), 5u) << r.out; // the unreadable file has no header
  EXPECT_THAT(r.err, HasSubstr("[HATA] Görsel okunamadı: " + not_image + "\n"));

  // A single image is printed without the empty line and the header, so only the recognised line
  // is left.
  const t::RunResult single = t::run_program(command({text_image_}));
  EXPECT_EQ(lines(single.out).size(), 1u) << single.out;
}

TEST_F(OcrProgramTest, PlainFormKeepsTheLineOrderOfAPageLeaningEitherWay) {
  // Leaning one way, the rectangle finder calls each line's length its width; the lines must still not merge and
  // must keep their order. The stand-in recognition model reads these stroke letters a letter off now and then ("FRST",
  // "OE"), so each read line is known by the text it is nearest to.
  cv::Mat page(600, 900, CV_8UC3, cv::Scalar(255, 255, 255));
  const char *texts[] = {"FIRST LINE OF TEXT HERE", "SECOND LINE OF TEXT", "THIRD LINE IS HERE",
                         "FOURTH AND LAST LINE"};
  // Baselines lie 60 pixels apart, from 120 to 300. One degree of lean moves a line by about 16
  // pixels over the full 900-pixel width, so neighbouring lines stay apart.
  for (int i = 0; i < 4; ++i)
    cv::putText(page, texts[i], cv::Point(60, 120 + 60 * i), cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0, 0, 0), 2);
  std::vector<std::string> paths;
  for (const double degrees : {-1.0, 1.0}) {
    cv::Mat leaning;
    // The corners uncovered by the rotation are filled with white; the default black would put
    // dark areas on the page.
    cv::warpAffine(page, leaning, cv::getRotationMatrix2D(cv::Point2f(450, 300), degrees, 1.0), page.size(),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
    paths.push_back(tmp_.file("leaning" + std::to_string(static_cast<int>(degrees)) + ".png"));
    cv::imwrite(paths.back(), leaning);
  }
  const t::RunResult r = t::run_program(command(paths));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  // Two pages of six lines each: an empty line, the header and four text lines. Text line i of a
  // page is therefore at page_index * 6 + 2 + i, which is 8 for the first line of the second page.
  ASSERT_EQ(out.size(), 12u) << r.out;
  for (size_t page_index = 0; page_index < 2; ++page_index) {
    EXPECT_EQ(out[page_index * 6 + 1], "##### " + paths[page_index] + " #####");
    for (size_t i = 0; i < 4; ++i) {
      const std::string read = t::normalise_letters(out[page_index * 6 + 2 + i]);
      // The strict comparison keeps the earlier text on a tie. Order is checked through this
      // index, and the edit distance below limits how far the reading itself may be off.
      size_t nearest = 0;
      for (size_t k = 1; k < 4; ++k)
        if (t::edit_distance(read, t::normalise_letters(texts[k])) <
            t::edit_distance(read, t::normalise_letters(texts[nearest])))
          nearest = k;
      EXPECT_EQ(nearest, i) << read << "\n" << r.out;
      EXPECT_LE(t::edit_distance(read, t::normalise_letters(texts[i])), 3u) << read;
    }
  }
}

TEST_F(OcrProgramTest, OneShotWithAMissingModelFailsWithItsReasonOnStandardError) {
  // Built without command(), so that the missing detector is the only model path given.
  const t::RunResult r = t::run_program({t::ocr_program(), "--json", "--det", tmp_.file("yok.onnx"), white_image_});
  EXPECT_NE(r.status, 0);
  // The JSON envelope ends in "}\n", so a failed run must not leave a finished one on standard
  // output.
  EXPECT_THAT(r.out, Not(HasSubstr("}\n")));
  EXPECT_THAT(r.err, HasSubstr("[HATA] OCR motoru kurulamadı: "));
  EXPECT_THAT(r.err, HasSubstr(tmp_.file("yok.onnx")));
}

// The replies are matched to the requests by position. Ten are expected: four for the RELEASE
// forms, five for the RUN lines and one for the line with the NUL byte; the empty line and QUIT
// get none, and the RELEASE after QUIT is not answered.
TEST_F(OcrProgramTest, DaemonAnswersEveryRequestInOrderAndReusesItsEngine) {
  const std::string options = joined_options();
  const std::string not_image = tmp_.file("bozuk.jpg");
  t::write_file(not_image, "jpeg değil");
  std::string input;
  input += "RELEASE\n";
  // Commands are case-sensitive and end at a tab, not at a space: "release" and "RELEASE x" are
  // unknown, "RELEASE\tx" is accepted. The line with only a carriage return counts as empty.
  input += "release\nRELEASE x\nRELEASE\tx\n\r\n";
  input += "RUN\t" + options + "\t" + white_image_ + "\t" + text_image_ + "\n";
  // Empty fields between tabs are skipped and the final carriage return is dropped, so this
  // request yields exactly two pages.
  input += "RUN\t" + options + "\t\t" + not_image + "\t\t" + white_image_ + "\r\n";
  input += "RUN\t" + joined_options({"--fp32"}) + "\n";
  input += "RUN\t" + joined_options({"--det", tmp_.file("yok.onnx")}) + "\t" + white_image_ + "\n";
  // The same failing request again: it must give the same kind of answer and a second exception
  // line, and the daemon must go on to the next request.
  input += "RUN\t" + joined_options({"--det", tmp_.file("yok.onnx")}) + "\t" + white_image_ + "\n";
  // The length is given because the text starts with a NUL byte, at which a plain C string would
  // end. The six bytes are NUL, R, U, N, tab and line feed.
  input += std::string("\x00RUN\t\n", 6);
  input += "QUIT\n";
  input += "RELEASE\n";
  const t::RunResult r = t::run_program({t::ocr_program(), "--json", "--serve", "ignored.png"}, input);
  EXPECT_EQ(r.status, 0);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 10u) << r.out << r.err;
  EXPECT_EQ(out[0], "{\"ok\":true}");
  EXPECT_EQ(out[1], "{\"error\":\"bilinmeyen komut\"}");
  EXPECT_EQ(out[2], "{\"error\":\"bilinmeyen komut\"}");
  EXPECT_EQ(out[3], "{\"ok\":true}");

  const std::string white_page_re =
      "\\{\"file\": \"" + white_image_ + "\", \"run_ms\": \\d+, \"w\": 64, \"h\": 64, \"regions\": \\[\\]\\}";
  // The position may be negative, the size may not, and the polygon is optional. The first [^\]]*
  // in "poly" also takes the opening bracket of the first point.
  const std::string region_re =
      R"(\{"text":"[^"]+","score":[0-9.e-]+,"x":-?\d+,"y":-?\d+,"w":\d+,"h":\d+(,"poly":\[[^\]]*\](,\[[^\]]*\])*\])?\})";
  EXPECT_TRUE(
      std::regex_match(out[4], std::regex("\\{\"pages\": \\[" + white_page_re + ",\\{\"file\": \"" + text_image_ +
                                          "\", \"run_ms\": \\d+, \"w\": 640, \"h\": 128, \"regions\": \\[" + region_re +
                                          "(," + region_re + ")*\\]\\}\\]\\}")))
      << out[4];
  std::smatch text;
  ASSERT_TRUE(std::regex_search(out[4], text, std::regex(R"re("text":"([^"]+)")re")));
  EXPECT_EQ(t::normalise_letters(text[1]), t::normalise_letters("VARNO 2024 OCR"));

  EXPECT_TRUE(std::regex_match(out[5], std::regex("\\{\"pages\": \\[\\{\"file\": \"" + not_image +
                                                  "\", \"w\": 0, \"h\": 0, \"regions\": \\[\\]\\}," + white_page_re +
                                                  "\\]\\}")))
      << out[5];
  EXPECT_EQ(out[6], "{\"pages\": []}");
  for (size_t i : {7u, 8u}) {
    EXPECT_THAT(out[i], ::testing::StartsWith("{\"error\":\"")) << out[i];
    EXPECT_THAT(out[i], ::testing::EndsWith("\",\"pages\":[]}")) << out[i];
    EXPECT_THAT(out[i], HasSubstr(tmp_.file("yok.onnx")));
  }
  EXPECT_EQ(out[9], "{\"error\":\"bilinmeyen komut\"}");

  const std::string &err = r.err;
  EXPECT_THAT(err, ::testing::StartsWith("[serve] hazır (engine tembel kurulur — ilk RUN'da)\n"));
  // Two, for the plain RELEASE and the one with a field after the tab. Both come before the first
  // RUN, so releasing is acknowledged even when no engine has been built.
  EXPECT_EQ(count(err, "[serve] RELEASE → engine yıkıldı (VRAM serbest)\n"), 2u);
  // One build for the first two runs, one for --fp32; the failed builds write no build line.
  EXPECT_EQ(count(err, "[serve] engine kuruldu init="), 2u) << err;
  EXPECT_THAT(err, HasSubstr("ms EP=CPU det=fp32 rec=fp32 det_limit=960 cache="));
  EXPECT_EQ(count(err, "[serve][HATA] istisna: "), 2u);
  EXPECT_THAT(err, HasSubstr("[HATA] Görsel okunamadı: " + not_image + "\n"));
  EXPECT_THAT(err, ::testing::EndsWith("[serve] çıkış\n"));
}

TEST_F(OcrProgramTest, DaemonWithAMissingOrForeignDictionaryStillAnswers) {
  const std::string short_dict = tmp_.file("kisa.txt");
  t::write_file(short_dict, "A\r\nB\r\nC");
  std::vector<std::string> missing{"--det",  t::standin_model("PP-OCRv5_server_det.onnx"),
                                   "--rec",  t::standin_model("latin_PP-OCRv5_mobile_rec.onnx"),
                                   "--dict", tmp_.file("yok.txt")};
  std::string missing_field;
  // The tokens are separated by spaces here and by 0x1F in the second request; the daemon has to
  // take both forms.
  for (const auto &token : missing)
    missing_field += token + " ";
  std::string input = "RUN\t" + missing_field + "\t" + text_image_ + "\n";
  // Index 5 is the value after "--dict", so the order of the list above matters.
  missing[5] = short_dict;
  std::string short_field;
  for (const auto &token : missing)
    short_field += token + '\x1f';
  input += "RUN\t" + short_field + "\t" + text_image_ + "\n";
  const t::RunResult r = t::run_program({t::ocr_program(), "--serve"}, input);
  EXPECT_EQ(r.status, 0);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out << r.err;
  std::smatch m;
  // Without a dictionary every text is empty or made of blanks.
  std::string rest = out[0];
  while (std::regex_search(rest, m, std::regex(R"re("text":"([^"]*)")re"))) {
    EXPECT_EQ(m[1].str().find_first_not_of(' '), std::string::npos) << out[0];
    // The match refers to positions inside rest, so its text has to be checked before rest is
    // replaced by what follows the match.
    rest = m.suffix();
  }
  EXPECT_THAT(out[0], ::testing::StartsWith("{\"pages\": [{\"file\": \"" + text_image_ + "\", \"run_ms\": "));
  // A dictionary that is far shorter than the model's classes only yields its own labels.
  rest = out[1];
  while (std::regex_search(rest, m, std::regex(R"re("text":"([^"]*)")re"))) {
    // The dictionary file has CRLF line ends and none after C. A carriage return left on a label
    // would show up here as a character outside the set.
    EXPECT_EQ(m[1].str().find_first_not_of("ABC "), std::string::npos) << out[1];
    rest = m.suffix();
  }
  EXPECT_THAT(out[1], ::testing::StartsWith("{\"pages\": [{\"file\": \""));
  EXPECT_THAT(r.err, HasSubstr("[HATA] sözlük açılamadı: " + tmp_.file("yok.txt") + " → tanıma BOŞ metin dönecek!\n"));
  // The options differ in the dictionary path, so each request builds an engine, and the one
  // without a readable dictionary still counts as built.
  EXPECT_EQ(count(r.err, "[serve] engine kuruldu init="), 2u);
}

} // namespace
} // namespace varno::ocr
