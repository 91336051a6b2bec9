// The NVIDIA card as the service sees it: NVML through the driver's own library, the free video memory, and the
// hardware report with its verdict on the engine mode the machine can run.
#pragma once

#include "base/src/log.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varno::doclayer {

// Where the probe looks; tests point these at a fake library and a fake /sys and /dev tree.
struct GpuProbeSettings {
  std::string nvml_library = "libnvidia-ml.so.1";
  std::filesystem::path system_root = "/";
  std::chrono::milliseconds wake_pause{350};
  base::LogSink log; // the wake-up and diagnosis lines
};

struct NvmlMemory {
  std::int64_t total_mib = -1;
  std::int64_t free_mib = -1;
};

// An initialised NVML; shut down and unloaded when dropped.
class Nvml {
public:
  ~Nvml();
  Nvml(const Nvml &) = delete;
  Nvml &operator=(const Nvml &) = delete;
  std::optional<std::string> driver_version() const;
  bool has_device0() const;
  // Name of device 0, none when it cannot be read.
  std::optional<std::string> device0_name() const;
  std::optional<NvmlMemory> device0_memory() const;

  struct Api;
  explicit Nvml(std::unique_ptr<Api> api);

private:
  std::unique_ptr<Api> api_;
};

[[nodiscard]] std::expected<std::unique_ptr<Nvml>, std::string> open_nvml(const GpuProbeSettings &settings);
[[nodiscard]] std::expected<std::unique_ptr<Nvml>, std::string> open_nvml_waking_gpu(const GpuProbeSettings &settings);

// Opens the device node of the first NVIDIA display adapter, which brings a powered-down card back.
bool wake_discrete_gpu(const GpuProbeSettings &settings);
// An NVIDIA adapter that the kernel's display layer lists (vendor 0x10de under /sys/class/drm).
bool dxgi_has_nvidia(const GpuProbeSettings &settings);
// An NVIDIA display controller on the PCI bus, whether or not a driver is bound to it.
bool registry_has_nvidia_adapter(const GpuProbeSettings &settings);
// True when a mains supply reports itself offline; false when none can be read.
bool running_on_battery(const GpuProbeSettings &settings);

std::int64_t nvml_free_vram_mib(const GpuProbeSettings &settings);

// The body of GET /hardware.
using HardwareReport = nlohmann::json;
HardwareReport diagnose_gpu(const GpuProbeSettings &settings);

// Existing GPU runtime folders for an engine root, in search order.
std::vector<std::filesystem::path> gpu_runtime_dirs(const std::filesystem::path &root);
// Same list with the two absolute toolkit folders taken from `system_prefix` (for tests); "/" in production.
std::vector<std::filesystem::path> gpu_runtime_dirs_with_prefix(const std::filesystem::path &root,
                                                                const std::filesystem::path &system_prefix);

// The GPU runtime folders of the engine root, looked up once per process. The service never changes its own
// environment (other threads may read it at the same moment); child environments add the folders themselves.
void prepend_gpu_dirs_to_path();

} // namespace varno::doclayer
