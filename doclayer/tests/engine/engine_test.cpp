#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/engine/gpu.hpp"
#include "doclayer/src/engine/root.hpp"

#include <gtest/gtest.h>

#include "doclayer/tests/support/engine_fixture.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;
using varno::doclayer::testing::CollectLog;
using varno::doclayer::testing::ScratchDir;
using varno::doclayer::testing::write_file;

std::string lines_text(int n, bool final_lf = true) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "w" + std::to_string(i);
    if (i + 1 < n || final_lf)
      text += "\n";
  }
  return text;
}

// A minimal installation: build/varno_ocr and a dictionary of `dict_lines` lines.
fs::path make_install(const fs::path &base, int dict_lines = 120) {
  write_file(base / "build" / "varno_ocr", "#!/bin/sh\n");
  write_file(base / "models" / "onnx" / "latin_dict.txt", lines_text(dict_lines));
  return base;
}

TEST(EngineRoot, FoundByWalkingUpFromTheExecutable) {
  ScratchDir t{"varno_driver_test"};
  const fs::path root = make_install(t.path / "inst");
  fs::create_directories(root / "a" / "b");
  EXPECT_EQ(find_engine_root_from(root / "a" / "b" / "varno_docsvc"), root);
  EXPECT_EQ(find_engine_root_from(root / "build" / "varno_docsvc"), root);
  // A marker that is a folder counts as well.
  const fs::path other = t.path / "other";
  fs::create_directories(other / "build" / "varno_ocr");
  EXPECT_EQ(find_engine_root_from(other / "x" / "prog"), other);
  // Outside any installation: nothing, whatever the working folder is.
  EXPECT_EQ(find_engine_root_from(t.path / "elsewhere" / "prog"), std::nullopt);
}

TEST(EngineRoot, WorkingFolderIsNeverUsed) {
  ScratchDir t{"varno_driver_test"};
  const fs::path root = make_install(t.path / "inst");
  const fs::path old = fs::current_path();
  fs::current_path(root / "build");
  auto found = find_engine_root_from(t.path / "elsewhere" / "prog");
  fs::current_path(old);
  EXPECT_EQ(found, std::nullopt);
}

TEST(EngineRoot, MissingRootMessage) {
  auto r = resolve_engine_paths_at(std::nullopt, std::nullopt, varno::base::log_to_stderr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "depo kökü bulunamadı (build/varno_ocr)");
}

TEST(EngineRoot, LocatorKeepsTheFirstSuccessOnly) {
  EngineLocator locator;
  int calls = 0;
  std::expected<EnginePaths, std::string> next = std::unexpected(std::string("yok"));
  auto resolve = [&] {
    ++calls;
    return next;
  };
  EXPECT_EQ(locator.locate(resolve).error(), "yok");
  EXPECT_EQ(locator.locate(resolve).error(), "yok");
  next = EnginePaths{"/r", "/r/build/varno_ocr", "/r/tests"};
  EXPECT_EQ(locator.locate(resolve)->root, "/r");
  next = std::unexpected(std::string("gitti"));
  EXPECT_EQ(locator.locate(resolve)->root, "/r");
  EXPECT_EQ(calls, 3);
}

TEST(EngineDictionary, LineCountsAndVerdicts) {
  struct Case {
    const char *name;
    std::string content;
    std::size_t lines;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"99 lines", lines_text(99), 99, false},
      {"100 lines", lines_text(100), 100, true},
      {"100 lines without final LF", lines_text(100, false), 100, true},
      {"99 LFs and nothing after", std::string(99, '\n'), 99, false},
      {"100 CRLF lines",
       [] {
         std::string s;
         for (int i = 0; i < 100; ++i)
           s += "x\r\n";
         return s;
       }(),
       100, true},
      {"invalid UTF-8", lines_text(150) + "\xff\xfe\n", 0, false},
      {"empty", "", 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir t{"varno_driver_test"};
    const fs::path root = make_install(t.path);
    const fs::path dict = root / "models" / "onnx" / "latin_dict.txt";
    write_file(dict, c.content);
    EXPECT_EQ(count_dictionary_lines(dict), c.lines);
    auto r = resolve_engine_paths_at(root, std::nullopt, [](const std::string &) {});
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "OCR sözlüğü eksik ya da bozuk (" + dict.string() + "; " + std::to_string(c.lines) +
                               " satır) — kurulumu onarın");
    }
  }
}

TEST(EngineDictionary, MissingFileCountsZero) {
  ScratchDir t{"varno_driver_test"};
  write_file(t.path / "build" / "varno_ocr", "");
  auto r = resolve_engine_paths_at(t.path, std::nullopt, varno::base::log_to_stderr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("; 0 satır)"), std::string::npos);
}

