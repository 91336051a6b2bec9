/*
 * Opens the detection and recognition models in ONNX Runtime, runs them, and falls back to a
 * plainer provider with a warning when a graphics one cannot be added. Creating an engine turns
 * the configuration into a plain plan of options, the plan into runtime options, and these into a
 * session, whose input and output names are read once for later runs. The runtime's function table
 * is fetched once and shared by the helpers and the handle deleters. ort_api must have succeeded
 * before they use it. Runtime statuses come back as std::expected errors.
 */
#include "ocr/src/engine.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <optional>
#include <sched.h>
#include <system_error>
#include <unistd.h>

#include "ocr/src/detect.hpp"
#include "ocr/src/files.hpp"

namespace varno::ocr {

namespace {

// The function table we ask for; it is a superset of the table our headers describe.
constexpr uint32_t kOrtApiVersion = 26;

// The local static is filled on the first call, once even with several threads, so later calls
// return the same pointer. A null result is kept too: a failed lookup is not tried again.
const OrtApi *api_or_null() {
  static const OrtApi *const api = [] {
    const OrtApiBase *base = OrtGetApiBase();
    if (base == nullptr)
      return static_cast<const OrtApi *>(nullptr);
    const OrtApi *table = base->GetApi(kOrtApiVersion);
    // A runtime older than the requested table returns null for it; the version of the headers we
    // compile against is asked for instead.
    if (table == nullptr)
      table = base->GetApi(ORT_API_VERSION);
    return table;
  }();
  return api;
}

// Dereferences without a test, so the table must be known to exist: the functions that start from
// nothing call ort_api first, and a handle to release can only have been made through the table.
const OrtApi &api_ref() { return *api_or_null(); }

// A null status means success in this API. Any other status belongs to us, and its message is
// copied before the release because the text lives inside the status.
[[nodiscard]] std::expected<void, std::string> check(OrtStatus *status) {
  if (status == nullptr)
    return {};
  std::string message = api_ref().GetErrorMessage(status);
  api_ref().ReleaseStatus(status);
  return std::unexpected(std::move(message));
}

// Owns one runtime handle until the end of the scope, so that each early error return releases it.
// Create calls write straight into `ptr`; if they never get that far it stays null and nothing is
// released. Copying is off because two copies would release the same handle twice.
template <class T, void (*Release)(T *)> struct Holder {
  T *ptr = nullptr;
  Holder() = default;
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;
  ~Holder() {
    if (ptr != nullptr)
      Release(ptr);
  }
};

// The table's functions are pointers known only at run time and cannot be template arguments, so
// these wrappers give Holder something fixed to name.
void release_memory_info(OrtMemoryInfo *p) { api_ref().ReleaseMemoryInfo(p); }
void release_value(OrtValue *p) { api_ref().ReleaseValue(p); }
void release_shape_info(OrtTensorTypeAndShapeInfo *p) { api_ref().ReleaseTensorTypeAndShapeInfo(p); }
void release_trt_options(OrtTensorRTProviderOptionsV2 *p) { api_ref().ReleaseTensorRTProviderOptions(p); }

// The folder of ONNX Runtime's own library, where it looks for its graphics providers; nothing when unknown.
std::optional<std::filesystem::path> runtime_folder() {
  // dladdr finds the loaded file that contains a given address; the address of a function exported
  // by the runtime therefore leads to the runtime's own library. It returns 0 when no loaded file
  // matches.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void *>(&OrtGetApiBase), &info) == 0 || info.dli_fname == nullptr)
    return std::nullopt;
  return std::filesystem::path(info.dli_fname).parent_path();
}

// ONNX Runtime loads its graphics providers from the folder of its own library, through the shared provider
// library. Asked for a provider whose files are missing, it writes a page of load errors on every session; so it
// is asked only when the files are there.
std::optional<std::string> missing_provider_library(std::string_view provider) {
  const auto folder = runtime_folder();
  if (!folder)
    return std::nullopt; // the runtime's place is unknown: let it try and say what it finds
  for (const std::string &name : {std::string("libonnxruntime_providers_shared.so"),
                                  "libonnxruntime_providers_" + std::string(provider) + ".so"}) {
    // The error_code form does not throw; when the lookup itself fails, exists returns false and
    // the library counts as missing.
    std::error_code ec;
    if (!std::filesystem::exists(*folder / name, ec))
      return name + " yok";
  }
  return std::nullopt;
}

// ONNX Runtime's shared provider library, which every graphics provider needs; its name when it is not beside the
// runtime. A CPU-only runtime has none: then no graphics provider is asked for at all.
std::optional<std::string> missing_gpu_runtime() {
  const auto folder = runtime_folder();
  const std::string name = "libonnxruntime_providers_shared.so";
  std::error_code ec;
  // An unknown folder gives nothing, as if the library were there, so the graphics providers are
  // still tried.
  if (!folder || std::filesystem::exists(*folder / name, ec))
    return std::nullopt;
  return name;
}

const char *provider_word(ExecutionProvider provider) {
  switch (provider) {
  case ExecutionProvider::Cuda:
    return "CUDA";
  case ExecutionProvider::TensorRt:
    return "TRT";
  default:
    return "CPU";
  }
}

bool all_ascii(std::string_view text) {
  // The unsigned type matters: where char is signed, bytes from 0x80 up are negative and the
  // comparison would never hold.
  for (unsigned char c : text)
    if (c >= 0x80)
      return false;
  return true;
}

// The division cuts the fraction off: 1,999,999 ns gives 1 ms.
long long elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count() / 1'000'000;
}

// Reads the name of the first input or output only; a model's further ones are not looked at. A
// model with none is an error, since asking for index 0 would then have nothing to return.
[[nodiscard]] std::expected<std::string, std::string> io_name(OrtSession *session, bool input) {
  const OrtApi &api = api_ref();
  size_t count = 0;
  if (auto r = check(input ? api.SessionGetInputCount(session, &count) : api.SessionGetOutputCount(session, &count));
      !r)
    return std::unexpected(r.error());
  if (count == 0)
    return std::unexpected(input ? "modelin girdisi yok" : "modelin çıktısı yok");
  OrtAllocator *allocator = nullptr;
  if (auto r = check(api.GetAllocatorWithDefaultOptions(&allocator)); !r)
    return std::unexpected(r.error());
  char *name = nullptr;
  auto r = check(input ? api.SessionGetInputName(session, 0, allocator, &name)
                       : api.SessionGetOutputName(session, 0, allocator, &name));
  if (!r)
    return std::unexpected(r.error());
  // The runtime allocated the name, so it is copied into our own string and then given back to the
  // same allocator.
  std::string result = name;
  (void)check(api.AllocatorFree(allocator, name));
  return result;
}

[[nodiscard]] std::expected<SessionIo, std::string> session_io(OrtSession *session) {
  auto in = io_name(session, true);
  if (!in)
    return std::unexpected(in.error());
  auto out = io_name(session, false);
  if (!out)
    return std::unexpected(out.error());
  return SessionIo{*in, *out};
}

} // namespace

