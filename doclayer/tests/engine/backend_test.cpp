/*
 * Runs the OCR backend in two forms: canned answers replayed from JSON, and a client that talks to
 * a fake engine installed in a scratch folder. The client sends pages to a long-lived daemon and
 * turns to a one-shot process when the daemon breaks down. Tests steer the fake through
 * set_fake_mode, then compare the results with the calls it recorded and the lines the client
 * logged. The recorded calls pile up in one file per install, so a test that counts per case
 * deletes that file between cases.
 */
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/tests/support/engine_fixture.hpp"
#include "doclayer/tests/support/settings_guard.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;
using namespace varno::doclayer::testing;
using nlohmann::json;
using varno::testing::SettingGuard;

// Loading accepts JSON of the wrong shape and falls back to defaults. Only an integer that fits 64
// signed bits sets orient: 90.0, "90" and 9223372036854775808 all give 0. An embedded entry that
// is not a string becomes an empty string instead of being dropped, so "y" stays at index 3 and
// later texts keep their places.
TEST(EngineCanned, LoadingReadsOrientPagesAndEmbeddedTexts) {
  const struct {
    const char *doc;
    std::int64_t orient;
    std::size_t pages;
    std::vector<std::string> emb;
  } cases[] = {
      {R"({"orient":90.0})", 0, 0, {}},
      {R"({"orient":-90,"pages":[{"text":"a"},{}],"emb":["x",5,null,"y"]})", -90, 2, {"x", "", "", "y"}},
      {R"({"orient":9223372036854775807})", 9223372036854775807, 0, {}},
      {R"({"orient":9223372036854775808,"pages":{},"emb":"x"})", 0, 0, {}},
      {R"({"orient":"90"})", 0, 0, {}},
      {R"([1,2,3])", 0, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.doc);
    const auto data = load_canned_ocr(json::parse(c.doc));
    EXPECT_EQ(data.orient, c.orient);
    EXPECT_EQ(data.pages.size(), c.pages);
    EXPECT_EQ(data.emb, c.emb);
  }
}

// The image paths are ignored; answers are handed out in file order. Whole-page and base-pass
// readings draw on the same cursor, so "one" goes to the first call and "two" to the second, while
// embedded texts have a cursor of their own. Once a list is used up, each further image gets an
// empty result rather than an error.
TEST(EngineCanned, CursorsOnlyMoveForward) {
  CannedOcrBackend canned(
      load_canned_ocr(json::parse(R"({"orient":180,"pages":[{"text":"one"},{"text":"two"}],"emb":["e1"]})")));
  EXPECT_EQ(canned.detect_orientation_ocr("/any.png"), 180);
  EXPECT_EQ(canned.ocr_batch_size(), 1u);
  EXPECT_EQ(ocr_page_result_json(canned.ocr_page_images({"/a.png"})[0])["text"], "one");
  EXPECT_EQ(ocr_page_result_json(canned.ocr_chunk_base_pass({"/b.png"})[0])["text"], "two");
  const auto rest = canned.ocr_page_images({"/c.png", "/d.png"});
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], empty_ocr_result());
  EXPECT_EQ(rest[1], empty_ocr_result());
  EXPECT_EQ(canned.ocr_embedded_images("/e.png"), "e1");
  EXPECT_EQ(canned.ocr_embedded_images("/e.png"), "");
  const std::vector<OcrPageRecord> given = {parse_ocr_page_result(json{{"w", 0}})};
  EXPECT_EQ(canned.ocr_tiled({"/a.png"}, given), given); // canned pages are used as they stand
}

TEST(EngineCanned, ChosenWhenTheSettingNamesAReadableFile) {
  ScratchDir t{"varno_driver_test"};
  write_file(t.path / "canned.json", R"({"orient":270})");
  {
    // The inner block ends this guard before the next one takes hold of the same setting.
    SettingGuard canned(&Settings::canned, (t.path / "canned.json").string());
    auto backend = new_ocr_backend(false, current_settings(), varno::base::log_to_stderr);
    ASSERT_TRUE(backend) << backend.error();
    EXPECT_EQ((*backend)->detect_orientation_ocr("/x.png"), 270);
  }
  // A canned file that cannot be read means the engine.
  SettingGuard missing(&Settings::canned, (t.path / "missing.json").string());
  auto engine = new_ocr_backend(false, current_settings(), varno::base::log_to_stderr);
  // Whether an engine can be made here depends on the machine, so a failure passes as well. Only a
  // canned backend would be wrong.
  EXPECT_TRUE(!engine || dynamic_cast<CannedOcrBackend *>(engine->get()) == nullptr);
}