TEST(EnginePathsTest, DataDirFromVarnoDataOrTests) {
  ScratchDir t{"varno_driver_test"};
  const fs::path root = make_install(t.path / "inst");
  auto plain = resolve_engine_paths_at(root, std::nullopt, varno::base::log_to_stderr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->root, root);
  EXPECT_EQ(plain->exe, root / "build" / "varno_ocr");
  EXPECT_EQ(plain->data_dir, root / "tests");

  auto custom = resolve_engine_paths_at(root, (t.path / "data").string(), varno::base::log_to_stderr);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->data_dir, t.path / "data");
  EXPECT_FALSE(fs::exists(t.path / "data")); // neither tested nor created
  EXPECT_EQ(page_engine_args(*custom).back(), (t.path / "data" / "trt_cache_detfp32").string());

  auto bad = resolve_engine_paths_at(root, std::string("/tmp/\xff"), varno::base::log_to_stderr);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->data_dir, root / "tests");
}

TEST(EngineProfiles, ArgumentListsAreExactAndFresh) {
  EnginePaths p{"/r", "/r/build/varno_ocr", "/data dir"};
  EXPECT_EQ(base_engine_args(p), (EngineProfile{"--det-limit", "960", "--trt-cache", "/data dir/trt_cache"}));
  EXPECT_EQ(page_engine_args(p),
            (EngineProfile{"--det-fp32", "--det-limit", "1280", "--trt-cache", "/data dir/trt_cache_detfp32"}));
  EXPECT_EQ(strip_engine_args(p),
            (EngineProfile{"--fp32", "--det-limit", "2816", "--det-trt-max", "2816", "--det-trt-max-h", "1280",
                           "--trt-workspace-mb", "2048", "--trt-cache", "/data dir/trt_cache_strip"}));
  auto first = page_engine_args(p);
  first.push_back("--trt");
  EXPECT_EQ(page_engine_args(p).size(), 5u);
  // A cache folder whose name is not text reaches the engine with U+FFFD in its place.
  EnginePaths odd{"/r", "/r/build/varno_ocr", "/d\xff"};
  EXPECT_EQ(base_engine_args(odd).back(), "/d\xEF\xBF\xBD/trt_cache");
}

TEST(EngineSeeding, EmptyCachesAreSeededAndBuiltOnesOnlyGainEpContextModels) {
  ScratchDir t{"varno_driver_test"};
  const fs::path root = make_install(t.path / "inst");
  write_file(root / "trt_seed" / "trt_cache" / "a.engine", "E");
  write_file(root / "trt_seed" / "trt_cache" / "a_ctx.onnx", "C");
  write_file(root / "trt_seed" / "trt_cache" / "sub" / "deep.engine", "D");
  write_file(root / "trt_seed" / "trt_cache_detfp32" / "b.engine", "E");
  write_file(root / "trt_seed" / "trt_cache_detfp32" / "new_ctx.onnx", "N");
  write_file(root / "trt_seed" / "trt_cache_detfp32" / "other.bin", "O");
  fs::create_directories(root / "trt_seed" / "trt_cache_strip");
  // detfp32 already built, with one model of its own.
  write_file(root / "tests" / "trt_cache_detfp32" / "mine.engine", "M");

  CollectLog log;
  auto r = resolve_engine_paths_at(root, std::nullopt, log.sink());
  ASSERT_TRUE(r);
  const fs::path data = root / "tests";
  EXPECT_TRUE(fs::exists(data / "trt_cache" / "a.engine"));
  EXPECT_TRUE(fs::exists(data / "trt_cache" / "a_ctx.onnx"));
  EXPECT_FALSE(fs::exists(data / "trt_cache" / "sub"));
  EXPECT_TRUE(fs::exists(data / "trt_cache_detfp32" / "new_ctx.onnx"));
  EXPECT_FALSE(fs::exists(data / "trt_cache_detfp32" / "b.engine"));
  EXPECT_FALSE(fs::exists(data / "trt_cache_detfp32" / "other.bin"));
  EXPECT_TRUE(fs::is_directory(data / "trt_cache_strip"));

  const std::string seed = (root / "trt_seed").string();
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0],
            "[TRT] tohum önbelleği kopyalandı (2 dosya): " + seed + "/trt_cache → " + data.string() + "/trt_cache");
  EXPECT_EQ(log.lines[1], "[TRT] mevcut önbelleğe 1 EPContext modeli eklendi: " + data.string() + "/trt_cache_detfp32");
  EXPECT_EQ(log.lines[2], "[TRT][UYARI] tohum önbelleği BOŞ — hiç dosya kopyalanmadı: " + seed + "/trt_cache_strip → " +
                              data.string() +
                              "/trt_cache_strip. İlk OCR'da motor sıfırdan derlenecek (dakikalarca sürebilir). Paket "
                              "hatalı olabilir (trt_seed içeriği doğrudan .engine dosyaları olmalı).");

  // A second resolution finds everything in place: nothing new is copied into built caches.
  CollectLog again;
  ASSERT_TRUE(resolve_engine_paths_at(root, std::nullopt, again.sink()));
  ASSERT_EQ(again.lines.size(), 1u); // the empty strip seed warns again
  EXPECT_NE(again.lines[0].find("BOŞ"), std::string::npos);

  // An emptied cache is seeded again.
  fs::remove_all(data / "trt_cache");
  ASSERT_TRUE(resolve_engine_paths_at(root, std::nullopt, [](const std::string &) {}));
  EXPECT_TRUE(fs::exists(data / "trt_cache" / "a.engine"));
}