// The checked way to the table, for code that has not yet used the runtime; after it succeeds,
// api_ref may be used freely.
[[nodiscard]] std::expected<const OrtApi *, std::string> ort_api() {
  if (api_or_null() == nullptr)
    return std::unexpected("ONNX Runtime işlev tablosu alınamadı");
  return api_or_null();
}

void OrtEnvDeleter::operator()(OrtEnv *p) const { api_ref().ReleaseEnv(p); }
void OrtSessionDeleter::operator()(OrtSession *p) const { api_ref().ReleaseSession(p); }
void OrtSessionOptionsDeleter::operator()(OrtSessionOptions *p) const { api_ref().ReleaseSessionOptions(p); }

// Counts the processors this process is allowed to run on, which an affinity mask can make fewer
// than the machine has. If the mask cannot be read the answer is 1.
int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return 1;
  return std::max(1, CPU_COUNT(&set));
}

CpuSessionPlan plan_cpu_session(int processors, std::string_view session_name) {
  CpuSessionPlan plan;
  // Recognition runs each call on one thread. Other sessions take the processor count held between
  // 1 and 8: 4 processors give 4 threads, 16 give 8.
  plan.intra_op_threads = session_name == "rec" ? 1 : std::clamp(processors, 1, 8);
  return plan;
}

