/*
 * Turns an office, mail or text file into Markdown, with embedded pictures where the reader
 * collects them, choosing the reader by the file's leading bytes as well as its extension.
 * extract_office_document turns away an empty file, lets effective_office_extension correct the
 * extension, and passes the result to dispatch. Plain text, Word and OpenDocument packages are
 * handled here, the other formats by their own readers, and failures travel back as message
 * strings. All successful results leave through the same last steps, which repair the UTF-8,
 * remove NULs and apply the size cap. The steps share only the path, so the file is opened anew
 * several times.
 */
#include "doclayer/src/inputs/office/office.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

namespace varno::doclayer {
namespace {

// Stands in for an extension: effective_office_extension returns it for PDF content, and dispatch
// answers it with advice to rename the file.
constexpr std::string_view kWrongPdf = ".pdf-yanlis-uzanti";
constexpr std::string_view kEmptyFile = "Dosya boş (0 bayt) — içinde okunacak bir şey yok";

bool one_of(std::string_view value, std::initializer_list<std::string_view> options) {
  for (const auto option : options)
    if (value == option)
      return true;
  return false;
}

// Names the package by its entries; the first Word, Excel or PowerPoint entry in archive order
// decides. Templates and macro files come back as the plain extension, .dotm as .docx, which
// dispatch treats alike. An archive that cannot be opened, or that holds no known entry, keeps the
// given extension.
std::string zip_kind(const std::filesystem::path &path, const std::string &ext) {
  auto archive = ZipArchive::open(path);
  if (!archive)
    return ext;
  bool content_xml = false;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    const auto entry = archive->entry(i, false);
    if (!entry)
      continue;
    const std::string_view name = entry->raw_name;
    if (name.starts_with("word/document.xml"))
      return ".docx";
    if (name.starts_with("xl/workbook.xml"))
      return ".xlsx";
    if (name.starts_with("ppt/slides/"))
      return ".pptx";
    // Only remembered, since a later Office entry still takes precedence. The name must match in
    // full, so a content.xml inside a folder does not count.
    content_xml = content_xml || name == "content.xml";
  }
  if (!content_xml)
    return ext;
  // An OpenDocument extension is kept and anything else becomes .odt; both lead to odf_branch.
  return one_of(ext, {".ods", ".odp", ".ott", ".ots", ".otp"}) ? ext : ".odt";
}

OfficeResult plain_text_branch(const std::filesystem::path &path, const OfficeLimits &limits, bool html) {
  auto bytes = read_office_file(path, limits);
  if (!bytes)
    return std::unexpected(bytes.error());
  const std::string text = decode_text_bytes(*bytes);
  OfficeContent content;
  content.markdown = html ? html_to_text(text) : base::trim_unicode_space(text);
  return content;
}

struct DocxFamily {
  std::string_view prefix;
  std::string_view title;
};
// The order here is the order of the sections in the Markdown. Prefixes cover numbered parts, such
// as word/header1.xml and word/header2.xml.
constexpr std::array<DocxFamily, 5> kDocxFamilies = {{
    {"word/header", "Üst bilgi"},
    {"word/footer", "Alt bilgi"},
    {"word/footnotes", "Dipnotlar"},
    {"word/endnotes", "Son notlar"},
    {"word/comments", "Yorumlar"},
}};

OfficeResult docx_branch(const std::filesystem::path &path, const OfficeLimits &limits) {
  auto archive = open_office_zip(path, limits);
  if (!archive)
    return std::unexpected(archive.error());
  StyleNameMap style_names;
  // Styles are optional: without them the map stays empty and the body is still walked. A missing
  // or unreadable word/document.xml ends the extraction.
  if (const auto styles = read_office_zip_member(*archive, "word/styles.xml", limits))
    style_names = read_docx_style_names(decode_text_bytes(*styles), limits);
  const auto body = read_office_zip_member(*archive, "word/document.xml", limits);
  if (!body)
    return std::unexpected(std::string("word/document.xml yok"));
  auto pieces = walk_docx_body(decode_text_bytes(*body), style_names, "document.xml");
  if (!pieces)
    return std::unexpected(pieces.error());
  std::vector<std::string> lines = std::move(*pieces);

  // Filled completely before members takes pointers into it; adding entries later could move the
  // elements and leave those pointers dangling.
  std::vector<ZipEntry> entries;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i)
    if (auto entry = archive->entry(i, false))
      entries.push_back(std::move(*entry));

