#pragma once
// The OCR engine: ONNX Runtime environment, detection and recognition sessions, and the recognition dictionary.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <onnxruntime_c_api.h>

#include "ocr/src/settings.hpp"

namespace varno::ocr {

// The ONNX Runtime function table; an error when the library offers no table we can use.
[[nodiscard]] std::expected<const OrtApi *, std::string> ort_api();

struct OrtEnvDeleter {
  void operator()(OrtEnv *p) const;
};
struct OrtSessionDeleter {
  void operator()(OrtSession *p) const;
};
struct OrtSessionOptionsDeleter {
  void operator()(OrtSessionOptions *p) const;
};
using OrtEnvPtr = std::unique_ptr<OrtEnv, OrtEnvDeleter>;
using OrtSessionPtr = std::unique_ptr<OrtSession, OrtSessionDeleter>;
using OrtSessionOptionsPtr = std::unique_ptr<OrtSessionOptions, OrtSessionOptionsDeleter>;

using KeyValueList = std::vector<std::pair<std::string, std::string>>;

// How a session runs when no graphics provider could be appended. ONNX Runtime's own default here is one
// thread, and its spinning workers burn more than twice the processor time for the same pages.
//
// The runtime's memory pattern stays off: it plans one block for every input shape it meets and keeps it, and the
// shapes of pages and of text lines hardly ever repeat. Over a request of pages side by side that held a third more
// memory at the peak for the same replies, and no less processor time.
struct CpuSessionPlan {
  int intra_op_threads = 1;
  bool allow_spinning = false;
  int graph_optimization_level = 99;
  bool memory_pattern = false;
};

// What the session options of one session are made of, kept as data so it can be checked without a GPU.
struct SessionOptionsPlan {
  int graph_optimization_level = 99;
  bool tensorrt = false;
  KeyValueList tensorrt_options; // in the order they are handed over
  bool cuda = true;              // always appended, after TensorRT
  int cuda_device_id = 0;
  // Applied only when neither graphics provider could be appended; the graphics path never sees it.
  CpuSessionPlan cpu_fallback;
};

// Processors this process may run on (its affinity mask), at least 1.
int available_processors();
// Detection: every available processor, up to 8 (more threads only add synchronisation on these models).
// Recognition: one thread per run, because its crops are spread over the processors instead, several runs of the
// shared session at once; a run that splits each kernel as well spends about a fifth more processor time.
CpuSessionPlan plan_cpu_session(int processors, std::string_view session_name);

int round_down_to_32(int value);
// Optimum and largest detection input, as "x:1x3xHxW" shapes.
std::pair<std::string, std::string> detection_profile_shapes(const OcrConfig &config);
std::string cache_folder(const OcrConfig &config);
std::string precision_word(const OcrConfig &config, std::string_view session_name);
std::string ctx_model_path(const OcrConfig &config, std::string_view session_name);
// A path the TensorRT cache can use; Linux paths are used as they are, and a non-ASCII one gets a warning.
std::string to_short_ascii_path(const std::string &folder, std::ostream &err);
SessionOptionsPlan plan_session_options(const OcrConfig &config, std::string_view session_name, bool dump_mode,
                                        std::ostream &err);

// The execution provider a session runs on: the first one appended, or the CPU when none could be.
enum class ExecutionProvider { Cpu, Cuda, TensorRt };

struct SessionOptions {
  OrtSessionOptionsPtr options;
  bool on_cpu = false; // no graphics provider could be appended: the CPU plan was applied
  ExecutionProvider provider = ExecutionProvider::Cpu;
};

// Builds ONNX Runtime session options from a plan. A provider that cannot be appended is reported on `err`
// and left out, so the session falls back to the CPU, with the plan's CPU settings.
[[nodiscard]] std::expected<SessionOptions, std::string> make_session_options(const SessionOptionsPlan &plan,
                                                                              std::ostream &err);

// Opens one session. Tests replace it to follow the choice between the three ways of opening.
using SessionFactory = std::function<std::expected<OrtSessionPtr, std::string>(const std::string &model_path,
                                                                               const SessionOptionsPlan &plan)>;

struct SessionOpenEnvironment {
  SessionFactory factory;
  std::ostream *err;
};

// With TensorRT: the EPContext model first, then the dump into the cache folder, then the plain model.
[[nodiscard]] std::expected<OrtSessionPtr, std::string> open_model_session(const OcrConfig &config,
                                                                           std::string_view session_name,
                                                                           const std::string &model_path,
                                                                           const SessionOpenEnvironment &env);

// Label 0 is the CTC blank, then one label per line of the file, then a single blank.
std::vector<std::string> parse_dictionary(std::string_view bytes);
std::vector<std::string> load_dictionary(const std::string &path, std::ostream &err);

struct SessionIo {
  std::string input_name;
  std::string output_name;
};

struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> data;
};

struct OcrEngine {
  OcrConfig config;
  // Declared first so it is released last, after the sessions that use it.
  OrtEnvPtr engine_env;
  OrtSessionPtr det_session;
  OrtSessionPtr rec_session;
  SessionIo det_io;
  SessionIo rec_io;
  std::vector<std::string> dictionary;
  // `config` with the detection model's own post-processing settings in place of the engine's, read from the
  // model's file once; `config` itself is left as given for an engine made again with another model.
  OcrConfig detection_config;
  // The recognition session fell back to the CPU, where crops are fed one at a time rather than in batches.
  bool rec_on_cpu = false;
  // What each session really runs on.
  ExecutionProvider det_provider = ExecutionProvider::Cpu;
  ExecutionProvider rec_provider = ExecutionProvider::Cpu;
};

// What an engine runs, for its report line: "EP=" and the provider ("CPU", "CUDA" or "TRT"; detection's and
// recognition's joined by "/" when they differ), " det=" and " rec=" with the precision each session computes in
// ("fp16" only where TensorRT runs it with half precision on; the models themselves are single precision), then
// " det_limit=" and the detection limit.
std::string engine_summary(const OcrEngine &engine);

[[nodiscard]] std::expected<std::unique_ptr<OcrEngine>, std::string> create_ocr_engine(const OcrConfig &config,
                                                                                       std::ostream &err);

// The first output of a run, read where ONNX Runtime left it; valid only during the call that receives it.
struct FloatTensorView {
  std::span<const int64_t> shape;
  std::span<const float> data;
};
using OutputReader = std::function<std::expected<void, std::string>(const FloatTensorView &output)>;

// Runs a session on one float input tensor and hands its first output to `read` without copying it.
[[nodiscard]] std::expected<void, std::string> run_session_in_place(OrtSession *session, const SessionIo &io,
                                                                    std::span<float> input,
                                                                    std::span<const int64_t> shape,
                                                                    const OutputReader &read);
// Runs a session on one float input tensor and returns a copy of its first output.
[[nodiscard]] std::expected<FloatTensor, std::string>
run_session(OrtSession *session, const SessionIo &io, std::vector<float> &input, const std::vector<int64_t> &shape);

} // namespace varno::ocr
