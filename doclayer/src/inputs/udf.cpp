#include "doclayer/src/inputs/udf.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/zipreader.hpp"
#include "doclayer/src/util/files.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {
namespace {

enum class MemberClass { folder, metadata, attachment, other };

MemberClass member_class(const std::string &name) {
  const std::string lowered = lower_path_text(std::filesystem::path(name));
  if (lowered.ends_with('/'))
    return MemberClass::folder;
  constexpr std::array<std::string_view, 7> metadata = {".xml", ".sgn", ".p7s", ".p7m", ".xsd", ".xsl", ".sig"};
  constexpr std::array<std::string_view, 7> attachments = {".pdf", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp"};
  const auto ends = [&](std::string_view s) { return lowered.ends_with(s); };
  if (std::any_of(metadata.begin(), metadata.end(), ends))
    return MemberClass::metadata;
  if (std::any_of(attachments.begin(), attachments.end(), ends))
    return MemberClass::attachment;
  return MemberClass::other;
}

std::string_view skip_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    const std::size_t n = decode_utf8_at(text, i, code);
    if (n == 0 || !u_isUWhiteSpace(static_cast<UChar32>(code)))
      break;
    i += n;
  }
  return text.substr(i);
}

// Reads a whole member; a member that inflates past its declared size fails as a bomb would.
std::expected<std::string, ZipReadError> read_member(const ZipArchive &archive, const ZipEntry &entry) {
  std::string data;
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 64u << 20)));
  auto read = archive.read(entry, [&](const char *bytes, std::size_t n) {
    data.append(bytes, n);
    return true;
  });
  if (!read)
    return std::unexpected(read.error());
  return data;
}

std::string bomb_text(const ZipEntry &entry) {
  return fmt::format("UDF üyesi bildirilen boyutundan büyük açılıyor ({} bayt bildirilmiş) — olası zip-bomba, "
                     "reddedildi",
                     entry.size);
}

} // namespace

bool is_udf_zip(const std::filesystem::path &path) {
  if (lower_path_text(path).ends_with(".udf"))
    return true;
  auto archive = ZipArchive::open(path);
  if (!archive)
    return false;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    const auto entry = archive->entry(i, true);
    if (entry && ascii_lower(entry->raw_name) == "content.xml")
      return true;
  }
  return false;
}

std::expected<void, std::string> check_udf_member_limits(const ZipArchive &archive, const UdfLimits &limits) {
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    const auto entry = archive.entry(i, true);
    if (!entry)
      return std::unexpected(archive.last_error());
    if (entry->size > limits.member_size)
      return std::unexpected(fmt::format("UDF üyesi çok büyük ({} bayt) — olası zip-bomba, reddedildi", entry->size));
    const std::uint64_t compressed = std::max<std::uint64_t>(entry->compressed_size, 1);
    if (entry->size > limits.ratio_floor && entry->size / compressed > limits.ratio)
      return std::unexpected(fmt::format("UDF üyesi aşırı sıkıştırma oranı ({}/{}) — olası zip-bomba, reddedildi",
                                         entry->size, compressed));
    total += entry->size;
    if (total > limits.total)
      return std::unexpected(std::string("UDF toplam açılmış boyut tavanını aştı — olası zip-bomba, reddedildi"));
  }
  return {};
}