  for (const auto &family : kDocxFamilies) {
    std::vector<const ZipEntry *> members;
    for (const auto &entry : entries)
      if (entry.raw_name.starts_with(family.prefix) && entry.raw_name.ends_with(".xml"))
        members.push_back(&entry);
    // Names compare byte by byte, so word/header10.xml comes before word/header2.xml.
    std::stable_sort(members.begin(), members.end(),
                     [](const ZipEntry *a, const ZipEntry *b) { return a->raw_name < b->raw_name; });
    std::vector<std::string> texts;
    for (const ZipEntry *member : members) {
      // A part whose bytes cannot be read is skipped without a trace, while one that reads but
      // cannot be walked leaves a warning line. Neither stops the rest of the document.
      const auto bytes = read_office_zip_entry(*archive, *member, limits);
      if (!bytes)
        continue;
      const std::string label = base::to_valid_utf8(member->raw_name);
      auto walked = walk_docx_body(decode_text_bytes(*bytes), style_names, label);
      if (!walked) {
        texts.push_back(fmt::format("> ⚠ {} okunamadı: {}", label, walked.error()));
        continue;
      }
      std::string text = base::trim_unicode_space(base::join(*walked, "\n"));
      // Repeated text is written once per family: three headers with the same words give one
      // paragraph. The comparison is on the whole trimmed text, so any difference keeps both.
      if (text.empty() || std::find(texts.begin(), texts.end(), text) != texts.end())
        continue;
      texts.push_back(std::move(text));
    }
    if (texts.empty())
      continue;
    lines.push_back(fmt::format("\n### ({})\n", family.title));
    lines.push_back(base::join(texts, "\n\n"));
    lines.emplace_back();
  }

  OfficeContent content;
  // Pictures follow archive order, and one that cannot be read is left out. There is no minimum
  // size here, unlike in odf_branch.
  for (const auto &entry : entries)
    if (entry.raw_name.starts_with("word/media/"))
      if (auto picture = read_office_zip_entry(*archive, entry, limits))
        content.images.push_back(std::move(*picture));
  content.markdown = base::trim_unicode_space(base::join(lines, "\n"));
  return content;
}

OfficeResult odf_branch(const std::filesystem::path &path, const OfficeLimits &limits) {
  {
    auto archive = open_office_zip(path, limits);
    if (!archive)
      return std::unexpected(archive.error());
    const auto xml = read_office_zip_member(*archive, "content.xml", limits);
    if (!xml)
      return std::unexpected(std::string("content.xml yok (OpenDocument değil)"));
    auto text = walk_odf_body(decode_text_bytes(*xml), limits);
    if (!text)
      return std::unexpected(text.error());
    OfficeContent content;
    content.markdown = std::move(*text);
    // By now the text is complete, so failing to open the archive again costs only the pictures.
    auto again = ZipArchive::open(path);
    if (!again)
      return content;
    for (std::uint64_t i = 0; i < again->entry_count(); ++i) {
      const auto entry = again->entry(i, false);
      if (!entry || !entry->raw_name.starts_with("Pictures/"))
        continue;
      // Pictures of 1024 bytes or fewer are dropped; 1025 is the smallest size kept.
      if (auto picture = read_office_zip_entry(*again, *entry, limits); picture && picture->size() > 1024)
        content.images.push_back(std::move(*picture));
    }
    return content;
  }
}

// Expects a lower-case extension with its dot, as effective_office_extension returns it. An
// unknown one gives empty content and not an error, so a caller that must tell the two apart has
// to check for empty Markdown.
OfficeResult dispatch(const std::filesystem::path &path, std::string_view ext, const OfficeLimits &limits) {
  if (one_of(ext, {".md", ".txt", ".log", ".xml", ".yml", ".json", ".yaml"}))
    return plain_text_branch(path, limits, false);
  if (one_of(ext, {".htm", ".html", ".xhtml"}))
    return plain_text_branch(path, limits, true);
  if (one_of(ext, {".docx", ".docm", ".dotx", ".dotm"}))
    return docx_branch(path, limits);
  if (one_of(ext, {".odt", ".ods", ".odp", ".ott", ".ots", ".otp"}))
    return odf_branch(path, limits);
  if (one_of(ext, {".xlsx", ".xlsm", ".xltx", ".xltm"}))
    return extract_xlsx(path, limits);
  if (one_of(ext, {".pptx", ".pptm", ".potx", ".ppsx"}))
    return extract_pptx(path, limits);
  if (ext == ".doc")
    return extract_doc_binary(path, limits);
  if (ext == ".ppt")
    return extract_ppt_binary(path, limits);
  if (ext == ".xls")
    return extract_xls(path, limits);
  if (ext == ".rtf")
    return extract_rtf(path, limits);
  if (one_of(ext, {".csv", ".tsv"}))
    return table_rows_to_markdown(path, limits);
  if (one_of(ext, {".eml", ".mht", ".mhtml"}))
    return eml_to_markdown(path, limits);
  if (ext == ".msg")
    return msg_to_markdown(path, limits);
  if (ext == kWrongPdf)
    return std::unexpected(std::string("Dosya aslında PDF (uzantısı yanlış) — PDF olarak yeniden adlandırın"));
  return OfficeContent{};
}

} // namespace

