#pragma once
// What the OCR engine's benchmarks share: where the sources are, and the machine's load beside every figure.

#include <cstdlib>
#include <fstream>
#include <string>

namespace varno::ocr::bench {

inline std::string env_or(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return in ? one + " " + five + " " + fifteen : "?";
}

} // namespace varno::ocr::bench
