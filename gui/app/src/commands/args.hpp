// Typed reading of a command's JSON arguments. A refusal names the key, the command and the reason ("eksik",
// "yanlış tür", "aralık dışında"); integers written with a fraction or an exponent are refused even when whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varno::desktop {

class CommandArgs {
public:
  CommandArgs(std::string_view command, const nlohmann::json &args) : command_(command), args_(args) {}

  [[nodiscard]] std::expected<std::string, std::string> text(const char *key) const;
  [[nodiscard]] std::expected<bool, std::string> flag(const char *key) const;
  [[nodiscard]] std::expected<std::uint32_t, std::string> u32(const char *key) const;
  [[nodiscard]] std::expected<std::int64_t, std::string> i64(const char *key) const;
  [[nodiscard]] std::expected<std::uint64_t, std::string> u64(const char *key) const;
  [[nodiscard]] std::expected<double, std::string> number(const char *key) const;
  // Any JSON value, null included; only a missing key is refused.
  [[nodiscard]] std::expected<nlohmann::json, std::string> value(const char *key) const;

  // Optional forms: a missing key or null is "not given".
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(const char *key) const;
  [[nodiscard]] std::expected<std::optional<bool>, std::string> optional_flag(const char *key) const;
  [[nodiscard]] std::expected<std::optional<double>, std::string> optional_number(const char *key) const;
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string> optional_value(const char *key) const;
  [[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string>
  optional_texts(const char *key) const;

private:
  std::string refusal(const char *key, std::string_view reason) const;
  const nlohmann::json *find(const char *key) const;
  std::string command_;
  const nlohmann::json &args_;
};

} // namespace varno::desktop
