/*
 * Checks loading, running and locating a layout detection model, from the session lines it logs to
 * the boxes it returns in image pixels. A fixture generates small models with known rows once for
 * its suite and finds the inference runtime up front, since several tests build a model by hand
 * and skip the loader that would otherwise find it. Those hand-built models carry a path but no
 * session, which makes the first inference fail and drives the move from the graphics card to the
 * processor. The remaining tests check the search order for the runtime library and the model
 * file, the exact values of the 640 x 640 input tensor, and that a failed runtime lookup is kept
 * for the life of the process.
 */
#include "doclayer/src/structure/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/src/structure/layout_boxes.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Models with known rows, written once per run by the generator script beside these tests.
class LayoutModels : public ::testing::Test {
protected:
  // The order matters: the folder has to exist before the script writes into it, and the runtime
  // has to be located before a test fills in a LayoutModel itself. Each fatal assertion ends the
  // setup early, so a failure here leaves the later steps undone.
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/varno_layout_test_XXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    const std::string cmd = std::string("/usr/bin/python3 ") + VARNO_SOURCE_DIR +
                            "/doclayer/tests/models/make_layout_test_models.py " + dir_.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Sessions are made on the runtime a model load found; the tests that make a model by hand find it first.
    const auto located = locate_onnxruntime(LayoutSettings::from(current_settings()));
    ASSERT_TRUE(located) << located.error();
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Starts from the current settings and overrides what a test must control: the GPU wish is
  // unset, the model is one of the generated files, and the free memory is a fixed number instead
  // of a measurement. The default of -1 stands for a measurement that failed, which leads to a
  // processor session without CUDA being tried.
  static LayoutSettings settings_for(const std::string &model, std::int64_t free_mib = -1) {
    LayoutSettings s = LayoutSettings::from(current_settings());
    s.layout_gpu.reset();
    s.layout_model = (dir_ / model).string();
    // The number is captured by value because the settings, and this function inside them, outlive
    // the call.
    s.free_vram_mib = [free_mib](const base::LogSink &) { return free_mib; };
    return s;
  }

  // Loads a generated model with its session lines kept out of the test output. A fatal assertion
  // cannot be used in a function that returns a value, so a failed load is recorded as a failure
  // and an empty model comes back; the calling test goes on with it.
  static LayoutModel load(const std::string &model) {
    ::testing::internal::CaptureStderr();
    auto loaded = load_layout_model(settings_for(model), base::log_to_stderr);
    ::testing::internal::GetCapturedStderr();
    if (!loaded) {
      ADD_FAILURE() << model << ": " << loaded.error();
      return LayoutModel{};
    }
    return std::move(*loaded);
  }

  static fs::path dir_;
};
fs::path LayoutModels::dir_;

// Makes a page of one uniform value, white by default. The width is widened before the
// multiplication so that the byte count is not computed in 32 bits. A 0 x 0 page gets an empty
// buffer.
RgbImage page(std::uint32_t w, std::uint32_t h, std::uint8_t value = 255) {
  RgbImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(static_cast<std::size_t>(w) * h * 3, value);
  return img;
}

// An expected box, with its corners in the pixels of the page and not in those of the model's
// input.
struct Box {
  const char *label;
  float score, x1, y1, x2, y2;
};

// Compares position by position, so the order of the boxes counts. The size check comes first
// because it is fatal and keeps the loop from indexing past the end of a shorter result; it ends
// only this helper, not the test that called it.
void expect_boxes(const std::vector<LayoutBox> &got, const std::vector<Box> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].label, want[i].label) << i;
    EXPECT_NEAR(got[i].score, want[i].score, 1e-5) << i;
    EXPECT_FLOAT_EQ(got[i].box.x1, want[i].x1) << i;
    EXPECT_FLOAT_EQ(got[i].box.y1, want[i].y1) << i;
    EXPECT_FLOAT_EQ(got[i].box.x2, want[i].x2) << i;
    EXPECT_FLOAT_EQ(got[i].box.y2, want[i].y2) << i;
  }
}

// 1280 x 320: scale_factor is [2, 0.5], so model x values double and y values halve.
const std::vector<Box> kWideBoxes = {{"text", 0.9f, 128, 32, 640, 64},
                                     {"paragraph_title", 0.8f, 0, 0, 1280, 16},
                                     {"text", 0.95f, 200, 50, 400, 100},
                                     {"seal", 0.7f, 1200, 300, 1280, 320}};

