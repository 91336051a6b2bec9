/*
 * Maps page records to and from JSON without losing values the typed members cannot hold. One
 * table, `for_each_member`, pairs each key with its member, and reading, writing, lookup, setting
 * and erasing all walk it. A read sends every key through `set_page_member`, which picks the typed
 * member or `extra`; a write starts from `extra` and lays the typed members over it. The two
 * places must therefore not hold different values for one key, and the setters here see to that.
 */
#include "doclayer/src/model/page.hpp"

#include <type_traits>

#include "base/src/json_members.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

// Lets `read_member` and `member_json` recognise an `EnumText` of any enum with a single branch.
template <class T> struct IsEnumText : std::false_type {};
template <class E> struct IsEnumText<EnumText<E>> : std::true_type {};

// Calls `f(key, member)` for every typed member, in no particular order.
template <class Record, class F> void for_each_member(Record &r, F &&f) {
  // A member missing from this table would be neither read into nor written from its field; its
  // key would be handled as an unknown one in `extra`. `Record` is deduced, so the same table
  // serves const and mutable records, and `f` must accept every member type.
  f(page_key::doc, r.doc);
  f(page_key::doc_rel, r.doc_rel);
  f(page_key::file, r.file);
  f(page_key::kind, r.kind);
  f(page_key::page, r.page);
  f(page_key::pages_total, r.pages_total);
  f(page_key::duplicates, r.duplicates);
  f(page_key::key, r.key);
  f(page_key::att_label, r.att_label);
  f(page_key::source, r.source);
  f(page_key::needs_review, r.needs_review);
  f(page_key::img, r.img);
  f(page_key::raw_path, r.raw_path);
  f(page_key::work_path, r.work_path);
  f(page_key::prev_path, r.prev_path);
  f(page_key::ocr_w, r.ocr_w);
  f(page_key::ocr_h, r.ocr_h);
  f(page_key::orient, r.orient);
  f(page_key::zones, r.zones);
  f(page_key::auto_zones, r.auto_zones);
  f(page_key::digital_blocks, r.digital_blocks);
  f(page_key::blocks, r.blocks);
  f(page_key::blocks_edited, r.blocks_edited);
  f(page_key::md, r.md);
  f(page_key::text, r.text);
  f(page_key::score, r.score);
  f(page_key::layout_warn, r.layout_warn);
  f(page_key::render_error, r.render_error);
  f(page_key::read_error, r.read_error);
  f(page_key::ocr_error, r.ocr_error);
  f(page_key::origin, r.origin);
}

// Reads `value` into a typed member; false when its JSON type is not the member's.
template <class T> bool read_member(const json &value, std::optional<T> &member) {
  // Any JSON value fits here, null included: a `layout_warn` of null is a present member and is
  // written back as null, unlike a missing key.
  if constexpr (std::is_same_v<T, json>) {
    member = value;
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string())
      return false;
    member = value.get<std::string>();
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean())
      return false;
    member = value.get<bool>();
    return true;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    const auto number = base::json_int64(value);
    if (!number)
      return false;
    member = *number;
    return true;
  } else if constexpr (std::is_same_v<T, std::vector<BlockRecord>>) {
    if (!value.is_array())
      return false;
    member = parse_block_records(value);
    return true;
  } else if constexpr (std::is_same_v<T, std::vector<ZoneRecord>>) {
    if (!value.is_array())
      return false;
    member = parse_zone_list(value);
    return true;
  } else if constexpr (std::is_same_v<T, RecordNumber>) {
    // The floating test comes first so that 0.0 is held as a double and written as 0.0 again, not
    // as 0.
    if (value.is_number_float()) {
      member = value.get<double>();
      return true;
    }
    const auto number = base::json_int64(value);
    if (!number)
      return false;
    member = *number;
    return true;
  } else {
    // A member type without a branch of its own stops the build here instead of being read
    // wrongly.
    static_assert(IsEnumText<T>::value);
    if (!value.is_string())
      return false;
    // Any string is accepted: a text the enum does not know is kept inside the `EnumText`, so it
    // does not go to `extra`.
    member = T::from_text(value.get<std::string>());
    return true;
  }
}

template <class T> json member_json(const T &value) {
  if constexpr (IsEnumText<T>::value) {
    return json(std::string(value.text()));
  } else if constexpr (std::is_same_v<T, std::vector<BlockRecord>>) {
    return serialize_block_records(value);
  } else if constexpr (std::is_same_v<T, std::vector<ZoneRecord>>) {
    return zone_list_json(value);
  } else {
    return json(value);
  }
}