// Integer division drops the remainder, so 950 becomes 29 * 32 = 928. Values under 32, zero and
// negatives included, become 32 and never an empty side.
int round_down_to_32(int value) {
  const int rounded = value / 32 * 32;
  return rounded < 32 ? 32 : rounded;
}

// Returns the optimum shape first and the maximum second, each with height before width. With
// det_trt_max = 1900 and no height limit of its own, half is 950, rounded down to 928, which gives
// "x:1x3x928x928" and "x:1x3x1900x1900".
std::pair<std::string, std::string> detection_profile_shapes(const OcrConfig &config) {
  const int max_w = config.det_trt_max;
  // A height limit below 1 means unset: the width limit then serves both sides.
  const int max_h = config.det_trt_max_h < 1 ? config.det_trt_max : config.det_trt_max_h;
  int opt_w = 960;
  int opt_h = 736;
  // One side over 1280 is enough to derive both optimum sides from their own limits, so the fixed
  // 960 x 736 holds only while both limits are at most 1280.
  if (max_w > 1280 || max_h > 1280) {
    opt_w = round_down_to_32(max_w / 2);
    opt_h = round_down_to_32(max_h / 2);
  }
  auto shape = [](int h, int w) { return "x:1x3x" + std::to_string(h) + "x" + std::to_string(w); };
  return {shape(opt_h, opt_w), shape(max_h, max_w)};
}

// The default is a relative path, so it depends on the working folder at the time of use.
std::string cache_folder(const OcrConfig &config) {
  return config.trt_cache_dir.empty() ? std::string("trt_cache") : config.trt_cache_dir;
}

// Any name other than "det" takes the recognition setting.
std::string precision_word(const OcrConfig &config, std::string_view session_name) {
  const bool fp16 = session_name == "det" ? config.det_fp16 : config.rec_fp16;
  return fp16 ? "fp16" : "fp32";
}

// For "det" with fp16 and the default folder this gives "trt_cache/det_fp16_ctx.onnx". The part
// after the folder must stay equal to the file name plan_session_options passes in dump mode;
// otherwise a dumped model would not be found on the next start.
std::string ctx_model_path(const OcrConfig &config, std::string_view session_name) {
  return cache_folder(config) + "/" + std::string(session_name) + "_" + precision_word(config, session_name) +
         "_ctx.onnx";
}

std::string to_short_ascii_path(const std::string &folder, std::ostream &err) {
  if (all_ascii(folder))
    return folder;
  std::error_code ignored;
  std::filesystem::create_directory(folder, ignored);
  // Linux has no short alias names: the folder is used under its own name.
  err << "[UYARI] TRT cache yolu ASCII'ye çevrilemedi (8.3 kapalı olabilir): " << folder
      << " → önbellek isabet etmeyebilir\n";
  return folder;
}

