/*
 * Checks how the pages of a document are fed to worker threads and come back as records in page
 * order. The fixture makes small pages of distinct heights, hands them to run_page_workers through
 * a job callback and reads back one slot per page. The fake layout notes the height of each image
 * it is given, so the heights show which pages reached it and whether they were turned. Observer
 * hooks delay a worker, make it throw or take it away at a chosen page. Guards and hooks have to
 * be set before the run starts.
 */
#include "doclayer/src/analysis/pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "doclayer/src/pipeline/page_record.hpp"
#include "doclayer/tests/analysis/analysis_fakes.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

TEST(WorkerCount, ParsedAndClamped) {
  // An unset, empty or unreadable value gives the default of 2, and so does a negative one or one
  // too large to parse. A readable number is held between 1 and 4, so 0 becomes 1 and 9 becomes 4.
  // Spaces around the number are dropped, the no-break space of the last case included.
  const std::vector<std::pair<std::optional<std::string>, std::size_t>> cases = {
      {std::nullopt, 2},
      {"", 2},
      {" 3\t", 3},
      {"+3", 3},
      {"-1", 2},
      {"0", 1},
      {"4", 4},
      {"9", 4},
      {"2x", 2},
      {"+", 2},
      {"-", 2},
      {"99999999999999999999", 2},
      {"\u00a03\u00a0", 3},
  };
  for (const auto &[value, expected] : cases)
    EXPECT_EQ(analyze_worker_count_from(value), expected) << (value ? *value : "(unset)");
}

// Pages of distinct heights, so that the layout detector (called by the workers, pages side by side) tells which
// pages it saw.
class PagePool : public ::testing::Test {
protected:
  testing::ScratchDir dir;
  testing::FakeOcr ocr;
  testing::SettingGuard learn{&Settings::learn, false};
  // Guards finished_heights, which the layout fills from the worker threads. One test also takes
  // it in its log sink, so the layout must not log while it holds the lock.
  std::mutex mutex;
  std::vector<std::uint32_t> finished_heights;

  // The heights the layout saw, lowest first: the workers lay pages out in whatever order they end.
  std::vector<std::uint32_t> laid_out_heights() {
    std::lock_guard lock(mutex);
    std::vector<std::uint32_t> heights = finished_heights;
    std::sort(heights.begin(), heights.end());
    return heights;
  }

  // What the workers of `run` tell the test.
  PagePoolObserver observer;
  // Where `run` tells a page's failures (called from the workers too).
  base::LogSink page_log = base::log_to_stderr;

  // Index 0 gives 200, index 1 gives 210 and index 3 gives 230. The pages are 150 wide, so one
  // that was turned a quarter shows up with a height of 150.
  static std::uint32_t height_of(std::size_t index) { return 200 + static_cast<std::uint32_t>(index) * 10; }

  // Writes each page's raw image and returns jobs without pixels, so the workers have to read the
  // files. Keys count from one: index 0 has key 0001. The number after the path is the render time
  // in milliseconds, and the nullopt says that rendering did not fail.
  std::vector<ScanJob> write_pages(std::size_t count) {
    std::vector<ScanJob> jobs;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string key = page_file_key(i);
      const auto raw = dir.path / fmt::format("raw_{}.png", key);
      EXPECT_TRUE(write_png(raw, testing::page_image(150, height_of(i))).has_value());
      jobs.push_back(ScanJob{raw, 0, key, std::nullopt, nullptr, {}});
    }
    return jobs;
  }

  // The lambda holds the fixture's address, so it must not outlive the fixture. Its one text box
  // gives each page a zone, which is why a test can expect zones that are not empty.
  LayoutDetector recording_layout() {
    return [this](const RgbImage &image) -> std::expected<std::vector<LayoutBox>, std::string> {
      std::lock_guard lock(mutex);
      finished_heights.push_back(image.height);
      return std::vector<LayoutBox>{LayoutBox{"text", 0.9f, 10, 10, 100, 60}};
    };
  }

  // The job callback refers to the local vector, which lives until run_page_workers has returned.
  // The worker count comes from the settings at the time of the call, so a guard set afterwards
  // would have no effect on it.
  PageSlots run(
      std::vector<PageJob> jobs, const std::function<bool()> &cancelled = [] { return false; },
      const SlotsCheckpoint &checkpoint = [](const PageSlots &) {}) {
    return run_page_workers(
        recording_layout(), ocr, jobs.size(), dir.path, cancelled, [&](std::size_t i) { return jobs[i]; }, checkpoint,
        analyze_worker_count(current_settings()), current_settings(), page_log, &observer);
  }
};

