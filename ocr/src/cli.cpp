/*
 * Runs the OCR program from its arguments: it either hands the streams to the serve loop, or
 * builds one engine and takes it through the given images in order. In the one-shot run the
 * options are parsed over the default model paths and the engine is created before any image is
 * read. Results go to `out`, while timings, warnings and errors go to `err`. Empty arguments, a
 * failed engine or a failed recognition return 1.
 */
#include "ocr/src/cli.hpp"

#include <chrono>
#include <iostream>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ocr/src/engine.hpp"
#include "ocr/src/pipeline.hpp"
#include "ocr/src/result_json.hpp"
#include "ocr/src/serve.hpp"
#include "ocr/src/settings.hpp"

namespace varno::ocr {

namespace {

// An OpenCV exception becomes the same empty matrix that imread gives for an unreadable file, so
// the caller needs a single test.
cv::Mat read_by_name(const std::string &path) {
  try {
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception &) {
    return {};
  }
}

} // namespace

int ocr_cli_main(std::span<const std::string> args, std::ostream &out, std::ostream &err) {
  // Our own lines say when an image cannot be read; OpenCV's would only repeat it in another form.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  // The flag counts at any position and is looked for before the options are parsed, so a serve
  // run uses none of the other arguments.
  for (const auto &arg : args)
    if (arg == "--serve")
      return run_serve_loop(std::cin, out, err, real_serve_backend());
  if (args.empty()) {
    err << kUsageLine << "\n";
    return 1;
  }
  OcrConfig config;
  set_default_model_paths(config);
  bool json_output = false;
  std::vector<std::string> image_paths;
  parse_ocr_options(args, config, json_output, image_paths);

  const auto start = std::chrono::steady_clock::now();
  auto engine = create_ocr_engine(config, err);
  const auto stop = std::chrono::steady_clock::now();
  if (!engine) {
    // Standard output stays incomplete, which tells the caller the run failed; the reason goes here.
    err << "[HATA] OCR motoru kurulamadı: " << engine.error() << "\n";
    return 1;
  }
  const long long init_ms = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count() / 1'000'000;
  err << "[init=" << init_ms << "ms " << engine_summary(**engine) << " sayfa=" << image_paths.size() << "]\n";

  if (json_output) {
    out << "{\n  \"engine\": \"" << (config.use_trt ? "TensorRT" : "CUDA") << "\",\n  \"init_ms\": " << init_ms
        << ",\n  \"pages\": [\n";
    for (size_t i = 0; i < image_paths.size(); ++i) {
      std::string page;
      if (auto written = write_page_json(**engine, image_paths[i], page, err); !written) {
        err << "[HATA] tanıma başarısız (" << image_paths[i] << "): " << written.error() << "\n";
        out.flush();
        return 1;
      }
      // With two pages, i = 0 gets a comma and i = 1 does not, which keeps the array valid JSON.
      out << "    " << page << (i + 1 < image_paths.size() ? "," : "") << "\n";
    }
    out << "  ]\n}\n";
    out.flush();
    return 0;
  }

  for (const auto &path : image_paths) {
    const cv::Mat image = read_by_name(path);
    // An unreadable image is skipped and leaves the exit code alone, whereas a failed recognition
    // below ends the run.
    if (image.empty()) {
      err << "[HATA] Görsel okunamadı: " << path << "\n";
      continue;
    }
    auto regions = ocr_image(**engine, image);
    if (!regions) {
      err << "[HATA] tanıma başarısız (" << path << "): " << regions.error() << "\n";
      out.flush();
      return 1;
    }
    // A single image prints its bare text; headers appear from two images on.
    if (image_paths.size() >= 2)
      out << "\n##### " << path << " #####\n";
    for (const auto &region : *regions)
      out << region.text << "\n";
  }
  out.flush();
  return 0;
}

} // namespace varno::ocr
