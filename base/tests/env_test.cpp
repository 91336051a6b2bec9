// The environment as text and the per-user data folder.

#include "base/src/env.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace varno::base {
namespace {

using namespace std::string_literals;

TEST(EnvText, UnsetAndInvalidReadAsNothing) {
  constexpr const char *name = "VARNO_ENV_TEST_VALUE";
  ::unsetenv(name);
  EXPECT_EQ(env_text(name), std::nullopt);
  const std::pair<const char *, std::optional<std::string>> cases[] = {
      {"", ""},
      {"/tmp/dosya", "/tmp/dosya"},
      {"/tmp/\xC3\xA7\xC4\xB1kt\xC4\xB1", "/tmp/\xC3\xA7\xC4\xB1kt\xC4\xB1"},
      {"/tmp/\xff", std::nullopt},
      {"/tmp/\xC0\xAF", std::nullopt},
      {"/tmp/\xED\xA0\x80", std::nullopt},
  };
  for (const auto &[value, expected] : cases) {
    ::setenv(name, value, 1);
    EXPECT_EQ(env_text(name), expected) << value;
  }
  ::unsetenv(name);
}

// The same rule for every per-user folder: an empty LOCALAPPDATA counts as unset and a relative XDG_DATA_HOME is
// ignored, so that neither sends the data into the working folder.
TEST(UserDataRoot, TakesTheFirstUsableVariableThenTheHome) {
  using Path = std::optional<std::filesystem::path>;
  const std::filesystem::path home = "/home/avukat";
  const std::pair<UserDataVariables, Path> cases[] = {
      {{"/data/local", "/data/xdg", home}, "/data/local"},
      {{"", "/data/xdg", home}, "/data/xdg"},
      {{"", "", home}, "/home/avukat/.local/share"},
      {{std::nullopt, "veri", home}, "/home/avukat/.local/share"},
      {{std::nullopt, "./veri", std::nullopt}, std::nullopt},
      {{std::nullopt, std::nullopt, home}, "/home/avukat/.local/share"},
      {{std::nullopt, std::nullopt, std::filesystem::path()}, std::nullopt},
      {{"C:\\Kullanıcı\\AppData\\Local", std::nullopt, home}, "C:\\Kullanıcı\\AppData\\Local"},
  };
  for (const auto &[variables, root] : cases) {
    EXPECT_EQ(user_data_root(variables), root)
        << variables.local_app_data.value_or("-") << " " << variables.xdg_data_home.value_or("-");
  }
}

} // namespace
} // namespace varno::base
