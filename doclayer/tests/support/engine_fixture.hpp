// Shared fixtures of the OCR driver's tests: a throw-away engine installation around the fake engine.
#pragma once

#include "doclayer/src/engine/engine.hpp"
#include "doclayer/tests/support/test_support.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace varno::doclayer::testing {

using varno::testing::read_text_file;
using varno::testing::ScratchDir;
using varno::testing::write_file;

// Sets up a directory tree for EnginePaths with the fake engine's binary copied in from the build
// directory, where a VARNO_BUILD_DIR environment variable takes precedence over the compiled-in
// path. make_fake_install comes first, because set_fake_mode and fake_calls find their files
// through the root it returns. CollectLog stands apart and gathers log lines in memory.
inline std::filesystem::path build_dir() {
  const char *env = std::getenv("VARNO_BUILD_DIR");
  return env ? std::filesystem::path(env) : std::filesystem::path(VARNO_BUILD_DIR);
}

inline std::filesystem::path fake_engine_program() { return build_dir() / "tests" / "fakes" / "fake_varno_ocr"; }
inline std::filesystem::path fake_nvml_library() { return build_dir() / "tests" / "fakes" / "libnvidia-ml.so.1"; }

// An installation whose engine is `engine` (the fake unless told otherwise) and whose dictionary passes.
inline EnginePaths make_fake_install(const std::filesystem::path &root,
                                     const std::filesystem::path &engine = fake_engine_program()) {
  std::filesystem::create_directories(root / "build");
  // Overwriting lets a test install twice into one root; without it the second copy would throw.
  std::filesystem::copy_file(engine, root / "build" / "varno_ocr", std::filesystem::copy_options::overwrite_existing);
  std::string dict;
  // Gives 120 distinct lines, w0 to w119.
  for (int i = 0; i < 120; ++i)
    dict += "w" + std::to_string(i) + "\n";
  write_file(root / "models" / "onnx" / "latin_dict.txt", dict);
  return EnginePaths{root, root / "build" / "varno_ocr", root / "data"};
}

inline void set_fake_mode(const EnginePaths &paths, const std::string &lines) {
  write_file(paths.root / "fake_mode", lines);
}

inline std::vector<std::string> fake_calls(const EnginePaths &paths) {
  std::vector<std::string> lines;
  std::istringstream in(read_text_file(paths.root / "fake_calls.log"));
  std::string line;
  // A trailing newline adds no empty entry, but blank lines in between are kept.
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

struct CollectLog {
  std::vector<std::string> lines;
  // The returned sink holds a pointer to this object, which must therefore outlive it and stay in
  // place.
  base::LogSink sink() {
    return [this](const std::string &l) { lines.push_back(l); };
  }
  // Matches within a single collected line, so text split over two lines is not found.
  bool contains(const std::string &needle) const {
    for (const auto &l : lines)
      if (l.find(needle) != std::string::npos)
        return true;
    return false;
  }
};

} // namespace varno::doclayer::testing