TEST_F(PagePool, OutcomesArrivingOutOfOrderAreFinishedInPageOrder) {
  testing::SettingGuard workers(&Settings::analyze_workers, "3");
  // Later pages finish their worker stage first.
  observer.worker_took_task = [](std::size_t index) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120 - 30 * static_cast<int>(index % 4)));
  };
  std::vector<PageJob> jobs;
  jobs.push_back(parse_page_record(json{{"source", "dijital"}}));
  // The digital record takes slot 0, so the scan with key 0001 is left out. Slot i then matches
  // key i + 1, as the checks below assume.
  for (auto &scan : write_pages(4))
    if (scan.key != "0001")
      jobs.push_back(scan);
  // Page 3 is 150 × 220, and a quarter turn makes it 220 × 150. That is why the layout sees a
  // height of 150 in place of 220 and the record gives ocr_w 220 and ocr_h 150.
  ocr.orientation["ocr_0003.png"] = 90;
  ::testing::internal::CaptureStderr();
  const PageSlots slots = run(jobs);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("seri"), std::string::npos);
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(page_record_json(*slots[0])["source"], "dijital");
  EXPECT_EQ(laid_out_heights(), (std::vector<std::uint32_t>{150, 210, 230})) << "page 3 was turned a quarter";
  // The pages' lines come in page order, each page's timing line before its trace line.
  std::size_t at = 0;
  // Each search starts where the last line was found, so a line that stands too early in the log
  // is not found. The loop thus checks the order along with the presence.
  for (const char *key : {"0002", "0003", "0004"})
    for (const std::string &line : {fmt::format("[ANALİZ] {}: render=", key),
                                    fmt::format("[ANALİZ] {} {} bekleme:", dir.path.filename().string(), key)}) {
      const std::size_t found = err.find(line, at);
      ASSERT_NE(found, std::string::npos) << line;
      at = found;
    }
  for (std::size_t i = 1; i < 4; ++i) {
    ASSERT_TRUE(slots[i]);
    const json record = page_record_json(*slots[i]);
    EXPECT_EQ(record["source"], "ocr");
    EXPECT_EQ(record["needs_review"], true);
    EXPECT_EQ(record["work_path"], (dir.path / fmt::format("ocr_{}.png", page_file_key(i))).string());
    EXPECT_EQ(record["zones"], record["auto_zones"]);
    EXPECT_FALSE(record["zones"].empty());
    EXPECT_TRUE(std::filesystem::exists(dir.path / fmt::format("prev_{}.jpg", page_file_key(i))));
  }
  EXPECT_EQ(page_record_json(*slots[2])["orient"], 90);
  EXPECT_EQ(page_record_json(*slots[2])["ocr_w"], 220u);
  EXPECT_EQ(page_record_json(*slots[2])["ocr_h"], 150u);
}

TEST_F(PagePool, CheckpointsBeforePages26And51) {
  // A checkpoint falls before page 26 and before page 51, not at the end of a run: 25 pages give
  // none, 26 give one with 25 slots filled, and 51 give two with 25 and 50.
  for (const auto &[pages, expected] :
       std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{{0, {}}, {25, {}}, {26, {25}}, {51, {25, 50}}}) {
    std::vector<std::size_t> filled_at_checkpoint;
    std::vector<PageJob> jobs(pages, PageJob{parse_page_record(json{{"source", "dijital"}})});
    run(
        jobs, [] { return false; },
        [&](const PageSlots &slots) {
          EXPECT_EQ(slots.size(), pages);
          filled_at_checkpoint.push_back(static_cast<std::size_t>(
              std::count_if(slots.begin(), slots.end(), [](const auto &slot) { return slot.has_value(); })));
        });
    EXPECT_EQ(filled_at_checkpoint, expected) << pages;
  }
}

