// varno_ocr: a thin entry over the ocr_engine library.

#ifdef __linux__
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "ocr/src/cli.hpp"

// Hybrid-graphics drivers read these to run the process on the discrete card.
extern "C" {
__attribute__((visibility("default"), used)) int32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"), used)) int32_t AmdPowerXpressRequestHighPerformance = 1;
}

int main(int argc, char **argv) {
  // One allocator arena for all threads, set before any starts: the page images and tensors a request's threads free
  // serve the next request's threads, where with an arena per thread each keeps its own share, a sixth of the
  // engine's memory at its peak in a folder's analysis.
#ifdef __linux__
  mallopt(M_ARENA_MAX, 1);
#endif
  // ONNX Runtime opens a telemetry store under ~/.cache (a database and a device id) whenever an environment is
  // made, unless the process environment says no; set before any thread can read the environment.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  // The daemon guards each request itself; this guard is for the one-shot run, whose caller reads the reason here.
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return varno::ocr::ocr_cli_main(args, std::cout, std::cerr);
  } catch (const std::exception &e) {
    std::cerr << "[HATA] " << e.what() << "\n";
  } catch (...) {
    std::cerr << "[HATA] bilinmeyen istisna\n";
  }
  return 1;
}
