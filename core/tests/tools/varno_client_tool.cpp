// Test driver of the client library: one call per run, with the test values given as options. Never installed.
//
//   varno_client_tool [options] allowed <url>
//   varno_client_tool [options] version <text>          -> "<major> <minor> <patch>"
//   varno_client_tool [options] strict <text>
//   varno_client_tool [options] check
//   varno_client_tool [options] download <url> <sha256> <sig> <message> <target>
//   varno_client_tool [options] installer-path <version>
//   varno_client_tool [options] run-installer <path> <sha256>
//   varno_client_tool [options] log <message>
//
// Options: --domain D, --pubkey BASE64, --ca FILE, --resolve host:port:addr (repeatable), --data DIR,
// --cache DIR, --manifest URL, --no-pauses; the VARNO_TEST_* variables of the test settings give the starting
// values. Prints true/false, three numbers, "OK <version or path>", "YOK" or
// "HATA <text>".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/src/net/multipart.hpp"
#include "core/src/security/log.hpp"
#include "core/src/security/security.hpp"
#include "core/src/updater/download.hpp"
#include "core/src/updater/installer.hpp"
#include "core/src/updater/manifest.hpp"
#include "core/src/updater/version.hpp"
#include "core/tests/support/test_settings.hpp"

using namespace varno::core;

namespace {

int usage() {
  std::fprintf(stderr, "kullanım: varno_client_tool [seçenekler] <komut> [bağımsız değişkenler]\n");
  return 2;
}

int print(const std::string &line) {
  std::printf("%s\n", line.c_str());
  return 0;
}

int print_bool(bool value) { return print(value ? "true" : "false"); }

} // namespace

int main(int argc, char **argv) {
  ClientSettings settings = testing::test_settings_from_environment();
  read_download_settings(settings);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        throw std::runtime_error(arg + " için değer yok");
      return argv[++i];
    };
    try {
      if (arg == "--domain")
        settings.allowed_domain = value();
      else if (arg == "--pubkey")
        settings.update_public_key = value();
      else if (arg == "--ca")
        settings.ca_file = value();
      else if (arg == "--resolve")
        settings.resolve.push_back(value());
      else if (arg == "--data")
        settings.data_folder = value();
      else if (arg == "--cache")
        settings.update_folder = std::filesystem::path(value()) / "varno-update";
      else if (arg == "--manifest")
        settings.manifest_url = value();
      else if (arg == "--no-pauses")
        settings.pause = [](std::chrono::milliseconds) {};
      else
        words.push_back(arg);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 2;
    }
  }
  if (words.empty())
    return usage();
  const std::string &command = words[0];
  const std::size_t count = words.size() - 1;

  if (command == "allowed" && count == 1)
    return print_bool(is_allowed_download_url(words[1], settings));
  if (command == "version" && count == 1) {
    const auto v = parse_version_lenient(words[1]);
    return print(std::to_string(v.major) + " " + std::to_string(v.minor) + " " + std::to_string(v.patch));
  }
  if (command == "strict" && count == 1)
    return print_bool(is_strict_version(words[1]));
  if (command == "check" && count == 0) {
    ManifestChecker checker;
    const auto result = checker.check(settings);
    if (!result)
      return print("HATA " + result.error());
    return print(result->has_value() ? "OK " + (*result)->version : "YOK");
  }
  if (command == "download" && count == 5) {
    DownloadRequest request;
    request.url = words[1];
    request.expected_sha256 = words[2];
    request.signature = words[3];
    request.signed_message = words[4];
    request.target = words[5];
    const auto result = download_verified(request, settings);
    return print(result ? "OK " + result->string() : "HATA " + result.error());
  }
  if (command == "installer-path" && count == 1) {
    const auto result = installer_path_for(words[1], settings);
    return print(result ? "OK " + result->string() : "HATA " + result.error());
  }
  if (command == "run-installer" && count == 2) {
    const auto result = run_installer_verified(words[1], words[2]);
    return print(result ? "OK " + words[1] : "HATA " + result.error());
  }
  if (command == "log" && count == 1) {
    write_agent_log(words[1], settings);
    return print("OK " + (data_dir(settings) / "agent.log").string());
  }
  return usage();
}