TEST_F(PagePool, CancelStopsFeedingButFinishesWhatWasHandedOut) {
  const auto scans = write_pages(10);
  std::vector<PageJob> jobs(scans.begin(), scans.end());
  int checks = 0;
  // The first five checks answer false and the sixth true. With one check per page, indexes 0 to 4
  // are handed out and must end with a record, while 5 to 9 stay empty.
  const PageSlots slots = run(jobs, [&] { return ++checks > 5; });
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(slots[i].has_value(), i < 5) << i;
  EXPECT_EQ(ocr.orientation_calls.size(), 5u);
}

// Makes the worker stage of the page whose working image is ocr_<key>.png throw, as a fault inside it would.
void panic_on_page(PagePoolObserver &observer, const std::string &key) {
  // The key is captured by value because the hook is called after this function has returned. The
  // text of the exception reaches the page's render_error and its md notice.
  observer.before_page = [key](const std::filesystem::path &work_path) {
    if (work_path.filename().string() == fmt::format("ocr_{}.png", key))
      throw std::runtime_error(fmt::format("test kancası: sayfa {} bilerek paniklendi", key));
  };
}

TEST_F(PagePool, FaultInjectionFailsOnlyTheNamedPage) {
  const auto scans = write_pages(3);
  {
    panic_on_page(observer, "0002");
    const PageSlots slots = run({scans.begin(), scans.end()});
    ASSERT_TRUE(slots[1]);
    EXPECT_EQ(page_record_json(*slots[1])["source"], "hata");
    EXPECT_EQ(page_record_json(*slots[1])["render_error"],
              "sayfa işlenirken iç hata: test kancası: sayfa 0002 bilerek paniklendi");
    EXPECT_EQ(page_record_json(*slots[1])["md"],
              "> ⛔ **Bu sayfa işlenemedi** — sayfa işlenirken iç hata: test kancası: sayfa 0002 bilerek paniklendi");
    EXPECT_EQ(page_record_json(*slots[0])["source"], "ocr");
    EXPECT_EQ(page_record_json(*slots[2])["source"], "ocr");
  }
  // The hook compares whole file names, so the key 2 does not match ocr_0002.png and no page may
  // fail in this second run over the same raw files.
  panic_on_page(observer, "2");
  const PageSlots slots = run({scans.begin(), scans.end()});
  for (const auto &slot : slots)
    EXPECT_EQ(page_source_of(*slot), PageSource::Ocr);
}