TEST(EnginePagesWithoutSize, GetTheUnreadError) {
  std::vector<OcrPageRecord> pages;
  for (const json &page : {json{{"w", 0}, {"h", 0}}, json{{"w", 10}, {"h", 0}}, json{{"w", "10"}},
                           json{{"w", 0}, {"ocr_error", "x"}}, json{{"w", -1.5}, {"h", 2.5}}, json::object()})
    pages.push_back(parse_ocr_page_result(page));
  mark_pages_without_ocr(pages);
  const char *unread = "motor sayfa görüntüsünü okuyamadı";
  EXPECT_EQ(ocr_page_result_json(pages[0])["ocr_error"], unread);
  EXPECT_FALSE(ocr_page_result_json(pages[1]).contains("ocr_error"));
  EXPECT_EQ(ocr_page_result_json(pages[2])["ocr_error"], unread);
  EXPECT_EQ(ocr_page_result_json(pages[3])["ocr_error"], "x");
  EXPECT_FALSE(ocr_page_result_json(pages[4]).contains("ocr_error"));
  EXPECT_EQ(ocr_page_result_json(pages[5])["ocr_error"], unread);
}

// Gives each test a client on its own fake install. The order of the members matters: paths is
// built from dir, and destruction runs backwards, so the client goes before the log its sink fills
// and before the folder that holds the engine.
class EngineClient : public ::testing::Test {
protected:
  ScratchDir dir{"varno_driver_test"};
  EnginePaths paths = make_fake_install(dir.path / "inst");
  CollectLog log;
  std::unique_ptr<OcrClient> client;

  void SetUp() override {
    fs::create_directories(paths.data_dir);
    OcrClientOptions options;
    // Short limits keep the tests with a hanging fake quick. The expected message of a hang quotes
    // the one second.
    options.timeouts = EngineTimeouts{1, 0, 1};
    options.log = log.sink();
    // A fixed answer, so that the outcome does not vary with the graphics memory of the machine.
    options.free_vram_mib = [] { return std::int64_t{-1}; };
    client = std::make_unique<OcrClient>(paths, false, options);
  }

  // The fake reads the content: JSON is given back as the page's reading, "FAIL" makes the page
  // fail, and other text such as the default yields a page whose text is the file name.
  std::string image(const std::string &name, const std::string &content = "img") {
    write_file(dir.path / "img" / name, content);
    return (dir.path / "img" / name).string();
  }

  // Matches by prefix, so a full request line given here would also count longer requests that
  // begin with the same images.
  std::size_t count_calls(const std::string &prefix) {
    const auto calls = fake_calls(paths);
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string &l) { return l.starts_with(prefix); }));
  }
};

TEST_F(EngineClient, DaemonStartFailureFallsBackToOneShotAndTheNextCallStartsIt) {
  // A folder where the daemon's log should be makes opening the log fail, and with it the start of
  // the daemon. The one-shot run does not need that log.
  fs::create_directories(paths.data_dir / "engine_daemon.stderr.log");
  const auto a = image("a.png");
  auto first = client->run_ocr({a}, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(client->has_daemon());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "[UYARI][OCR] sıcak motor (daemon) başlatılamadı: bu bir klasör → bu çağrı tek-atışla (yavaş)");
  EXPECT_EQ(count_calls("ONESHOT"), 1u);

  fs::remove(paths.data_dir / "engine_daemon.stderr.log");
  // The failed start is not remembered: with the folder gone the same client starts a daemon, and
  // the one-shot count stays at 1.
  auto second = client->run_ocr({a}, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(client->has_daemon());
  EXPECT_EQ(count_calls("ONESHOT"), 1u);
  EXPECT_EQ(count_calls("LINE RUN"), 1u);
}

// A daemon that hangs, answers with too few pages or dies cannot be relied on for the next
// request, so the client drops it and repeats the chunk in a fresh process. The serve modes affect
// the daemon only, which is why the one-shot run still succeeds. Each case therefore begins
// without a daemon.
TEST_F(EngineClient, DaemonFailuresResetItAndRerunTheChunkOneShot) {
  const struct {
    const char *mode;
    std::string reason;
  } cases[] = {
      {"serve=hang", "daemon 1 sn içinde yanıt vermedi (asılı)"},
      {"serve=missing", "motor 1 sayfa istendi, 0 döndü"},
      {"serve=die", "daemon yanıt vermedi (EOF)"},
  };
  const auto a = image("a.png");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    set_fake_mode(paths, c.mode);
    // Starts the record afresh, so that the one-shot count of 1 belongs to this case alone.
    fs::remove(paths.root / "fake_calls.log");
    log.lines.clear();
    auto r = client->run_ocr({a}, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ocr_page_result_json((*r)[0])["text"], "a.png");
    EXPECT_FALSE(client->has_daemon());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "[HATA][OCR] daemon yanıt vermedi (" + c.reason + ") → daemon sıfırlandı, bu öbek tek-atışla deneniyor");
    EXPECT_EQ(count_calls("ONESHOT"), 1u);
  }
  set_fake_mode(paths, "");
  ASSERT_TRUE(client->run_ocr({a}, {}));
  EXPECT_TRUE(client->has_daemon());
  // The three daemons dropped above have left the count, which now holds just the new one.
  // Destroying the client ends that one too.
  EXPECT_EQ(registered_engine_process_count(), 1u);
  client.reset();
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