// The 1280 x 320 page is squeezed into a 640 x 640 input, so the two axes scale differently and a
// swapped factor would show. The first expected box, x 128 to 640 and y 32 to 64, corresponds to x
// 64 to 320 and y 64 to 128 in the model's input.
TEST_F(LayoutModels, BoxesComeBackInImagePixels) {
  LayoutModel model = load("all_rows.onnx");
  EXPECT_FALSE(model.on_gpu);
  EXPECT_EQ(model.score_threshold, 0.5f);
  auto boxes = detect_layout(model, page(1280, 320), base::log_to_stderr);
  ASSERT_TRUE(boxes) << boxes.error();
  expect_boxes(*boxes, kWideBoxes);
  // A black page scores every row 0.
  boxes = detect_layout(model, page(1280, 320, 0), base::log_to_stderr);
  // A score of 0 does not pass the 0.5 threshold, so the call succeeds with an empty list; finding
  // nothing is not an error.
  ASSERT_TRUE(boxes);
  EXPECT_TRUE(boxes->empty());
}

TEST_F(LayoutModels, CountOutputLimitsRows) {
  // The number is that of the boxes left after post-processing, which can be lower than the number
  // of rows the model reports. A result of 0 still has to be a success.
  struct Case {
    const char *model;
    std::size_t boxes;
  } cases[] = {
      {"count3.onnx", 2}, {"count0.onnx", 0}, {"count_empty.onnx", 0}, {"count_float.onnx", 4}, {"wide_rows.onnx", 4}};
  for (const auto &c : cases) {
    LayoutModel model = load(c.model);
    auto boxes = detect_layout(model, page(1280, 320), base::log_to_stderr);
    ASSERT_TRUE(boxes) << c.model << ": " << boxes.error();
    EXPECT_EQ(boxes->size(), c.boxes) << c.model;
    // Where four boxes are expected the full list must come back, so the contents are compared as
    // well as the number.
    if (c.boxes == 4)
      expect_boxes(*boxes, kWideBoxes);
  }
}

// A model with unusable outputs or inputs still loads, since the load helper would record a
// failure otherwise. The error appears only when a page is run through it.
TEST_F(LayoutModels, BadOutputsAndImagesAreErrors) {
  LayoutModel narrow = load("narrow_rows.onnx");
  auto boxes = detect_layout(narrow, page(100, 100), base::log_to_stderr);
  ASSERT_FALSE(boxes);
  EXPECT_THAT(boxes.error(), HasSubstr("geçersiz"));

  for (const char *name : {"int_rows.onnx", "other_input.onnx"}) {
    LayoutModel odd = load(name);
    boxes = detect_layout(odd, page(100, 100), base::log_to_stderr);
    EXPECT_FALSE(boxes) << name;
  }

  LayoutModel model = load("all_rows.onnx");
  boxes = detect_layout(model, page(0, 0), base::log_to_stderr);
  ASSERT_FALSE(boxes);
  EXPECT_EQ(boxes.error(), "görüntü boş (0×0)");
  // A 10 x 10 page needs 300 bytes. With five in the buffer the call has to return an error.
  RgbImage short_buffer = page(10, 10);
  short_buffer.pixels.resize(5);
  EXPECT_FALSE(detect_layout(model, short_buffer, base::log_to_stderr));
}

