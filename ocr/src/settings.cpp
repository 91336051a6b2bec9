/*
 * Fills an OcrConfig with default paths and then lays option words over it. The defaults must be
 * set before parse_ocr_options runs, because set_default_model_paths overwrites the model,
 * dictionary and cache paths unconditionally. Nothing here reports an error or checks that a file
 * exists.
 */
#include "ocr/src/settings.hpp"

#include <climits>
#include <unistd.h>

namespace varno::ocr {

// "/opt/a/bin/ocr" gives "/opt/a/bin". A file directly under the root gives an empty string, to
// which the defaults still append "/../models/onnx/".
std::string exe_dir_from_path(std::string_view exe_path) {
  const auto cut = exe_path.find_last_of("\\/");
  if (cut == std::string_view::npos)
    return ".";
  return std::string(exe_path.substr(0, cut));
}

std::string get_exe_dir() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the length it returns must bound the text.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // A truncated answer is as useless as none: the defaults then start at ".".
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
    return ".";
  return exe_dir_from_path(std::string_view(buffer, static_cast<size_t>(n)));
}

void set_default_model_paths(OcrConfig &config, std::string_view exe_dir) {
  const std::string models = std::string(exe_dir) + "/../models/onnx/";
  config.det_model_path = models + "PP-OCRv5_server_det.onnx";
  config.rec_model_path = models + "latin_PP-OCRv5_mobile_rec.onnx";
  config.dict_path = models + "latin_dict.txt";
  config.trt_cache_dir = std::string(exe_dir) + "/../tests/trt_cache";
}

void set_default_model_paths(OcrConfig &config) { set_default_model_paths(config, get_exe_dir()); }

int32_t parse_decimal_prefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Caps at 2147483648, one past the largest int32_t, so that "-2147483648" stays exact while
    // the same digits without a sign are lowered to 2147483647 below. Capping at each digit also
    // keeps long inputs from overflowing value.
    if (value > static_cast<long long>(INT32_MAX) + 1)
      value = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative)
    value = -value;
  if (value > INT32_MAX)
    value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// Later options win over earlier ones. An option that needs a value but stands last matches no
// branch and ends up among the image paths.
void parse_ocr_options(std::span<const std::string> args, OcrConfig &config, bool &json_output,
                       std::vector<std::string> &image_paths) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    const bool has_value = i + 1 < args.size();
    // Moves i onto the value, so the loop does not read it again as an option; valid only when
    // has_value is true. The value is taken whatever it looks like: after "--det", "--trt" is a
    // path.
    auto take = [&]() -> const std::string & { return args[++i]; };
    if (arg == "--det" && has_value) {
      config.det_model_path = take();
    } else if (arg == "--rec" && has_value) {
      config.rec_model_path = take();
    } else if (arg == "--dict" && has_value) {
      config.dict_path = take();
    } else if (arg == "--det-limit" && has_value) {
      config.det_limit = parse_decimal_prefix(take());
    } else if (arg == "--det-trt-max" && has_value) {
      config.det_trt_max = parse_decimal_prefix(take());
    } else if (arg == "--det-trt-max-h" && has_value) {
      config.det_trt_max_h = parse_decimal_prefix(take());
    } else if (arg == "--trt-workspace-mb" && has_value) {
      config.trt_workspace_mb = parse_decimal_prefix(take());
    } else if (arg == "--trt-cache" && has_value) {
      config.trt_cache_dir = take();
    } else if (arg == "--fp32") {
      config.det_fp16 = false;
      config.rec_fp16 = false;
    } else if (arg == "--det-fp32") {
      config.det_fp16 = false;
    } else if (arg == "--rec-fp32") {
      config.rec_fp16 = false;
    } else if (arg == "--trt") {
      config.use_trt = true;
    } else if (arg == "--json") {
      json_output = true;
    } else if (arg == "--serve") {
      // The entry has already chosen the daemon; here it is only skipped.
    } else {
      image_paths.push_back(arg);
    }
  }
}

} // namespace varno::ocr
