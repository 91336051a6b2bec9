/*
 * Runs the page-layout model through an ONNX Runtime library that is opened at run time with
 * dlopen. Loading goes in a fixed order: the runtime is opened once and its API table and
 * environment go into a process-wide record, then the model file is found, then a session is built
 * on CUDA or, failing that, on the CPU. A page is stretched to a 640 x 640 float tensor, run with
 * two size pairs, and its output rows are checked and handed to the box postprocessing. Every
 * session call and release goes through the shared API table, so nothing here works before the
 * runtime is located. One shared model sits behind a mutex, and its lock travels with the guard
 * given to the caller.
 */
#include "doclayer/src/structure/layout.hpp"

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/engine/gpu.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/src/structure/layout_boxes.hpp"

namespace varno::doclayer {

namespace fs = std::filesystem;

// Has no destructor that frees the handle: the release needs the API table in `g_runtime`, so it
// is left to LayoutSessionDeleter. A LayoutSession held in anything but a LayoutSessionPtr would
// leak its handle.
class LayoutSession {
public:
  OrtSession *handle = nullptr;
};

namespace {

constexpr const char *kOrtMissing = "libonnxruntime.so bulunamadı (VARNO_ORT ayarla)";
constexpr const char *kModelMissing = "PP-DocLayout-L.onnx bulunamadı (VARNO_LAYOUT_MODEL ayarla)";
// Compared in MiB with the free-memory probe: 1799 goes to the CPU, 1800 tries CUDA.
constexpr std::int64_t kMinGpuFreeMib = 1800;
// Side of the square model input. The filter tables, the tensor planes, the declared input shape
// and the scale factors all use it, so they change together.
constexpr int kSide = 640;

// `api` and `env` are filled together, only after the environment was created, so a non-null `api`
// also means there is an environment.
struct OrtRuntime {
  const OrtApi *api = nullptr;
  OrtEnv *env = nullptr;
  fs::path library_folder; // where the runtime looks for its graphics providers
};

// The one runtime of the process; set by the single run of locate_onnxruntime.
OrtRuntime g_runtime;
// Guards the one write of `g_runtime` and `g_ort_outcome`; both are only read afterwards.
std::once_flag g_ort_once;
// Starts as the "not found" error, so a session asked for before locate_onnxruntime has run gets
// an error instead of a null API table.
std::expected<void, std::string> g_ort_outcome = std::unexpected(std::string(kOrtMissing));

// The error_code overload does not throw on a file system error; a path that cannot be examined,
// for example for lack of permission, counts as absent.
bool path_exists(const fs::path &p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Takes the target of the /proc link, so the result does not depend on the working folder or on
// how the program was called. Empty when the link cannot be read, which callers treat as "no
// folder to search".
fs::path program_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// Searches upwards from the program's folder, never from the working folder: a library planted there would run
// as ours.
std::optional<fs::path> walk_up_for(const fs::path &start, const fs::path &relative) {
  // An empty start would make the candidate a relative path, which is resolved against the working
  // folder.
  if (start.empty())
    return std::nullopt;
  fs::path dir = start;
  while (true) {
    const fs::path candidate = dir / relative;
    if (path_exists(candidate))
      return candidate;
    // The parent of "/" is "/" itself and the parent of a bare relative name is empty; either ends
    // the walk. From /opt/app/bin the folders tried are /opt/app/bin, /opt/app, /opt and /.
    const fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty())
      return std::nullopt;
    dir = parent;
  }
}

// True for success; a failure's status is released, for calls whose failure only means "not readable".
bool succeeded(const OrtApi *api, OrtStatus *status) {
  if (status == nullptr)
    return true;
  api->ReleaseStatus(status);
  return false;
}

// Takes over the status. The message belongs to it, so the text is copied before the release; the
// status must not be used afterwards.
std::string status_text(const OrtApi *api, OrtStatus *status) {
  std::string text = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return text;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Counts the processors the calling thread may run on, not those of the machine, so a process
// pinned to 2 cores gets 2 threads. The result is capped at 8, and is 4 when the mask cannot be
// read or is empty.
int intra_op_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return 4;
  const int n = CPU_COUNT(&set);
  if (n <= 0)
    return 4;
  return std::min(n, 8);
}

// Owns ONNX Runtime values for the length of one inference.
struct ValueGuard {
  const OrtApi *api;
  OrtValue *value = nullptr;
  ~ValueGuard() {
    if (value)
      api->ReleaseValue(value);
  }
};

// Cubic convolution kernel with a = -0.75, zero from distance 2 on. At distance 0.5 it gives
// 0.59375 and at 1.5 it gives -0.09375, so the four taps around a midpoint sum to 1. The negative
// lobes can push a result outside 0..255, which is why the caller clamps.
float cubic_weight(float d) {
  const float a = std::fabs(d);
  if (a <= 1.0f)
    return 1.25f * a * a * a - 2.25f * a * a + 1.0f;
  if (a < 2.0f)
    return -0.75f * a * a * a + 3.75f * a * a - 6.0f * a + 3.0f;
  return 0.0f;
}

// The four source positions and their weights that make up one output sample along one axis.
struct CubicTap {
  std::array<std::uint32_t, 4> index;
  std::array<float, 4> weight;
};

// Builds the taps of all 640 output samples for an axis of `source` pixels; `source` must be at
// least 1, or the clamp range is empty. Four taps are used at any scale, so strong shrinking skips
// source pixels instead of averaging them.
std::vector<CubicTap> cubic_table(std::uint32_t source) {
  std::vector<CubicTap> table(kSide);
  const float scale = static_cast<float>(source) / static_cast<float>(kSide);
  const auto last = static_cast<std::int64_t>(source) - 1;
  for (int i = 0; i < kSide; ++i) {
    // Aligns pixel centres, not corners. With 1280 source pixels the scale is 2 and sample 0 lies
    // at 0.5, halfway between pixels 0 and 1. With 640 it lies exactly on pixel 0 and the weights
    // become 0, 1, 0, 0, so the axis passes through unchanged.
    const float s = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
    // Must be floor, since the position can be negative: with 320 source pixels sample 0 lies at
    // -0.25, giving base -1 and t 0.75. Truncation would give base 0 and a negative t.
    const float x0 = std::floor(s);
    const float t = s - x0;
    const auto base = static_cast<std::int64_t>(x0);
    // Taps beyond the edge repeat the edge pixel. For base -1 the positions -2, -1, 0, 1 become 0,
    // 0, 0, 1, and the weights still apply one by one.
    for (int k = 0; k < 4; ++k)
      table[i].index[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(base - 1 + k, 0, last));
    table[i].weight = {cubic_weight(t + 1.0f), cubic_weight(t), cubic_weight(1.0f - t), cubic_weight(2.0f - t)};
  }
  return table;
}

} // namespace

// Copes with a LayoutSession whose handle was never set. The handle goes back to the runtime
// first, then the wrapper is deleted.
void LayoutSessionDeleter::operator()(LayoutSession *session) const {
  if (session != nullptr && session->handle != nullptr && g_runtime.api != nullptr)
    g_runtime.api->ReleaseSession(session->handle);
  delete session;
}

// One record per thread, so pages running side by side do not overwrite each other's times. The
// reference is only meaningful on the thread that asked for it.
PageTimings &page_timings() {
  thread_local PageTimings timings;
  return timings;
}

// Gathers the inputs of the load in one value; the free-memory probe is stored as a function, so
// it runs only if the GPU is wanted.
LayoutSettings LayoutSettings::from(const Settings &settings) {
  LayoutSettings s;
  s.varno_ort = settings.ort;
  s.layout_model = settings.layout_model;
  s.layout_gpu = settings.layout_gpu;
  s.exe_dir = program_dir();
  s.free_vram_mib = [](const base::LogSink &log) { return nvml_free_vram_mib(GpuProbeSettings{.log = log}); };
  return s;
}

// A configured path that is empty or does not exist is passed over without an error and the search
// goes on. Beside the program the versioned name is tried before the plain one.
[[nodiscard]] std::expected<fs::path, std::string> find_onnxruntime_library(const LayoutSettings &settings) {
  if (settings.varno_ort && !settings.varno_ort->empty() && path_exists(*settings.varno_ort))
    return fs::path(*settings.varno_ort);
  if (!settings.exe_dir.empty()) {
    for (const char *name : {"libonnxruntime.so.1", "libonnxruntime.so"})
      if (path_exists(settings.exe_dir / name))
        return settings.exe_dir / name;
  }
  if (auto found = walk_up_for(settings.exe_dir,
                               fs::path("deps") / "onnxruntime-linux-x64-1.31.1" / "lib" / "libonnxruntime.so.1"))
    return *found;
  return std::unexpected(std::string(kOrtMissing));
}

// As with the library, a configured path that does not exist falls through to the search and is
// not reported.
[[nodiscard]] std::expected<fs::path, std::string> find_layout_model_file(const LayoutSettings &settings) {
  if (settings.layout_model && !settings.layout_model->empty() && path_exists(*settings.layout_model))
    return fs::path(*settings.layout_model);
  if (auto found = walk_up_for(settings.exe_dir, fs::path("models") / "onnx" / "PP-DocLayout-L.onnx"))
    return *found;
  return std::unexpected(std::string(kModelMissing));
}

// Anything but the four listed words means yes, including an unset or empty value: " OFF " trims
// and lowers to "off" and gives false, while "1" or "no" gives true.
bool layout_gpu_wanted(const std::optional<std::string> &value) {
  if (!value)
    return true;
  const std::string v = base::ascii_lower(base::trim_unicode_space(*value));
  return !(v == "0" || v == "false" || v == "off" || v == "cpu");
}

[[nodiscard]] std::expected<void, std::string> locate_onnxruntime(const LayoutSettings &settings) {
  // Callers arriving meanwhile wait here until the first one is done. The error paths return
  // normally, so the flag counts as used and a later call with other settings gets the first
  // outcome instead of a new search.
  std::call_once(g_ort_once, [&] {
    auto library = find_onnxruntime_library(settings);
    if (!library) {
      g_ort_outcome = std::unexpected(library.error());
      return;
    }
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails with a
    // message now and not in the middle of a page. RTLD_LOCAL keeps its symbols out of the lookup
    // of libraries loaded later. The library has to stay open, since `g_runtime.api` points into
    // it.
    void *handle = ::dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *why = ::dlerror();
      g_ort_outcome = std::unexpected(fmt::format("ONNX Runtime başlatılamadı: {}", why ? why : library->string()));
      return;
    }
    using GetApiBase = const OrtApiBase *(*)();
    auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
    const OrtApiBase *base = get_base ? get_base() : nullptr;
    // Null when the library does not offer the API version this program was built with, as with a
    // runtime that is too old.
    const OrtApi *api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (api == nullptr) {
      g_ort_outcome = std::unexpected(fmt::format("ONNX Runtime başlatılamadı: {} API sürümü {} desteklemiyor",
                                                  library->string(), ORT_API_VERSION));
      return;
    }
    OrtEnv *env = nullptr;
    if (OrtStatus *st = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "varno_layout", &env)) {
      g_ort_outcome = std::unexpected(fmt::format("ONNX Runtime başlatılamadı: {}", status_text(api, st)));
      return;
    }
    // Nothing about the runs is queued for sending; the service keeps the runtime's telemetry store closed too
    // (ORT_DISABLE_TELEMETRY), since it is opened with the environment.
    (void)succeeded(api, api->DisableTelemetryEvents(env));
    g_runtime.api = api;
    g_runtime.env = env;
    Dl_info info{};
    // Asks the loader which file the entry point really came from. If that fails the folder stays
    // empty, and create_layout_session then skips its check for the provider files.
    if (::dladdr(reinterpret_cast<const void *>(get_base), &info) != 0 && info.dli_fname != nullptr)
      g_runtime.library_folder = fs::path(info.dli_fname).parent_path();
    g_ort_outcome = {};
  });
  return g_ort_outcome;
}

