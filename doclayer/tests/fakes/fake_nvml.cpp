// A stand-in NVIDIA management library for the GPU probe's tests. Its answers come from the environment:
//   FAKE_NVML_FAIL_INITS=<n> with FAKE_NVML_COUNTER=<file>: the first n initialisations fail (counted in the file)
//   FAKE_NVML_DEVICE=0        no device 0
//   FAKE_NVML_TOTAL_MIB, FAKE_NVML_FREE_MIB   memory of device 0; FAKE_NVML_MEM=fail makes the query fail
//   FAKE_NVML_NAME            device name, or "fail"; FAKE_NVML_DRIVER   driver version, or "fail"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *env(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v ? v : fallback;
}

int copy_text(const char *text, char *out, unsigned length) {
  if (std::strlen(text) + 1 > length)
    return 7; // insufficient size
  std::strcpy(out, text);
  return 0;
}

} // namespace

extern "C" {

struct FakeMemory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

__attribute__((visibility("default"))) int nvmlInit_v2() {
  const int failures = std::atoi(env("FAKE_NVML_FAIL_INITS", "0"));
  if (failures <= 0)
    return 0;
  const char *counter = env("FAKE_NVML_COUNTER", "");
  long seen = 0;
  if (FILE *f = std::fopen(counter, "rb")) {
    std::fseek(f, 0, SEEK_END);
    seen = std::ftell(f);
    std::fclose(f);
  }
  if (FILE *f = std::fopen(counter, "ab")) {
    std::fputc('x', f);
    std::fclose(f);
  }
  return seen < failures ? 9 : 0; // driver not loaded
}

__attribute__((visibility("default"))) int nvmlShutdown() { return 0; }

__attribute__((visibility("default"))) const char *nvmlErrorString(int code) {
  return code == 9 ? "Driver Not Loaded" : code == 6 ? "Not Found" : "Unknown Error";
}

__attribute__((visibility("default"))) int nvmlSystemGetDriverVersion(char *version, unsigned length) {
  const char *v = env("FAKE_NVML_DRIVER", "551.23");
  if (std::string(v) == "fail")
    return 999;
  return copy_text(v, version, length);
}

__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned index, void **device) {
  if (index != 0 || std::string(env("FAKE_NVML_DEVICE", "1")) == "0")
    return 6;
  static int token;
  *device = &token;
  return 0;
}

__attribute__((visibility("default"))) int nvmlDeviceGetName(void *, char *name, unsigned length) {
  const char *v = env("FAKE_NVML_NAME", "NVIDIA GeForce RTX 3060");
  if (std::string(v) == "fail")
    return 999;
  return copy_text(v, name, length);
}

__attribute__((visibility("default"))) int nvmlDeviceGetMemoryInfo(void *, FakeMemory *memory) {
  if (std::string(env("FAKE_NVML_MEM", "ok")) == "fail")
    return 999;
  const unsigned long long mib = 1024ull * 1024ull;
  memory->total = std::strtoull(env("FAKE_NVML_TOTAL_MIB", "8192"), nullptr, 10) * mib + 123;
  memory->free = std::strtoull(env("FAKE_NVML_FREE_MIB", "6000"), nullptr, 10) * mib + 456;
  memory->used = memory->total - memory->free;
  return 0;
}
}
