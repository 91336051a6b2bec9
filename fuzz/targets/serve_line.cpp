// Request lines of `varno_ocr --serve`, split and answered by the daemon's loop over a backend that builds no
// models; every reply line it writes for a line of valid UTF-8 must be one JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/src/utf8.hpp"
#include "ocr/src/result_json.hpp"
#include "ocr/src/serve.hpp"

namespace {

varno::ocr::ServeBackend inert_backend() {
  varno::ocr::ServeBackend backend;
  backend.build = [](const varno::ocr::OcrConfig &,
                     std::ostream &) -> std::expected<std::shared_ptr<void>, std::string> {
    return std::make_shared<int>(0);
  };
  backend.write_page = [](void *, const std::string &path, std::string &out,
                          std::ostream &) -> std::expected<void, std::string> {
    if (!path.empty() && path[0] == '!') {
      return std::unexpected("okunamadı: " + path);
    }
    varno::ocr::append_unreadable_page_json(out, path);
    return {};
  };
  return backend;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const bool text = varno::base::is_valid_utf8(input);
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  varno::ocr::run_serve_loop(in, out, err, inert_backend());
  std::istringstream replies(out.str());
  std::string line;
  while (std::getline(replies, line)) {
    if (text && !nlohmann::json::accept(line)) {
      std::abort();
    }
  }
  return 0;
}
