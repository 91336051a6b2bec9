#include "ocr/src/engine.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(OcrProfile, RoundDownTo32) {
  for (auto [in, out] : std::vector<std::pair<int, int>>{
           {1408, 1408}, {1430, 1408}, {31, 32}, {0, 32}, {-64, 32}, {640, 640}, {671, 640}}) {
    EXPECT_EQ(round_down_to_32(in), out) << in;
  }
}

TEST(OcrProfile, DetectionShapes) {
  struct Case {
    int max_w, max_h;
    std::string opt, max;
  };
  for (const Case &c :
       {Case{1280, 0, "x:1x3x736x960", "x:1x3x1280x1280"}, Case{2816, 1280, "x:1x3x640x1408", "x:1x3x1280x2816"},
        Case{1280, 1281, "x:1x3x640x640", "x:1x3x1281x1280"}, Case{1000, -3, "x:1x3x736x960", "x:1x3x1000x1000"}}) {
    OcrConfig config;
    config.det_trt_max = c.max_w;
    config.det_trt_max_h = c.max_h;
    EXPECT_EQ(detection_profile_shapes(config), std::make_pair(c.opt, c.max)) << c.max_w << "x" << c.max_h;
  }
}

std::string value_of(const KeyValueList &kv, const std::string &key) {
  for (const auto &[k, v] : kv)
    if (k == key)
      return v;
  return "<none>";
}

TEST(OcrSessionOptions, WithoutTensorRtOnlyCudaIsAppended) {
  OcrConfig config;
  std::ostringstream err;
  const SessionOptionsPlan plan = plan_session_options(config, "det", false, err);
  EXPECT_FALSE(plan.tensorrt);
  EXPECT_TRUE(plan.tensorrt_options.empty());
  EXPECT_TRUE(plan.cuda);
  EXPECT_EQ(plan.cuda_device_id, 0);
  EXPECT_EQ(plan.graph_optimization_level, 99);
  EXPECT_EQ(err.str(), "");
}

TEST(OcrSessionOptions, CpuFallbackDetectsOnEveryProcessorUpToEightAndRecognisesOneThreadPerRun) {
  for (auto [processors, threads] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {6, 6}, {8, 8}, {64, 8}, {0, 1}}) {
    const CpuSessionPlan det = plan_cpu_session(processors, "det");
    EXPECT_EQ(det.intra_op_threads, threads) << processors;
    const CpuSessionPlan rec = plan_cpu_session(processors, "rec");
    EXPECT_EQ(rec.intra_op_threads, 1) << processors;
    for (const CpuSessionPlan &plan : {det, rec}) {
      EXPECT_FALSE(plan.allow_spinning);
      EXPECT_EQ(plan.graph_optimization_level, 99);
      EXPECT_FALSE(plan.memory_pattern);
    }
  }
  EXPECT_GE(available_processors(), 1);

  // Both option sets side by side: the graphics providers keep their own list, the CPU settings stand apart.
  for (bool trt : {false, true}) {
    for (const char *session : {"det", "rec"}) {
      OcrConfig config;
      config.use_trt = trt;
      std::ostringstream err;
      const SessionOptionsPlan plan = plan_session_options(config, session, false, err);
      EXPECT_EQ(plan.tensorrt, trt);
      EXPECT_TRUE(plan.cuda);
      EXPECT_EQ(plan.cuda_device_id, 0);
      EXPECT_EQ(plan.graph_optimization_level, 99);
      EXPECT_EQ(plan.tensorrt_options.size(), trt ? 8u : 0u);
      EXPECT_EQ(plan.cpu_fallback.intra_op_threads,
                std::string(session) == "det" ? std::min(available_processors(), 8) : 1);
      EXPECT_FALSE(plan.cpu_fallback.allow_spinning);
    }
  }
}

TEST(OcrEngineSummary, SaysWhatRunsNotWhatWasAsked) {
  using P = ExecutionProvider;
  const struct {
    P det, rec;
    bool det_fp16, rec_fp16;
    std::string summary;
  } cases[] = {
      {P::Cpu, P::Cpu, true, true, "EP=CPU det=fp32 rec=fp32 det_limit=960"}, // half precision asked, CPU runs
      {P::Cuda, P::Cuda, true, false, "EP=CUDA det=fp32 rec=fp32 det_limit=960"},
      {P::TensorRt, P::TensorRt, true, false, "EP=TRT det=fp16 rec=fp32 det_limit=960"},
      {P::TensorRt, P::Cpu, true, true, "EP=TRT/CPU det=fp16 rec=fp32 det_limit=960"},
  };
  for (const auto &c : cases) {
    OcrEngine engine;
    engine.config.det_fp16 = c.det_fp16;
    engine.config.rec_fp16 = c.rec_fp16;
    engine.det_provider = c.det;
    engine.rec_provider = c.rec;
    EXPECT_EQ(engine_summary(engine), c.summary);
  }
}