// A well-formed error reply proves that the daemon still works. The client hands the error to its
// caller and neither restarts the daemon nor tries a one-shot run, so nothing is logged.
TEST_F(EngineClient, AnEngineReportedErrorKeepsTheDaemon) {
  // The fault begins at request 1, counted from zero: the first call succeeds and the second gets
  // the error from the same process, hence a single START.
  set_fake_mode(paths, "serve=error\nserve_from=1");
  const auto a = image("a.png");
  ASSERT_TRUE(client->run_ocr({a}, {}));
  auto r = client->run_ocr({a}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "daemon hata bildirdi: model yüklenemedi");
  EXPECT_TRUE(client->has_daemon());
  EXPECT_EQ(count_calls("ONESHOT"), 0u);
  EXPECT_EQ(count_calls("START"), 1u);
  EXPECT_TRUE(log.lines.empty());
}

// Tabs separate the fields of a daemon request and a newline ends it, so the first name would
// break into two lines, the second beginning with RUN. Names like these, and names that are not
// UTF-8, go to a one-shot run without a daemon being started.
TEST_F(EngineClient, NamesWithControlBytesOrNotUtf8NeverGoOnADaemonLine) {
  for (const std::string name : {"x\ty\nRUN.png", "sayfa\xfd.png"}) {
    SCOPED_TRACE(name);
    fs::remove(paths.root / "fake_calls.log");
    const auto odd = image(name);
    auto r = client->run_ocr({odd}, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ocr_page_result_json((*r)[0])["h"], 50); // the engine found the very file
    EXPECT_FALSE(client->has_daemon());
    EXPECT_EQ(count_calls("ONESHOT"), 1u);
    EXPECT_EQ(count_calls("START"), 0u);
  }
}

TEST_F(EngineClient, AFailedBatchIsRetriedPageByPage) {
  // In this mode the daemon reports an error for a request with more than one page. Sent alone,
  // good.png is read and bad.png fails again through its content, so one page's failure does not
  // cost the others their readings.
  set_fake_mode(paths, "serve=fail_multi");
  const auto good = image("good.png");
  const auto bad = image("bad.png", "FAIL");
  auto pages = client->ocr_page_images({good, bad});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(ocr_page_result_json(pages[0])["text"], "good.png");
  EXPECT_FALSE(ocr_page_result_json(pages[0]).contains("ocr_error"));
  EXPECT_EQ(ocr_page_result_json(pages[1])["ocr_error"],
            "OCR motoru bu sayfada hata verdi: daemon hata bildirdi: model yüklenemedi");
  // The whole log is compared: one warning for the batch and one error for the page that failed
  // alone. A page recovered by the retry adds no line.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "[UYARI][OCR] 2 sayfalık öbek başarısız (daemon hata bildirdi: model yüklenemedi) → sayfa "
                "sayfa yeniden deneniyor",
                "[HATA][OCR] motor bu sayfayı OKUYAMADI: " + bad + " — daemon hata bildirdi: model yüklenemedi",
            }));

  log.lines.clear();
  // The order is swapped to show that results follow the input order and not the order of success.
  // The base pass retries the same way, with its own wording in the log.
  auto base = client->ocr_chunk_base_pass({bad, good});
  ASSERT_EQ(base.size(), 2u);
  EXPECT_TRUE(
      ocr_page_result_json(base[0])["ocr_error"].get<std::string>().starts_with("OCR motoru bu sayfada hata verdi: "));
  EXPECT_EQ(ocr_page_result_json(base[1])["text"], "good.png");
  EXPECT_TRUE(log.lines[0].starts_with("[UYARI][OCR] 2 sayfalık öbek base pası başarısız ("));
  EXPECT_TRUE(log.lines[1].starts_with("[HATA][OCR] motor bu sayfayı OKUYAMADI (base): " + bad + " — "));
  EXPECT_EQ(client->ocr_batch_size(), 8u);
}