// The limit is inclusive: 1799 MiB goes straight to the processor, while 1800 MiB is enough for
// CUDA to be tried. An explicit processor wish wins even with 8000 MiB free.
TEST_F(LayoutModels, SessionLinesFollowTheGpuWish) {
  struct Case {
    std::int64_t free_mib;
    std::optional<std::string> gpu;
    std::vector<std::string> lines;
  } cases[] = {
      {-1,
       std::nullopt,
       {"[LAYOUT] boş VRAM ölçülemedi (< 1800MiB) → CPU (GPU denenmedi)\n", "[LAYOUT] oturum: CPU ("}},
      {1799, std::nullopt, {"[LAYOUT] boş VRAM 1799MiB (< 1800MiB) → CPU (GPU denenmedi)\n", "[LAYOUT] oturum: CPU ("}},
      // Free memory enough: CUDA is tried; this machine has no CUDA provider, so it falls back.
      {1800, std::nullopt, {"[LAYOUT] CUDA EP açılamadı (", ") → CPU'ya düşülüyor\n", "[LAYOUT] oturum: CPU ("}},
      {8000, " CPU ", {"[LAYOUT] oturum: CPU ("}},
  };
  for (const auto &c : cases) {
    LayoutSettings s = settings_for("all_rows.onnx", c.free_mib);
    s.layout_gpu = c.gpu;
    ::testing::internal::CaptureStderr();
    auto loaded = load_layout_model(s, base::log_to_stderr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->on_gpu);
    // The search resumes behind the previous match, so the fragments must appear in the given
    // order. Cutting a line into fragments leaves out the reason text between them, which depends
    // on the machine.
    std::size_t at = 0;
    for (const auto &line : c.lines) {
      const auto found = err.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing: " << line << " in: " << err;
      at = found + line.size();
    }
    // The closing anchor makes the session line the last thing written.
    EXPECT_THAT(err, ::testing::ContainsRegex("oturum: CPU \\([0-9]+ ms\\)\n$"));
    // With the processor asked for by name, the free memory plays no part and no line may mention
    // it.
    if (c.gpu) {
      EXPECT_EQ(err.find("VRAM"), std::string::npos);
    }
  }
}

// Surrounding white space and letter case are ignored in the refusing values. Other text leaves
// the GPU wanted, including an empty value, "no" and "cpu0", which only begins like a refusal.
TEST(LayoutGpuWanted, ReadsTheVariable) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {" CPU ", false}, {"0", false}, {"False", false}, {"\toff\n", false},
      {"no", true},         {"1", true},      {"", true},   {"cpu0", true},   {"gpu", true}};
  for (const auto &[value, want] : cases)
    EXPECT_EQ(layout_gpu_wanted(value), want) << value.value_or("(unset)");
}

// The model has no session, so its first inference fails. As on_gpu is set, detect_layout logs the
// reason, opens a processor session from model_path and still returns the boxes of the same page.
// This relies on the runtime located in the suite's setup.
TEST_F(LayoutModels, CudaFailureSwitchesToCpuOnce) {
  LayoutModel model;
  model.model_path = dir_ / "all_rows.onnx";
  model.on_gpu = true; // stands for a CUDA session whose inference fails
  ::testing::internal::CaptureStderr();
  auto boxes = detect_layout(model, page(1280, 320), base::log_to_stderr);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(boxes) << boxes.error();
  expect_boxes(*boxes, kWideBoxes);
  EXPECT_FALSE(model.on_gpu);
  EXPECT_EQ(err, "[LAYOUT] CUDA çıkarımı başarısız (düzen modeli oturumu yok) → CPU oturumuna geçiliyor\n");
  ::testing::internal::CaptureStderr();
  // The model now holds a processor session, so the second page must log nothing.
  ASSERT_TRUE(detect_layout(model, page(1280, 320), base::log_to_stderr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // The warm-up already moves a failing CUDA model to the CPU; a CPU model's failure is only returned.
  LayoutModel warm;
  warm.model_path = dir_ / "all_rows.onnx";
  warm.on_gpu = true;
  ::testing::internal::CaptureStderr();
  warm_up_layout_model(warm, base::log_to_stderr);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(warm.on_gpu);
  EXPECT_TRUE(warm.session);
  // Here on_gpu is not set, so there is nothing to fall back from: the error is returned and no
  // session is opened behind the caller's back.
  LayoutModel cpu;
  cpu.model_path = dir_ / "all_rows.onnx";
  EXPECT_FALSE(detect_layout(cpu, page(10, 10), base::log_to_stderr));
  EXPECT_FALSE(cpu.session);
}

// The detector a run shares among its page workers: pages laid out at once all get their boxes, and a graphics
// session that fails under several of them is replaced by a processor one once, not once per page.
TEST_F(LayoutModels, SharedDetectorLaysPagesOutSideBySideAndFallsBackOnce) {
  LayoutModel model;
  model.model_path = dir_ / "all_rows.onnx";
  model.on_gpu = true; // stands for a CUDA session whose inference fails
  // The detector works on the caller's model and not on a copy, as the on_gpu check further down
  // shows. The model therefore has to outlive the detector.
  const LayoutDetector detector = model_layout_detector(model, base::log_to_stderr);
  constexpr int threads = 4;
  constexpr int pages_each = 5;
  // Each thread adds only to its own element, so the counters need no lock.
  std::vector<int> laid_out(threads, 0);
  ::testing::internal::CaptureStderr();
  {
    // The threads join when this vector leaves its scope, so all 20 pages are finished before the
    // captured output and the counters are read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (int i = 0; i < pages_each; ++i) {
          auto boxes = detector(page(1280, 320));
          if (boxes && boxes->size() == kWideBoxes.size())
            ++laid_out[t];
        }
      });
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(laid_out, std::vector<int>(threads, pages_each));
  EXPECT_FALSE(model.on_gpu);
  // The exact comparison allows one fallback line for the 20 pages, however many threads met the
  // missing session at once.
  EXPECT_EQ(err, "[LAYOUT] CUDA çıkarımı başarısız (düzen modeli oturumu yok) → CPU oturumuna geçiliyor\n");
  auto boxes = detector(page(1280, 320));
  ASSERT_TRUE(boxes) << boxes.error();
  expect_boxes(*boxes, kWideBoxes);
}