bool has_typed_member(const PageRecord &record) {
  bool any = false;
  for_each_member(record, [&](std::string_view, const auto &member) { any = any || member.has_value(); });
  return any;
}

} // namespace

void to_json(json &j, const RecordNumber &number) {
  if (std::holds_alternative<double>(number.value_))
    j = std::get<double>(number.value_);
  else
    j = std::get<std::int64_t>(number.value_);
}

bool page_record_is_object(const PageRecord &record) { return record.extra.is_object() || has_typed_member(record); }

void to_json(json &j, const PageRecord &record) {
  // With no typed member set, a non-object value goes back exactly as it was read. Once a member
  // is set, the record is written as an object and that value is dropped.
  if (!page_record_is_object(record)) {
    j = record.extra;
    return;
  }
  // `extra` goes in first so that a typed member overwrites an entry with the same key.
  j = record.extra.is_object() ? record.extra : json::object();
  for_each_member(record, [&](std::string_view key, const auto &member) {
    if (member)
      j[key] = member_json(*member);
  });
}

void from_json(const json &j, PageRecord &record) {
  // Clears whatever the caller's record held, so no member of an earlier page survives when `j`
  // lacks its key.
  record = PageRecord{};
  if (!j.is_object()) {
    record.extra = j;
    return;
  }
  for (const auto &[key, value] : j.items())
    set_page_member(record, key, value);
}

json page_record_json(const PageRecord &record) {
  json j;
  to_json(j, record);
  return j;
}

PageRecord parse_page_record(const json &value) {
  PageRecord record;
  from_json(value, record);
  return record;
}

json page_records_json(const std::vector<PageRecord> &records) {
  json list = json::array();
  for (const auto &record : records)
    list.push_back(page_record_json(record));
  return list;
}

std::vector<PageRecord> parse_page_records(const json &values) {
  std::vector<PageRecord> records;
  if (!values.is_array())
    return records;
  records.reserve(values.size());
  for (const auto &value : values)
    records.push_back(parse_page_record(value));
  return records;
}

std::optional<json> page_member(const PageRecord &record, std::string_view key) {
  std::optional<json> found;
  for_each_member(record, [&](std::string_view name, const auto &member) {
    if (name == key && member)
      found = member_json(*member);
  });
  // `extra` is consulted only when the typed member is absent, which matches the precedence of a
  // write.
  if (found || !record.extra.is_object())
    return found;
  if (const auto it = record.extra.find(key); it != record.extra.end())
    return *it;
  return std::nullopt;
}

bool has_page_member(const PageRecord &record, std::string_view key) {
  bool found = false;
  for_each_member(record, [&](std::string_view name, const auto &member) {
    if (name == key && member)
      found = true;
  });
  return found || (record.extra.is_object() && record.extra.contains(key));
}

void set_page_member(PageRecord &record, std::string_view key, json value) {
  // Setting any member turns a record read from a non-object into an object record; the old value
  // is discarded.
  if (!record.extra.is_object())
    record.extra = json::object();
  bool typed = false;
  for_each_member(record, [&](std::string_view name, auto &member) {
    if (name != key)
      return;
    typed = true;
    // The old value goes before the read is tried. With `page` at 3 and a new value of "4" as
    // text, the read fails, `page` becomes absent and the text lands in `extra`; a 3 left behind
    // would win over it on the next write.
    member.reset();
    if (read_member(value, member)) {
      // Removes a value of the wrong type that an earlier set may have left under this key.
      record.extra.erase(std::string(key));
    } else {
      // Moving is fine inside the loop because the table has each key once and `read_member` takes
      // the value by const reference, so it is still whole here. `typed` then keeps the moved-from
      // value from being used again below.
      record.extra[key] = std::move(value);
    }
  });
  if (!typed)
    record.extra[key] = std::move(value);
}

void erase_page_member(PageRecord &record, std::string_view key) {
  for_each_member(record, [&](std::string_view name, auto &member) {
    if (name == key)
      member.reset();
  });
  // The JSON library throws when a key is erased from a value that is not an object, such as a
  // string, hence the test.
  if (record.extra.is_object())
    record.extra.erase(std::string(key));
}

std::optional<PageSource> page_source_of(const PageRecord &record) {
  return record.source ? record.source->known() : std::nullopt;
}

} // namespace varno::doclayer