// Content outranks the name: each signature is tested in turn and the lower-cased extension is
// used when none fits. A file that cannot be opened, or gives fewer than four bytes, also keeps
// its extension, leaving the reader to report the trouble.
std::string effective_office_extension(const std::filesystem::path &path, std::string_view extension) {
  const std::string ext = base::lower_unicode(extension);
  std::array<char, 512> head{};
  std::size_t n = 0;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
      return ext;
    ssize_t got;
    // A read interrupted by a signal is repeated; any other failure leaves got negative and is
    // caught by the length test below.
    do {
      got = ::read(fd, head.data(), head.size());
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 4)
      return ext;
    n = static_cast<std::size_t>(got);
  }
  const std::string_view bytes(head.data(), n);
  // Old Word, Excel and PowerPoint files share this container signature, so the extension picks
  // among them: a .xlsx with these bytes is read as .xls. Names that give no hint fall to .doc.
  if (bytes.starts_with("\xD0\xCF\x11\xE0")) {
    if (one_of(ext, {".dot", ".docx", ".docm", ".dotx", ".dotm"}))
      return ".doc";
    if (one_of(ext, {".xlt", ".xlsx", ".xlsm", ".xltx", ".xltm"}))
      return ".xls";
    if (one_of(ext, {".pps", ".pot", ".pptx", ".pptm", ".potx", ".ppsx"}))
      return ".ppt";
    if (one_of(ext, {".doc", ".xls", ".ppt", ".msg"}))
      return ext;
    return ".doc";
  }
  if (bytes.starts_with("PK"))
    return zip_kind(path, ext);
  if (bytes.starts_with("{\\rtf"))
    return ".rtf";
  {
    // Cutting at 256 bytes may split a character, so the piece is repaired before lower-casing.
    // text is a view into lowered, which therefore has to outlive it.
    std::string lowered = base::lower_unicode(base::to_valid_utf8(bytes.substr(0, std::min<std::size_t>(n, 256))));
    std::string_view text = lowered;
    // Leading white space as the Unicode property has it.
    const std::string trimmed_both = base::trim_unicode_space(text);
    // The position of the trimmed text is the length of the leading space: for "\n  <html" it is
    // 3. Blank input removes everything, and the size test below then fails.
    const std::size_t lead = trimmed_both.empty() ? text.size() : text.find(trimmed_both);
    text.remove_prefix(lead);
    // This holds for any extension, so an .xls that is really an HTML table is read as HTML. An
    // XML declaration alone is not enough: without "<html" in the same window the extension
    // stands.
    if (text.size() >= 5 && (text.starts_with("<html") || text.starts_with("<!doctype html") ||
                             (text.starts_with("<?xml") && text.find("<html") != std::string_view::npos)))
      return ".html";
  }
  if (bytes.starts_with("%PDF"))
    return std::string(kWrongPdf);
  return ext;
}

std::expected<OfficeContent, std::string>
extract_office_document(const std::filesystem::path &path, std::string_view extension, const OfficeLimits &limits) {
  // An empty file is named as such, not by the first thing its reader misses in it ("ZIP arşivi değil").
  struct stat st {};
  // Only a regular file of size zero stops here. If stat fails, the code goes on and the chosen
  // reader meets the error.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    return std::unexpected(std::string(kEmptyFile));
  const std::string ext = effective_office_extension(path, extension);
  auto result = dispatch(path, ext, limits);
  if (!result)
    return result;
  // Every reader's text enters the outputs here: it must be UTF-8, and a NUL would cut it short further on.
  if (!base::is_valid_utf8(result->markdown)) {
    // The file name is repaired for the log too, since a path may hold bytes that are not UTF-8.
    limits.log(fmt::format("[UYARI] {}: okunan metin geçerli UTF-8 değildi, bozuk baytlar U+FFFD ile değiştirildi",
                           base::to_valid_utf8(path.filename().native())));
    result->markdown = base::to_valid_utf8(result->markdown);
  }
  // NUL is valid UTF-8, so the repair above does not remove it. The cap comes last because
  // replacing a bad byte with the three-byte U+FFFD can lengthen the text.
  std::erase(result->markdown, '\0');
  cap_office_markdown(result->markdown, path, limits);
  return result;
}

} // namespace varno::doclayer