// A job hands the model its own log: the session lines then reach that log, time-stamped with the job's other
// lines, and nothing of them goes to standard error past it.
TEST_F(LayoutModels, SessionLinesGoToTheCallersLog) {
  const std::string fallback = "[LAYOUT] CUDA çıkarımı başarısız (düzen modeli oturumu yok) → CPU oturumuna geçiliyor";
  const auto failing_gpu_model = [] {
    LayoutModel model;
    model.model_path = dir_ / "all_rows.onnx";
    model.on_gpu = true; // stands for a CUDA session whose inference fails
    return model;
  };
  const struct {
    const char *what;
    // Returns void because the cases use fatal assertions, which need a function without a return
    // value.
    std::function<void(const base::LogSink &)> run;
    std::vector<std::string> line_starts;
  } cases[] = {
      {"load",
       [](const base::LogSink &log) { ASSERT_TRUE(load_layout_model(settings_for("all_rows.onnx", 1799), log)); },
       {"[LAYOUT] boş VRAM 1799MiB (< 1800MiB) → CPU (GPU denenmedi)", "[LAYOUT] oturum: CPU ("}},
      {"detect",
       [&](const base::LogSink &log) {
         LayoutModel model = failing_gpu_model();
         ASSERT_TRUE(detect_layout(model, page(1280, 320), log));
       },
       {fallback}},
      {"warm-up",
       [&](const base::LogSink &log) {
         LayoutModel model = failing_gpu_model();
         warm_up_layout_model(model, log);
       },
       {fallback}},
      {"shared detector",
       [&](const base::LogSink &log) {
         // Two detectors are made in turn from one model and a single fallback line is expected,
         // so the move to the processor is remembered in the model and not in the detector.
         LayoutModel model = failing_gpu_model();
         ASSERT_TRUE(model_layout_detector(model, log)(page(1280, 320)));
         ASSERT_TRUE(model_layout_detector(model, log)(page(1280, 320)));
       },
       {fallback}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines;
    ::testing::internal::CaptureStderr();
    // The sink gathers the lines while standard error is captured beside it, so a line that
    // bypasses the caller's log is caught by the next check.
    c.run([&lines](const std::string &line) { lines.push_back(line); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    ASSERT_EQ(lines.size(), c.line_starts.size()) << c.what << ": " << fmt::format("{}", lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].starts_with(c.line_starts[i])) << c.what << ": " << lines[i];
  }
}

// Intersection over union of two boxes, from 0 for boxes apart to 1 for equal ones. Two 10 x 10
// boxes shifted by 5 along one axis share 50 of 150 square pixels and give about 0.33.
float overlap(const LayoutBox &a, const LayoutBox &b) {
  const float w = std::min(a.box.x2, b.box.x2) - std::max(a.box.x1, b.box.x1);
  const float h = std::min(a.box.y2, b.box.y2) - std::max(a.box.y1, b.box.y1);
  // Without this return, boxes apart on both axes would give two negative sides whose product
  // looks like a shared area.
  if (w <= 0 || h <= 0)
    return 0.0f;
  const float inter = w * h;
  return inter /
         ((a.box.x2 - a.box.x1) * (a.box.y2 - a.box.y1) + (b.box.x2 - b.box.x1) * (b.box.y2 - b.box.y1) - inter);
}

// The installed model against what the training framework computed for the same held-out page: after the layout
// step's own post-processing the same boxes come back with the same labels and scores, and they find the page's
// structure (several labels, the body text and a title).
TEST_F(LayoutModels, InstalledModelMatchesItsTrainingFramework) {
  LayoutSettings s = LayoutSettings::from(current_settings());
  // Clearing the path makes the loader search for the installed model, and the processor wish
  // keeps the result independent of the machine's graphics card.
  s.layout_model.reset();
  s.layout_gpu = "cpu";
  ::testing::internal::CaptureStderr();
  auto model = load_layout_model(s, base::log_to_stderr);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->model_path.filename(), "PP-DocLayout-L.onnx");

  const fs::path dir = fs::path(VARNO_SOURCE_DIR) / "doclayer/tests/data/layout_reference";
  const cv::Mat bgr = cv::imread((dir / "page.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty());
  cv::Mat rgb;
  // OpenCV decodes to blue, green, red order, while RgbImage holds red first.
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  RgbImage image;
  image.width = static_cast<std::uint32_t>(rgb.cols);
  image.height = static_cast<std::uint32_t>(rgb.rows);
  image.pixels.assign(rgb.data, rgb.data + rgb.total() * 3);

  std::ifstream in(dir / "expected.json");
  const auto reference = nlohmann::json::parse(in);
  std::vector<LayoutRow> rows;
  for (const auto &r : reference["rows"])
    rows.push_back(LayoutRow{r[0], r[1], r[2], r[3], r[4], r[5]});
  // The reference rows pass through the same post-processing, with the same page size and
  // threshold, so a difference that remains comes from the inference and not from the filtering.
  const auto expected = postprocess_layout_boxes(rows, static_cast<float>(image.width),
                                                 static_cast<float>(image.height), model->score_threshold);
  auto got = detect_layout(*model, image, base::log_to_stderr);
  ASSERT_TRUE(got) << got.error();

  // A score this close to the cut may land on either side between the two runtimes.
  const auto settled = [&](const LayoutBox &b) { return std::abs(b.score - model->score_threshold) > 0.02f; };
  // Boxes match by label, score and place and not by position in the list, since near-equal scores
  // may order differently.
  const auto found_in = [](const LayoutBox &b, const std::vector<LayoutBox> &among) {
    return std::ranges::any_of(among, [&](const LayoutBox &o) {
      return o.label == b.label && std::abs(o.score - b.score) < 0.01f && overlap(o, b) > 0.95f;
    });
  };
  // The comparison runs in both directions: this loop finds boxes that are missing, the next one
  // boxes that are extra. With a threshold of 0.5, a score of 0.51 is skipped and one of 0.53 is
  // checked.
  for (const LayoutBox &b : expected) {
    if (settled(b)) {
      EXPECT_TRUE(found_in(b, *got)) << b.label << " " << b.score << " at " << b.box.x1 << "," << b.box.y1;
    }
  }
  for (const LayoutBox &b : *got) {
    if (settled(b)) {
      EXPECT_TRUE(found_in(b, expected)) << b.label << " " << b.score << " at " << b.box.x1 << "," << b.box.y1;
    }
  }

  std::set<std::string> labels;
  for (const LayoutBox &b : *got)
    labels.insert(b.label);
  EXPECT_GE(labels.size(), 3u);
  // The page's headings and paragraphs are mostly found where the generator placed them. One page is a sanity
  // check, not a measure (the bench is): a key and its value on one line may come out as two boxes.
  int wanted = 0;
  std::vector<std::string> missed;
  for (const auto &truth : reference["truth"]) {
    const std::string label = truth["label"];
    if (label != "text" && label != "doc_title" && label != "paragraph_title")
      continue;
    const auto &t = truth["box"];
    // The score is a filler, as overlap reads only the corners.
    const LayoutBox want{label, 1.0f, t[0], t[1], t[2], t[3]};
    ++wanted;
    if (!std::ranges::any_of(*got, [&](const LayoutBox &b) { return b.label == label && overlap(b, want) >= 0.5f; }))
      missed.push_back(fmt::format("{} at {:.0f},{:.0f}", label, want.box.x1, want.box.y1));
  }
  // Guards the next check, which would hold trivially with nothing wanted and nothing missed.
  EXPECT_GE(wanted, 3);
  // At most a quarter may be missed: 2 of 8 pass, while with 3 wanted none may be. Multiplying
  // avoids the rounding of an integer division.
  EXPECT_LE(4 * static_cast<int>(missed.size()), wanted) << fmt::format("{}", fmt::join(missed, "; "));
}

// Owns a uniquely named folder and deletes it with its contents on destruction, so paths taken
// from it are good only while the object lives.
class TempTree {
public:
  TempTree() {
    char pattern[] = "/tmp/varno_layout_tree_XXXXXX";
    root = mkdtemp(pattern);
  }
  ~TempTree() { fs::remove_all(root); }
  // Creates the missing parent folders and a one-byte file, then returns its full path. The stream
  // is a temporary, so the file is closed before the return.
  fs::path touch(const fs::path &relative) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << "x";
    return root / relative;
  }
  fs::path root;
};

// Files are added from the lowest priority to the highest and none is removed, so each new find
// must win over those still present. The program's folder is a/b/bin, which puts the deps folder
// two levels above it. A configured path that does not exist is passed over and does not stop the
// search.
TEST(FindOnnxRuntime, SearchOrder) {
  TempTree tree;
  const fs::path exe = tree.root / "a" / "b" / "bin";
  fs::create_directories(exe);
  LayoutSettings s;
  s.exe_dir = exe;
  auto found = find_onnxruntime_library(s);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "libonnxruntime.so bulunamadı (VARNO_ORT ayarla)");

  const fs::path deps = tree.touch("a/deps/onnxruntime-linux-x64-1.31.1/lib/libonnxruntime.so.1");
  s.varno_ort = (tree.root / "missing.so").string();
  EXPECT_EQ(find_onnxruntime_library(s).value(), deps);
  const fs::path beside = tree.touch("a/b/bin/libonnxruntime.so.1");
  EXPECT_EQ(find_onnxruntime_library(s).value(), beside);
  s.varno_ort = (tree.root / "a").string(); // existence is all that is checked
  EXPECT_EQ(find_onnxruntime_library(s).value(), tree.root / "a");
}

// Built like the runtime search above: each file added outranks the earlier ones, and the
// configured path wins only once its file exists.
TEST(FindLayoutModelFile, SearchOrder) {
  TempTree tree;
  const fs::path exe = tree.root / "x" / "y" / "bin";
  fs::create_directories(exe);
  LayoutSettings s;
  s.exe_dir = exe;
  s.layout_model = (tree.root / "nope.onnx").string();
  auto found = find_layout_model_file(s);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "PP-DocLayout-L.onnx bulunamadı (VARNO_LAYOUT_MODEL ayarla)");
  // Two levels above the program's folder.
  const fs::path up = tree.touch("x/models/onnx/PP-DocLayout-L.onnx");
  EXPECT_EQ(find_layout_model_file(s).value(), up);
  const fs::path own = tree.touch("x/y/bin/models/onnx/PP-DocLayout-L.onnx");
  EXPECT_EQ(find_layout_model_file(s).value(), own);
  const fs::path named = tree.touch("elsewhere/model.onnx");
  s.layout_model = named.string();
  EXPECT_EQ(find_layout_model_file(s).value(), named);
}

