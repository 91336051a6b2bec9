#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/engine/gpu.hpp"
#include "doclayer/tests/support/engine_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;
using namespace varno::doclayer::testing;
using nlohmann::json;

const char *kFakeVars[] = {"FAKE_NVML_FAIL_INITS", "FAKE_NVML_COUNTER", "FAKE_NVML_DEVICE", "FAKE_NVML_TOTAL_MIB",
                           "FAKE_NVML_FREE_MIB",   "FAKE_NVML_MEM",     "FAKE_NVML_NAME",   "FAKE_NVML_DRIVER"};

class EngineGpuProbe : public ::testing::Test {
protected:
  ScratchDir dir{"varno_driver_test"};
  CollectLog log;
  GpuProbeSettings settings;

  void SetUp() override {
    // This program starts no threads, so the fake library may read variables set here.
    for (const char *v : kFakeVars)
      ::unsetenv(v);
    settings.nvml_library = fake_nvml_library().string();
    settings.system_root = dir.path / "root";
    settings.wake_pause = std::chrono::milliseconds(1);
    settings.log = log.sink();
    fs::create_directories(settings.system_root);
  }
  void TearDown() override {
    for (const char *v : kFakeVars)
      ::unsetenv(v);
  }

  void add_drm_card(const std::string &card, const std::string &vendor, bool device_node) {
    write_file(settings.system_root / "sys/class/drm" / card / "device/vendor", vendor + "\n");
    if (device_node)
      write_file(settings.system_root / "dev/dri" / card, "");
  }
  void add_pci(const std::string &slot, const std::string &vendor, const std::string &cls) {
    write_file(settings.system_root / "sys/bus/pci/devices" / slot / "vendor", vendor + "\n");
    write_file(settings.system_root / "sys/bus/pci/devices" / slot / "class", cls + "\n");
  }
  void set_mains(const std::string &online) {
    write_file(settings.system_root / "sys/class/power_supply/AC/type", "Mains\n");
    write_file(settings.system_root / "sys/class/power_supply/AC/online", online + "\n");
    write_file(settings.system_root / "sys/class/power_supply/BAT0/type", "Battery\n");
  }
};