TEST_F(EngineClient, UnreadablePagesAndProfiles) {
  // A file that does not exist leaves the request itself intact: the engine answers with a page
  // that has no size, which then gets the unread error. Had the request failed, the page would
  // carry the wording of the page-by-page retry instead.
  const auto missing = (dir.path / "img" / "missing.png").string();
  auto pages = client->ocr_page_images({image("a.png"), missing});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(ocr_page_result_json(pages[0]).contains("ocr_error"));
  EXPECT_EQ(ocr_page_result_json(pages[1])["ocr_error"], "motor sayfa görüntüsünü okuyamadı");
  const auto lines = fake_calls(paths);
  // Both paths must stand in one request with the page profile, the missing one included.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "LINE " + daemon_run_line({(dir.path / "img" / "a.png").string(), missing}, false,
                                                page_engine_args(paths))),
            lines.end());
}

TEST_F(EngineClient, OrientationUsesTheBaseProfileAndNeverFails) {
  const auto a = image("a.png");
  OcrClientOptions options;
  options.timeouts = EngineTimeouts{1, 0, 1};
  options.log = log.sink();
  std::vector<std::string> seen;
  // Takes the place of the real detector and checks the thresholds the client passes in. Its ocr
  // argument leads back to the client's engine, which is how the reading profile can be checked
  // below.
  options.detect_orientation = [&](const std::string &img, const OcrPathsFn &ocr, double gain, double accept,
                                   int lines) -> std::expected<int, std::string> {
    EXPECT_EQ(gain, 0.08);
    EXPECT_EQ(accept, 0.8);
    EXPECT_EQ(lines, 3);
    auto r = ocr({img});
    if (!r)
      return std::unexpected(r.error());
    seen.push_back(ocr_page_result_json((*r)[0])["text"]);
    return img.ends_with("turned.png") ? 90 : std::expected<int, std::string>(std::unexpected(std::string("bozuk")));
  };
  // The true here is the flag that daemon_run_line takes as its second argument in the last check.
  OcrClient c(paths, true, options);
  EXPECT_EQ(c.detect_orientation_ocr(image("turned.png")), 90);
  // The detector's error becomes angle 0 and a warning, so callers need not handle a failure.
  EXPECT_EQ(c.detect_orientation_ocr(a), 0);
  EXPECT_EQ(log.lines.back(), "[UYARI][OCR] yön tespiti başarısız (" + a + "): bozuk → yön 0 kabul edildi");
  EXPECT_EQ(seen, (std::vector<std::string>{"turned.png", "a.png"}));
  EXPECT_EQ(count_calls("LINE " + daemon_run_line({a}, true, base_engine_args(paths))), 1u);
}