TEST(OcrSessionOptions, SessionsThatFallBackToTheCpuGetTheCpuSettings) {
  auto api = ort_api();
  ASSERT_TRUE(api.has_value()) << api.error();
  OcrConfig config;
  std::ostringstream err;
  auto built = make_session_options(plan_session_options(config, "rec", false, err), err);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_TRUE(built->on_cpu);
  EXPECT_EQ(built->provider, ExecutionProvider::Cpu);
  char value[8] = {};
  size_t size = sizeof value;
  OrtStatus *status =
      (*api)->GetSessionConfigEntry(built->options.get(), "session.intra_op.allow_spinning", value, &size);
  ASSERT_EQ(status, nullptr) << (*api)->GetErrorMessage(status);
  EXPECT_STREQ(value, "0");
}

TEST(OcrSessionOptions, TensorRtKeysInOrder) {
  OcrConfig config;
  config.use_trt = true;
  config.trt_cache_dir = "/cache";
  std::ostringstream err;
  const SessionOptionsPlan det = plan_session_options(config, "det", false, err);
  const KeyValueList expected{{"device_id", "0"},
                              {"trt_fp16_enable", "1"},
                              {"trt_engine_cache_enable", "1"},
                              {"trt_engine_cache_path", "/cache"},
                              {"trt_timing_cache_enable", "1"},
                              {"trt_profile_min_shapes", "x:1x3x64x64"},
                              {"trt_profile_opt_shapes", "x:1x3x736x960"},
                              {"trt_profile_max_shapes", "x:1x3x1280x1280"}};
  EXPECT_TRUE(det.tensorrt);
  EXPECT_TRUE(det.cuda);
  EXPECT_EQ(det.tensorrt_options, expected);

  config.rec_fp16 = false;
  config.trt_workspace_mb = 2048;
  const SessionOptionsPlan rec = plan_session_options(config, "rec", true, err);
  const KeyValueList expected_rec{{"device_id", "0"},
                                  {"trt_fp16_enable", "0"},
                                  {"trt_engine_cache_enable", "1"},
                                  {"trt_engine_cache_path", "."},
                                  {"trt_timing_cache_enable", "1"},
                                  {"trt_profile_min_shapes", "x:1x3x48x16"},
                                  {"trt_profile_opt_shapes", "x:4x3x48x320"},
                                  {"trt_profile_max_shapes", "x:8x3x48x3200"},
                                  {"trt_max_workspace_size", "2147483648"},
                                  {"trt_dump_ep_context_model", "1"},
                                  {"trt_ep_context_file_path", "rec_fp32_ctx.onnx"},
                                  {"trt_ep_context_embed_mode", "1"}};
  EXPECT_EQ(rec.tensorrt_options, expected_rec);
  EXPECT_EQ(err.str(), "");
}

TEST(OcrSessionOptions, CacheNamesFollowEachSessionsPrecision) {
  OcrConfig config;
  config.use_trt = true;
  config.rec_fp16 = false;
  config.trt_cache_dir = "";
  EXPECT_EQ(ctx_model_path(config, "det"), "trt_cache/det_fp16_ctx.onnx");
  EXPECT_EQ(ctx_model_path(config, "rec"), "trt_cache/rec_fp32_ctx.onnx");
  std::ostringstream err;
  EXPECT_EQ(value_of(plan_session_options(config, "det", false, err).tensorrt_options, "trt_engine_cache_path"),
            "trt_cache");
}

TEST(OcrSessionOptions, NonAsciiCacheFolderIsCreatedAndUsedWithAWarning) {
  testing::TempDir tmp;
  const std::string folder = tmp.file("önbellek");
  std::ostringstream err;
  EXPECT_EQ(to_short_ascii_path(folder, err), folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(err.str(), "[UYARI] TRT cache yolu ASCII'ye çevrilemedi (8.3 kapalı olabilir): " + folder +
                           " → önbellek isabet etmeyebilir\n");
  std::ostringstream quiet;
  EXPECT_EQ(to_short_ascii_path(tmp.file("plain"), quiet), tmp.file("plain"));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("plain")));
  EXPECT_EQ(quiet.str(), "");
}

