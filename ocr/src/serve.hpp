#pragma once
// The --serve daemon: one request line in, one JSON reply line out, with the engine kept between requests.

#include <cstddef>
#include <expected>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/src/engine.hpp"
#include "ocr/src/settings.hpp"

namespace varno::ocr {

struct ServeRequest {
  std::string command;
  std::string option_field;
  std::vector<std::string> image_paths; // non-empty fields only
};

// Request lines longer than this get the error reply; their bytes are dropped as they arrive.
inline constexpr std::size_t kMaxRequestLineBytes = 1024 * 1024;

// Reads one line (without its line feed) of at most `limit` bytes; false at the end of the input. A longer line
// is read to its end but not kept: `line` is then empty and `too_long` true.
bool read_request_line(std::istream &in, std::string &line, bool &too_long, std::size_t limit = kMaxRequestLineBytes);

ServeRequest split_request_line(std::string_view line);
// Split at 0x1F when the field holds it (blanks stay inside a token), otherwise at runs of white space.
std::vector<std::string> split_option_tokens(std::string_view field);
// Every token followed by 0x1F, so that no two different token lists share a key.
std::string option_key(const std::vector<std::string> &tokens);
// The error reply line (without its line break) for a failed run.
std::string run_error_reply(std::string_view message);
// The settings' words for the build line (what was asked for), when the backend cannot say what runs.
std::string engine_summary(const OcrConfig &config);

// How the daemon makes engines and pages; tests replace it to watch builds without models.
struct ServeBackend {
  std::function<std::expected<std::shared_ptr<void>, std::string>(const OcrConfig &, std::ostream &err)> build;
  std::function<std::expected<void, std::string>(void *engine, const std::string &path, std::string &out,
                                                 std::ostream &err)>
      write_page;
  // All pages of one request, comma-separated, when the backend can overlap them; otherwise page by page.
  std::function<std::expected<void, std::string>(void *engine, const std::vector<std::string> &paths, std::string &out,
                                                 std::ostream &err)>
      write_pages;
  // What a built engine runs, for the build line; without it the line gives the settings' words.
  std::function<std::string(void *engine)> describe;
};
ServeBackend real_serve_backend();

class ServeLoop {
public:
  ServeLoop(ServeBackend backend, std::ostream &out, std::ostream &err);
  // Handles one line (without its line feed). False when the daemon must stop.
  bool handle_line(std::string line);
  void shutdown();

private:
  void run(const ServeRequest &request);
  void drop_engine();

  ServeBackend backend_;
  std::ostream &out_;
  std::ostream &err_;
  std::shared_ptr<void> engine_;
  std::string option_key_;
};

int run_serve_loop(std::istream &in, std::ostream &out, std::ostream &err, ServeBackend backend);
int run_serve_loop();

} // namespace varno::ocr
