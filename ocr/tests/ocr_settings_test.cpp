/*
 * Pins down the settings code that turns a program path and a list of arguments into an OcrConfig.
 * The option tests go through parse(), which fills in the default paths first and then applies the
 * arguments, so an option that is absent or incomplete leaves its default visible. Paths are
 * compared as exact strings, and none of the model files has to exist.
 */
#include "ocr/src/settings.hpp"

#include <gtest/gtest.h>

namespace varno::ocr {
namespace {

TEST(OcrExeDir, CutsBeforeTheLastSeparator) {
  struct Case {
    std::string exe, dir;
  };
  // Both slash styles count as separators. A bare name gives ".", while a separator at index 0
  // leaves nothing before it, hence the empty string.
  for (const Case &c :
       {Case{"/opt/varno/build/varno_ocr", "/opt/varno/build"},
        Case{"C:\\x\\y\\build\\varno_ocr.exe", "C:\\x\\y\\build"}, Case{"varno_ocr", "."}, Case{"/varno_ocr", ""}}) {
    EXPECT_EQ(exe_dir_from_path(c.exe), c.dir) << c.exe;
  }
  EXPECT_FALSE(get_exe_dir().empty());
}

TEST(OcrDefaults, PathsAreJoinedToTheExeFolderUnnormalised) {
  OcrConfig config;
  // The ".." stays in the result and the joined part uses forward slashes even after a Windows
  // folder, so normalising the path would break these comparisons.
  set_default_model_paths(config, "C:\\x\\y\\build");
  EXPECT_EQ(config.det_model_path, "C:\\x\\y\\build/../models/onnx/PP-OCRv5_server_det.onnx");
  EXPECT_EQ(config.rec_model_path, "C:\\x\\y\\build/../models/onnx/latin_PP-OCRv5_mobile_rec.onnx");
  EXPECT_EQ(config.dict_path, "C:\\x\\y\\build/../models/onnx/latin_dict.txt");
  EXPECT_EQ(config.trt_cache_dir, "C:\\x\\y\\build/../tests/trt_cache");
  set_default_model_paths(config, ".");
  EXPECT_EQ(config.det_model_path.substr(0, 5), "./../");
  EXPECT_FALSE(config.use_trt);
  EXPECT_TRUE(config.det_fp16 && config.rec_fp16);
  EXPECT_EQ(config.det_limit, 960);
  EXPECT_EQ(config.det_trt_max, 1280);
  EXPECT_EQ(config.det_trt_max_h, 0);
  EXPECT_EQ(config.trt_workspace_mb, 0);
  EXPECT_FLOAT_EQ(config.det_threshold, 0.2f);
  EXPECT_FLOAT_EQ(config.box_threshold, 0.5f);
  EXPECT_FLOAT_EQ(config.unclip_ratio, 1.5f);
}

TEST(OcrDecimalPrefix, ReadsLeadingDigitsOnly) {
  struct Case {
    std::string text;
    int32_t value;
  };
  // Leading whitespace and one sign are accepted, but the digits must follow the sign directly, so
  // "- 5" gives 0. Values beyond 32 bits clamp: 99999999999 becomes 2147483647.
  for (const Case &c :
       {Case{"960", 960}, Case{"12abc", 12}, Case{"abc", 0}, Case{"", 0}, Case{"  -42x", -42}, Case{"+7", 7},
        Case{"- 5", 0}, Case{"\t\n33", 33}, Case{"99999999999", INT32_MAX}, Case{"-99999999999", INT32_MIN}}) {
    EXPECT_EQ(parse_decimal_prefix(c.text), c.value) << '"' << c.text << '"';
  }
}

struct Parsed {
  OcrConfig config;
  bool json = false;
  std::vector<std::string> images;
};

// The defaults must be set before parsing, since setting them afterwards would overwrite paths
// given as options.
Parsed parse(std::vector<std::string> args) {
  Parsed p;
  set_default_model_paths(p.config, "/e");
  parse_ocr_options(args, p.config, p.json, p.images);
  return p;
}

TEST(OcrOptions, ValueOptionsTakeTheNextArgumentWhateverItLooksLike) {
  Parsed p = parse({"a.png", "--det", "--json", "--rec", "r.onnx", "b.png", "--dict", "d.txt", "--det-limit", "1280",
                    "--det-trt-max", "2816", "--det-trt-max-h", "1280", "--trt-workspace-mb", "2048"});
  // "--det" consumes "--json" as its value, so the JSON flag stays off.
  EXPECT_EQ(p.config.det_model_path, "--json");
  EXPECT_FALSE(p.json);
  EXPECT_EQ(p.config.rec_model_path, "r.onnx");
  EXPECT_EQ(p.config.dict_path, "d.txt");
  EXPECT_EQ(p.config.det_limit, 1280);
  EXPECT_EQ(p.config.det_trt_max, 2816);
  EXPECT_EQ(p.config.det_trt_max_h, 1280);
  EXPECT_EQ(p.config.trt_workspace_mb, 2048);
  EXPECT_EQ(p.images, (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(OcrOptions, AValueOptionAtTheEndIsAnImagePath) {
  Parsed p = parse({"a.png", "--det"});
  EXPECT_EQ(p.config.det_model_path, "/e/../models/onnx/PP-OCRv5_server_det.onnx");
  EXPECT_EQ(p.images, (std::vector<std::string>{"a.png", "--det"}));
}

TEST(OcrOptions, FlagsAndRepeats) {
  struct Case {
    std::vector<std::string> args;
    bool det_fp16, rec_fp16, trt, json;
  };
  // "--serve" changes none of the checked settings, yet it must not land among the images.
  for (const Case &c : {Case{{"--fp32"}, false, false, false, false}, Case{{"--det-fp32"}, false, true, false, false},
                        Case{{"--rec-fp32", "--trt"}, true, false, true, false},
                        Case{{"--json", "--serve"}, true, true, false, true}}) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.config.det_fp16, c.det_fp16);
    EXPECT_EQ(p.config.rec_fp16, c.rec_fp16);
    EXPECT_EQ(p.config.use_trt, c.trt);
    EXPECT_EQ(p.json, c.json);
    EXPECT_TRUE(p.images.empty());
  }
  // The last repeat wins, "x" becomes 0 rather than keeping 960, and option names are
  // case-sensitive, so "--DET" falls through to the images like any unknown argument.
  Parsed twice = parse({"--trt-cache", "/one", "--trt-cache", "/two", "--det-limit", "x", "--DET", "--bogus"});
  EXPECT_EQ(twice.config.trt_cache_dir, "/two");
  EXPECT_EQ(twice.config.det_limit, 0);
  EXPECT_EQ(twice.images, (std::vector<std::string>{"--DET", "--bogus"}));
}

} // namespace
} // namespace varno::ocr