TEST(OcrSessionOptions, ProvidersThatCannotBeAppendedFallBackToCpuWithAWarning) {
  OcrConfig config;
  config.use_trt = true;
  testing::TempDir tmp;
  config.trt_cache_dir = tmp.path().string();
  std::ostringstream err;
  auto options = make_session_options(plan_session_options(config, "det", false, err), err);
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_THAT(err.str(), HasSubstr("[engine][UYARI] CUDA EP eklenemedi ("));
  EXPECT_THAT(err.str(), HasSubstr(") → CPU\n"));
  // Both providers are missing here: one line says the session runs on the CPU.
  EXPECT_THAT(err.str(), Not(HasSubstr("TensorRT EP eklenemedi")));

  SessionOptionsPlan tensorrt_only = plan_session_options(config, "rec", false, err);
  tensorrt_only.cuda = false;
  std::ostringstream err_trt;
  ASSERT_TRUE(make_session_options(tensorrt_only, err_trt).has_value());
  EXPECT_THAT(err_trt.str(), ::testing::StartsWith("[engine][UYARI] TensorRT EP eklenemedi ("));
  EXPECT_THAT(err_trt.str(), ::testing::EndsWith(") → CPU\n"));
}

// A fake session factory that records which model each attempt opened and in which folder.
struct Attempt {
  std::string model;
  bool dump;
  std::string cwd;
};

struct FakeOpener {
  std::vector<Attempt> attempts;
  std::vector<bool> outcomes; // one per attempt; true opens
  SessionFactory factory() {
    return
        [this](const std::string &path, const SessionOptionsPlan &plan) -> std::expected<OrtSessionPtr, std::string> {
          attempts.push_back({path, value_of(plan.tensorrt_options, "trt_dump_ep_context_model") == "1",
                              std::filesystem::current_path().string()});
          const bool ok = attempts.size() <= outcomes.size() && outcomes[attempts.size() - 1];
          if (!ok)
            return std::unexpected("kapalı \"" + path + "\"");
          return OrtSessionPtr(nullptr);
        };
  }
};

TEST(OcrOpenModelSession, WithoutTensorRtOnlyThePlainModelIsOpened) {
  testing::TempDir tmp;
  OcrConfig config;
  config.trt_cache_dir = tmp.file("cache");
  FakeOpener opener{{}, {true}};
  std::ostringstream err;
  auto session = open_model_session(config, "det", "m.onnx", {opener.factory(), &err});
  ASSERT_TRUE(session.has_value());
  ASSERT_EQ(opener.attempts.size(), 1u);
  EXPECT_EQ(opener.attempts[0].model, "m.onnx");
  EXPECT_FALSE(std::filesystem::exists(tmp.file("cache")));
  EXPECT_EQ(err.str(), "");
}

TEST(OcrOpenModelSession, FastPathThenDumpThenPlain) {
  testing::TempDir tmp;
  const std::string cache = tmp.file("cache");
  std::filesystem::create_directory(cache);
  OcrConfig config;
  config.use_trt = true;
  config.trt_cache_dir = cache;
  const std::string cwd_before = std::filesystem::current_path().string();

  // Empty cache: no EPContext file, the dump path opens the model from inside the cache with an absolute path.
  {
    FakeOpener opener{{}, {true}};
    std::ostringstream err;
    ASSERT_TRUE(open_model_session(config, "det", "rel/m.onnx", {opener.factory(), &err}).has_value());
    ASSERT_EQ(opener.attempts.size(), 1u);
    EXPECT_TRUE(opener.attempts[0].dump);
    EXPECT_EQ(opener.attempts[0].cwd, std::filesystem::canonical(cache).string());
    EXPECT_EQ(opener.attempts[0].model, (std::filesystem::path(cwd_before) / "rel/m.onnx").string());
    EXPECT_EQ(std::filesystem::current_path().string(), cwd_before);
  }
  // An EPContext file that opens takes the fast path and says so.
  testing::write_file(cache + "/det_fp16_ctx.onnx", "x");
  {
    FakeOpener opener{{}, {true}};
    std::ostringstream err;
    ASSERT_TRUE(open_model_session(config, "det", "m.onnx", {opener.factory(), &err}).has_value());
    ASSERT_EQ(opener.attempts.size(), 1u);
    EXPECT_EQ(opener.attempts[0].model, cache + "/det_fp16_ctx.onnx");
    EXPECT_FALSE(opener.attempts[0].dump);
    EXPECT_EQ(err.str(), "[engine] det: EPContext hızlı yol (" + cache + "/det_fp16_ctx.onnx)\n");
  }
  // A damaged EPContext file and a failing dump fall through to the plain model, each with its warning.
  {
    FakeOpener opener{{}, {false, false, true}};
    std::ostringstream err;
    ASSERT_TRUE(open_model_session(config, "det", "m.onnx", {opener.factory(), &err}).has_value());
    ASSERT_EQ(opener.attempts.size(), 3u);
    EXPECT_TRUE(opener.attempts[1].dump);
    EXPECT_FALSE(opener.attempts[2].dump);
    EXPECT_EQ(opener.attempts[2].model, "m.onnx");
    EXPECT_EQ(opener.attempts[2].cwd, cwd_before);
    EXPECT_THAT(err.str(), HasSubstr("[engine][UYARI] det EPContext modeli açılamadı, ONNX+cache yoluna "
                                     "düşülüyor: kapalı \"" +
                                     cache + "/det_fp16_ctx.onnx\"\n"));
    EXPECT_THAT(err.str(), HasSubstr("[engine][UYARI] det dump kipinde oturum açılamadı (kapalı"));
    EXPECT_THAT(err.str(), HasSubstr(") → dump'sız yol\n"));
  }
  // The plain path's failure is the session's failure.
  {
    FakeOpener opener{{}, {false, false, false}};
    std::ostringstream err;
    auto session = open_model_session(config, "det", "m.onnx", {opener.factory(), &err});
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), "kapalı \"m.onnx\"");
  }
  // A cache folder that does not exist skips the dump path.
  {
    config.trt_cache_dir = tmp.file("missing");
    FakeOpener opener{{}, {true}};
    std::ostringstream err;
    ASSERT_TRUE(open_model_session(config, "rec", "m.onnx", {opener.factory(), &err}).has_value());
    ASSERT_EQ(opener.attempts.size(), 1u);
    EXPECT_FALSE(opener.attempts[0].dump);
  }
}