// A page's failures are told to the run's log (the job's log in the service), not to standard error behind it.
TEST_F(PagePool, PageFailuresGoToTheRunsLog) {
  // One worker makes the order of the log certain: it fails on page 2, goes on, and leaves at
  // index 3, so the panic line comes before the line of the serial fallback.
  testing::SettingGuard workers(&Settings::analyze_workers, "1");
  std::vector<std::string> lines;
  page_log = [&](const std::string &line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  panic_on_page(observer, "0002");
  observer.leave_worker = [](std::size_t index) { return index == 3; };
  const auto scans = write_pages(4);
  ::testing::internal::CaptureStderr();
  const PageSlots slots = run({scans.begin(), scans.end()});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(slots[1]);
  EXPECT_EQ(page_source_of(*slots[1]), PageSource::Hata);
  const std::vector<std::string> expected = {
      "[HATA] sayfa 2 işlenirken iç hata (panik): test kancası: sayfa 0002 bilerek paniklendi → sayfa 'işlenemedi' "
      "olarak kaydedildi",
      "[HATA] analiz işçileri durdu → bu sayfa seri işleniyor"};
  std::vector<std::string> failures;
  // Other lines of the run reach the same log, so the failures are picked out before the
  // comparison.
  for (const auto &line : lines)
    if (line.starts_with("[HATA]"))
      failures.push_back(line);
  EXPECT_EQ(failures, expected);
  for (const auto &line : expected)
    EXPECT_EQ(err.find(line), std::string::npos) << err;
}

TEST_F(PagePool, LostWorkerEndsInTheSerialFallback) {
  testing::SettingGuard workers(&Settings::analyze_workers, "1");
  // The sole worker leaves at the second page, so nobody is left to take the pages from there on
  // and they have to be done serially.
  observer.leave_worker = [](std::size_t index) { return index == 1; };
  const auto scans = write_pages(4);
  ::testing::internal::CaptureStderr();
  const PageSlots slots = run({scans.begin(), scans.end()});
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const auto &slot : slots) {
    ASSERT_TRUE(slot);
    EXPECT_EQ(page_source_of(*slot), PageSource::Ocr);
  }
  EXPECT_NE(err.find("[HATA] analiz işçileri durdu → bu sayfa seri işleniyor"), std::string::npos);
  // Each height appears once: no page is lost with the worker and none is laid out twice.
  EXPECT_EQ(laid_out_heights(), (std::vector<std::uint32_t>{200, 210, 220, 230}));
}

TEST_F(PagePool, RenderedPagesAreWrittenByTheWorkers) {
  testing::SettingGuard workers(&Settings::analyze_workers, "2");
  // The error callback must run on the thread that called run, which is also why reported is
  // filled without a lock.
  const auto calling_thread = std::this_thread::get_id();
  std::vector<std::string> reported;
  std::vector<PageJob> jobs;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string key = page_file_key(i);
    // The second page's folder does not exist: its image cannot be written.
    const auto folder = i == 1 ? dir.path / "yok" : dir.path;
    // These jobs carry their pixels and a raw path that is not written yet, so the worker has to
    // write the raw file. The callback is told when that fails.
    jobs.push_back(ScanJob{folder / fmt::format("raw_{}.png", key), 5, key, std::nullopt,
                           std::make_shared<const RgbImage>(testing::page_image(150, height_of(i))),
                           [&](const std::string &error) {
                             EXPECT_EQ(std::this_thread::get_id(), calling_thread);
                             reported.push_back(error);
                           }});
  }
  ::testing::internal::CaptureStderr();
  const PageSlots slots = run(jobs);
  ::testing::internal::GetCapturedStderr();
  for (const std::size_t i : {0u, 2u}) {
    ASSERT_TRUE(slots[i]);
    EXPECT_EQ(page_record_json(*slots[i])["source"], "ocr") << i;
    EXPECT_EQ(page_record_json(*slots[i])["ocr_h"], height_of(i)) << i;
    EXPECT_TRUE(std::filesystem::exists(dir.path / fmt::format("raw_{}.png", page_file_key(i)))) << i;
  }
  ASSERT_TRUE(slots[1]);
  EXPECT_EQ(page_record_json(*slots[1])["source"], "hata");
  const std::string error = page_record_json(*slots[1])["render_error"];
  EXPECT_TRUE(error.starts_with("sayfa görüntüsü yazılamadı: ")) << error;
  EXPECT_EQ(reported, std::vector<std::string>{error});
  EXPECT_EQ(laid_out_heights(), (std::vector<std::uint32_t>{200, 220}));
  // Three calls for three pages: the second page's orientation is read although its raw image
  // could not be written, while the heights above show that it is not laid out.
  EXPECT_EQ(ocr.orientation_calls.size(), 3u);
}