// The quick road's orientation reads with the recognition's own settings, so that a page found upright keeps the
// reading ocr_page_images would make; pages oriented together share one request for their readings as they are.
TEST_F(EngineClient, PageOrientationKeepsTheUprightReadingAndSharesOneRequest) {
  OcrClientOptions options;
  options.timeouts = EngineTimeouts{1, 0, 1};
  options.log = log.sink();
  options.free_vram_mib = [] { return std::int64_t{-1}; };
  // Reads the page as it is, as a detector would, and calls it upright unless its name ends in
  // turned.png. The client can keep a reading only because this first call asks for the unturned
  // image.
  options.detect_orientation = [](const std::string &img, const OcrPathsFn &ocr, double, double,
                                  int) -> std::expected<int, std::string> {
    auto first = ocr({img});
    if (!first)
      return std::unexpected(first.error());
    if (!img.ends_with("turned.png"))
      return 0;
    // A turned page is read again turned, as the detector does, under another name.
    (void)ocr({img + ".o.png"});
    return 90;
  };
  OcrClient c(paths, false, options);
  const auto a = image("a.png", R"({"w":40,"h":30,"regions":[{"text":"DAVA","score":0.97}]})");
  const auto b = image("b.png", R"({"w":40,"h":30,"regions":[{"text":"KARAR","score":0.95}]})");
  const auto turned = image("turned.png");
  image("turned.png.o.png");
  const auto page = page_engine_args(paths);

  const PageOrientation alone = c.orient_page(a);
  EXPECT_EQ(alone.angle, 0);
  ASSERT_TRUE(alone.upright.has_value());
  // This comparison sends a request of its own for a.png, which is the second of the two counted
  // below.
  EXPECT_EQ(*alone.upright, c.ocr_page_images({a}).front());

  // The first readings of all three pages are fetched in one request, and each detector call for
  // an unturned page is answered from it. Only the turned copy needs another request. The page at
  // 90 degrees carries no reading, since its text was read lying on its side.
  const auto together = c.orient_pages({a, turned, b});
  ASSERT_EQ(together.size(), 3u);
  EXPECT_EQ(together[0].upright, alone.upright);
  EXPECT_EQ(together[1].angle, 90);
  EXPECT_FALSE(together[1].upright.has_value());
  ASSERT_TRUE(together[2].upright.has_value());
  EXPECT_EQ(together[2].upright->regions[0].text, "KARAR");
  // Compares whole lines, because the line for a.png alone is also the beginning of the line for
  // all three pages.
  const auto requests = [&](const std::vector<std::string> &images, const EngineProfile &profile) {
    const auto lines = fake_calls(paths);
    return std::count(lines.begin(), lines.end(), "LINE " + daemon_run_line(images, false, profile));
  };
  EXPECT_EQ(requests({a, turned, b}, page), 1);
  EXPECT_EQ(requests({a}, page), 2) << "alone, then by ocr_page_images";
  EXPECT_EQ(requests({b}, page), 0);
  EXPECT_EQ(requests({turned}, page), 0);
  EXPECT_EQ(requests({turned + ".o.png"}, page), 1);
  // No orientation reading may use the base profile, or it would not equal what recognition makes
  // of the page.
  EXPECT_EQ(requests({a}, base_engine_args(paths)), 0);
}

