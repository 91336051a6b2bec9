/*
 * Serves OCR requests from a text stream, one line at a time, keeping the built engine between
 * them. run_serve_loop reads each line and passes it to ServeLoop::handle_line, which splits it at
 * tabs and acts on the command; a RUN goes on to ServeLoop::run. The engine and the key of the
 * options it was built from are the state kept across requests, and they are set and cleared
 * together. Replies go to one stream and progress or error messages to another, each flushed once
 * written.
 */
#include "ocr/src/serve.hpp"

#include <chrono>
#include <exception>
#include <iostream>

#include "ocr/src/result_json.hpp"

namespace varno::ocr {

// Reads the stream buffer directly. A last line without a line feed still returns true; the next
// call then finds no byte and returns false.
bool read_request_line(std::istream &in, std::string &line, bool &too_long, std::size_t limit) {
  line.clear();
  too_long = false;
  std::streambuf *buffer = in.rdbuf();
  bool any = false;
  for (;;) {
    const auto c = buffer->sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
      in.setstate(std::ios::eofbit);
      return any;
    }
    any = true;
    const char byte = std::char_traits<char>::to_char_type(c);
    if (byte == '\n')
      return true;
    if (too_long)
      continue;
    // The check comes before the append, so the line never outgrows the limit: with a limit of 4,
    // "abcd" is kept and the "e" of "abcde" sets too_long. Swapping with an empty string gives the
    // memory back, which clear() need not do.
    if (line.size() == limit) {
      too_long = true;
      std::string().swap(line);
      continue;
    }
    line += byte;
  }
}

// "RUN", "--trt", "a.png", "", "b.png" joined by tabs give the command RUN, the option field
// "--trt" and two paths.
ServeRequest split_request_line(std::string_view line) {
  ServeRequest request;
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) {
    request.command = std::string(line);
    request.option_field = request.command;
    return request;
  }
  request.command = std::string(line.substr(0, tab));
  std::string_view rest = line.substr(tab + 1);
  bool first = true;
  while (true) {
    const size_t next = rest.find('\t');
    // With no further tab, next is npos and substr takes all that is left, so the last field is
    // handled before the loop ends. The first field is the options even when empty; an empty path
    // field is dropped.
    const std::string_view field = rest.substr(0, next);
    if (first) {
      request.option_field = std::string(field);
      first = false;
    } else if (!field.empty()) {
      request.image_paths.emplace_back(field);
    }
    if (next == std::string_view::npos)
      break;
    rest = rest.substr(next + 1);
  }
  return request;
}