// A white page with thin lines of ink, tilted by `degrees`: little enough ink for the skew search to run.
RgbImage thin_lines(std::uint32_t width, std::uint32_t height, double degrees) {
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 255)};
  // For 400 × 300 the lines start at row 37 and repeat after 18 rows as long as they end before
  // row 262. That gives 13 lines, 3 rows thick, from column 50 to 349: 11700 dark pixels of
  // 120000, just under a tenth.
  for (std::uint32_t y = height / 8; y + 3 < height * 7 / 8; y += 18)
    for (std::uint32_t row = y; row < y + 3; ++row)
      std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{row} * width + width / 8) * 3),
                  std::size_t{width * 3 / 4} * 3, std::uint8_t{0});
  // The corners that the turn uncovers are filled with white, because a dark fill would add ink
  // there.
  const std::uint8_t white[] = {255, 255, 255};
  auto turned = warp_affine(image.pixels, width, height, 3, width, height,
                            rotation_about_center(width * 0.5, height * 0.5, degrees, 1.0), true, white);
  return RgbImage{width, height, std::move(*turned)};
}

TEST_F(PagePool, PagesWithTheirPixelsAtHandGiveTheFilesOfPagesReadFromDisk) {
  // A plain page, one the engine turns, a tilted one (deskewed and written again), one of an extreme shape
  // (filled out with white) and a tilted one the engine turns (straightened before its orientation is read, then
  // made again from its copy as it was, turned and straightened): handed over with their pixels, as a rendered PDF
  // page is, they give the files and records of the same pages read from their files, which are turned first and
  // straightened after; so do they when their files were written before (the frames of an image document).
  testing::SettingGuard workers(&Settings::analyze_workers, "2");
  const std::vector<RgbImage> images = {testing::page_image(150, 200), testing::page_image(150, 210),
                                        thin_lines(400, 300, 3.0), testing::page_image(40, 1400),
                                        thin_lines(400, 300, -2.0)};
  ocr.orientation["ocr_0002.png"] = 270;
  ocr.orientation["ocr_0005.png"] = 90;
  testing::ScratchDir at_hand;
  testing::ScratchDir from_disk;
  testing::ScratchDir written_ahead;
  std::vector<PageJob> with_pixels;
  std::vector<PageJob> on_disk;
  std::vector<PageJob> with_written_pixels;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string key = page_file_key(i);
    with_pixels.push_back(ScanJob{at_hand.path / fmt::format("raw_{}.png", key), 0, key, std::nullopt,
                                  std::make_shared<const RgbImage>(images[i]), [](const std::string &) {}});
    const auto raw = from_disk.path / fmt::format("raw_{}.png", key);
    ASSERT_TRUE(write_png(raw, images[i]).has_value());
    on_disk.push_back(ScanJob{raw, 0, key, std::nullopt, nullptr, {}});
    const auto ahead = written_ahead.path / fmt::format("raw_{}.png", key);
    ASSERT_TRUE(write_png(ahead, images[i]).has_value());
    with_written_pixels.push_back(
        ScanJob{ahead, 0, key, std::nullopt, std::make_shared<const RgbImage>(images[i]), {}, true});
  }
  // Returns one line of JSON per page, with a dash for an empty slot so that a missing page
  // changes the text. The records hold paths, so the folder is replaced by a fixed word; otherwise
  // no two runs could be equal.
  const auto records_of = [&](const std::vector<PageJob> &jobs, const std::filesystem::path &folder) {
    const PageSlots slots = run_page_workers(
        recording_layout(), ocr, jobs.size(), folder, [] { return false; }, [&](std::size_t i) { return jobs[i]; },
        [](const PageSlots &) {}, analyze_worker_count(current_settings()), current_settings(), base::log_to_stderr);
    std::string text;
    for (const auto &slot : slots)
      text += slot ? page_record_json(*slot).dump() + "\n" : "-\n";
    for (std::size_t at = text.find(folder.string()); at != std::string::npos; at = text.find(folder.string(), at))
      text.replace(at, folder.string().size(), "KLASOR");
    return text;
  };
  ::testing::internal::CaptureStderr();
  const std::string read_at_hand = records_of(with_pixels, at_hand.path);
  const std::string read_from_disk = records_of(on_disk, from_disk.path);
  const std::string read_written_ahead = records_of(with_written_pixels, written_ahead.path);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_at_hand, read_from_disk);
  EXPECT_EQ(read_written_ahead, read_from_disk);
  EXPECT_NE(read_at_hand.find("\"orient\":270"), std::string::npos);
  // Shows that the 40 × 1400 page did get its white filling, so the comparison covers that case.
  EXPECT_NE(err.find("beyazla dolduruldu"), std::string::npos);
  const auto files = testing::files_below(at_hand.path);
  // Three files per page (raw, ocr and prev) make 15, so a temporary file left behind would raise
  // the count.
  EXPECT_EQ(files.size(), 3 * images.size());
  EXPECT_TRUE(files == testing::files_below(from_disk.path)) << "the page files differ";
  EXPECT_TRUE(files == testing::files_below(written_ahead.path)) << "the page files written ahead differ";
  // The tilted pages were straightened: their working images are not their rendered ones.
  EXPECT_NE(files.at("ocr_0003.png"), files.at("raw_0003.png"));
  EXPECT_NE(read_at_hand.find("\"orient\":90"), std::string::npos);
}

