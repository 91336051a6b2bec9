#pragma once

// The document-layout model: finding ONNX Runtime and the model file, building its session (CUDA when there is
// room for it, else the CPU), running one page through it, and the process-wide model behind its lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/blocks.hpp"

namespace varno::doclayer {

// An ONNX Runtime session of the layout model; released when dropped.
class LayoutSession;
struct LayoutSessionDeleter {
  void operator()(LayoutSession *session) const;
};
using LayoutSessionPtr = std::unique_ptr<LayoutSession, LayoutSessionDeleter>;

struct LayoutModel {
  LayoutSessionPtr session;
  std::filesystem::path model_path;
  float score_threshold = 0.5f;
  bool on_gpu = false;
};

// Stage times of the page the current thread works on; the page analysis reads and resets them.
struct PageTimings {
  std::uint64_t layout_prep_ms = 0;
  std::uint64_t layout_infer_ms = 0;
};
PageTimings &page_timings();

struct Settings;

// What the loader takes from the service's settings and the process; tests replace single fields.
struct LayoutSettings {
  std::optional<std::string> varno_ort;    // VARNO_ORT
  std::optional<std::string> layout_model; // VARNO_LAYOUT_MODEL
  std::optional<std::string> layout_gpu;   // VARNO_LAYOUT_GPU
  std::filesystem::path exe_dir;           // folder of the running program
  // Free MiB of device 0, -1 when unknown; what the probe has to say goes to the log it is given.
  std::function<std::int64_t(const base::LogSink &)> free_vram_mib;
  static LayoutSettings from(const Settings &settings);
};

// The library search alone: VARNO_ORT, the program's folder, then the deps folder found walking up from it.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
find_onnxruntime_library(const LayoutSettings &settings);
// The model file search: VARNO_LAYOUT_MODEL, then models/onnx/PP-DocLayout-L.onnx walking up from the program.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_layout_model_file(const LayoutSettings &settings);
// False when VARNO_LAYOUT_GPU asks for the CPU ("0", "false", "off", "cpu", any case, white space around).
bool layout_gpu_wanted(const std::optional<std::string> &value);

// Loads and initialises ONNX Runtime once per process; the first outcome, success or error, is kept.
[[nodiscard]] std::expected<void, std::string> locate_onnxruntime(const LayoutSettings &settings);

// The "[LAYOUT]" lines on the session it chose go to `log`.
[[nodiscard]] std::expected<LayoutModel, std::string> load_layout_model(const LayoutSettings &settings,
                                                                        const base::LogSink &log);
// A session of the model file on the runtime that `locate_onnxruntime` found (none found: its error).
[[nodiscard]] std::expected<LayoutSessionPtr, std::string>
create_layout_session(const std::filesystem::path &model_path, bool use_gpu);

// The model input: 3 planes of 640 x 640 values in 0..1, resized with the cubic convolution kernel (a = -0.75).
[[nodiscard]] std::expected<std::vector<float>, std::string> layout_input_tensor(const RgbImage &image);

// One page through the model's session as it is. Runs of one model may go side by side on several threads: they
// share nothing but the session, whose runs are safe to overlap.
[[nodiscard]] std::expected<std::vector<LayoutBox>, std::string> run_layout_inference(LayoutModel &model,
                                                                                      const RgbImage &image);
// Replaces the model's graphics session, which failed for `why`, by a processor one (the "[LAYOUT]" line to `log`
// says so). Changes the model: no run of it may be under way.
[[nodiscard]] std::expected<void, std::string> fall_back_to_cpu(LayoutModel &model, const std::string &why,
                                                                const base::LogSink &log);
// A run that falls back to the processor once when the graphics session fails; changes the model then, so it
// takes the model alone.
[[nodiscard]] std::expected<std::vector<LayoutBox>, std::string>
detect_layout(LayoutModel &model, const RgbImage &image, const base::LogSink &log);
void warm_up_layout_model(LayoutModel &model, const base::LogSink &log);

// Exclusive use of the process-wide layout model, loaded on first use with the given settings (its lines to the log
// of the caller that loads it); a failed load is tried again next time.
class LayoutModelGuard {
public:
  LayoutModelGuard(std::unique_lock<std::mutex> lock, LayoutModel &model) : lock_(std::move(lock)), model_(&model) {}
  LayoutModel &operator*() const { return *model_; }
  LayoutModel *operator->() const { return model_; }

private:
  std::unique_lock<std::mutex> lock_;
  LayoutModel *model_;
};
[[nodiscard]] std::expected<LayoutModelGuard, std::string> get_layout_model(const Settings &settings,
                                                                            const base::LogSink &log);

} // namespace varno::doclayer