SessionOptionsPlan plan_session_options(const OcrConfig &config, std::string_view session_name, bool dump_mode,
                                        std::ostream &err) {
  SessionOptionsPlan plan;
  // Filled even when a graphics provider is asked for, because only make_session_options learns
  // whether one could be added.
  plan.cpu_fallback = plan_cpu_session(available_processors(), session_name);
  if (!config.use_trt)
    return plan;
  plan.tensorrt = true;
  const std::string cache = to_short_ascii_path(cache_folder(config), err);
  const bool det = session_name == "det";
  // Shapes read batch x channels x height x width. Together with the minimum below, recognition is
  // profiled for batches of 1 to 8 lines, 48 pixels high and 16 to 3200 wide; the detection shapes
  // replace these.
  std::string opt_shape = "x:4x3x48x320";
  std::string max_shape = "x:8x3x48x3200";
  if (det)
    std::tie(opt_shape, max_shape) = detection_profile_shapes(config);
  const bool fp16 = det ? config.det_fp16 : config.rec_fp16;
  KeyValueList &kv = plan.tensorrt_options;
  kv.emplace_back("device_id", "0");
  kv.emplace_back("trt_fp16_enable", fp16 ? "1" : "0");
  kv.emplace_back("trt_engine_cache_enable", "1");
  // In dump mode the session is opened from inside the cache folder, so "." names the folder that
  // `cache` names otherwise.
  kv.emplace_back("trt_engine_cache_path", dump_mode ? std::string(".") : cache);
  kv.emplace_back("trt_timing_cache_enable", "1");
  kv.emplace_back("trt_profile_min_shapes", det ? "x:1x3x64x64" : "x:1x3x48x16");
  kv.emplace_back("trt_profile_opt_shapes", opt_shape);
  kv.emplace_back("trt_profile_max_shapes", max_shape);
  // Zero or less leaves the provider's own limit in place. The value is widened before the
  // multiplication because 2048 * 1048576 = 2147483648 no longer fits a 32-bit int.
  if (config.trt_workspace_mb > 0)
    kv.emplace_back("trt_max_workspace_size", std::to_string(static_cast<int64_t>(config.trt_workspace_mb) * 1048576));
  // Asks TensorRT to write out a model with the built engine embedded in it, which a later start
  // can open without building again. The file name is relative and lands in the working folder,
  // which is the cache folder at that moment.
  if (dump_mode) {
    kv.emplace_back("trt_dump_ep_context_model", "1");
    kv.emplace_back("trt_ep_context_file_path",
                    std::string(session_name) + "_" + precision_word(config, session_name) + "_ctx.onnx");
    kv.emplace_back("trt_ep_context_embed_mode", "1");
  }
  return plan;
}

