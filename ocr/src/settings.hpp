#pragma once
// Settings of one OCR engine, their defaults and the option parser shared by the command line and the daemon.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varno::ocr {

struct OcrConfig {
  std::string det_model_path;
  std::string rec_model_path;
  std::string dict_path;
  bool use_trt = false;
  bool det_fp16 = true;
  bool rec_fp16 = true;
  std::string trt_cache_dir;
  int32_t det_limit = 960;
  int32_t det_trt_max = 1280;
  int32_t det_trt_max_h = 0;    // 0: same as det_trt_max
  int32_t trt_workspace_mb = 0; // 0: no workspace limit
  float det_threshold = 0.2f;
  float box_threshold = 0.5f;
  float unclip_ratio = 1.5f;
  // A kernel whose least rectangle is narrower than this many map points is no box.
  float min_box_side = 3.0f;
};

// Folder of an executable path: everything before the last slash, or "." when there is none.
std::string exe_dir_from_path(std::string_view exe_path);
// Folder of the running executable; "." when the system cannot tell.
std::string get_exe_dir();

void set_default_model_paths(OcrConfig &config, std::string_view exe_dir);
void set_default_model_paths(OcrConfig &config);

// Leading white space, an optional sign, then digits; anything else ends the number. No digits give 0.
int32_t parse_decimal_prefix(std::string_view text);

// Applies the options among `args` to `config`; every other argument goes to `image_paths` in order.
void parse_ocr_options(std::span<const std::string> args, OcrConfig &config, bool &json_output,
                       std::vector<std::string> &image_paths);

} // namespace varno::ocr
