/*
 * Looks up one command's JSON arguments by key and turns each into a C++ value or a refusal text.
 * The getters find the key through `find` and test the JSON type before they convert, because the
 * library's `get` throws on a type that does not fit. Required getters refuse a missing key, while
 * the optional ones turn a missing key or null into an empty optional. The object holds a
 * reference to the JSON, so the arguments must outlive it.
 */
#include "gui/app/src/commands/args.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace varno::desktop {

using nlohmann::json;

namespace {

constexpr std::string_view missing = "eksik";
constexpr std::string_view wrong_type = "yanlış tür";
constexpr std::string_view out_of_range = "aralık dışında";

} // namespace

std::string CommandArgs::refusal(const char *key, std::string_view reason) const {
  return fmt::format("Geçersiz argüman \"{}\" (komut \"{}\"): {}", key, command_, reason);
}

// Arguments that are not an object, such as null or an array, look like a missing key, so a
// required getter answers "eksik" for them. The pointer leads into the caller's JSON and is not a
// copy.
const json *CommandArgs::find(const char *key) const {
  if (!args_.is_object())
    return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> CommandArgs::text(const char *key) const {
  const json *v = find(key);
  if (v == nullptr)
    return std::unexpected(refusal(key, missing));
  if (!v->is_string())
    return std::unexpected(refusal(key, wrong_type));
  return v->get<std::string>();
}

std::expected<bool, std::string> CommandArgs::flag(const char *key) const {
  const json *v = find(key);
  if (v == nullptr)
    return std::unexpected(refusal(key, missing));
  if (!v->is_boolean())
    return std::unexpected(refusal(key, wrong_type));
  return v->get<bool>();
}

// Narrows what `u64` accepted: 4294967295 passes, 4294967296 is out of range. A -1 has already
// been refused by `u64` with the same reason.
std::expected<std::uint32_t, std::string> CommandArgs::u32(const char *key) const {
  auto wide = u64(key);
  if (!wide)
    return std::unexpected(wide.error());
  if (*wide > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(refusal(key, out_of_range));
  return static_cast<std::uint32_t>(*wide);
}

std::expected<std::uint64_t, std::string> CommandArgs::u64(const char *key) const {
  const json *v = find(key);
  if (v == nullptr)
    return std::unexpected(refusal(key, missing));
  // The parser stores a whole number without a minus sign as unsigned, so 7 is taken here. A
  // parsed 7.0 is a float and falls through to the wrong type refusal.
  if (v->is_number_unsigned())
    return v->get<std::uint64_t>();
  if (v->is_number_integer()) // negative
    return std::unexpected(refusal(key, out_of_range));
  return std::unexpected(refusal(key, wrong_type));
}

std::expected<std::int64_t, std::string> CommandArgs::i64(const char *key) const {
  const json *v = find(key);
  if (v == nullptr)
    return std::unexpected(refusal(key, missing));
  // Must come before the `is_number_integer` test, which is true for unsigned values too. There
  // 9223372036854775808 would be converted without a range check instead of being refused.
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(refusal(key, out_of_range));
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  }
  if (v->is_number_integer())
    return v->get<std::int64_t>();
  return std::unexpected(refusal(key, wrong_type));
}

std::expected<double, std::string> CommandArgs::number(const char *key) const {
  const json *v = find(key);
  if (v == nullptr)
    return std::unexpected(refusal(key, missing));
  // Whole numbers count as well, so 90 is read as 90.0.
  if (!v->is_number())
    return std::unexpected(refusal(key, wrong_type));
  return v->get<double>();
}

std::expected<json, std::string> CommandArgs::value(const char *key) const {
  const json *v = find(key);
  if (v == nullptr)
    return std::unexpected(refusal(key, missing));
  return *v;
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(const char *key) const {
  const json *v = find(key);
  // Null has to be caught before `text` is called, which would refuse it as a wrong type.
  if (v == nullptr || v->is_null())
    return std::nullopt;
  auto given = text(key);
  if (!given)
    return std::unexpected(given.error());
  return *given;
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_flag(const char *key) const {
  const json *v = find(key);
  if (v == nullptr || v->is_null())
    return std::nullopt;
  auto given = flag(key);
  if (!given)
    return std::unexpected(given.error());
  return *given;
}

std::expected<std::optional<double>, std::string> CommandArgs::optional_number(const char *key) const {
  const json *v = find(key);
  if (v == nullptr || v->is_null())
    return std::nullopt;
  auto given = number(key);
  if (!given)
    return std::unexpected(given.error());
  return *given;
}

std::expected<std::optional<json>, std::string> CommandArgs::optional_value(const char *key) const {
  const json *v = find(key);
  // Folds null into "not given", whereas `value` hands null on as a value.
  if (v == nullptr || v->is_null())
    return std::nullopt;
  return *v;
}

std::expected<std::optional<std::vector<std::string>>, std::string> CommandArgs::optional_texts(const char *key) const {
  const json *v = find(key);
  if (v == nullptr || v->is_null())
    return std::nullopt;
  if (!v->is_array())
    return std::unexpected(refusal(key, wrong_type));
  std::vector<std::string> out;
  // One bad item refuses the whole list: ["pdf", 3] gives a wrong type for the key. An empty array
  // is a given, empty list and stays distinct from "not given".
  for (const auto &item : *v) {
    if (!item.is_string())
      return std::unexpected(refusal(key, wrong_type));
    out.push_back(item.get<std::string>());
  }
  return out;
}

} // namespace varno::desktop