// Turns a plan into runtime options. TensorRT is appended before CUDA because the runtime gives
// priority to providers in the order they were added, so CUDA gets what TensorRT leaves. A
// provider that cannot be added costs a warning, not the session; an error is returned only when
// the table is missing or a basic option is refused.
[[nodiscard]] std::expected<SessionOptions, std::string> make_session_options(const SessionOptionsPlan &plan,
                                                                              std::ostream &err) {
  auto api_table = ort_api();
  if (!api_table)
    return std::unexpected(api_table.error());
  const OrtApi &api = **api_table;
  OrtSessionOptions *raw = nullptr;
  if (auto r = check(api.CreateSessionOptions(&raw)); !r)
    return std::unexpected(r.error());
  // Owned from here on, so the error returns below release the options.
  OrtSessionOptionsPtr options(raw);
  if (auto r = check(api.SetSessionGraphOptimizationLevel(
          options.get(), static_cast<GraphOptimizationLevel>(plan.graph_optimization_level)));
      !r)
    return std::unexpected(r.error());

  // One warning line per session: the CPU line when nothing could be appended, else the TensorRT one.
  std::string tensorrt_failure;
  if (plan.tensorrt) {
    Holder<OrtTensorRTProviderOptionsV2, release_trt_options> trt;
    std::expected<void, std::string> appended;
    if (auto missing = missing_provider_library("tensorrt"))
      appended = std::unexpected(*missing);
    else
      appended = check(api.CreateTensorRTProviderOptions(&trt.ptr));
    if (appended) {
      // The runtime takes keys and values as two parallel arrays. The pointers refer to strings
      // inside `plan`, which must stay unchanged until the call returns.
      std::vector<const char *> keys, values;
      for (const auto &[k, v] : plan.tensorrt_options) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
      }
      appended = check(api.UpdateTensorRTProviderOptions(trt.ptr, keys.data(), values.data(), keys.size()));
      if (appended)
        appended = check(api.SessionOptionsAppendExecutionProvider_TensorRT_V2(options.get(), trt.ptr));
    }
    // The tests below read an empty text as "no failure", so a failure without a message is stored
    // as "?".
    if (!appended)
      tensorrt_failure = appended.error().empty() ? std::string("?") : appended.error();
  }
  bool cuda_failed = false;
  if (plan.cuda) {
    OrtCUDAProviderOptions cuda; // the constructor's defaults: exhaustive search, no arena limit
    cuda.device_id = plan.cuda_device_id;
    std::expected<void, std::string> r;
    if (auto missing = missing_provider_library("cuda"))
      r = std::unexpected(*missing);
    else
      r = check(api.SessionOptionsAppendExecutionProvider_CUDA(options.get(), &cuda));
    if (!r) {
      cuda_failed = true;
      err << "[engine][UYARI] CUDA EP eklenemedi (" << r.error() << ") → CPU\n";
    }
  }
  if (!tensorrt_failure.empty() && !cuda_failed)
    err << "[engine][UYARI] TensorRT EP eklenemedi (" << tensorrt_failure << ") → " << (plan.cuda ? "CUDA" : "CPU")
        << "\n";
  const bool gpu_appended = (plan.tensorrt && tensorrt_failure.empty()) || (plan.cuda && !cuda_failed);
  // The CPU settings apply only when no graphics provider was added; a session with one keeps the
  // plan's own optimization level and the runtime's default threading.
  if (!gpu_appended) {
    const CpuSessionPlan &cpu = plan.cpu_fallback;
    if (auto r = check(api.SetSessionGraphOptimizationLevel(
            options.get(), static_cast<GraphOptimizationLevel>(cpu.graph_optimization_level)));
        !r)
      return std::unexpected(r.error());
    if (auto r = check(api.SetIntraOpNumThreads(options.get(), cpu.intra_op_threads)); !r)
      return std::unexpected(r.error());
    if (auto r = check(api.AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning",
                                                 cpu.allow_spinning ? "1" : "0"));
        !r)
      return std::unexpected(r.error());
    if (!cpu.memory_pattern) {
      if (auto r = check(api.DisableMemPattern(options.get())); !r)
        return std::unexpected(r.error());
    }
  }
  // When both were appended the session is reported as TensorRT, the one with priority.
  ExecutionProvider provider = ExecutionProvider::Cpu;
  if (plan.tensorrt && tensorrt_failure.empty())
    provider = ExecutionProvider::TensorRt;
  else if (plan.cuda && !cuda_failed)
    provider = ExecutionProvider::Cuda;
  return SessionOptions{std::move(options), !gpu_appended, provider};
}

