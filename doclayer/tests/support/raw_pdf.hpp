#pragma once

// A PDF file written object by object, with a cross-reference table of real offsets, for tests and benchmarks.

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace varno::testing {

class RawPdf {
public:
  // Reserves an object number; its body is set later.
  int reserve() {
    bodies_.emplace_back();
    return static_cast<int>(bodies_.size());
  }
  int add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<int>(bodies_.size());
  }
  void set(int number, std::string body) { bodies_[static_cast<std::size_t>(number - 1)] = std::move(body); }

  static std::string stream(const std::string &dict_extra, const std::string &data) {
    return fmt::format("<< /Length {} {} >>\nstream\n", data.size(), dict_extra) + data + "\nendstream";
  }

  std::string build(int root, const std::string &trailer_extra = "") const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
      offsets.push_back(out.size());
      out += fmt::format("{} 0 obj\n", i + 1) + bodies_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies_.size() + 1);
    for (auto off : offsets)
      out += fmt::format("{:010d} 00000 n \n", off);
    out += fmt::format("trailer\n<< /Size {} /Root {} 0 R {} >>\nstartxref\n{}\n%%EOF\n", bodies_.size() + 1, root,
                       trailer_extra, xref);
    return out;
  }

private:
  std::vector<std::string> bodies_;
};

} // namespace varno::testing