// A tilted page found upright is straightened before the engine reads its orientation: the engine reads the final
// working image, so that its reading is the one recognition asks for.
TEST_F(PagePool, ATiltedUprightPageIsStraightenedBeforeItsOrientationIsRead) {
  struct Recording : testing::FakeOcr {
    std::map<std::string, std::string> bytes_read;
    std::int64_t detect_orientation_ocr(const std::string &image) override {
      // Takes the file's bytes at the moment the engine is asked, because the working image could
      // still be written again later. The run below has one page and one worker, so the map needs
      // no lock.
      bytes_read[std::filesystem::path(image).filename().string()] = testing::read_text_file(image);
      return FakeOcr::detect_orientation_ocr(image);
    }
  } engine;
  const std::vector<PageJob> jobs{ScanJob{dir.path / "raw_0001.png", 0, page_file_key(0), std::nullopt,
                                          std::make_shared<const RgbImage>(thin_lines(400, 300, 3.0)),
                                          [](const std::string &) {}}};
  const PageSlots slots = run_page_workers(
      recording_layout(), engine, jobs.size(), dir.path, [] { return false; }, [&](std::size_t i) { return jobs[i]; },
      [](const PageSlots &) {}, 1, current_settings(), base::log_to_stderr);
  ASSERT_EQ(slots.size(), 1u);
  const auto files = testing::files_below(dir.path);
  EXPECT_NE(files.at("ocr_0001.png"), files.at("raw_0001.png")) << "the page was straightened";
  ASSERT_EQ(engine.bytes_read.count("ocr_0001.png"), 1u);
  EXPECT_TRUE(engine.bytes_read.at("ocr_0001.png") == files.at("ocr_0001.png"))
      << "the orientation read the page before it was straightened";
}

TEST_F(PagePool, RenderFailureStillGivesAFailedScanRecord) {
  // Neither a raw file nor pixels exist here; the job carries the render error instead. The record
  // keeps that text unchanged and has size 0, and the render time of 120 milliseconds still shows
  // in the timing line.
  ScanJob job{dir.path / "raw_0001.png", 120, "0001", std::string("sayfa render edilemedi: bozuk"), nullptr, {}};
  ::testing::internal::CaptureStderr();
  const PageSlots slots = run({job});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(slots[0]);
  EXPECT_EQ(page_record_json(*slots[0])["source"], "hata");
  EXPECT_EQ(page_record_json(*slots[0])["render_error"], "sayfa render edilemedi: bozuk");
  EXPECT_EQ(page_record_json(*slots[0])["needs_review"], true);
  EXPECT_EQ(page_record_json(*slots[0])["ocr_w"], 0u);
  EXPECT_NE(err.find("[UYARI] sayfa önizlemesi diske yazılamadı"), std::string::npos);
  EXPECT_NE(err.find("render=120ms"), std::string::npos);
}

} // namespace
} // namespace varno::doclayer