// With TensorRT there are up to three tries: the context model saved by an earlier run, the ONNX
// model in dump mode, which writes that context model, and the ONNX model without the dump.
// Failures of the first two go to `err`, and only the last one's error reaches the caller. Without
// TensorRT there is a single try.
[[nodiscard]] std::expected<OrtSessionPtr, std::string> open_model_session(const OcrConfig &config,
                                                                           std::string_view session_name,
                                                                           const std::string &model_path,
                                                                           const SessionOpenEnvironment &env) {
  std::ostream &err = *env.err;
  if (!config.use_trt)
    return env.factory(model_path, plan_session_options(config, session_name, false, err));

  const std::string ctx_path = ctx_model_path(config, session_name);
  // When no size comes back for the context model, this way is passed over without a warning.
  if (regular_file_size(ctx_path, kModelByteLimit)) {
    auto session = env.factory(ctx_path, plan_session_options(config, session_name, false, err));
    if (session) {
      err << "[engine] " << session_name << ": EPContext hızlı yol (" << ctx_path << ")\n";
      return session;
    }
    err << "[engine][UYARI] " << session_name
        << " EPContext modeli açılamadı, ONNX+cache yoluna düşülüyor: " << session.error() << "\n";
  }

  const std::string short_cache = to_short_ascii_path(cache_folder(config), err);
  // The model is opened from inside the cache folder, so a relative model path must be fixed first.
  std::error_code ec;
  std::filesystem::path absolute_model = std::filesystem::absolute(model_path, ec);
  if (ec)
    absolute_model = model_path;
  char saved[PATH_MAX];
  // The dump file name and the cache path are relative, hence the change of folder. The working
  // folder belongs to the whole process, so no other thread may rely on relative paths while this
  // runs. If the present folder cannot be read or the cache folder cannot be entered, the dump try
  // is skipped.
  if (::getcwd(saved, sizeof saved) != nullptr && ::chdir(short_cache.c_str()) == 0) {
    auto session = env.factory(absolute_model.string(), plan_session_options(config, session_name, true, err));
    // Restored before the result is looked at, so success and failure both leave the old folder in
    // place; the last try below opens `model_path` as given, which may be relative to it.
    if (::chdir(saved) != 0)
      err << "[engine][UYARI] çalışma klasörü geri alınamadı: " << saved << "\n";
    if (session)
      return session;
    err << "[engine][UYARI] " << session_name << " dump kipinde oturum açılamadı (" << session.error()
        << ") → dump'sız yol\n";
  }
  return env.factory(model_path, plan_session_options(config, session_name, false, err));
}

// A label's position carries its meaning: the blank is 0, the file's lines follow from 1, and a
// space comes last. "a\nb\n" gives <blank>, a, b and space. A closing newline adds no entry and a
// last line without one still counts, but an empty line in between is kept as an empty label, so
// that the labels after it do not shift.
std::vector<std::string> parse_dictionary(std::string_view bytes) {
  std::vector<std::string> labels{"<blank>"};
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last)
      end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    // One carriage return is dropped, so a file with CRLF line ends gives the same labels as one
    // with LF.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    labels.emplace_back(line);
    start = last ? bytes.size() : end + 1;
  }
  labels.emplace_back(" ");
  return labels;
}

// A dictionary that cannot be read does not stop the engine: the result then holds just the blank
// and the space.
std::vector<std::string> load_dictionary(const std::string &path, std::ostream &err) {
  auto bytes = read_regular_file(path, kDictionaryByteLimit);
  if (!bytes) {
    err << "[HATA] sözlük açılamadı: " << path << " → tanıma BOŞ metin dönecek!\n";
    return parse_dictionary("");
  }
  return parse_dictionary(*bytes);
}

