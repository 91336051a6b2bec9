// Symbols written by Debian's zint (installed by scripts/setup): as a picture, or module by module from its dump.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "doclayer/tests/support/test_support.hpp"

namespace varno::testing {

// zint's standard output for the arguments (a symbol's dump); throws when zint is missing or refuses them.
inline std::string zint_output(const std::string &arguments) {
  const std::string command = "zint " + arguments + " 2>&1";
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("zint could not be started: " + command);
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  if (::pclose(pipe) != 0 || out.find("Error") != std::string::npos)
    throw std::runtime_error("zint failed (is it installed? scripts/setup installs it): " + command + "\n" + out);
  return out;
}

// A symbol's modules row by row (true is dark) from zint's hexadecimal dump, `width` modules a row.
inline std::vector<std::vector<bool>> zint_dump(const std::string &arguments, int width) {
  std::vector<std::vector<bool>> rows;
  std::string line;
  const std::string out = zint_output(arguments + " --dump");
  for (std::size_t i = 0; i <= out.size(); ++i) {
    if (i < out.size() && out[i] != '\n') {
      line += out[i];
      continue;
    }
    // zint's warnings (an ECI it chose, say) share the output with the dump.
    if (line.find_first_not_of("0123456789ABCDEFabcdef ") != std::string::npos) {
      line.clear();
      continue;
    }
    std::vector<bool> row;
    for (const char c : line) {
      if (c == ' ')
        continue;
      const int v = std::stoi(std::string(1, c), nullptr, 16);
      for (int bit = 3; bit >= 0; --bit)
        row.push_back(((v >> bit) & 1) != 0);
    }
    line.clear();
    if (row.empty())
      continue;
    if (static_cast<int>(row.size()) < width)
      throw std::runtime_error("zint dump row shorter than the symbol");
    row.resize(static_cast<std::size_t>(width));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The symbol as zint draws it (black on white, a quiet zone of its own), read back grey.
inline cv::Mat zint_picture(const std::string &arguments) {
  ScratchDir dir("varno_zint");
  const auto png = dir.path / "symbol.png";
  zint_output(arguments + " -o " + png.string());
  cv::Mat grey = cv::imread(png.string(), cv::IMREAD_GRAYSCALE);
  if (grey.empty())
    throw std::runtime_error("zint wrote no readable picture: " + arguments);
  return grey;
}

} // namespace varno::testing
