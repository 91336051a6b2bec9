/*
 * Exercises the line protocol from its parts up to whole sessions: a request line is split into
 * fields, the option field into tokens, and the tokens form the key that decides whether a built
 * engine is reused. The loop tests then feed lines over a fake backend and compare the reply
 * stream and the log stream separately. A session keeps its engine from one line to the next, so
 * the order of requests within a test decides which engine number its replies show.
 */
#include "ocr/src/serve.hpp"

#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varno::ocr {
namespace {

using ::testing::HasSubstr;

TEST(OcrRequestLine, FieldsSplitAtTabs) {
  struct Case {
    std::string line, command, options;
    std::vector<std::string> images;
  };
  // Without a tab the whole line serves as both command and option field, hence "RUN" twice in the
  // first case. Blanks never split fields, so "b c.png" stays one path, and the empty fields made
  // by doubled or trailing tabs add no image.
  for (const Case &c : {Case{"RUN", "RUN", "RUN", {}}, Case{"RUN\t", "RUN", "", {}},
                        Case{"RUN\t--fp32\ta.png\t\tb c.png\t", "RUN", "--fp32", {"a.png", "b c.png"}},
                        Case{"RELEASE\tanything", "RELEASE", "anything", {}},
                        Case{"RELEASE x", "RELEASE x", "RELEASE x", {}}, Case{"\tx\ty", "", "x", {"y"}}}) {
    const ServeRequest r = split_request_line(c.line);
    EXPECT_EQ(r.command, c.command) << c.line;
    EXPECT_EQ(r.option_field, c.options) << c.line;
    EXPECT_EQ(r.image_paths, c.images) << c.line;
  }
}

TEST(OcrOptionTokens, UnitSeparatorOrWhiteSpace) {
  struct Case {
    std::string field;
    std::vector<std::string> tokens;
  };
  // One \x1f in the field makes it the sole separator, which lets "/a b/c" keep its blank.
  // Otherwise any white space splits, \v and \f included. Empty pieces are dropped either way, so
  // a lone \x1f gives no tokens.
  for (const Case &c : {Case{"", {}}, Case{"--trt  --det-limit\v960\f\r", {"--trt", "--det-limit", "960"}},
                        Case{"--trt-cache\x1f/a b/c\x1f\x1f--trt", {"--trt-cache", "/a b/c", "--trt"}},
                        Case{"\x1f", {}}, Case{" lone ", {"lone"}}}) {
    EXPECT_EQ(split_option_tokens(c.field), c.tokens) << c.field;
  }
}

// The key ends each token with \x1f. The first field gives two tokens and the second three
// ("--trt-cache", "/a", "b"), so their keys differ although the text looks alike. Token order
// counts too, but the separator used in the request does not.
TEST(OcrOptionKey, DifferentTokenListsNeverShareAKey) {
  const auto joined = option_key(split_option_tokens("--trt-cache\x1f/a b"));
  const auto spaced = option_key(split_option_tokens("--trt-cache /a b"));
  EXPECT_NE(joined, spaced);
  EXPECT_EQ(option_key({"a", "b"}), "a\x1f"
                                    "b\x1f");
  EXPECT_EQ(option_key({}), "");
  EXPECT_NE(option_key({"--fp32", "--trt"}), option_key({"--trt", "--fp32"}));
  EXPECT_EQ(option_key(split_option_tokens("--trt\x1f--fp32")), option_key(split_option_tokens("--trt --fp32")));
}

TEST(OcrErrorReply, UnsafeBytesBecomeBlanks) {
  // Each replaced byte gives exactly one blank: the run \r\n\t turns into three, and each quote
  // into one. Bytes of multi-byte UTF-8 letters pass through unchanged, as the next case shows.
  EXPECT_EQ(run_error_reply("Load model \"x\" failed:\r\n\tno\\file"),
            R"({"error":"Load model  x  failed:   no file","pages":[]})");
  EXPECT_EQ(run_error_reply("çözülemedi"), R"({"error":"çözülemedi","pages":[]})");
  // A file name holding a NUL or another control character still gives a line that parses.
  EXPECT_EQ(run_error_reply(std::string("a\0b\x01"
                                        "c\x1f",
                                        6)),
            R"({"error":"a b c ","pages":[]})");
}

// A backend without models: it counts builds, sees whether the last engine it built is still held, can be told to
// fail, and writes a tiny page per image.
struct FakeBackend {
  std::vector<OcrConfig> built;
  // Weak, so that watching the engine does not keep it alive: expired() turns true once the loop
  // has let go of its last reference.
  std::weak_ptr<void> last_engine;
  bool fail_build = false;
  bool fail_page = false;
  bool throw_unknown = false;
  ServeBackend backend() {
    ServeBackend b;
    b.build = [this](const OcrConfig &config, std::ostream &) -> std::expected<std::shared_ptr<void>, std::string> {
      // A failed build returns before the config is recorded, so it uses up no engine number.
      if (fail_build)
        return std::unexpected("model \"yok\"\nbulunamadı");
      built.push_back(config);
      // The engine is just an int holding its build number. write_page casts the pointer back and
      // prints it, which lets a reply reveal which build served the page.
      std::shared_ptr<void> engine = std::make_shared<int>(static_cast<int>(built.size()));
      last_engine = engine;
      return engine;
    };
    b.write_page = [this](void *engine, const std::string &path, std::string &out,
                          std::ostream &) -> std::expected<void, std::string> {
      // An int is no std::exception, so this reaches the handler for unknown exceptions rather
      // than one that could read a message.
      if (throw_unknown)
        throw 42;
      if (fail_page)
        return std::unexpected("çıkarım hatası");
      out += "{\"file\": \"" + path + "\", \"engine\": " + std::to_string(*static_cast<int *>(engine)) + "}";
      return {};
    };
    return b;
  }
};

// The member order matters: the backend's lambdas hold a pointer to fake, and the loop is given
// both streams, so all three must be constructed before loop and destroyed after it.
struct Session {
  FakeBackend fake;
  std::ostringstream out, err;
  ServeLoop loop{fake.backend(), out, err};
};

TEST(OcrServeLoop, EngineIsBuiltLazilyAndKeptWhileTheOptionsStayTheSame) {
  Session s;
  EXPECT_TRUE(s.fake.built.empty());
  s.loop.handle_line("RUN\t\ta.png\tb.png");
  s.loop.handle_line("RUN\t");
  // Other options replace the engine, and the request for c.png then reuses that second one.
  s.loop.handle_line("RUN\t--fp32");
  s.loop.handle_line("RUN\t--fp32\tc.png");
  EXPECT_EQ(s.out.str(), "{\"pages\": [{\"file\": \"a.png\", \"engine\": 1},{\"file\": \"b.png\", \"engine\": 1}]}\n"
                         "{\"pages\": []}\n"
                         "{\"pages\": []}\n"
                         "{\"pages\": [{\"file\": \"c.png\", \"engine\": 2}]}\n");
  ASSERT_EQ(s.fake.built.size(), 2u);
  EXPECT_TRUE(s.fake.built[0].det_fp16);
  EXPECT_FALSE(s.fake.built[1].det_fp16);
  EXPECT_FALSE(s.fake.built[1].rec_fp16);
  // Defaults start from the executable's folder.
  EXPECT_THAT(s.fake.built[0].det_model_path, HasSubstr("/../models/onnx/PP-OCRv5_server_det.onnx"));
  const std::string err = s.err.str();
  EXPECT_THAT(err, HasSubstr(" EP=CUDA det=fp16 rec=fp16 det_limit=960 cache="));
  EXPECT_THAT(err, HasSubstr(" EP=CUDA det=fp32 rec=fp32 det_limit=960 cache="));
  // One log line per build: four requests, two engines, two lines.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST(OcrServeLoop, BareRunBuildsWithDefaultSettings) {
  Session s;
  s.loop.handle_line("RUN");
  s.loop.handle_line("RUN\tRUN"); // the same single token: the engine is kept
  s.loop.handle_line("RUN\t");    // no token at all: another key
  EXPECT_EQ(s.out.str(), "{\"pages\": []}\n{\"pages\": []}\n{\"pages\": []}\n");
  // Neither key came with an image, yet both led to a build: the engine is made even when there is
  // no page to write.
  ASSERT_EQ(s.fake.built.size(), 2u);
  const OcrConfig &config = s.fake.built[0];
  EXPECT_EQ(config.det_model_path, get_exe_dir() + "/../models/onnx/PP-OCRv5_server_det.onnx");
  EXPECT_EQ(config.trt_cache_dir, get_exe_dir() + "/../tests/trt_cache");
  EXPECT_FALSE(config.use_trt);
  EXPECT_EQ(config.det_limit, 960);
  EXPECT_THAT(s.err.str(), HasSubstr(" cache=" + get_exe_dir() + "/../tests/trt_cache\n"));
}

TEST(OcrServeLoop, CommandsAreExactAndCaseSensitive) {
  Session s;
  // Eight lines bring six replies, because the empty line and the lone "\r" are skipped silently.
  // "RELEASE\tx" succeeds since the command ends at the tab, while "RELEASE x" and "RUN \tx" carry
  // a blank inside the command and match nothing.
  for (const char *line : {"release", "RELEASE x", "RELEASE\tx", "", "\r", "RUN \tx", "QUITTER", "\xff\xfe"})
    EXPECT_TRUE(s.loop.handle_line(line)) << line;
  EXPECT_EQ(s.out.str(),
            "{\"error\":\"bilinmeyen komut\"}\n{\"error\":\"bilinmeyen komut\"}\n{\"ok\":true}\n"
            "{\"error\":\"bilinmeyen komut\"}\n{\"error\":\"bilinmeyen komut\"}\n{\"error\":\"bilinmeyen komut\"}\n");
  EXPECT_EQ(s.err.str(), "[serve] RELEASE → engine yıkıldı (VRAM serbest)\n");
  EXPECT_TRUE(s.fake.built.empty());
  // False tells the caller to stop reading. Every line above gave true, even the unknown commands.
  EXPECT_FALSE(s.loop.handle_line("QUIT"));
  EXPECT_FALSE(s.loop.handle_line("QUIT\tnow"));
}

TEST(OcrServeLoop, CarriageReturnLineEndIsDropped) {
  Session s;
  // The carriage return follows the last path here; if kept, it would become part of the file name
  // in the reply.
  s.loop.handle_line("RUN\t--fp32\ta.png\r");
  s.loop.handle_line("RUN\t--fp32\ta.png");
  EXPECT_EQ(s.fake.built.size(), 1u);
  EXPECT_THAT(s.out.str(), HasSubstr("{\"file\": \"a.png\", \"engine\": 1}]}\n{\"pages\""));
}

TEST(OcrServeLoop, ReleaseDropsTheEngineAndTheNextRunBuildsAgain) {
  Session s;
  s.loop.handle_line("RUN\t--trt");
  EXPECT_FALSE(s.fake.last_engine.expired());
  s.loop.handle_line("RELEASE");
  // Expiry is checked before the next RUN, as that build points last_engine at a new engine.
  EXPECT_TRUE(s.fake.last_engine.expired());
  s.loop.handle_line("RUN\t--trt");
  EXPECT_EQ(s.fake.built.size(), 2u);
  EXPECT_TRUE(s.fake.built[1].use_trt);
}

TEST(OcrServeLoop, FailuresAnswerWithTheErrorFormAndDropTheEngine) {
  Session s;
  s.fake.fail_build = true;
  s.loop.handle_line("RUN\t--det\x1f/nonexistent.onnx\ta.png");
  s.loop.handle_line("RUN\t--det\x1f/nonexistent.onnx\ta.png");
  EXPECT_EQ(s.out.str(), "{\"error\":\"model  yok  bulunamadı\",\"pages\":[]}\n"
                         "{\"error\":\"model  yok  bulunamadı\",\"pages\":[]}\n");
  // The log keeps the message raw, with its quotes and line break, whereas the reply above has
  // blanks in their place. The repeated request fails afresh, with a second log entry.
  EXPECT_EQ(s.err.str(), "[serve][HATA] istisna: model \"yok\"\nbulunamadı\n"
                         "[serve][HATA] istisna: model \"yok\"\nbulunamadı\n");

  // A failing page discards the pages already made and drops the reused engine.
  s.fake.fail_build = false;
  s.loop.handle_line("RUN\t\ta.png");
  s.fake.fail_page = true;
  s.out.str("");
  s.loop.handle_line("RUN\t\ta.png\tb.png");
  EXPECT_EQ(s.out.str(), "{\"error\":\"çıkarım hatası\",\"pages\":[]}\n");
  EXPECT_TRUE(s.fake.last_engine.expired());
  s.fake.fail_page = false;
  s.fake.throw_unknown = true;
  s.out.str("");
  s.loop.handle_line("RUN\t\ta.png");
  EXPECT_EQ(s.out.str(), "{\"error\":\"bilinmeyen istisna\",\"pages\":[]}\n");
  EXPECT_THAT(s.err.str(), HasSubstr("[serve][HATA] bilinmeyen istisna\n"));
  s.fake.throw_unknown = false;
  s.out.str("");
  s.loop.handle_line("RUN\t\ta.png");
  // Engine 1 was dropped by the failing page and engine 2 by the thrown int, so this request
  // builds number 3. The two failed builds at the start do not count.
  EXPECT_EQ(s.out.str(), "{\"pages\": [{\"file\": \"a.png\", \"engine\": 3}]}\n");
}

TEST(OcrServeLoop, WholeLoopEndsAtQuitOrEndOfInput) {
  // The first input stops at QUIT, leaving the second RELEASE unanswered. The other ends without a
  // newline, and its last line is still served. Both therefore give the same output and return 0.
  for (const std::string input : {"RELEASE\nQUIT\nRELEASE\n", "RELEASE"}) {
    FakeBackend fake;
    std::istringstream in(input);
    std::ostringstream out, err;
    EXPECT_EQ(run_serve_loop(in, out, err, fake.backend()), 0);
    EXPECT_EQ(out.str(), "{\"ok\":true}\n");
    EXPECT_EQ(err.str(), "[serve] hazır (engine tembel kurulur — ilk RUN'da)\n"
                         "[serve] RELEASE → engine yıkıldı (VRAM serbest)\n[serve] çıkış\n");
  }
}

TEST(OcrRequestLine, LinesOverTheLimitAreDroppedWhileTheyStream) {
  // With a limit of 8, the ten x's give an empty line and the flag, and the rest of that line is
  // consumed so the next read starts at "abcdefgh". Those eight bytes just fit. The flag is set
  // anew by each read, and an empty line counts as a line, not as the end of input.
  std::istringstream in("abc\n" + std::string(10, 'x') + "\nabcdefgh\n\nlast");
  std::string line;
  bool too_long = false;
  const std::pair<std::string, bool> expected[] = {
      {"abc", false}, {"", true}, {"abcdefgh", false}, {"", false}, {"last", false}};
  for (const auto &[text, over] : expected) {
    ASSERT_TRUE(read_request_line(in, line, too_long, 8));
    EXPECT_EQ(line, text);
    EXPECT_EQ(too_long, over) << text;
  }
  EXPECT_FALSE(read_request_line(in, line, too_long, 8));
}

TEST(OcrServeLoop, AnOverlongLineGetsTheErrorReplyAndTheNextLineIsServed) {
  FakeBackend fake;
  // The command and its two tabs put this line five bytes over the limit. The next reply shows
  // engine 1, so the dropped line built nothing.
  std::istringstream in("RUN\t\t" + std::string(kMaxRequestLineBytes, 'a') + "\nRUN\t\tb.png\n");
  std::ostringstream out, err;
  EXPECT_EQ(run_serve_loop(in, out, err, fake.backend()), 0);
  EXPECT_EQ(out.str(), "{\"error\":\"istek satırı çok uzun\",\"pages\":[]}\n"
                       "{\"pages\": [{\"file\": \"b.png\", \"engine\": 1}]}\n");
  EXPECT_THAT(err.str(), HasSubstr("[serve][HATA] istek satırı 1048576 baytı aşıyor → atlandı\n"));
}

} // namespace
} // namespace varno::ocr