TEST(LayoutInputTensor, CubicResize) {
  // 640 x 640 passes unchanged.
  RgbImage img = page(640, 640);
  // The fixed seed gives the same pixels on each run.
  std::mt19937 rng(7);
  for (auto &b : img.pixels)
    b = static_cast<std::uint8_t>(rng());
  auto t = layout_input_tensor(img);
  ASSERT_TRUE(t);
  const std::size_t plane = 640 * 640;
  // The image interleaves its three samples per pixel while the tensor holds one whole plane per
  // channel, hence the two index forms. The comparison is exact, so the expected value multiplies
  // by 1/255 as a float; dividing by 255 could differ in the last bit.
  for (std::size_t y : {0u, 1u, 317u, 639u})
    for (std::size_t x : {0u, 5u, 400u, 639u})
      for (std::size_t c = 0; c < 3; ++c)
        ASSERT_EQ((*t)[c * plane + y * 640 + x], img.pixels[(y * 640 + x) * 3 + c] * (1.0f / 255.0f));
  // One pixel becomes a uniform tensor.
  RgbImage one = page(1, 1);
  one.pixels = {10, 20, 30};
  t = layout_input_tensor(one);
  ASSERT_TRUE(t);
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < plane; i += 997)
      ASSERT_EQ((*t)[c * plane + i], static_cast<float>(10 * (c + 1)) * (1.0f / 255.0f));
  // Doubling a two-column image: overshoot at the edge is clamped into 0..255.
  RgbImage two = page(2, 1);
  two.pixels = {0, 0, 0, 255, 255, 255};
  t = layout_input_tensor(two);
  ASSERT_TRUE(t);
  for (float v : *t)
    ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  // The first and last columns of the top row must reach pure black and white exactly.
  EXPECT_EQ((*t)[0], 0.0f);
  EXPECT_EQ((*t)[639], 1.0f);
  // Halving 1280 columns: output column 10 reads source columns 19..22 with the weights -0.09375, 0.59375,
  // 0.59375, -0.09375; 0, v, v, 0 gives 1.1875 v, a tie for v = 24 (28.5), 8 (9.5) and 56 (66.5) that goes to the even
  // neighbour.
  const struct {
    // The three values tell rounding rules apart: rounding halves up would give 29 for 24 and 67
    // for 56, and cutting off the fraction would give 9 for 8.
    std::uint8_t v;
    float expected;
  } ties[] = {{24, 28.0f}, {8, 10.0f}, {56, 66.0f}};
  for (const auto &c : ties) {
    RgbImage wide = page(1280, 640, 0);
    // All rows are alike and the height is already 640, so only the horizontal weights affect the
    // result.
    for (std::size_t row = 0; row < 640; ++row)
      for (std::size_t col : {20u, 21u})
        for (std::size_t ch = 0; ch < 3; ++ch)
          wide.pixels[(row * 1280 + col) * 3 + ch] = c.v;
    t = layout_input_tensor(wide);
    ASSERT_TRUE(t);
    for (std::size_t ch = 0; ch < 3; ++ch)
      EXPECT_EQ((*t)[ch * plane + 300 * 640 + 10], c.expected * (1.0f / 255.0f)) << int(c.v);
  }
}

