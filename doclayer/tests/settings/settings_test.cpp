// The one reader of the service's environment, and the installed value the library works with.

#include "doclayer/src/settings/settings.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

using varno::testing::EnvGuard;
using varno::testing::SettingGuard;

using TextField = std::optional<std::string> Settings::*;

// Each text variable and the field it lands in.
const std::vector<std::pair<const char *, TextField>> kTextVariables = {
    {"VARNO_PORT", &Settings::port},
    {"VARNO_TOKEN", &Settings::token},
    {"VARNO_DATA", &Settings::data},
    {"VARNO_DATA_DIR", &Settings::data_dir},
    {"VARNO_CANNED", &Settings::canned},
    {"VARNO_PDFIUM", &Settings::pdfium},
    {"VARNO_ORT", &Settings::ort},
    {"VARNO_LAYOUT_MODEL", &Settings::layout_model},
    {"VARNO_LAYOUT_GPU", &Settings::layout_gpu},
    {"VARNO_CODE_FORMATS", &Settings::code_formats},
    {"VARNO_ANALYZE_WORKERS", &Settings::analyze_workers},
    {"VARNO_TEXT_FONT", &Settings::text_font},
    {"LOCALAPPDATA", &Settings::local_app_data},
    {"XDG_DATA_HOME", &Settings::xdg_data_home},
    {"HOME", &Settings::home},
    {"TMPDIR", &Settings::tmpdir},
};

// Every variable the reader looks at, unset for one scope, so the host's own environment never leaks in.
struct CleanEnvironment {
  std::vector<std::unique_ptr<EnvGuard>> guards;
  CleanEnvironment() {
    for (const auto &[name, field] : kTextVariables)
      guards.push_back(std::make_unique<EnvGuard>(name, nullptr));
    for (const char *name : {"VARNO_LEARN", "VARNO_NO_WARMUP", "VARNO_IMGDBG"})
      guards.push_back(std::make_unique<EnvGuard>(name, nullptr));
  }
};

TEST(SettingsFromEnvironment, NothingSetGivesTheDefaults) {
  CleanEnvironment clean;
  EXPECT_EQ(settings_from_environment(), Settings{});
  const Settings defaults;
  EXPECT_TRUE(defaults.learn);
  EXPECT_FALSE(defaults.no_warmup);
  EXPECT_FALSE(defaults.image_debug);
}

TEST(SettingsFromEnvironment, EachVariableLandsInItsField) {
  CleanEnvironment clean;
  for (const auto &[name, field] : kTextVariables) {
    EnvGuard set(name, " değer ");
    const Settings settings = settings_from_environment();
    EXPECT_EQ(settings.*field, " değer ") << name;
    Settings only = settings;
    only.*field = std::nullopt;
    EXPECT_EQ(only, Settings{}) << name << " set another field too";
  }
}

// Text that is not valid UTF-8 counts as unset, except for the file and folder names taken as bytes.
TEST(SettingsFromEnvironment, InvalidTextCountsAsUnsetExceptForFileNames) {
  CleanEnvironment clean;
  for (const auto &[name, field] : kTextVariables) {
    EnvGuard set(name, "/tmp/ad\xff.json");
    const bool bytes = field == &Settings::pdfium || field == &Settings::text_font || field == &Settings::tmpdir;
    EXPECT_EQ(settings_from_environment().*field, bytes ? std::optional<std::string>("/tmp/ad\xff.json") : std::nullopt)
        << name;
  }
  EnvGuard no_warmup("VARNO_NO_WARMUP", "\xff");
  EXPECT_FALSE(settings_from_environment().no_warmup);
}

TEST(SettingsFromEnvironment, SwitchesByPresenceAndLearningOffOnlyByZero) {
  CleanEnvironment clean;
  for (const char *value : {"", "0", "\xff"}) {
    EnvGuard debug("VARNO_IMGDBG", value);
    EXPECT_TRUE(settings_from_environment().image_debug) << value;
  }
  for (const char *value : {"", "0", "1"}) {
    EnvGuard no_warmup("VARNO_NO_WARMUP", value);
    EXPECT_TRUE(settings_from_environment().no_warmup) << value;
  }
  const std::vector<std::pair<const char *, bool>> learn_cases = {
      {nullptr, true}, {"0", false}, {"00", true}, {"false", true}, {" 0", true}, {"", true}, {"1", true}};
  for (const auto &[value, learn] : learn_cases) {
    EnvGuard set("VARNO_LEARN", value);
    EXPECT_EQ(settings_from_environment().learn, learn) << (value ? value : "(unset)");
  }
}

TEST(TempRoot, TmpdirWhenSetAndNotEmptyElseTmp) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "/tmp"}, {"", "/tmp"}, {"/var/tmp/ç\xff", "/var/tmp/ç\xff"}, {"göreli", "göreli"}};
  for (const auto &[tmpdir, root] : cases) {
    Settings settings;
    settings.tmpdir = tmpdir;
    EXPECT_EQ(temp_root(settings).native(), root) << tmpdir.value_or("(unset)");
  }
}

TEST(InstalledSettings, ScopesNestAndPutBackWhatWasThere) {
  const Settings before = current_settings();
  {
    SettingGuard learn(&Settings::learn, false);
    {
      SettingGuard workers(&Settings::analyze_workers, "3");
      EXPECT_FALSE(current_settings().learn);
      EXPECT_EQ(current_settings().analyze_workers, "3");
    }
    EXPECT_FALSE(current_settings().learn);
    EXPECT_EQ(current_settings().analyze_workers, before.analyze_workers);
  }
  EXPECT_EQ(current_settings(), before);
}

} // namespace
} // namespace varno::doclayer
