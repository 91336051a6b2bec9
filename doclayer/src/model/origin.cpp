/*
 * Converts a page's origin between its typed form and the JSON kept in the page record, and fills
 * it in for the records of one document. Reading insists on a file and an index, while `fill`,
 * `turn` and `deskew` fall back to defaults. `name_page_origins` has to run before
 * `name_page_container`, which passes over records whose origin has no file yet.
 */
#include "doclayer/src/model/origin.hpp"

#include <cmath>

#include "base/src/json_members.hpp"
#include "base/src/utf8.hpp"

namespace varno::doclayer {

using nlohmann::json;

void to_json(json &j, const PageOrigin &origin) {
  j = json{{"file", base::path_text(origin.file)}, {"index", origin.index}};
  // Steps at their defaults are left out and the parser puts the same defaults back: a turn of 90
  // without deskew writes `turn` alone.
  if (origin.dpi)
    j["dpi"] = *origin.dpi;
  if (origin.fill)
    j["fill"] = true;
  if (origin.turn != 0.0)
    j["turn"] = origin.turn;
  if (origin.deskew != 0.0)
    j["deskew"] = origin.deskew;
  if (origin.from)
    j["from"] = json{{"file", base::path_text(origin.from->file)}, {"item", origin.from->item}, {"kind", "udf"}};
}

std::optional<PageOrigin> parse_page_origin(const json &value) {
  if (!value.is_object())
    return std::nullopt;
  const auto file = value.find("file");
  const auto index = value.find("index");
  if (file == value.end() || !file->is_string() || file->get_ref<const std::string &>().empty() || index == value.end())
    return std::nullopt;
  const auto position = base::json_int64(*index);
  if (!position || *position < 0)
    return std::nullopt;
  PageOrigin origin;
  origin.file = std::filesystem::path(file->get<std::string>());
  origin.index = static_cast<std::size_t>(*position);
  const auto number = [&](const char *key) -> std::optional<double> {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_number())
      return std::nullopt;
    const double v = found->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  };
  origin.dpi = number("dpi");
  // A `dpi` of another JSON type counts as absent, but zero or a negative number makes the whole
  // origin unreadable.
  if (origin.dpi && !(*origin.dpi > 0.0))
    return std::nullopt;
  const auto fill = value.find("fill");
  origin.fill = fill != value.end() && fill->is_boolean() && fill->get<bool>();
  origin.turn = number("turn").value_or(0.0);
  origin.deskew = number("deskew").value_or(0.0);
  // The container's `item` is passed on as `index` so that the same checks apply. The object built
  // for that has no `from`, so the recursion ends after one level.
  if (const auto from = value.find("from"); from != value.end() && from->is_object()) {
    // A container that cannot be read leaves the page file as the only source, as for a document of the folder.
    const auto container =
        parse_page_origin(json{{"file", from->value("file", json())}, {"index", from->value("item", json())}});
    const json kind = from->value("kind", json());
    if (container && kind == "udf")
      origin.from = OriginContainer{container->file, container->index, TakenFrom::CourtFileAttachment};
  }
  return origin;
}

std::optional<PageOrigin> page_origin_of(const PageRecord &record) {
  return record.origin ? parse_page_origin(*record.origin) : std::nullopt;
}

void set_page_origin(PageRecord &record, const PageOrigin &origin) { record.origin = json(origin); }

void name_page_origins(std::vector<PageRecord> &records, const std::filesystem::path &file, std::optional<double> dpi) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    PageRecord &record = records[i];
    // Skipped records still count: when record 1 of three has no working image, the others get
    // index 0 and 2.
    if (text_or_empty(record.work_path).empty())
      continue;
    // Starts from the raw JSON because `page_origin_of` yields nothing for an origin that holds
    // steps but no file.
    json steps = record.origin && record.origin->is_object() ? *record.origin : json::object();
    steps["file"] = base::path_text(file);
    steps["index"] = i;
    if (dpi)
      steps["dpi"] = *dpi;
    if (const auto origin = parse_page_origin(steps))
      set_page_origin(record, *origin);
  }
}

void name_page_container(std::vector<PageRecord> &records, const OriginContainer &from) {
  for (PageRecord &record : records) {
    if (auto origin = page_origin_of(record)) {
      origin->from = from;
      set_page_origin(record, *origin);
    }
  }
}

} // namespace varno::doclayer