TEST(EngineSeeding, CacheEqualToSeedIsSkippedAndUncreatableTargetIsLogged) {
  ScratchDir t{"varno_driver_test"};
  const fs::path root = make_install(t.path / "inst");
  write_file(root / "trt_seed" / "trt_cache" / "x.bin", "X");
  CollectLog same;
  ASSERT_TRUE(resolve_engine_paths_at(root, (root / "trt_seed").string(), same.sink()));
  EXPECT_TRUE(same.lines.empty());

  // A file where the data folder should be: the target cannot be created; resolution still succeeds.
  write_file(t.path / "blocked", "");
  CollectLog blocked;
  ASSERT_TRUE(resolve_engine_paths_at(root, (t.path / "blocked").string(), blocked.sink()));
  ASSERT_EQ(blocked.lines.size(), 1u);
  EXPECT_TRUE(blocked.lines[0].starts_with("[TRT][HATA] tohum hedef dizini açılamadı (" +
                                           (t.path / "blocked" / "trt_cache").string() + "): "));
  EXPECT_TRUE(blocked.lines[0].ends_with(" → tohum ATLANDI, ilk OCR soğuk derlenecek"));
}

TEST(EngineCache, EngineFileDetectionAndColdNotice) {
  ScratchDir t{"varno_driver_test"};
  EXPECT_FALSE(dir_has_engine_file(t.path / "missing"));
  write_file(t.path / "upper" / "x.ENGINE", "");
  EXPECT_FALSE(dir_has_engine_file(t.path / "upper"));
  write_file(t.path / "ok" / "x.engine", "");
  EXPECT_TRUE(dir_has_engine_file(t.path / "ok"));

  EXPECT_EQ(kTrtColdNotice.size(), 227u);
  EnginePaths p{t.path, t.path / "build" / "varno_ocr", t.path / "data"};
  EXPECT_EQ(trt_cache_cold_notice_for(p, true), std::string(kTrtColdNotice));
  write_file(p.data_dir / "trt_cache_detfp32" / "d.engine", "");
  EXPECT_EQ(trt_cache_cold_notice_for(p, true), std::string(kTrtColdNotice));
  write_file(p.data_dir / "trt_cache_strip" / "s.engine", "");
  EXPECT_EQ(trt_cache_cold_notice_for(p, true), std::nullopt); // trt_cache itself is not consulted
  fs::remove_all(p.data_dir);
  EXPECT_EQ(trt_cache_cold_notice_for(p, false), std::nullopt);
}

TEST(EngineSearchPath, GpuFoldersInOrderThenInheritedPathWithoutEmptyItems) {
  ScratchDir t{"varno_driver_test"};
  const fs::path root = t.path / "inst";
  const fs::path sys = t.path / "sys";
  write_file(root / "cuda", ""); // a file, not a folder
  fs::create_directories(root / "trt");
  fs::create_directories(sys / "usr/local/cuda-12.6/lib64");
  fs::create_directories(root / "tools/.venv/lib/python3.11/site-packages/nvidia/cuda_runtime/lib");
  fs::create_directories(root / "tools/.venv/lib/python3.11/site-packages/nvidia/cudnn/lib");
  const auto dirs = gpu_runtime_dirs_with_prefix(root, sys);
  const std::vector<fs::path> expected = {root / "trt", sys / "usr/local/cuda-12.6/lib64",
                                          root / "tools/.venv/lib/python3.11/site-packages/nvidia/cudnn/lib",
                                          root / "tools/.venv/lib/python3.11/site-packages/nvidia/cuda_runtime/lib"};
  EXPECT_EQ(dirs, expected);

  EXPECT_EQ(join_search_path({"", "/a", "", "/b", ""}), "/a:/b");
  EnginePaths p{t.path / "none", "", ""};
  const struct {
    std::optional<std::string> inherited;
    std::string expected;
  } cases[] = {
      {std::nullopt, ""},
      {"/usr/bin:/bin", "/usr/bin:/bin"},
      {":/usr/bin::/bin:", "/usr/bin:/bin"},
      {std::string("/x\xff"), ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(engine_path_env_with(p, c.inherited), c.expected);
  EnginePaths withTrt{root, "", ""};
  std::string joined;
  for (const auto &d : expected)
    if (d.string().starts_with(root.string()))
      joined += d.string() + ":";
  EXPECT_EQ(engine_path_env_with(withTrt, "/bin:"), joined + "/bin");
}

} // namespace
