/*
 * Loads NVIDIA's NVML library at run time and reads the driver version, name and memory of device
 * 0 through it. The free-memory query and the hardware report both begin with an attempt to open
 * NVML, then a wake-up of the card if that fails, then a second attempt. While NVML stays closed,
 * the report relies on the kernel's files under `system_root` to tell a missing card from one that
 * does not answer. An open NVML has one owner, whose destruction shuts it down and unloads the
 * library. Separately, the existing GPU runtime folders are collected in search order.
 */
#include "doclayer/src/engine/gpu.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/src/text.hpp"
#include "doclayer/src/engine/root.hpp"

namespace varno::doclayer {

namespace fs = std::filesystem;

namespace {

// The few NVML entry points we call, declared from their documented C signatures.
using nvmlReturn_t = int;
using nvmlDevice_t = void *;
// NVML fills this struct through a pointer, so the order and width of the fields must match the
// library's C layout. The counts are in bytes.
struct nvmlMemory_t {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};
constexpr nvmlReturn_t kNvmlSuccess = 0;

// A file that cannot be opened reads as empty text, so callers treat it like a value that does not
// match. Kernel files end with a line feed; without the trimming "0x10de\n" would not equal
// "0x10de".
std::string read_trimmed(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  if (!in)
    return {};
  const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(base::trim_bytes(s, "\n\r ", base::TrimEnds::trailing));
}

// A missing or unreadable folder ends the loop through `ec` instead of throwing, and whatever was
// collected so far is returned. Sorting matters because callers stop at the first match, which
// must not depend on directory order.
std::vector<fs::path> sorted_entries(const fs::path &folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

bool is_nvidia_vendor(const fs::path &vendor_file) {
  const std::string v = base::ascii_lower(read_trimmed(vendor_file));
  return v == "0x10de";
}

// DRM cards (card0, card1...), not their connectors (card0-HDMI-A-1).
std::vector<fs::path> nvidia_drm_cards(const GpuProbeSettings &s) {
  std::vector<fs::path> cards;
  for (const auto &entry : sorted_entries(s.system_root / "sys/class/drm")) {
    const std::string name = entry.filename().string();
    if (!name.starts_with("card") || name.find('-') != std::string::npos)
      continue;
    if (is_nvidia_vendor(entry / "device" / "vendor"))
      cards.push_back(entry);
  }
  return cards;
}

const std::string kNoCardMessage = "NVIDIA ekran kartı bulunamadı. Varno OCR, NVIDIA GPU (≥4 GB VRAM) gerektirir.";
const std::string kDriverMessage = "Ekran kartınız takılı ama sürücü şu anda yanıt vermiyor. Bilgisayarı"
                                   "                      "
                                   "yeniden başlatmayı, olmazsa NVIDIA sürücüsünü güncellemeyi deneyin.";
const std::string kBatteryMessage = "Ekran kartınız takılı ve sağlam, ancak batarya modunda Windows onu tamamen"
                                    "                      "
                                    "kapattığı için şu anda kullanılamıyor. Cihazı prize takın — tanıma kartı"
                                    "                      "
                                    "otomatik olarak yeniden kullanacak.";

} // namespace

// The pointers start as null so that the destructor can run on a partly filled table, which
// happens on each early return of open_nvml.
struct Nvml::Api {
  void *library = nullptr;
  nvmlReturn_t (*init)() = nullptr;
  nvmlReturn_t (*shutdown)() = nullptr;
  const char *(*error_string)(nvmlReturn_t) = nullptr;
  nvmlReturn_t (*driver_version)(char *, unsigned) = nullptr;
  nvmlReturn_t (*handle_by_index)(unsigned, nvmlDevice_t *) = nullptr;
  nvmlReturn_t (*name)(nvmlDevice_t, char *, unsigned) = nullptr;
  nvmlReturn_t (*memory)(nvmlDevice_t, nvmlMemory_t *) = nullptr;
  // Set only after init() has succeeded; it keeps the destructor from shutting down a library that
  // was never started.
  bool initialised = false;