TEST(OcrDictionary, LabelsKeepClassIndicesAligned) {
  struct Case {
    std::string bytes;
    std::vector<std::string> labels;
  };
  for (const Case &c : {Case{"a\nb\n", {"<blank>", "a", "b", " "}}, Case{"a\r\nb\r\n", {"<blank>", "a", "b", " "}},
                        Case{"a\nb", {"<blank>", "a", "b", " "}}, Case{"a\r\nb\r", {"<blank>", "a", "b", " "}},
                        Case{"a\n\nb\n", {"<blank>", "a", "", "b", " "}}, Case{"", {"<blank>", " "}},
                        Case{"\n", {"<blank>", "", " "}}, Case{"ü\nç", {"<blank>", "ü", "ç", " "}}}) {
    EXPECT_EQ(parse_dictionary(c.bytes), c.labels);
  }
}

TEST(OcrDictionary, MissingFileWarnsAndEmptyFileDoesNot) {
  testing::TempDir tmp;
  std::ostringstream err;
  EXPECT_EQ(load_dictionary(tmp.file("none.txt"), err), (std::vector<std::string>{"<blank>", " "}));
  EXPECT_EQ(err.str(), "[HATA] sözlük açılamadı: " + tmp.file("none.txt") + " → tanıma BOŞ metin dönecek!\n");
  testing::write_file(tmp.file("empty.txt"), "");
  std::ostringstream quiet;
  EXPECT_EQ(load_dictionary(tmp.file("empty.txt"), quiet), (std::vector<std::string>{"<blank>", " "}));
  EXPECT_EQ(quiet.str(), "");
  std::ostringstream folder;
  EXPECT_EQ(load_dictionary(tmp.path().string(), folder).size(), 2u);
  EXPECT_THAT(folder.str(), HasSubstr("sözlük açılamadı"));
}

TEST(OcrCreateEngine, MissingModelFailsWithTheLibrarysMessage) {
  OcrConfig config;
  config.det_model_path = "/nonexistent/det.onnx";
  config.rec_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  config.dict_path = "/nonexistent/dict.txt";
  std::ostringstream err;
  auto engine = create_ocr_engine(config, err);
  ASSERT_FALSE(engine.has_value());
  EXPECT_THAT(engine.error(), HasSubstr("/nonexistent/det.onnx"));
  EXPECT_THAT(err.str(), Not(HasSubstr("[engine] oturumlar")));
}

TEST(OcrCreateEngine, BuildsOnTheCpuWithItsSessionsLine) {
  testing::TempDir tmp;
  testing::write_file(tmp.file("dict.txt"), "X\nY");
  OcrConfig config;
  config.det_model_path = (testing::synthetic_models() / "dark_det.onnx").string();
  config.rec_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  config.dict_path = tmp.file("dict.txt");
  std::ostringstream err;
  auto engine = create_ocr_engine(config, err);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  EXPECT_EQ((*engine)->dictionary, (std::vector<std::string>{"<blank>", "X", "Y", " "}));
  EXPECT_EQ((*engine)->det_io.input_name, "x");
  EXPECT_EQ((*engine)->rec_io.output_name, "probs");
  EXPECT_THAT(err.str(), HasSubstr("[engine] oturumlar: det="));
  EXPECT_THAT(err.str(), ::testing::MatchesRegex("(.|\n)*\\[engine\\] oturumlar: det=[0-9]+ms rec=[0-9]+ms\n"));
}

} // namespace
} // namespace varno::ocr