// Builds the engine in the order its parts depend on each other: the environment, in which the
// sessions are created, then the dictionary, both sessions, their names and the detection
// settings. An error on the way returns at once, and the partly built engine releases what it
// already owns.
[[nodiscard]] std::expected<std::unique_ptr<OcrEngine>, std::string> create_ocr_engine(const OcrConfig &config,
                                                                                       std::ostream &err) {
  auto api_table = ort_api();
  if (!api_table)
    return std::unexpected(api_table.error());
  const OrtApi &api = **api_table;
  auto engine = std::make_unique<OcrEngine>();
  engine->config = config;
  OrtEnv *env = nullptr;
  if (auto r = check(api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "varno", &env)); !r)
    return std::unexpected(r.error());
  engine->engine_env.reset(env);
  // Nothing about the runs is queued for sending; the programs keep the runtime's telemetry store closed too
  // (ORT_DISABLE_TELEMETRY), since it is opened with the environment.
  (void)check(api.DisableTelemetryEvents(env));
  engine->dictionary = load_dictionary(config.dict_path, err);

  // Without the graphics runtime both sessions go to the CPU: one line says so, instead of a warning per session.
  const auto no_gpu_runtime = missing_gpu_runtime();
  if (no_gpu_runtime)
    err << "[engine] GPU çalışma kitaplığı yok (" << *no_gpu_runtime << ") → CPU, fp32\n";
  // What the session opened last runs on; the factory may be tried several times per session.
  bool opened_on_cpu = false;
  ExecutionProvider opened_provider = ExecutionProvider::Cpu;
  // The factory holds references to this function's local variables and to `err`, so it must not
  // be kept beyond this call.
  SessionOpenEnvironment open_env{
      [env = engine->engine_env.get(), &err, &opened_on_cpu, &opened_provider, cpu_only = no_gpu_runtime.has_value()](
          const std::string &path, const SessionOptionsPlan &asked) -> std::expected<OrtSessionPtr, std::string> {
        // The plan is copied so that the graphics requests can be switched off;
        // make_session_options then applies the CPU settings and has no provider to warn about.
        SessionOptionsPlan plan = asked;
        if (cpu_only)
          plan.tensorrt = plan.cuda = false;
        // The runtime reads the model by its path: a FIFO or device named there would block it for good. A
        // missing file is left to the runtime, whose message names it.
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
          if (auto model = regular_file_size(path, kModelByteLimit); !model)
            return std::unexpected("model dosyası açılamadı: " + model.error());
        }
        auto options = make_session_options(plan, err);
        if (!options)
          return std::unexpected(options.error());
        OrtSession *session = nullptr;
        if (auto r = check(api_ref().CreateSession(env, path.c_str(), options->options.get(), &session)); !r)
          return std::unexpected(r.error());
        // Recorded only once a session exists, so after several tries these describe the one that
        // succeeded.
        opened_on_cpu = options->on_cpu;
        opened_provider = options->provider;
        return OrtSessionPtr(session);
      },
      &err};

  const auto t0 = std::chrono::steady_clock::now();
  auto det = open_model_session(config, "det", config.det_model_path, open_env);
  if (!det)
    return std::unexpected(det.error());
  // Taken before the recognition model is opened, since that overwrites the shared variable.
  engine->det_provider = opened_provider;
  const auto t1 = std::chrono::steady_clock::now();
  auto rec = open_model_session(config, "rec", config.rec_model_path, open_env);
  if (!rec)
    return std::unexpected(rec.error());
  engine->rec_on_cpu = opened_on_cpu;
  engine->rec_provider = opened_provider;
  const auto t2 = std::chrono::steady_clock::now();
  engine->det_session = std::move(*det);
  engine->rec_session = std::move(*rec);

  auto det_io = session_io(engine->det_session.get());
  if (!det_io)
    return std::unexpected(det_io.error());
  auto rec_io = session_io(engine->rec_session.get());
  if (!rec_io)
    return std::unexpected(rec_io.error());
  engine->det_io = *det_io;
  engine->rec_io = *rec_io;
  // The detection model's own post-processing settings, read once: a model whose file names a bad value is refused
  // here rather than on every page.
  auto det_settings = detection_settings_of(engine->det_session.get(), engine->config);
  if (!det_settings)
    return std::unexpected(det_settings.error());
  // Kept apart from `config`: detect_text_boxes takes the input size limit from `config` and the
  // box settings from here.
  engine->detection_config = std::move(*det_settings);

  err << "[engine] oturumlar: det=" << elapsed_ms(t0, t1) << "ms rec=" << elapsed_ms(t1, t2) << "ms\n";
  return engine;
}

// Names the providers the sessions really got, not the ones asked for. fp16 is shown only for a
// session on TensorRT, so with both fp16 settings on and recognition fallen back to the CPU it
// reads "EP=TRT/CPU det=fp16 rec=fp32", followed by the detection limit.
std::string engine_summary(const OcrEngine &engine) {
  const OcrConfig &config = engine.config;
  auto precision = [](ExecutionProvider provider, bool fp16) {
    return provider == ExecutionProvider::TensorRt && fp16 ? "fp16" : "fp32";
  };
  std::string providers = provider_word(engine.det_provider);
  if (engine.rec_provider != engine.det_provider)
    providers += std::string("/") + provider_word(engine.rec_provider);
  return "EP=" + providers + " det=" + precision(engine.det_provider, config.det_fp16) +
         " rec=" + precision(engine.rec_provider, config.rec_fp16) + " det_limit=" + std::to_string(config.det_limit);
}

