#include "doclayer/src/service/options.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varno::doclayer {
namespace {

using nlohmann::json;

struct Parsed {
  JobOptions options;
  std::string warnings;
};

Parsed parse(const json &body) {
  testing::internal::CaptureStderr();
  Parsed parsed{parse_job_options(body), {}};
  parsed.warnings = testing::internal::GetCapturedStderr();
  return parsed;
}

TEST(ProjectJobOptions, EmptyBodiesGiveEveryDefaultSilently) {
  for (const json &body : {json::object(), json(), json::array({1}), json("x"), json(3)}) {
    auto [options, warnings] = parse(body);
    EXPECT_FALSE(options.file_types.has_value()) << body.dump();
    EXPECT_FALSE(options.input.has_value());
    EXPECT_EQ(options.dpi, 150.0f);
    EXPECT_TRUE(options.use_digital && options.use_dedup && options.dedup_byte_verify && options.use_archives);
    EXPECT_EQ(options.zone_mode, "full");
    EXPECT_EQ(warnings, "") << body.dump();
  }
}

TEST(ProjectJobOptions, ResolutionIsClampedWithAWarning) {
  struct Case {
    json dpi;
    float used;
    const char *warning;
  };
  const Case cases[] = {
      {30, 50.0f, "[UYARI] dpi=30 makul aralık dışı → 50 kullanıldı (50-600)\n"},
      {1200, 600.0f, "[UYARI] dpi=1200 makul aralık dışı → 600 kullanıldı (50-600)\n"},
      {-72.5, 50.0f, "[UYARI] dpi=-72.5 makul aralık dışı → 50 kullanıldı (50-600)\n"},
      {600.005, 600.0f, ""},
      {49.995, 50.0f, ""},
      {300, 300.0f, ""},
      {72.5, 72.5f, ""},
      {"300", 150.0f, ""},
      {nullptr, 150.0f, ""},
      {1e30, 600.0f, "[UYARI] dpi=1000000000000000000000000000000 makul aralık dışı → 600 kullanıldı (50-600)\n"},
  };
  for (const auto &c : cases) {
    auto [options, warnings] = parse(json{{"dpi", c.dpi}});
    EXPECT_EQ(options.dpi, c.used) << c.dpi.dump();
    EXPECT_EQ(warnings, c.warning) << c.dpi.dump();
  }
}

TEST(ProjectJobOptions, SwitchesTakeOnlyJsonBooleans) {
  struct Case {
    json value;
    bool expected;
  };
  const Case cases[] = {{false, false}, {true, true}, {0, true}, {"false", true}, {nullptr, true}};
  for (const auto &c : cases) {
    for (const char *key : {"use_digital", "use_dedup", "dedup_byte_verify", "use_archives"}) {
      auto [options, warnings] = parse(json{{key, c.value}});
      bool got = std::string(key) == "use_digital"         ? options.use_digital
                 : std::string(key) == "use_dedup"         ? options.use_dedup
                 : std::string(key) == "dedup_byte_verify" ? options.dedup_byte_verify
                                                           : options.use_archives;
      EXPECT_EQ(got, c.expected) << key << "=" << c.value.dump();
      EXPECT_EQ(warnings, "");
    }
  }
}

TEST(ProjectJobOptions, ZoneMode) {
  struct Case {
    json value;
    const char *mode;
    const char *warning;
  };
  const Case cases[] = {
      {"strict", "strict", ""},
      {"full", "full", ""},
      {"STRICT", "full", "[UYARI] bilinmeyen zone_mode=\"STRICT\" → 'full' kullanıldı\n"},
      {"a\"b\n", "full", "[UYARI] bilinmeyen zone_mode=\"a\\\"b\\n\" → 'full' kullanıldı\n"},
      {nullptr, "full", ""},
      {7, "full", ""},
  };
  for (const auto &c : cases) {
    auto [options, warnings] = parse(json{{"zone_mode", c.value}});
    EXPECT_EQ(options.zone_mode, c.mode) << c.value.dump();
    EXPECT_EQ(warnings, c.warning) << c.value.dump();
  }
}

TEST(ProjectJobOptions, FileTypesKeepStringsAndEmptyDiffersFromAbsent) {
  auto [options, warnings] = parse(json{{"file_types", json::array({"pdf", 3, "img", nullptr})}, {"input", "/in"}});
  ASSERT_TRUE(options.file_types.has_value());
  EXPECT_EQ(*options.file_types, (std::vector<std::string>{"pdf", "img"}));
  EXPECT_EQ(options.input, "/in");

  auto empty = parse(json{{"file_types", json::array()}, {"input", 5}}).options;
  ASSERT_TRUE(empty.file_types.has_value());
  EXPECT_TRUE(empty.file_types->empty());
  EXPECT_FALSE(empty.input.has_value());

  EXPECT_FALSE(parse(json{{"file_types", "pdf"}}).options.file_types.has_value());
}

TEST(ProjectJobOptions, PlainDecimal) {
  EXPECT_EQ(plain_decimal(30), "30");
  EXPECT_EQ(plain_decimal(72.5), "72.5");
  EXPECT_EQ(plain_decimal(0.1), "0.1");
  EXPECT_EQ(plain_decimal(-0.25), "-0.25");
  EXPECT_EQ(plain_decimal(0), "0");
  EXPECT_EQ(plain_decimal(600.005), "600.005");
  EXPECT_EQ(plain_decimal(1.5e-7), "0.00000015");
  EXPECT_EQ(plain_decimal(18446744073709551615.0), "18446744073709552000");
}

} // namespace
} // namespace varno::doclayer
