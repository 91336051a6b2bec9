#pragma once
// Helpers shared by the OCR engine tests: a private temporary folder, the synthetic models, rendered images and
// a runner for the built program.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/src/engine.hpp"

extern char **environ;

namespace varno::ocr::testing {

inline std::string source_dir() {
  const char *env = std::getenv("VARNO_SOURCE_DIR");
  return env != nullptr ? env : VARNO_SOURCE_DIR;
}

inline std::string build_dir() {
  const char *env = std::getenv("VARNO_BUILD_DIR");
  return env != nullptr ? env : VARNO_BUILD_DIR;
}

class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varno_ocr_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program with the given standard input and the test's environment, `env` entries ("NAME=value") added
// or replacing; output is collected through files so nothing can block.
inline RunResult run_program(const std::vector<std::string> &argv, const std::string &input = {},
                             const std::vector<std::string> &env = {}) {
  TempDir io;
  const std::string in_path = io.file("in"), out_path = io.file("out"), err_path = io.file("err");
  write_file(in_path, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char *> envp;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    const auto replaced = std::any_of(env.begin(), env.end(), [&](const std::string &own) {
      return inherited.substr(0, inherited.find('=') + 1) == own.substr(0, own.find('=') + 1);
    });
    if (!replaced)
      envp.push_back(*entry);
  }
  for (const auto &own : env)
    envp.push_back(const_cast<char *>(own.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  RunResult result;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

inline std::string ocr_program() { return build_dir() + "/varno_ocr"; }

// The synthetic models of make_test_models.py, written once per test program.
inline const std::filesystem::path &synthetic_models() {
  static TempDir folder;
  static const bool made = [] {
    const std::string command =
        "/usr/bin/python3 '" + source_dir() + "/ocr/tests/make_test_models.py' '" + folder.path().string() + "'";
    return std::system(command.c_str()) == 0;
  }();
  if (!made)
    throw std::runtime_error("synthetic models could not be written (python3-onnx missing?)");
  return folder.path();
}

// An engine on the synthetic models: dark_det.onnx finds the boxes, `rec` reads them with the labels blank, "X"
// and " ".
inline std::unique_ptr<OcrEngine> synthetic_engine(const std::string &rec = "bars_rec.onnx") {
  OcrConfig config;
  config.det_model_path = (synthetic_models() / "dark_det.onnx").string();
  config.rec_model_path = (synthetic_models() / rec).string();
  config.dict_path = "/nonexistent";
  std::ostringstream err;
  auto engine = create_ocr_engine(config, err);
  if (!engine)
    throw std::runtime_error(engine.error());
  (*engine)->dictionary = {"<blank>", "X", " "};
  return std::move(*engine);
}

inline std::string standin_model(const std::string &name) { return source_dir() + "/models/onnx/" + name; }

inline std::vector<std::string> standin_options() {
  return {"--det",  standin_model("PP-OCRv5_server_det.onnx"),
          "--rec",  standin_model("latin_PP-OCRv5_mobile_rec.onnx"),
          "--dict", standin_model("latin_dict.txt")};
}

// The engine as it ships: the stand-in detection model and the shipped recognition model with its dictionary.
inline std::unique_ptr<OcrEngine> shipped_engine() {
  OcrConfig config;
  config.det_model_path = standin_model("PP-OCRv5_server_det.onnx");
  config.rec_model_path = source_dir() + "/models/latin_rec.onnx";
  config.dict_path = source_dir() + "/models/latin_dict.txt";
  std::ostringstream err;
  auto engine = create_ocr_engine(config, err);
  if (!engine)
    throw std::runtime_error(engine.error() + "\n" + err.str());
  return std::move(*engine);
}

// One line of large, clean text: what the stand-in models read reliably.
inline cv::Mat render_text_line(const std::string &text, int width = 640, int height = 128) {
  cv::Mat image(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::putText(image, text, cv::Point(20, height / 2 + 20), cv::FONT_HERSHEY_SIMPLEX, 1.8, cv::Scalar(0, 0, 0), 4,
              cv::LINE_AA);
  return image;
}

// Levenshtein distance between two sequences of characters (bytes or code points).
template <typename Text> size_t edit_distance(const Text &a, const Text &b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

inline std::string normalise_letters(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == ' ')
      continue;
    // The stand-in dictionary is Chinese; it reads a round O as a zero now and then.
    out += (c == '0') ? 'O' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

} // namespace varno::ocr::testing