std::expected<UdfDocument, std::string> read_udf(const std::filesystem::path &path, const UdfLimits &limits) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    if (!archive.error().opened)
      return std::unexpected(archive.error().text);
    return std::unexpected(std::string("UDF bir ZIP arşivi değil (RAR/şifreli olabilir)"));
  }
  if (auto guard = check_udf_member_limits(*archive, limits); !guard)
    return std::unexpected(guard.error());

  std::vector<ZipEntry> entries;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i)
    if (auto entry = archive->entry(i, true))
      entries.push_back(std::move(*entry));

  const auto lowered = [](const ZipEntry &e) { return lower_path_text(std::filesystem::path(e.decoded_name)); };
  std::optional<ZipEntry> content;
  for (const auto &entry : entries)
    if (lowered(entry).ends_with("content.xml")) {
      content = entry;
      break;
    }
  if (!content) {
    for (const auto &entry : entries)
      if (lowered(entry).ends_with(".xml") && (!content || entry.size > content->size))
        content = entry;
  }

  UdfDocument document;
  if (content) {
    auto bytes = read_member(*archive, *content);
    if (!bytes) {
      if (bytes.error().failure == ZipReadFailure::oversize)
        return std::unexpected(bomb_text(*content));
      return std::unexpected(bytes.error().text);
    }
    document.text = extract_udf_text(decode_text_bytes(*bytes));
  }

  for (const auto &entry : entries) {
    const std::string &name = entry.decoded_name;
    switch (member_class(name)) {
    case MemberClass::folder:
    case MemberClass::metadata:
      break;
    case MemberClass::other:
      document.unprocessed.push_back(fmt::format("`{}` — desteklenmeyen tür", name));
      break;
    case MemberClass::attachment: {
      auto bytes = read_member(*archive, entry);
      if (!bytes && bytes.error().failure == ZipReadFailure::oversize)
        return std::unexpected(bomb_text(entry));
      if (!bytes && bytes.error().failure == ZipReadFailure::open) {
        std::fputs(fmt::format("[UYARI] UDF eki arşivden okunamadı ({}): {}\n", name, bytes.error().text).c_str(),
                   stderr);
        document.unprocessed.push_back(fmt::format("`{}` — okunamadı: {}", name, bytes.error().text));
      } else if (!bytes) {
        std::fputs(fmt::format("[UYARI] UDF eki açılamadı ({}): {}\n", name, bytes.error().text).c_str(), stderr);
        document.unprocessed.push_back(fmt::format("`{}` — açılamadı: {}", name, bytes.error().text));
      } else {
        document.attachments.push_back({name, std::move(*bytes)});
      }
      break;
    }
    }
  }
  return document;
}

std::vector<std::string> collect_cdata_sections(std::string_view xml, bool content_only) {
  constexpr std::string_view open_cdata = "<![CDATA[";
  constexpr std::string_view close_cdata = "]]>";
  std::vector<std::string> sections;
  const auto keep = [&](std::string_view inner) {
    if (auto trimmed = trim_unicode_space(inner); !trimmed.empty())
      sections.push_back(std::move(trimmed));
  };
  std::size_t at = 0;
  while (true) {
    if (content_only) {
      const auto tag = xml.find("<content>", at);
      if (tag == std::string_view::npos)
        break;
      const std::size_t after_tag = tag + 9;
      const std::string_view rest = skip_leading_space(xml.substr(after_tag));
      if (!rest.starts_with(open_cdata)) {
        at = after_tag;
        continue;
      }
      const std::size_t inner = xml.size() - rest.size() + open_cdata.size();
      const auto close = xml.find(close_cdata, inner);
      if (close == std::string_view::npos)
        break;
      if (skip_leading_space(xml.substr(close + close_cdata.size())).starts_with("</content>"))
        keep(xml.substr(inner, close - inner));
      at = close + close_cdata.size();
    } else {
      const auto start = xml.find(open_cdata, at);
      if (start == std::string_view::npos)
        break;
      const std::size_t inner = start + open_cdata.size();
      const auto close = xml.find(close_cdata, inner);
      if (close == std::string_view::npos)
        break;
      keep(xml.substr(inner, close - inner));
      at = close + close_cdata.size();
    }
  }
  return sections;
}

std::string extract_udf_text(std::string_view xml) {
  auto sections = collect_cdata_sections(xml, true);
  if (sections.empty())
    sections = collect_cdata_sections(xml, false);
  if (!sections.empty())
    return trim_unicode_space(join(sections, "\n"));
  const auto open = xml.find("<content>");
  if (open == std::string_view::npos)
    return {};
  const auto close = xml.find("</content>", open + 9);
  if (close == std::string_view::npos)
    return {};
  return trim_unicode_space(xml.substr(open + 9, close - open - 9));
}

std::string append_udf_unprocessed_note(const UdfDocument &document) {
  std::string text = trim_unicode_space(document.text);
  if (!document.unprocessed.empty())
    text += fmt::format("\n\n> ⚠️ **[Varno notu] Bu UDF içinde işlenemeyen {} öğe var:** {}",
                        document.unprocessed.size(), join(document.unprocessed, "; "));
  return trim_unicode_space(text);
}

} // namespace varno::doclayer