  // The order is fixed: shutdown() is code inside the library, so it has to run before dlclose()
  // unmaps it.
  ~Api() {
    if (initialised && shutdown)
      shutdown();
    if (library)
      ::dlclose(library);
  }
};

Nvml::Nvml(std::unique_ptr<Api> api) : api_(std::move(api)) {}
// Defined here and not in the header because unique_ptr can delete an Api only where the type is
// complete.
Nvml::~Nvml() = default;

std::optional<std::string> Nvml::driver_version() const {
  char buffer[96] = {};
  if (api_->driver_version(buffer, sizeof buffer) != kNvmlSuccess)
    return std::nullopt;
  return std::string(buffer);
}

bool Nvml::has_device0() const {
  nvmlDevice_t device = nullptr;
  return api_->handle_by_index(0, &device) == kNvmlSuccess;
}

std::optional<std::string> Nvml::device0_name() const {
  nvmlDevice_t device = nullptr;
  if (api_->handle_by_index(0, &device) != kNvmlSuccess)
    return std::nullopt;
  char buffer[96] = {};
  if (api_->name(device, buffer, sizeof buffer) != kNvmlSuccess)
    return std::nullopt;
  return std::string(buffer);
}

// Both counts are turned from bytes into MiB by the shift: 6442450944 >> 20 gives 6144. The result
// is empty when either the handle or the memory query fails.
std::optional<NvmlMemory> Nvml::device0_memory() const {
  nvmlDevice_t device = nullptr;
  if (api_->handle_by_index(0, &device) != kNvmlSuccess)
    return std::nullopt;
  nvmlMemory_t memory{};
  if (api_->memory(device, &memory) != kNvmlSuccess)
    return std::nullopt;
  return NvmlMemory{static_cast<std::int64_t>(memory.total >> 20), static_cast<std::int64_t>(memory.free >> 20)};
}

// The local `api` owns the library from the moment it is loaded, so each error return below also
// unloads it. Ownership passes to the Nvml object only once init() has succeeded.
[[nodiscard]] std::expected<std::unique_ptr<Nvml>, std::string> open_nvml(const GpuProbeSettings &settings) {
  auto api = std::make_unique<Nvml::Api>();
  api->library = ::dlopen(settings.nvml_library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (api->library == nullptr) {
    const char *err = ::dlerror();
    return std::unexpected(std::string(err ? err : "NVML yüklenemedi"));
  }
  // Only the first missing name is kept for the error. The check comes after all the lookups, so
  // no pointer is called before the whole required set is known to be present.
  std::string missing;
  auto bind = [&](auto &fn, const char *name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(api->library, name));
    if (fn == nullptr && missing.empty())
      missing = name;
  };
  bind(api->init, "nvmlInit_v2");
  bind(api->shutdown, "nvmlShutdown");
  bind(api->driver_version, "nvmlSystemGetDriverVersion");
  bind(api->handle_by_index, "nvmlDeviceGetHandleByIndex_v2");
  bind(api->name, "nvmlDeviceGetName");
  bind(api->memory, "nvmlDeviceGetMemoryInfo");
  if (!missing.empty())
    return std::unexpected(fmt::format("NVML işlevi eksik: {}", missing));
  // This entry point is optional: without it a failed init() is reported by its numeric code.
  api->error_string = reinterpret_cast<const char *(*)(nvmlReturn_t)>(::dlsym(api->library, "nvmlErrorString"));
  const nvmlReturn_t rc = api->init();
  if (rc != kNvmlSuccess) {
    // The message text belongs to the library, so it is copied into a std::string before `api`
    // goes out of scope and unloads it.
    if (api->error_string)
      return std::unexpected(std::string(api->error_string(rc)));
    return std::unexpected(fmt::format("NVML hata kodu {}", rc));
  }
  api->initialised = true;
  return std::make_unique<Nvml>(std::move(api));
}

// When no card could be woken, the caller gets the error of the first attempt; after a wake-up it
// gets the outcome of the second, good or bad. There is no third attempt.
[[nodiscard]] std::expected<std::unique_ptr<Nvml>, std::string> open_nvml_waking_gpu(const GpuProbeSettings &settings) {
  auto first = open_nvml(settings);
  if (first)
    return first;
  if (!wake_discrete_gpu(settings))
    return first;
  auto second = open_nvml(settings);
  if (second)
    settings.log("[GPU] ayrık ekran kartı uyandırıldı (güç tasarrufundan çıkarıldı)");
  return second;
}

// The DRM name leads to the device node: sys/class/drm/card1 becomes dev/dri/card1. A node that
// cannot be opened is passed over for the next card. True means that a node was opened and the
// pause has elapsed, not that NVML will now answer, which is why the caller tries again.
bool wake_discrete_gpu(const GpuProbeSettings &settings) {
  for (const auto &card : nvidia_drm_cards(settings)) {
    const fs::path node = settings.system_root / "dev/dri" / card.filename();
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    ::close(fd);
    std::this_thread::sleep_for(settings.wake_pause);
    return true;
  }
  return false;
}

bool dxgi_has_nvidia(const GpuProbeSettings &settings) { return !nvidia_drm_cards(settings).empty(); }

bool registry_has_nvidia_adapter(const GpuProbeSettings &settings) {
  for (const auto &device : sorted_entries(settings.system_root / "sys/bus/pci/devices")) {
    // The vendor alone is not enough, since other functions of a graphics card, such as its audio
    // device, carry the same vendor id under another class.
    if (!is_nvidia_vendor(device / "vendor"))
      continue;
    // PCI class 0x03xxxx: display controllers (VGA, 3D).
    if (read_trimmed(device / "class").starts_with("0x03"))
      return true;
  }
  return false;
}

// The first mains supply in name order that reads 0 or 1 decides. Batteries and supplies with any
// other reading are skipped, so a desktop that lists no mains supply counts as plugged in.
bool running_on_battery(const GpuProbeSettings &settings) {
  for (const auto &supply : sorted_entries(settings.system_root / "sys/class/power_supply")) {
    if (read_trimmed(supply / "type") != "Mains")
      continue;
    const std::string online = read_trimmed(supply / "online");
    if (online == "0")
      return true;
    if (online == "1")
      return false;
  }
  return false;
}

// Returns -1 both when NVML cannot be opened and when the memory cannot be read, which keeps
// "unknown" apart from a card with 0 MiB free.
std::int64_t nvml_free_vram_mib(const GpuProbeSettings &settings) {
  auto nvml = open_nvml_waking_gpu(settings);
  if (!nvml)
    return -1;
  auto memory = (*nvml)->device0_memory();
  return memory ? memory->free_mib : -1;
}

// The shape of the report depends on the path taken: battery, nvidia_hw, dxgi_acik and nvml_error
// are present only when NVML could not be opened. The other keys are set on all paths.
HardwareReport diagnose_gpu(const GpuProbeSettings &settings) {
  HardwareReport report = nlohmann::json::object();
  auto nvml = open_nvml_waking_gpu(settings);
  if (!nvml) {
    const bool battery = running_on_battery(settings);
    const bool nvidia_hw = registry_has_nvidia_adapter(settings);
    const bool dxgi_open = dxgi_has_nvidia(settings);
    settings.log(
        fmt::format("[GPU] NVML açılamadı: {} | kayıtlı NVIDIA kartı: {} |                  DXGI'da açık: {} | "
                    "batarya: {}",
                    nvml.error(), nvidia_hw, dxgi_open, battery));
    report["verdict"] = nvidia_hw ? "uykuda" : "none";
    // The battery state picks the message only if the PCI bus shows a card; without one the answer
    // is the no-card message, plugged in or not.
    report["message"] = nvidia_hw ? (battery ? kBatteryMessage : kDriverMessage) : kNoCardMessage;
    report["gpu"] = "";
    report["driver"] = "";
    report["vram_total_mb"] = 0;
    report["vram_free_mb"] = 0;
    report["battery"] = battery;
    report["nvidia_hw"] = nvidia_hw;
    report["dxgi_acik"] = dxgi_open;
    report["nvml_error"] = nvml.error();
    return report;
  }
  const Nvml &n = **nvml;
  report["driver"] = n.driver_version().value_or("");
  if (!n.has_device0()) {
    report["verdict"] = "none";
    report["gpu"] = "";
    report["vram_total_mb"] = 0;
    report["vram_free_mb"] = 0;
    report["message"] = kNoCardMessage;
    return report;
  }
  const std::string name = n.device0_name().value_or("NVIDIA GPU");
  // Memory that cannot be read stays at the default of -1, which is below both thresholds.
  const NvmlMemory memory = n.device0_memory().value_or(NvmlMemory{});
  std::string verdict, message;
  // The limits lie a little under the nominal sizes, so a card reporting slightly less than its
  // label still qualifies. A total of 6144 gives "trt", 4096 gives "cuda" and 3072 gives "none".
  if (memory.total_mib >= 6000) {
    verdict = "trt";
    message = fmt::format("{} ({} MB) — TensorRT tam destekli.", name, memory.total_mib);
  } else if (memory.total_mib >= 4000) {
    verdict = "cuda";
    message = fmt::format("{} ({} MB) — bellek TensorRT için sınırda; Motor ayarında CUDA önerilir. Yoğun sayfalarda "
                          "işlem yavaş olabilir.",
                          name, memory.total_mib);
  } else {
    verdict = "none";
    message = fmt::format("{} ({} MB) — ekran kartı belleği yetersiz (<4 GB). OCR bu cihazda çalıştırılamaz.", name,
                          memory.total_mib);
  }
  report["verdict"] = verdict;
  report["gpu"] = name;
  report["vram_total_mb"] = memory.total_mib;
  report["vram_free_mb"] = memory.free_mib;
  report["message"] = message;
  return report;
}

namespace {
// The error_code overload makes an unreadable path count as absent instead of throwing.
bool gpu_dir_exists(const fs::path &p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
} // namespace

// The order of the candidates is the search order, and the final filter preserves it: folders of
// the engine root, then the system toolkits, then the packages of the virtual environment.
std::vector<fs::path> gpu_runtime_dirs_with_prefix(const fs::path &root, const fs::path &system_prefix) {
  std::vector<fs::path> candidates = {
      root / "cuda",
      root / "trt",
      system_prefix / "usr/local/cuda-12.6/lib64",
      system_prefix / "opt/TensorRT-10.5.0.18/lib",
  };
  // A Linux virtual environment keeps its packages under lib/python3.X; take the interpreter folders in name
  // order so the list does not depend on directory iteration order.
  std::vector<fs::path> site_packages;
  {
    std::error_code ec;
    for (fs::directory_iterator it(root / "tools" / ".venv" / "lib", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with("python3") && gpu_dir_exists(it->path()))
        site_packages.push_back(it->path() / "site-packages");
    }
    std::sort(site_packages.begin(), site_packages.end());
  }
  // The package is the outer loop, so with two interpreters both cudnn folders come before the
  // first cublas folder.
  for (const char *package : {"cudnn", "cublas", "cuda_nvrtc", "cuda_runtime"})
    for (const auto &sp : site_packages)
      candidates.push_back(sp / "nvidia" / package / "lib");

  std::vector<fs::path> existing;
  for (auto &c : candidates)
    if (gpu_dir_exists(c))
      existing.push_back(std::move(c));
  return existing;
}

std::vector<fs::path> gpu_runtime_dirs(const fs::path &root) { return gpu_runtime_dirs_with_prefix(root, "/"); }

namespace {
std::once_flag gpu_prefix_once;
std::vector<fs::path> gpu_prefix_dirs;
} // namespace

void prepend_gpu_dirs_to_path() {
  std::call_once(gpu_prefix_once, [] {
    if (auto root = find_engine_root())
      gpu_prefix_dirs = gpu_runtime_dirs(*root);
  });
}

} // namespace varno::doclayer
