/*
 * Reads versions in two ways and finds the version of the runtime installed beside the program.
 * The lenient reading always yields three numbers, so any two texts can be compared, while the
 * strict test only accepts or refuses. The runtime lookup goes from the executable's path to its
 * folder and the version file there, and every failure on the way gives an empty text.
 */
#include "core/src/updater/version.hpp"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"

namespace varno::core {

namespace fs = std::filesystem;

namespace {

// An unsigned decimal number with one optional leading "+"; empty, other characters or overflow give 0.
std::uint64_t lenient_number(std::string_view piece) {
  const std::string trimmed = base::trim_unicode_space(piece);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+')
    digits.remove_prefix(1);
  if (digits.empty())
    return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it happens. At 1844674407370955161 a next digit of 5 still fits
    // and gives UINT64_MAX, while a 6 lowers the bound to 1844674407370955160 and the result is 0.
    if (value > (UINT64_MAX - digit) / 10)
      return 0;
    value = value * 10 + digit;
  }
  return value;
}

// A path in the settings wins over the link to the running program; an unreadable link gives an
// empty path.
fs::path running_executable(const ClientSettings &settings) {
  if (!settings.executable_path.empty())
    return settings.executable_path;
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path{} : path;
}

} // namespace

VersionTriple parse_version_lenient(std::string_view text) {
  std::string trimmed = base::trim_unicode_space(text);
  std::string_view rest = trimmed;
  while (!rest.empty() && rest.front() == 'v')
    rest.remove_prefix(1);
  std::uint64_t numbers[3] = {0, 0, 0};
  std::size_t index = 0;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed too. "v1.2-3" gives (1, 2, 3),
  // "0.15" gives (0, 15, 0), and a fourth piece is never read.
  for (std::size_t i = 0; i <= rest.size() && index < 3; ++i) {
    if (i == rest.size() || rest[i] == '.' || rest[i] == '-') {
      numbers[index++] = lenient_number(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  return {numbers[0], numbers[1], numbers[2]};
}

bool is_strict_version(std::string_view text) {
  int pieces = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The end of the text closes a piece like a dot does, so "1..2" and "1.2." both fail on a
    // piece of length 0.
    if (i == text.size() || text[i] == '.') {
      const std::size_t length = i - start;
      if (length < 1 || length > 6)
        return false;
      ++pieces;
      start = i + 1;
    } else if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return pieces == 3;
}

std::string local_runtime_version() { return local_runtime_version(ClientSettings{}); }

std::string local_runtime_version(const ClientSettings &settings) {
  const fs::path executable = running_executable(settings);
  if (executable.empty() || !executable.has_parent_path())
    return {};
  std::ifstream in(executable.parent_path() / "runtime" / "VERSION.txt", std::ios::binary);
  if (!in)
    return {};
  std::string content;
  char buffer[4096];
  // The final short read sets the fail state but still delivers bytes, so the loop goes by gcount
  // and not by the stream's state.
  while (in.read(buffer, sizeof buffer).gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (content.size() > 65536)
      return {}; // a version file is one short line; anything this large is not one
  }
  if (in.bad() || !base::is_valid_utf8(content))
    return {};
  return base::trim_unicode_space(content);
}

} // namespace varno::core