// Runs the model on one input and lets `read` see the output where the runtime put it. The input
// tensor wraps the caller's buffer without copying, so that buffer must stay alive during the call
// and `shape` must describe it. The output view is valid only inside `read`, because the tensor
// and its dimensions are released on return; a reader that needs them later must copy. An error
// from `read` is returned as this function's own.
[[nodiscard]] std::expected<void, std::string> run_session_in_place(OrtSession *session, const SessionIo &io,
                                                                    std::span<float> input,
                                                                    std::span<const int64_t> shape,
                                                                    const OutputReader &read) {
  auto api_table = ort_api();
  if (!api_table)
    return std::unexpected(api_table.error());
  const OrtApi &api = **api_table;
  Holder<OrtMemoryInfo, release_memory_info> memory;
  if (auto r = check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory.ptr)); !r)
    return std::unexpected(r.error());
  Holder<OrtValue, release_value> in;
  // The length is given in bytes, not in elements.
  if (auto r =
          check(api.CreateTensorWithDataAsOrtValue(memory.ptr, input.data(), input.size() * sizeof(float), shape.data(),
                                                   shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in.ptr));
      !r)
    return std::unexpected(r.error());
  // The null handle asks the runtime to allocate the output itself, as its size may depend on the
  // input.
  Holder<OrtValue, release_value> out;
  const char *in_name = io.input_name.c_str();
  const char *out_name = io.output_name.c_str();
  const OrtValue *inputs[] = {in.ptr};
  if (auto r = check(api.Run(session, nullptr, &in_name, inputs, 1, &out_name, 1, &out.ptr)); !r)
    return std::unexpected(r.error());

  Holder<OrtTensorTypeAndShapeInfo, release_shape_info> info;
  if (auto r = check(api.GetTensorTypeAndShape(out.ptr, &info.ptr)); !r)
    return std::unexpected(r.error());
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  size_t rank = 0;
  size_t count = 0;
  if (auto r = check(api.GetTensorElementType(info.ptr, &type)); !r)
    return std::unexpected(r.error());
  // Tested before the data is touched: the runtime hands out an untyped pointer, and reading
  // another element type as float would give meaningless numbers.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return std::unexpected("model çıktısı float değil");
  if (auto r = check(api.GetDimensionsCount(info.ptr, &rank)); !r)
    return std::unexpected(r.error());
  // The rank has to be fetched first, since the runtime fills an array that we size.
  std::vector<int64_t> dims(rank);
  if (auto r = check(api.GetDimensions(info.ptr, dims.data(), rank)); !r)
    return std::unexpected(r.error());
  if (auto r = check(api.GetTensorShapeElementCount(info.ptr, &count)); !r)
    return std::unexpected(r.error());
  float *data = nullptr;
  if (auto r = check(api.GetTensorMutableData(out.ptr, reinterpret_cast<void **>(&data))); !r)
    return std::unexpected(r.error());
  return read(FloatTensorView{dims, std::span<const float>(data, count)});
}

// The copying form of run_session_in_place: shape and data are copied inside the reader, while the
// view is still valid, so the result outlives the runtime's buffer. `input` is not const because
// the tensor made over it takes a mutable pointer.
std::expected<FloatTensor, std::string> run_session(OrtSession *session, const SessionIo &io, std::vector<float> &input,
                                                    const std::vector<int64_t> &shape) {
  FloatTensor result;
  auto ran = run_session_in_place(session, io, input, shape,
                                  [&result](const FloatTensorView &output) -> std::expected<void, std::string> {
                                    result.shape.assign(output.shape.begin(), output.shape.end());
                                    result.data.assign(output.data.begin(), output.data.end());
                                    return {};
                                  });
  if (!ran)
    return std::unexpected(ran.error());
  return result;
}

} // namespace varno::ocr