// A grey page's tensor is made on one plane and copied: its planes are those the colour path gives the same page
// with one blue sample tinted.
TEST(LayoutInputTensor, GreyPageGivesTheColourPathsPlanes) {
  RgbImage grey = page(977, 1381);
  std::mt19937 rng(3);
  // Equal samples in each pixel make the page grey. About one pixel in seven is random and the
  // others are 250, so there are sharp steps for the resize to work on.
  for (std::size_t i = 0; i < grey.pixels.size(); i += 3)
    grey.pixels[i] = grey.pixels[i + 1] = grey.pixels[i + 2] = static_cast<std::uint8_t>(rng() % 7 == 0 ? rng() : 250);
  RgbImage tinted = grey;
  // Flipping the lowest bit of the first pixel's blue sample is enough to make the page no longer
  // grey, while its red and green samples stay the same.
  tinted.pixels[2] ^= 1;
  const auto a = layout_input_tensor(grey), b = layout_input_tensor(tinted);
  ASSERT_TRUE(a && b);
  const std::size_t plane = 640 * 640;
  // Only red and green are compared between the two pages, as the tinted blue plane may differ.
  // The grey page's blue plane is checked against its own red one.
  for (std::size_t i = 0; i < plane; ++i) {
    ASSERT_EQ((*a)[i], (*b)[i]) << i;
    ASSERT_EQ((*a)[plane + i], (*b)[plane + i]) << i;
    ASSERT_EQ((*a)[2 * plane + i], (*a)[i]) << i;
  }
}

TEST(OnnxRuntimeLocation, FirstFailureIsKept) {
  // In this style the statement runs in a newly started copy of the test program. That matters
  // because the outcome of the runtime lookup is kept per process: here a success from another
  // test would hide the failure, and the failure kept here would break the tests that load models.
  // The second load uses the normal settings and must still return the first error.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LayoutSettings missing;
        missing.exe_dir = "/nonexistent/varno";
        auto first = load_layout_model(missing, base::log_to_stderr);
        auto later = load_layout_model(LayoutSettings::from(current_settings()), base::log_to_stderr);
        const bool same = !first && !later && first.error() == "libonnxruntime.so bulunamadı (VARNO_ORT ayarla)" &&
                          later.error() == first.error();
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace varno::doclayer