[[nodiscard]] std::expected<LayoutSessionPtr, std::string> create_layout_session(const fs::path &model_path,
                                                                                 bool use_gpu) {
  // The runtime is found once, by the first model load with its settings; a session is only ever made after it.
  if (!g_ort_outcome)
    return std::unexpected(g_ort_outcome.error());
  const OrtApi *api = g_runtime.api;
  OrtSessionOptions *options = nullptr;
  if (OrtStatus *st = api->CreateSessionOptions(&options))
    return std::unexpected(status_text(api, st));
  // Released on every return below, including the successful one: the options are needed only
  // until the session is created.
  struct OptionsGuard {
    const OrtApi *api;
    OrtSessionOptions *options;
    ~OptionsGuard() { api->ReleaseSessionOptions(options); }
  } options_guard{api, options};

  if (OrtStatus *st = api->SetIntraOpNumThreads(options, intra_op_threads()))
    return std::unexpected(status_text(api, st));
  // Idle worker threads of the runtime block instead of busy-waiting, so they take no processor
  // time between operators.
  if (OrtStatus *st = api->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"))
    return std::unexpected(status_text(api, st));

  if (use_gpu) {
    // Asked for a provider whose files are missing, the runtime writes a page of load errors; the fall-back to the
    // CPU is the same either way.
    for (const char *name : {"libonnxruntime_providers_shared.so", "libonnxruntime_providers_cuda.so"})
      if (!g_runtime.library_folder.empty() && !path_exists(g_runtime.library_folder / name))
        return std::unexpected(fmt::format("{} yok", name));
    prepend_gpu_dirs_to_path();
    OrtCUDAProviderOptionsV2 *cuda = nullptr;
    if (OrtStatus *st = api->CreateCUDAProviderOptions(&cuda))
      return std::unexpected(status_text(api, st));
    struct CudaGuard {
      const OrtApi *api;
      OrtCUDAProviderOptionsV2 *cuda;
      ~CudaGuard() { api->ReleaseCUDAProviderOptions(cuda); }
    } cuda_guard{api, cuda};
    // Keys and values pair up by position, and the count of 4 passed below must match both arrays.
    // The limit is in bytes, 1 GiB, and holds for the runtime's arena on the device; the arena
    // grows by what is requested instead of in doubling steps.
    const char *keys[] = {"device_id", "gpu_mem_limit", "arena_extend_strategy", "cudnn_conv_algo_search"};
    const char *values[] = {"0", "1073741824", "kSameAsRequested", "HEURISTIC"};
    if (OrtStatus *st = api->UpdateCUDAProviderOptions(cuda, keys, values, 4))
      return std::unexpected(status_text(api, st));
    if (OrtStatus *st = api->SessionOptionsAppendExecutionProvider_CUDA_V2(options, cuda))
      return std::unexpected(status_text(api, st));
  }

  OrtSession *session = nullptr;
  if (OrtStatus *st = api->CreateSession(g_runtime.env, model_path.c_str(), options, &session))
    return std::unexpected(status_text(api, st));
  // The wrapper takes the handle at once, so from here on the deleter releases it.
  LayoutSessionPtr out(new LayoutSession);
  out->handle = session;
  return out;
}

// The runtime comes before the model file, so when both are missing the library's error is the one
// reported. A CUDA session that cannot be opened is only logged and the CPU tried next; the call
// fails only if the CPU session fails too.
[[nodiscard]] std::expected<LayoutModel, std::string> load_layout_model(const LayoutSettings &settings,
                                                                        const base::LogSink &log) {
  if (auto located = locate_onnxruntime(settings); !located)
    return std::unexpected(located.error());
  auto model_path = find_layout_model_file(settings);
  if (!model_path)
    return std::unexpected(model_path.error());

  if (layout_gpu_wanted(settings.layout_gpu)) {
    // Without a probe function the figure is -1, the same as "could not be measured". It lies
    // below the minimum, so the GPU is not tried blindly.
    const std::int64_t free_mib = settings.free_vram_mib ? settings.free_vram_mib(log) : -1;
    if (free_mib < kMinGpuFreeMib) {
      const std::string shown = free_mib < 0 ? std::string("ölçülemedi") : fmt::format("{}MiB", free_mib);
      log(fmt::format("[LAYOUT] boş VRAM {} (< {}MiB) → CPU (GPU denenmedi)", shown, kMinGpuFreeMib));
    } else {
      const auto start = std::chrono::steady_clock::now();
      auto session = create_layout_session(*model_path, true);
      if (session) {
        log(fmt::format("[LAYOUT] oturum: CUDA EP ({} ms, boş VRAM {}MiB)", elapsed_ms(start), free_mib));
        LayoutModel model;
        model.session = std::move(*session);
        model.model_path = *model_path;
        model.on_gpu = true;
        return model;
      }
      log(fmt::format("[LAYOUT] CUDA EP açılamadı ({}) → CPU'ya düşülüyor", session.error()));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  auto session = create_layout_session(*model_path, false);
  if (!session)
    return std::unexpected(session.error());
  log(fmt::format("[LAYOUT] oturum: CPU ({} ms)", elapsed_ms(start)));
  LayoutModel model;
  model.session = std::move(*session);
  model.model_path = *model_path;
  model.on_gpu = false;
  return model;
}

// Resizes in two passes, across and then down, to planar values. The page is stretched to the
// square without keeping its proportions; run_layout_inference passes matching scale factors to
// the model.
[[nodiscard]] std::expected<std::vector<float>, std::string> layout_input_tensor(const RgbImage &image) {
  const std::uint32_t w = image.width, h = image.height;
  // Must come before the tables, which need at least one source pixel. run_layout_inference also
  // relies on it, as it divides by both sides afterwards.
  if (w == 0 || h == 0)
    return std::unexpected(fmt::format("görüntü boş ({}×{})", w, h));
  // The row filter indexes the bytes unchecked, so a short buffer has to stop here: 100 x 50
  // pixels need 15000 bytes. A longer buffer is accepted and its tail ignored.
  if (image.pixels.size() < static_cast<std::size_t>(w) * h * 3)
    return std::unexpected(fmt::format("görüntü verisi eksik ({}×{}, {} bayt)", w, h, image.pixels.size()));
  const auto tx = cubic_table(w);
  const auto ty = cubic_table(h);
  // A grey page's three planes come out of the same sums: the first is made and copied.
  const int channels = all_grey(image) ? 1 : 3;

  // Horizontal pass on demand: a source row that a vertical tap reads becomes 640 unrounded samples per channel,
  // made once and kept in a small ring. One output row's taps are at most four neighbouring rows, and the taps only
  // move down the page, so a ring of eight never drops a row that is still to be read.
  constexpr std::size_t kRing = 8;
  const std::size_t row_floats = static_cast<std::size_t>(kSide) * 3;
  std::vector<float> ring(kRing * row_floats);
  // Which source row each ring slot holds; -1 matches no row, so every slot is filled before its
  // first use.
  std::array<std::int64_t, kRing> held;
  held.fill(-1);
  // Gives source row `y` resized across. Rows eight apart share a slot, so a pointer is good only
  // until a row that far down is asked for. Neighbouring taps never collide: rows 7, 8, 9, 10 use
  // slots 7, 0, 1, 2. Taps repeated at the page edge get the same pointer back.
  const auto filtered_row = [&](std::uint32_t y) -> const float * {
    float *dst = ring.data() + (y % kRing) * row_floats;
    if (held[y % kRing] == y)
      return dst;
    held[y % kRing] = y;
    const std::uint8_t *src = image.pixels.data() + static_cast<std::size_t>(y) * w * 3;
    for (int i = 0; i < kSide; ++i) {
      const CubicTap &t = tx[i];
      // For a grey page only the first value of each triple is written; the stride stays three,
      // and the vertical pass reads just that value.
      for (int c = 0; c < channels; ++c) {
        float acc = 0.0f;
        for (int k = 0; k < 4; ++k)
          acc += t.weight[k] * static_cast<float>(src[static_cast<std::size_t>(t.index[k]) * 3 + c]);
        dst[i * 3 + c] = acc;
      }
    }
    return dst;
  };

  // Planar order: channel c starts at c * 409600, followed by its 640 rows one after another.
  std::vector<float> tensor(static_cast<std::size_t>(3) * kSide * kSide);
  constexpr float kInv255 = 1.0f / 255.0f;
  const std::size_t plane = static_cast<std::size_t>(kSide) * kSide;
  for (int y = 0; y < kSide; ++y) {
    const CubicTap &t = ty[y];
    std::array<const float *, 4> rows{};
    for (int k = 0; k < 4; ++k)
      rows[k] = filtered_row(t.index[k]);
    for (int i = 0; i < kSide; ++i) {
      for (int c = 0; c < channels; ++c) {
        float acc = 0.0f;
        for (int k = 0; k < 4; ++k)
          acc += t.weight[k] * rows[k][i * 3 + c];
        // Only the finished sum is clamped and rounded, to the whole number an 8-bit image would
        // hold; the row pass keeps fractions and overshoot, so rounding happens once. A sum of
        // 127.6 becomes 128 and is stored as about 0.502, and one of -3 becomes 0.
        acc = std::clamp(acc, 0.0f, 255.0f);
        const float rounded = std::clamp(std::nearbyint(acc), 0.0f, 255.0f);
        tensor[c * plane + static_cast<std::size_t>(y) * kSide + i] = rounded * kInv255;
      }
    }
  }
  if (channels == 1) {
    std::copy_n(tensor.begin(), plane, tensor.begin() + static_cast<std::ptrdiff_t>(plane));
    std::copy_n(tensor.begin(), plane, tensor.begin() + static_cast<std::ptrdiff_t>(2 * plane));
  }
  return tensor;
}

namespace {

// The three inputs of one inference, viewing buffers the caller keeps alive until the run ends.
struct LayoutInputs {
  // Each member releases its own value, so when a later input cannot be made the earlier ones are
  // still freed.
  ValueGuard image, shape, scale;
};

// Wraps the image tensor and the two size pairs as the model's inputs without copying them.
std::expected<void, std::string> create_layout_inputs(const OrtApi *api, const OrtMemoryInfo *memory,
                                                      std::vector<float> &tensor, std::array<float, 2> &im_shape,
                                                      std::array<float, 2> &scale, LayoutInputs &inputs) {
  // Batch of one: one image of three planes, and one row of two values for each size pair.
  const std::array<std::int64_t, 4> image_shape{1, 3, kSide, kSide};
  const std::array<std::int64_t, 2> pair_shape{1, 2};
  if (OrtStatus *st = api->CreateTensorWithDataAsOrtValue(memory, tensor.data(), tensor.size() * sizeof(float),
                                                          image_shape.data(), image_shape.size(),
                                                          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs.image.value))
    return std::unexpected(status_text(api, st));
  if (OrtStatus *st = api->CreateTensorWithDataAsOrtValue(memory, im_shape.data(), sizeof(im_shape), pair_shape.data(),
                                                          pair_shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                          &inputs.shape.value))
    return std::unexpected(status_text(api, st));
  if (OrtStatus *st =
          api->CreateTensorWithDataAsOrtValue(memory, scale.data(), sizeof(scale), pair_shape.data(), pair_shape.size(),
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs.scale.value))
    return std::unexpected(status_text(api, st));
  return {};
}

// The names of the session's first outputs, at most two (the detection rows, then their count); fails when the
// session has none.
std::expected<std::vector<std::string>, std::string> layout_output_names(const OrtApi *api, OrtSession *session) {
  // A model with a single output is accepted; the row count then comes from the size of the first
  // output alone.
  std::size_t output_count = 0;
  if (OrtStatus *st = api->SessionGetOutputCount(session, &output_count))
    return std::unexpected(status_text(api, st));
  if (output_count == 0)
    return std::unexpected(std::string("düzen modelinin çıktısı yok"));
  output_count = std::min<std::size_t>(output_count, 2);
  OrtAllocator *allocator = nullptr;
  if (OrtStatus *st = api->GetAllocatorWithDefaultOptions(&allocator))
    return std::unexpected(status_text(api, st));
  std::vector<std::string> output_names;
  for (std::size_t i = 0; i < output_count; ++i) {
    char *name = nullptr;
    if (OrtStatus *st = api->SessionGetOutputName(session, i, allocator, &name))
      return std::unexpected(status_text(api, st));
    // Copied because the runtime's string is given back to the same allocator right after; a
    // failure to free it is ignored, as the name is already held.
    output_names.emplace_back(name);
    if (OrtStatus *st = api->AllocatorFree(allocator, name))
      api->ReleaseStatus(st);
  }
  return output_names;
}

// The first output's detection rows: `element_count` floats at `values` (null when there are none), in rows
// of `row_width` values.
struct DetectionOutput {
  const float *values = nullptr;
  std::size_t element_count = 0;
  std::int64_t row_width = 6;
};

// Reads the first output; fails unless it holds 32-bit floats in rows of at least six values. The row width is
// the last dimension, six when the output has no dimensions.
std::expected<DetectionOutput, std::string> read_detection_output(const OrtApi *api, OrtValue *rows_value) {
  OrtTensorTypeAndShapeInfo *info = nullptr;
  if (OrtStatus *st = api->GetTensorTypeAndShape(rows_value, &info))
    return std::unexpected(status_text(api, st));
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t dim_count = 0, element_count = 0;
  std::vector<std::int64_t> dims;
  // The queries are chained, each made only if the one before succeeded, so the info is released
  // at one place whatever fails. The first error is reported after that.
  OrtStatus *shape_status = api->GetTensorElementType(info, &type);
  if (!shape_status)
    shape_status = api->GetDimensionsCount(info, &dim_count);
  if (!shape_status) {
    dims.resize(dim_count);
    shape_status = api->GetDimensions(info, dims.data(), dim_count);
  }
  if (!shape_status)
    shape_status = api->GetTensorShapeElementCount(info, &element_count);
  api->ReleaseTensorTypeAndShapeInfo(info);
  if (shape_status)
    return std::unexpected(status_text(api, shape_status));
  // Has to be settled before the data pointer is cast to float.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return std::unexpected(std::string("düzen modelinin ilk çıktısı 32 bit kayan nokta değil"));
  DetectionOutput output;
  output.element_count = element_count;
  output.row_width = dims.empty() ? 6 : dims.back();
  // Also keeps the caller's division by the row width away from zero. An output shaped 0 x 6
  // passes and yields no rows, while one shaped 300 x 5 is refused.
  if (output.row_width < 6)
    return std::unexpected(
        fmt::format("düzen modelinin çıktısı geçersiz: satır {} değerli, en az 6 değer gerekir", output.row_width));
  if (element_count > 0) {
    void *data = nullptr;
    if (OrtStatus *st = api->GetTensorMutableData(rows_value, &data))
      return std::unexpected(status_text(api, st));
    output.values = static_cast<const float *>(data);
  }
  return output;
}

// `rows` limited by the second output's first element when it is a 32-bit integer: an empty count means no
// rows; a negative count, a missing or unreadable output leaves `rows` as it is.
std::uint64_t limit_by_count_output(const OrtApi *api, OrtValue *count_value, std::uint64_t rows) {
  if (count_value == nullptr)
    return rows;
  OrtTensorTypeAndShapeInfo *count_info = nullptr;
  if (!succeeded(api, api->GetTensorTypeAndShape(count_value, &count_info)))
    return rows;
  ONNXTensorElementDataType count_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t count_elements = 0;
  const bool read = succeeded(api, api->GetTensorElementType(count_info, &count_type)) &&
                    succeeded(api, api->GetTensorShapeElementCount(count_info, &count_elements));
  api->ReleaseTensorTypeAndShapeInfo(count_info);
  if (!read || count_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32)
    return rows;
  if (count_elements == 0)
    return 0;
  void *data = nullptr;
  if (succeeded(api, api->GetTensorMutableData(count_value, &data)) && data != nullptr) {
    const std::int32_t first = *static_cast<const std::int32_t *>(data);
    // The sign-extending cast turns a negative count into a huge unsigned number, so the minimum
    // keeps `rows`: with 300 rows, -1 gives 300, 12 gives 12 and 500 gives 300.
    return std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(static_cast<std::int64_t>(first)));
  }
  return rows;
}

} // namespace

// Prepares the tensor, runs the session and decodes the rows, without retrying or changing the
// model; detect_layout adds the fall-back. The two stage times are written to the calling thread's
// record.
[[nodiscard]] std::expected<std::vector<LayoutBox>, std::string> run_layout_inference(LayoutModel &model,
                                                                                      const RgbImage &image) {
  const OrtApi *api = g_runtime.api;
  if (api == nullptr || !model.session || model.session->handle == nullptr)
    return std::unexpected(std::string("düzen modeli oturumu yok"));

  const auto prep_start = std::chrono::steady_clock::now();
  auto tensor = layout_input_tensor(image);
  if (!tensor)
    return std::unexpected(tensor.error());
  std::array<float, 2> im_shape{static_cast<float>(kSide), static_cast<float>(kSide)};
  // Height first, then width, as target over source: a page 960 wide and 1280 high gives 0.5 and
  // about 0.667.
  std::array<float, 2> scale{static_cast<float>(kSide) / static_cast<float>(image.height),
                             static_cast<float>(kSide) / static_cast<float>(image.width)};
  page_timings().layout_prep_ms = elapsed_ms(prep_start);

  // This time covers wrapping the inputs and reading the output names as well as the run, but not
  // the decoding of the rows.
  const auto infer_start = std::chrono::steady_clock::now();
  OrtMemoryInfo *memory = nullptr;
  if (OrtStatus *st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory))
    return std::unexpected(status_text(api, st));
  struct MemoryGuard {
    const OrtApi *api;
    OrtMemoryInfo *memory;
    ~MemoryGuard() { api->ReleaseMemoryInfo(memory); }
  } memory_guard{api, memory};

  // Declared after the tensor, the two pairs and the memory info, so it is destroyed before them;
  // the values point straight into those buffers.
  LayoutInputs in{{api}, {api}, {api}};
  if (auto created = create_layout_inputs(api, memory, *tensor, im_shape, scale, in); !created)
    return std::unexpected(created.error());
  OrtSession *session = model.session->handle;
  auto output_names = layout_output_names(api, session);
  if (!output_names)
    return std::unexpected(output_names.error());
  // Names and values pair up by position, and the names must be those the model file declares.
  const char *input_names[] = {"image", "im_shape", "scale_factor"};
  const OrtValue *inputs[] = {in.image.value, in.shape.value, in.scale.value};
  std::vector<const char *> output_ptrs;
  for (const auto &n : *output_names)
    output_ptrs.push_back(n.c_str());
  // Null entries ask the runtime to allocate the outputs itself. The second stays null when the
  // model has only one.
  std::array<OrtValue *, 2> outputs{nullptr, nullptr};
  OrtStatus *run_status =
      api->Run(session, nullptr, input_names, inputs, 3, output_ptrs.data(), output_ptrs.size(), outputs.data());
  // Taken over before the status is looked at, so the outputs are released on every path, the
  // failed run included.
  ValueGuard out_rows{api, outputs[0]}, out_count{api, outputs[1]};
  page_timings().layout_infer_ms = elapsed_ms(infer_start);
  if (run_status)
    return std::unexpected(status_text(api, run_status));

  auto detections = read_detection_output(api, out_rows.value);
  if (!detections)
    return std::unexpected(detections.error());
  const auto width = static_cast<std::size_t>(detections->row_width);
  // The count can only lower the number of rows, so the span stays inside the output. 1800 values
  // in rows of 6 make 300 rows; a count of 12 leaves 12 rows and a span of 72 values.
  const std::uint64_t n = limit_by_count_output(
      api, out_count.value, detections->element_count / static_cast<std::uint64_t>(detections->row_width));
  auto rows = read_layout_rows(std::span<const float>(detections->values, n * width), width, n);
  if (!rows)
    return std::unexpected(rows.error());
  // Gets the page's own size, not the 640 of the model input.
  return postprocess_layout_boxes(*rows, static_cast<float>(image.width), static_cast<float>(image.height),
                                  model.score_threshold);
}

// The new session is built before the old one is dropped. If that fails the model is left as it
// was, still marked as on the GPU, so a later page can try the switch again.
[[nodiscard]] std::expected<void, std::string> fall_back_to_cpu(LayoutModel &model, const std::string &why,
                                                                const base::LogSink &log) {
  log(fmt::format("[LAYOUT] CUDA çıkarımı başarısız ({}) → CPU oturumuna geçiliyor", why));
  auto cpu = create_layout_session(model.model_path, false);
  if (!cpu)
    return std::unexpected(cpu.error());
  model.session = std::move(*cpu);
  model.on_gpu = false;
  return {};
}

[[nodiscard]] std::expected<std::vector<LayoutBox>, std::string>
detect_layout(LayoutModel &model, const RgbImage &image, const base::LogSink &log) {
  // At most two runs: a failure on the CPU is returned as it is, and after a switch the second
  // result is final. Later pages then start on the CPU directly, since `on_gpu` is cleared.
  auto result = run_layout_inference(model, image);
  if (result || !model.on_gpu)
    return result;
  if (auto fallen = fall_back_to_cpu(model, result.error(), log); !fallen)
    return std::unexpected(fallen.error());
  return run_layout_inference(model, image);
}

// Runs one blank page and drops the result, so the cost of a first run, and a switch to the CPU if
// the GPU fails, come before a real page. An error is not returned. The run also overwrites this
// thread's page timings.
void warm_up_layout_model(LayoutModel &model, const base::LogSink &log) {
  RgbImage white;
  white.width = kSide;
  white.height = kSide;
  white.pixels.assign(static_cast<std::size_t>(kSide) * kSide * 3, 255);
  (void)detect_layout(model, white, log);
}

namespace {
std::mutex g_model_mutex;
std::optional<LayoutModel> g_model; // guarded by g_model_mutex
} // namespace

[[nodiscard]] std::expected<LayoutModelGuard, std::string> get_layout_model(const Settings &settings,
                                                                            const base::LogSink &log) {
  // A movable lock, because it leaves with the guard and is held until the guard is dropped. A
  // thread that still has a guard must not call this again, as the mutex is not recursive.
  std::unique_lock lock(g_model_mutex);
  if (!g_model) {
    // Loading under the lock means a second caller waits for this load instead of building its own session.
    auto loaded = load_layout_model(LayoutSettings::from(settings), log);
    if (!loaded)
      return std::unexpected(loaded.error());
    // Assigned only on success, so after an error the next caller loads again. Once it is set, the
    // settings of later callers have no effect.
    g_model = std::move(*loaded);
  }
  return LayoutModelGuard(std::move(lock), *g_model);
}

} // namespace varno::doclayer
