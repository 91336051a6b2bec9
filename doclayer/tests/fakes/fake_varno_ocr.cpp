// A stand-in for varno_ocr that misbehaves on request, for the driver's fault tests.
//
// It reads "fake_mode" from its working folder (the installation root), lines of key=value:
//   serve=<mode>      behaviour of --serve requests (ok, hang, die, half, extra, missing, nan, error, crlf,
//                     badutf8, exit_at_start)
//   serve_from=<n>    the serve mode applies from the n-th RUN request on (counted from 0); earlier ones are ok
//   oneshot=<mode>    behaviour of a one-shot run (ok, hang, half, extra, missing, nan, noisy)
//   release=<mode>    answer to RELEASE (ok, hang, garbage)
// The serve mode fail_multi answers an engine error to any request of more than one image. An image file whose
// content starts with FAIL makes its request fail (an engine error in serve mode, garbage output one-shot).
// and appends what it was asked to "fake_calls.log" beside it. An image file whose content starts with '{' is
// answered with that content as its page object; a missing file gives a 0x0 page.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::map<std::string, std::string> read_modes() {
  std::map<std::string, std::string> modes;
  std::ifstream in("fake_mode");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos)
      modes[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return modes;
}

void record(const std::string &what) {
  std::ofstream out("fake_calls.log", std::ios::app | std::ios::binary);
  out << what << "\n";
}

std::string json_escape(const std::string &s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') {
      o.push_back('\\');
      o.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      o += buf;
    } else {
      o.push_back(c);
    }
  }
  return o;
}

std::string page_for(const std::string &path, const std::string &mode) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return R"({"w":0,"h":0,"regions":[]})";
  std::stringstream ss;
  ss << in.rdbuf();
  std::string content = ss.str();
  if (!content.empty() && content[0] == '{') {
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
      content.pop_back();
    return content;
  }
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (mode == "nan")
    return "{\"w\":100,\"h\":50,\"regions\":[{\"text\":\"a\tb\",\"score\":nan,\"x\":1,\"y\":2,\"w\":30,\"h\":10}]}";
  return "{\"w\":100,\"h\":50,\"regions\":[{\"text\":\"" + json_escape(name) +
         "\",\"score\":0.9,\"x\":1,\"y\":2,\"w\":30,\"h\":10}]}";
}

std::string envelope(const std::vector<std::string> &images, const std::string &mode) {
  std::vector<std::string> pages;
  for (const auto &img : images)
    pages.push_back(page_for(img, mode));
  if (mode == "extra")
    pages.push_back(R"({"w":1,"h":1,"regions":[]})");
  if (mode == "missing" && !pages.empty())
    pages.pop_back();
  std::string out = "{\"pages\": [";
  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (k > 0)
      out += ",";
    out += pages[k];
  }
  out += "]}";
  return out;
}

bool any_failing_image(const std::vector<std::string> &images) {
  for (const auto &img : images) {
    std::ifstream in(img, std::ios::binary);
    char head[4] = {};
    if (in.read(head, 4) && std::string(head, 4) == "FAIL")
      return true;
  }
  return false;
}

[[noreturn]] void hang() {
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos)
      break;
    start = pos + 1;
  }
  return parts;
}

int serve(const std::map<std::string, std::string> &modes) {
  auto get = [&](const char *key) {
    auto it = modes.find(key);
    return it == modes.end() ? std::string("ok") : it->second;
  };
  const std::string serve_mode = get("serve");
  const int serve_from = modes.count("serve_from") ? std::atoi(modes.at("serve_from").c_str()) : 0;
  record("START");
  std::fprintf(stderr, "[serve] hazır (fake)\n");
  if (serve_mode == "exit_at_start")
    return 0;
  std::string line;
  int run_index = 0;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    record("LINE " + line);
    auto fields = split(line, '\t');
    if (fields[0] == "RELEASE") {
      const std::string m = get("release");
      if (m == "hang")
        hang();
      std::cout << (m == "garbage" ? "not json at all" : "{\"ok\":true}") << "\n" << std::flush;
      continue;
    }
    if (fields[0] != "RUN") {
      std::cout << "{\"error\":\"bilinmeyen komut\"}\n" << std::flush;
      continue;
    }
    std::vector<std::string> images;
    for (std::size_t k = 2; k < fields.size(); ++k)
      if (!fields[k].empty())
        images.push_back(fields[k]);
    const std::string mode = run_index >= serve_from ? serve_mode : "ok";
    ++run_index;
    if (mode == "hang")
      hang();
    if (mode == "die")
      return 1;
    if (mode == "error" || (mode == "fail_multi" && images.size() > 1) || any_failing_image(images)) {
      std::cout << "{\"error\":\"model yüklenemedi\",\"pages\":[]}\n" << std::flush;
      continue;
    }
    if (mode == "badutf8") {
      std::cout << "{\"pages\":[\"\xff\"]}\n" << std::flush;
      continue;
    }
    if (mode == "half") {
      std::cout << envelope(images, "ok").substr(0, 12) << std::flush;
      return 3;
    }
    std::string reply = envelope(images, mode);
    if (mode == "crlf")
      std::cout << "   " << reply << "\r\n" << std::flush;
    else
      std::cout << reply << "\n" << std::flush;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const auto modes = read_modes();
  std::vector<std::string> args(argv + 1, argv + argc);
  const char *path = std::getenv("PATH");
  record(std::string("PATH ") + (path ? path : "(unset)"));
  for (const auto &a : args)
    if (a == "--serve")
      return serve(modes);

  std::string joined;
  for (std::size_t k = 0; k < args.size(); ++k)
    joined += (k ? "\x1f" : "") + args[k];
  record("ONESHOT " + joined);
  auto it = modes.find("oneshot");
  const std::string mode = it == modes.end() ? "ok" : it->second;
  static const std::vector<std::string> with_value = {"--det-limit", "--trt-cache", "--det-trt-max", "--det-trt-max-h",
                                                      "--trt-workspace-mb"};
  std::vector<std::string> images;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k].rfind("--", 0) == 0) {
      for (const auto &v : with_value)
        if (args[k] == v)
          ++k;
      continue;
    }
    images.push_back(args[k]);
  }
  std::fprintf(stderr, "[engine] fake one-shot\n");
  if (any_failing_image(images)) {
    std::cout << "garbage";
    return 2;
  }
  if (mode == "hang")
    hang();
  if (mode == "half") {
    std::cout << envelope(images, "ok").substr(0, 12) << std::flush;
    std::fprintf(stderr, "Segmentation fault in fake engine\n");
    return 139;
  }
  if (mode == "noisy") {
    // Turkish words where JSON should be, and a long standard error with one stray byte.
    std::cout << "\xC3\x96l\xC3\xBCm" << std::flush;
    std::string err = "\xff";
    for (int k = 0; k < 400; ++k)
      err += "\xC5\x9F";
    std::fputs(err.c_str(), stderr);
    return 1;
  }
  std::cout << envelope(images, mode) << "\n";
  return 0;
}
