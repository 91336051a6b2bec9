// PowerPoint packages: the text of each slide under its number.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/src/text.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/inputs/office/xml.hpp"

namespace varno::doclayer {
namespace {

// Turns the slide members of the package into Markdown sections joined in numeric order. Members
// are visited in archive order, the text of each is gathered into paragraphs, and the finished
// section waits with its slide number for the sort. A slide whose bytes cannot be read is passed
// over, while malformed XML in one slide refuses the whole document. No pictures are collected.
constexpr std::string_view kSlidePrefix = "ppt/slides/slide";

// "ppt/slides/slide12.xml" leaves "12" and gives 12; a rest that is no number, or one beyond 32
// bits, gives 0 and so sorts first.
std::uint32_t slide_number(std::string_view name) {
  while (name.starts_with(kSlidePrefix))
    name.remove_prefix(kSlidePrefix.size());
  while (name.ends_with(".xml"))
    name.remove_suffix(4);
  const auto value = parse_unsigned_decimal(name);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max())
    return 0;
  return static_cast<std::uint32_t>(*value);
}

struct SlideText {
  std::uint32_t number = 0;
  std::string section;
};

} // namespace

OfficeResult extract_pptx(const std::filesystem::path &path, const OfficeLimits &limits) {
  auto archive = open_office_zip(path, limits);
  if (!archive)
    return std::unexpected(archive.error());
  std::vector<SlideText> slides;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    const auto entry = archive->entry(i, false);
    if (!entry || !entry->raw_name.starts_with(kSlidePrefix) || !entry->raw_name.ends_with(".xml"))
      continue;
    const auto bytes = read_office_zip_entry(*archive, *entry, limits);
    if (!bytes)
      continue;
    const std::string xml = decode_text_bytes(*bytes);
    XmlReader reader(xml);
    XmlEvent event;
    std::string para;
    // True only between the start and end of a `t` element, so white space that merely indents the
    // XML stays out of the paragraph.
    bool in_text = false;
    std::vector<std::string> paragraphs;
    for (;;) {
      if (!reader.next(event))
        return std::unexpected(fmt::format("pptx XML hatası: {}", reader.error()));
      if (event.kind == XmlEventKind::eof)
        break;
      const auto local = xml_local_name(event.name);
      if (event.kind == XmlEventKind::start && local == "t") {
        in_text = true;
      } else if (event.kind == XmlEventKind::end && local == "t") {
        in_text = false;
      } else if (event.kind == XmlEventKind::text && in_text) {
        if (auto text = xml_unescape(event.text))
          para += *text;
      } else if (event.kind == XmlEventKind::end && local == "p") {
        std::string text = base::trim_unicode_space(para);
        if (!text.empty())
          paragraphs.push_back(std::move(text));
        para.clear();
      }
    }
    // A slide without text gets no heading, so the numbers written may have gaps.
    if (paragraphs.empty())
      continue;
    const std::uint32_t number = slide_number(entry->raw_name);
    slides.push_back({number, fmt::format("## Slayt {}\n\n{}", number, base::join(paragraphs, "\n\n"))});
  }
  // The archive may hold slide10 before slide2, hence the numeric sort; slides with equal numbers
  // keep their archive order.
  std::stable_sort(slides.begin(), slides.end(),
                   [](const SlideText &a, const SlideText &b) { return a.number < b.number; });
  std::vector<std::string> sections;
  for (auto &slide : slides)
    sections.push_back(std::move(slide.section));
  OfficeContent content;
  content.markdown = base::trim_unicode_space(base::join(sections, "\n\n"));
  return content;
}

} // namespace varno::doclayer