// The analysis reads orientations with the recognition's settings: the readings of the pages found upright are
// the recognition's, which reads only the pages it has no reading of, or whose file changed since it was read.
TEST_F(EngineClient, RecognitionTakesTheUprightReadingsOfPagesWhoseFilesAreUnchanged) {
  const auto a = image("a.png", R"({"w":40,"h":30,"regions":[{"text":"DAVA","score":0.97}]})");
  const auto b = image("b.png", R"({"w":40,"h":30,"regions":[{"text":"KARAR","score":0.95}]})");
  const auto c = image("c.png", R"({"w":40,"h":30,"regions":[{"text":"ESKİ","score":0.95}]})");
  const auto d = image("d.png", R"({"w":40,"h":30,"regions":[{"text":"EK","score":0.95}]})");
  const auto page = page_engine_args(paths);
  const auto requests = [&](const std::vector<std::string> &images) {
    const auto lines = fake_calls(paths);
    return std::count(lines.begin(), lines.end(), "LINE " + daemon_run_line(images, false, page));
  };
  // The fixture passes no detector, so the client's own one decides here.
  EXPECT_EQ(client->orientations_before_recognition({a, b, c}), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(requests({a, b, c}), 1);
  // ESKİ and YENİ are both five bytes in UTF-8, so the file keeps its size and a check of the size
  // alone would miss the change.
  image("c.png", R"({"w":40,"h":30,"regions":[{"text":"YENİ","score":0.95}]})");
  // Kept and new readings are mixed on purpose: a and b come from memory, d and c from one
  // request, and the results must still be put back in the order asked for.
  const auto read = client->ocr_chunk_base_pass({a, d, b, c});
  ASSERT_EQ(read.size(), 4u);
  const std::vector<std::string> texts{read[0].regions.at(0).text, read[1].regions.at(0).text,
                                       read[2].regions.at(0).text, read[3].regions.at(0).text};
  EXPECT_EQ(texts, (std::vector<std::string>{"DAVA", "EK", "KARAR", "YENİ"}));
  EXPECT_EQ(requests({d, c}), 1) << "only the page never read and the page written again";
  EXPECT_EQ(requests({a, d, b, c}), 0);
  (void)client->ocr_chunk_base_pass({a});
  EXPECT_EQ(requests({a}), 1) << "a reading is given back once";
  // The quick road's orientation hands its readings to its caller and keeps none.
  (void)client->orient_pages({a, b});
  (void)client->ocr_chunk_base_pass({a, b});
  // One request comes from orient_pages and one from the recognition, which found nothing kept.
  EXPECT_EQ(requests({a, b}), 2);
}

TEST_F(EngineClient, EmbeddedImageTextSkipsEmptyTextsAndTrimsTheEnds) {
  const auto img = image("emb.png", R"({"w":10,"h":10,"regions":[{"text":"A","score":0.9},{"text":"","score":0.9},)"
                                    R"({"text":" B ","score":0.9}]})");
  // Empty texts are left out before joining, so no blank line appears. The joined "A\n B " loses
  // its last space, but the one before B stays because only the ends of the whole text are
  // trimmed.
  EXPECT_EQ(client->ocr_embedded_images(img), "A\n B");
  EXPECT_EQ(client->ocr_embedded_images(image("blank.png", R"({"w":10,"h":10,"regions":[]})")), "");
  // A failed reading gives the same empty text as an image without any; only the log tells the two
  // apart.
  EXPECT_EQ(client->ocr_embedded_images(image("bad.png", "FAIL")), "");
  EXPECT_TRUE(log.lines.back().starts_with("[HATA][OCR] gömülü görsel OCR başarısız (" +
                                           (dir.path / "img" / "bad.png").string() + "): "));
  EXPECT_TRUE(log.lines.back().ends_with(" — metin BOŞ sayıldı"));
}

TEST_F(EngineClient, ReleaseKeepsAnsweringDaemonsAndDropsSilentOnes) {
  client->release_daemon(); // no daemon: nothing is started or sent
  EXPECT_FALSE(fs::exists(paths.root / "fake_calls.log"));

  ASSERT_TRUE(client->run_ocr({image("a.png")}, {}));
  client->release_daemon();
  EXPECT_TRUE(client->has_daemon());
  EXPECT_EQ(count_calls("LINE RELEASE"), 1u);
  EXPECT_TRUE(log.lines.empty());

  // A reply that makes no sense is treated like no reply: the daemon is ended with the same
  // warning, and the next job starts another.
  for (const char *mode : {"release=garbage", "release=hang"}) {
    SCOPED_TRACE(mode);
    set_fake_mode(paths, mode);
    // The new client takes the place of the old one, whose daemon ends with it, so a daemon
    // started under this mode answers the release.
    client = std::make_unique<OcrClient>(paths, false, OcrClientOptions{EngineTimeouts{1, 0, 1}, log.sink(), {}, {}});
    ASSERT_TRUE(client->run_ocr({image("a.png")}, {}));
    log.lines.clear();
    client->release_daemon();
    EXPECT_FALSE(client->has_daemon());
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "[UYARI][OCR] daemon RELEASE'e yanıt vermedi → sonlandırıldı (sonraki iş yeniden başlatır)"}));
  }
}

// Warming up sends one page through the daemon and then a release, and leaves the process running
// for the first real job.
TEST_F(EngineClient, WarmUpRecognisesAWhitePageThenReleases) {
  client->warm_up_engine();
  const auto lines = fake_calls(paths);
  std::vector<std::string> requests;
  for (const auto &l : lines)
    if (l.starts_with("LINE "))
      requests.push_back(l.substr(5));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("RUN\t"));
  // The image is the last field of the request, so with a single image the text after the last tab
  // is its whole path.
  const auto image_field = requests[0].substr(requests[0].rfind('\t') + 1);
  // The process id in the name keeps two processes warming up at the same time from sharing a
  // file. The file is deleted afterwards.
  EXPECT_EQ(fs::path(image_field).filename(), "varno_warm_" + std::to_string(::getpid()) + ".png");
  EXPECT_FALSE(fs::exists(image_field));
  EXPECT_EQ(requests[1], "RELEASE");
  EXPECT_TRUE(client->has_daemon());
}

} // namespace