TEST_F(EngineGpuProbe, VerdictByTotalMemory) {
  ::setenv("FAKE_NVML_NAME", "NVIDIA RTX", 1);
  const struct {
    const char *total;
    const char *verdict;
    std::string message;
  } cases[] = {
      {"3999", "none", "NVIDIA RTX (3999 MB) — ekran kartı belleği yetersiz (<4 GB). OCR bu cihazda çalıştırılamaz."},
      {"4000", "cuda",
       "NVIDIA RTX (4000 MB) — bellek TensorRT için sınırda; Motor ayarında CUDA önerilir. Yoğun sayfalarda işlem "
       "yavaş olabilir."},
      {"5999", "cuda",
       "NVIDIA RTX (5999 MB) — bellek TensorRT için sınırda; Motor ayarında CUDA önerilir. Yoğun sayfalarda işlem "
       "yavaş olabilir."},
      {"6000", "trt", "NVIDIA RTX (6000 MB) — TensorRT tam destekli."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.total);
    ::setenv("FAKE_NVML_TOTAL_MIB", c.total, 1);
    ::setenv("FAKE_NVML_FREE_MIB", "1500", 1);
    const json report = diagnose_gpu(settings);
    const json expected = {{"verdict", c.verdict},
                           {"message", c.message},
                           {"gpu", "NVIDIA RTX"},
                           {"driver", "551.23"},
                           {"vram_total_mb", std::stoi(c.total)},
                           {"vram_free_mb", 1500}};
    EXPECT_EQ(report, expected);
  }
  EXPECT_EQ(nvml_free_vram_mib(settings), 1500);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(EngineGpuProbe, NoDeviceFailedQueriesAndMissingLibrary) {
  ::setenv("FAKE_NVML_DEVICE", "0", 1);
  EXPECT_EQ(diagnose_gpu(settings),
            json({{"verdict", "none"},
                  {"message", "NVIDIA ekran kartı bulunamadı. Varno OCR, NVIDIA GPU (≥4 GB VRAM) gerektirir."},
                  {"gpu", ""},
                  {"driver", "551.23"},
                  {"vram_total_mb", 0},
                  {"vram_free_mb", 0}}));
  EXPECT_EQ(nvml_free_vram_mib(settings), -1);

  ::unsetenv("FAKE_NVML_DEVICE");
  ::setenv("FAKE_NVML_MEM", "fail", 1);
  ::setenv("FAKE_NVML_NAME", "fail", 1);
  ::setenv("FAKE_NVML_DRIVER", "fail", 1);
  const json failed = diagnose_gpu(settings);
  EXPECT_EQ(failed["verdict"], "none");
  EXPECT_EQ(failed["gpu"], "NVIDIA GPU");
  EXPECT_EQ(failed["driver"], "");
  EXPECT_EQ(failed["vram_total_mb"], -1);
  EXPECT_EQ(failed["vram_free_mb"], -1);
  EXPECT_EQ(failed["message"],
            "NVIDIA GPU (-1 MB) — ekran kartı belleği yetersiz (<4 GB). OCR bu cihazda çalıştırılamaz.");
  EXPECT_EQ(nvml_free_vram_mib(settings), -1);

  settings.nvml_library = (dir.path / "no-such-libnvidia-ml.so.1").string();
  EXPECT_EQ(nvml_free_vram_mib(settings), -1);

  // A library of that name without the entry points.
  settings.nvml_library = "libm.so.6";
  EXPECT_EQ(diagnose_gpu(settings)["nvml_error"], "NVML işlevi eksik: nvmlInit_v2");
}

TEST_F(EngineGpuProbe, WithoutNvmlTheVerdictComesFromAdapterAndBattery) {
  settings.nvml_library = (dir.path / "no-such-libnvidia-ml.so.1").string();
  const std::string driver_message = "Ekran kartınız takılı ama sürücü şu anda yanıt vermiyor. Bilgisayarı" +
                                     std::string(22, ' ') +
                                     "yeniden başlatmayı, olmazsa NVIDIA sürücüsünü güncellemeyi deneyin.";
  const std::string battery_message = "Ekran kartınız takılı ve sağlam, ancak batarya modunda Windows onu tamamen" +
                                      std::string(22, ' ') +
                                      "kapattığı için şu anda kullanılamıyor. Cihazı prize takın — tanıma kartı" +
                                      std::string(22, ' ') + "otomatik olarak yeniden kullanacak.";

  // Nothing at all: no card.
  json none = diagnose_gpu(settings);
  EXPECT_EQ(none["verdict"], "none");
  EXPECT_EQ(none["battery"], false);
  EXPECT_EQ(none["nvidia_hw"], false);
  EXPECT_EQ(none["dxgi_acik"], false);
  EXPECT_NE(none["nvml_error"].get<std::string>().find("no-such-libnvidia-ml"), std::string::npos);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "[GPU] NVML açılamadı: " + none["nvml_error"].get<std::string>() +
                              " | kayıtlı NVIDIA kartı: false |                  DXGI'da açık: false | batarya: false");

  // The display layer lists a card, the PCI bus does not: still no card, but reported.
  add_drm_card("card0", "0x10de", false);
  add_drm_card("card0-HDMI-A-1", "0x10de", false);
  json dxgi_only = diagnose_gpu(settings);
  EXPECT_EQ(dxgi_only["verdict"], "none");
  EXPECT_EQ(dxgi_only["dxgi_acik"], true);

  add_pci("0000:01:00.0", "0x10DE", "0x030000");
  add_pci("0000:01:00.1", "0x10de", "0x040300"); // its audio function does not count
  set_mains("1");
  json asleep = diagnose_gpu(settings);
  EXPECT_EQ(asleep["verdict"], "uykuda");
  EXPECT_EQ(asleep["message"], driver_message);
  EXPECT_EQ(asleep["battery"], false);
  EXPECT_EQ(asleep["nvidia_hw"], true);

  set_mains("0");
  json on_battery = diagnose_gpu(settings);
  EXPECT_EQ(on_battery["verdict"], "uykuda");
  EXPECT_EQ(on_battery["message"], battery_message);
  EXPECT_EQ(on_battery["battery"], true);
  EXPECT_EQ(on_battery.size(), 10u);
  EXPECT_EQ(on_battery["gpu"], "");
  EXPECT_EQ(on_battery["vram_total_mb"], 0);
}

TEST_F(EngineGpuProbe, NvmlThatOpensOnlyAfterTheWake) {
  ::setenv("FAKE_NVML_FAIL_INITS", "1", 1);
  ::setenv("FAKE_NVML_COUNTER", (dir.path / "inits").c_str(), 1);
  // No adapter to wake: the first error stands.
  json failed = diagnose_gpu(settings);
  EXPECT_EQ(failed["nvml_error"], "Driver Not Loaded");

  fs::remove(dir.path / "inits");
  log.lines.clear();
  add_drm_card("card1", "0x10de", true);
  add_drm_card("card0", "0x8086", true);
  json woken = diagnose_gpu(settings);
  EXPECT_EQ(woken["verdict"], "trt");
  EXPECT_FALSE(woken.contains("nvml_error"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "[GPU] ayrık ekran kartı uyandırıldı (güç tasarrufundan çıkarıldı)");
}

TEST(EngineHardwareRoute, AnswersTheReportWithStatus200) {
  const auto *handler = varno::docsvc::service_routes().find("GET", "/hardware");
  ASSERT_NE(handler, nullptr);
  auto request = varno::docsvc::make_request("GET", "/hardware");
  const auto reply = (*handler)(request);
  EXPECT_EQ(reply.status, 200u);
  const json body = json::parse(reply.body);
  for (const char *key : {"verdict", "message", "gpu", "driver", "vram_total_mb", "vram_free_mb"})
    EXPECT_TRUE(body.contains(key)) << key;
}

} // namespace