std::vector<std::string> split_option_tokens(std::string_view field) {
  std::vector<std::string> tokens;
  // A single 0x1F anywhere switches the whole field, so a model path with blanks in it survives.
  // Runs of separators collapse in both modes, and no empty token comes out.
  const bool unit_separated = field.find('\x1f') != std::string_view::npos;
  auto is_separator = [&](char c) {
    if (unit_separated)
      return c == '\x1f';
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  size_t i = 0;
  while (i < field.size()) {
    while (i < field.size() && is_separator(field[i]))
      ++i;
    const size_t start = i;
    while (i < field.size() && !is_separator(field[i]))
      ++i;
    if (i > start)
      tokens.emplace_back(field.substr(start, i - start));
  }
  return tokens;
}

// The lists {"a", "b"} and {"ab"} would both give "ab" without the separator. Order counts: the
// same options in another order make another key, and so a new engine.
std::string option_key(const std::vector<std::string> &tokens) {
  std::string key;
  for (const auto &token : tokens) {
    key += token;
    key += '\x1f';
  }
  return key;
}

// Offending characters become blanks instead of escapes, so the text keeps its length. The cast
// matters where char is signed: bytes of UTF-8 letters would otherwise compare below 0x20 and be
// blanked.
std::string run_error_reply(std::string_view message) {
  std::string reply = "{\"error\":\"";
  for (char c : message) {
    // Any control character, not only line breaks, would make the reply line invalid JSON.
    const bool unsafe = c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    reply += unsafe ? ' ' : c;
  }
  reply += "\",\"pages\":[]}";
  return reply;
}

std::string engine_summary(const OcrConfig &config) {
  return std::string("EP=") + (config.use_trt ? "TRT" : "CUDA") + " det=" + (config.det_fp16 ? "fp16" : "fp32") +
         " rec=" + (config.rec_fp16 ? "fp16" : "fp32") + " det_limit=" + std::to_string(config.det_limit);
}

ServeBackend real_serve_backend() {
  ServeBackend backend;
  backend.build = [](const OcrConfig &config, std::ostream &err) -> std::expected<std::shared_ptr<void>, std::string> {
    auto engine = create_ocr_engine(config, err);
    if (!engine)
      return std::unexpected(engine.error());
    // Going through shared_ptr<OcrEngine> records how to delete an OcrEngine, so releasing the
    // void pointer later still runs the right destructor.
    return std::shared_ptr<void>(std::shared_ptr<OcrEngine>(std::move(*engine)));
  };
  backend.describe = [](void *engine) { return engine_summary(*static_cast<OcrEngine *>(engine)); };
  backend.write_page = [](void *engine, const std::string &path, std::string &out, std::ostream &err) {
    return write_page_json(*static_cast<OcrEngine *>(engine), path, out, err);
  };
  backend.write_pages = [](void *engine, const std::vector<std::string> &paths, std::string &out, std::ostream &err) {
    return write_pages_json(*static_cast<OcrEngine *>(engine), paths, out, err);
  };
  return backend;
}

// Both streams are held by reference and must outlive the loop.
ServeLoop::ServeLoop(ServeBackend backend, std::ostream &out, std::ostream &err)
    : backend_(std::move(backend)), out_(out), err_(err) {}

// The key goes with the engine, so it never describes one that is gone.
void ServeLoop::drop_engine() {
  engine_.reset();
  option_key_.clear();
}

void ServeLoop::shutdown() {
  err_ << "[serve] çıkış\n";
  err_.flush();
  drop_engine();
}

// Blank lines get no reply, so a client must not wait for one. The first empty check guards
// back(); the second catches a line that was only a carriage return.
bool ServeLoop::handle_line(std::string line) {
  if (line.empty())
    return true;
  if (line.back() == '\r')
    line.pop_back();
  if (line.empty())
    return true;
  ServeRequest request = split_request_line(line);
  // Stops without a reply. The carriage return had to go first, or "QUIT" from a client with CRLF
  // line ends would not match.
  if (request.command == "QUIT")
    return false;
  if (request.command == "RELEASE") {
    drop_engine();
    err_ << "[serve] RELEASE → engine yıkıldı (VRAM serbest)\n";
    err_.flush();
    out_ << "{\"ok\":true}\n";
    out_.flush();
    return true;
  }
  if (request.command == "RUN") {
    run(request);
    return true;
  }
  out_ << "{\"error\":\"bilinmeyen komut\"}\n";
  out_.flush();
  return true;
}

// The reply is built whole in a string before anything is written, so a page that fails midway
// leaves no half line in the output. Returned errors and exceptions meet in the same ending below.
void ServeLoop::run(const ServeRequest &request) {
  const std::vector<std::string> tokens = split_option_tokens(request.option_field);
  const std::string key = option_key(tokens);
  auto attempt = [&]() -> std::expected<std::string, std::string> {
    // An empty option list has an empty key, the same as after drop_engine, so the key alone
    // cannot tell whether an engine exists.
    if (!engine_ || key != option_key_) {
      // The old engine goes first, so two engines never hold graphics memory at once.
      drop_engine();
      OcrConfig config;
      set_default_model_paths(config);
      bool json_ignored = false;
      std::vector<std::string> scratch;
      // The parser is shared with the command line: here --json changes nothing, and words that
      // are no option land in scratch, since images come from the request's own fields.
      parse_ocr_options(tokens, config, json_ignored, scratch);
      const auto start = std::chrono::steady_clock::now();
      auto built = backend_.build(config, err_);
      const auto stop = std::chrono::steady_clock::now();
      if (!built)
        return std::unexpected(built.error());
      engine_ = std::move(*built);
      option_key_ = key;
      const long long init_ms = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count() / 1'000'000;
      err_ << "[serve] engine kuruldu init=" << init_ms << "ms "
           << (backend_.describe ? backend_.describe(engine_.get()) : engine_summary(config))
           << " cache=" << config.trt_cache_dir << "\n";
      err_.flush();
    }
    std::string reply = "{\"pages\": [";
    if (backend_.write_pages) {
      if (auto written = backend_.write_pages(engine_.get(), request.image_paths, reply, err_); !written)
        return std::unexpected(written.error());
    }
    // Runs only without write_pages, which places its own commas. A request without images skips
    // the body.
    for (size_t i = 0; !backend_.write_pages && i < request.image_paths.size(); ++i) {
      if (i > 0)
        reply += ',';
      auto written = backend_.write_page(engine_.get(), request.image_paths[i], reply, err_);
      if (!written)
        return std::unexpected(written.error());
    }
    reply += "]}\n";
    return reply;
  };

  std::string message;
  try {
    auto reply = attempt();
    if (reply) {
      out_ << *reply;
      out_.flush();
      return;
    }
    message = reply.error();
  } catch (const std::exception &e) {
    message = e.what();
  } catch (...) {
    message.clear();
  }
  // Any failure, even of one page, costs the engine: the next RUN builds a new one.
  drop_engine();
  if (!message.empty()) {
    err_ << "[serve][HATA] istisna: " << message << "\n";
    out_ << run_error_reply(message) << "\n";
  } else {
    err_ << "[serve][HATA] bilinmeyen istisna\n";
    out_ << "{\"error\":\"bilinmeyen istisna\",\"pages\":[]}\n";
  }
  err_.flush();
  out_.flush();
}

int run_serve_loop(std::istream &in, std::ostream &out, std::ostream &err, ServeBackend backend) {
  ServeLoop loop(std::move(backend), out, err);
  err << "[serve] hazır (engine tembel kurulur — ilk RUN'da)\n";
  err.flush();
  out.flush();
  std::string line;
  bool too_long = false;
  while (read_request_line(in, line, too_long)) {
    // An overlong line gets its error reply without reaching the loop object, so the engine stays.
    if (too_long) {
      err << "[serve][HATA] istek satırı " << kMaxRequestLineBytes << " baytı aşıyor → atlandı\n";
      err.flush();
      out << run_error_reply("istek satırı çok uzun") << "\n";
      out.flush();
      continue;
    }
    if (!loop.handle_line(line))
      break;
  }
  loop.shutdown();
  return 0;
}

int run_serve_loop() { return run_serve_loop(std::cin, std::cout, std::cerr, real_serve_backend()); }

} // namespace varno::ocr
