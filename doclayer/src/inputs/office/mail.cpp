// A mail message's own text (subject, sender and recipients, date, readable body) as Markdown; its attachments
// are documents of their own and never read here.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <gsf/gsf.h>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/compound.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

namespace varno::doclayer {

using base::lower_unicode;
using base::trim_unicode_space;
namespace {

const std::string *first_field(const MailHeaders &headers, std::string_view name) {
  return find_mail_header(headers, name);
}

// An absent field gives an empty string, so callers can search the result directly; the value is
// lower-cased for matching and should not be shown to a reader.
std::string lowered_field(const MailHeaders &headers, std::string_view name) {
  const std::string *value = first_field(headers, name);
  return value ? lower_unicode(*value) : std::string();
}

// Header fields as the message reader builds them: continuation lines joined with one space, names lower-cased.
MailHeaders message_headers(std::string_view block) {
  MailHeaders headers;
  std::size_t start = 0;
  while (start < block.size()) {
    // A last line without a newline ends at the block's end; start then moves one past the size
    // and the loop stops.
    std::size_t lf = block.find('\n', start);
    if (lf == std::string_view::npos)
      lf = block.size();
    std::string_view line = block.substr(start, lf - start);
    start = lf + 1;
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // A continuation line that comes before any field has nothing to extend and is dropped.
      // Otherwise "Subject: a" followed by "  b" becomes the value "a b".
      if (!headers.empty()) {
        headers.back().value += ' ';
        headers.back().value += trim_unicode_space(line);
      }
      continue;
    }
    // Only the first colon splits, so "Subject: Re: plan" gives the name "subject" and the value
    // "Re: plan". A line without a colon is ignored.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    headers.push_back(
        {lower_unicode(trim_unicode_space(line.substr(0, colon))), trim_unicode_space(line.substr(colon + 1))});
  }
  return headers;
}

} // namespace

std::string eml_text_to_markdown(std::string_view bytes) {
  // The text is decoded first; the MIME walk then sees its UTF-8 form, and bodies are turned back into bytes
  // before their transfer decoding.
  const std::string text = decode_text_bytes(bytes);
  std::string_view header_block = text, body_view;
  // The first blank line divides header from body, with CRLF pairs tried before bare LF. If
  // neither is found, the whole text counts as header and the body is empty. Both views point into
  // text, which must stay alive and unchanged while they are used.
  if (const auto at = text.find("\r\n\r\n"); at != std::string::npos) {
    header_block = std::string_view(text).substr(0, at);
    body_view = std::string_view(text).substr(at + 4);
  } else if (const auto lf = text.find("\n\n"); lf != std::string::npos) {
    header_block = std::string_view(text).substr(0, lf);
    body_view = std::string_view(text).substr(lf + 2);
  }
  const MailHeaders headers = message_headers(header_block);
  std::string encoding = lowered_field(headers, "content-transfer-encoding");
  // Lower-cased for matching only. walk_mime_parts receives headers instead, whose values keep
  // their case, because a multipart boundary is case-sensitive.
  const std::string content_type = lowered_field(headers, "content-type");
  bool html = content_type.find("text/html") != std::string::npos;
  std::string body(body_view);

  if (content_type.find("multipart/") != std::string::npos) {
    std::vector<MimeLeaf> leaves;
    walk_mime_parts(headers, body_view, 0, leaves);
    const MimeLeaf *plain = nullptr;
    const MimeLeaf *html_part = nullptr;
    // The first text/plain leaf that is not an attachment wins and ends the search; the first
    // text/html leaf is only a fallback. With leaves ordered html, plain, the plain one is still
    // chosen. A leaf without a content type counts as text/plain, the MIME default.
    for (const auto &leaf : leaves) {
      const std::string *ct = first_field(leaf.headers, "content-type");
      const std::string type = ct ? lower_unicode(*ct) : std::string("text/plain");
      // Either sign is enough: a name parameter on the content type, as in text/plain;
      // name="notes.txt", or a disposition starting with "attachment". Without this test an
      // attached text file could be taken for the message body.
      bool attachment = false;
      for (const auto &field : leaf.headers) {
        if (field.name == "content-type" && lower_unicode(field.value).find("name=") != std::string::npos)
          attachment = true;
        if (field.name == "content-disposition" && lower_unicode(field.value).starts_with("attachment"))
          attachment = true;
      }
      if (attachment)
        continue;
      if (type.starts_with("text/plain")) {
        plain = &leaf;
        break;
      }
      if (type.starts_with("text/html") && !html_part)
        html_part = &leaf;
    }
    const MimeLeaf *chosen = plain ? plain : html_part;
    // chosen points into leaves, which ends with this block, so the body is copied out here. The
    // encoding must come from the same leaf, since the outer header describes the multipart
    // wrapper and not this part.
    if (chosen) {
      body = chosen->body;
      encoding = lowered_field(chosen->headers, "content-transfer-encoding");
      html = !plain;
    } else {
      // The notice is ready text, so the encoding and the html flag are reset. Otherwise values
      // left from the outer header could send the notice through base64 or tag removal below.
      body = "(İletide okunabilir metin gövdesi yok — ekleri ayrı belge olarak işlendi.)";
      encoding.clear();
      html = false;
    }
  } else if (!content_type.empty() && !content_type.starts_with("text/")) {
    const std::string type = trim_unicode_space(std::string_view(content_type).substr(0, content_type.find(';')));
    body = fmt::format("(İleti gövdesi metin değil: {} — içerik ek olarak işlenir.)", type);
    encoding.clear();
  }

  // Transfer decoding comes before tag removal because the markup itself may be encoded:
  // href=3D"x" has to become href="x" first. Any other encoding value leaves the body as it is.
  if (encoding.find("quoted-printable") != std::string::npos)
    body = decode_text_bytes(decode_quoted_printable(body));
  else if (encoding.find("base64") != std::string::npos)
    body = decode_text_bytes(decode_base64_lenient(body));
  if (html)
    body = html_to_text(body);

  std::vector<std::string> lines;
  if (const std::string *subject = first_field(headers, "subject"))
    lines.push_back("# " + format_mail_header(*subject));
  const std::string *from = first_field(headers, "from");
  const std::string *to = first_field(headers, "to");
  // This line is written even when both fields are missing, with a dash for each, so the result is
  // never empty; msg_to_markdown leaves it out in that case.
  lines.push_back(fmt::format("**Gönderen:** {} · **Alıcı:** {}", from ? format_mail_header(*from) : "—",
                              to ? format_mail_header(*to) : "—"));
  if (const std::string *date = first_field(headers, "date"))
    lines.push_back("**Tarih:** " + *date);
  lines.push_back(tidy_text_lines(body));
  return trim_unicode_space(base::join(lines, "\n\n"));
}

// Only reading the file can fail here. Text with no recognisable header still converts and yields
// at least the sender line.
OfficeResult eml_to_markdown(const std::filesystem::path &path, const OfficeLimits &limits) {
  auto bytes = read_office_file(path, limits);
  if (!bytes)
    return std::unexpected(bytes.error());
  OfficeContent content;
  content.markdown = eml_text_to_markdown(*bytes);
  return content;
}

// Builds the stream name from tag and type, so "0037" is looked up as "__substg1.0_0037001F" and
// then as "__substg1.0_0037001E". The UTF-16 form is preferred; a stream that is missing or blank
// falls through to the next. The text is returned untrimmed, and nullopt means neither form held
// readable text.
std::optional<std::string> read_msg_property(GsfInfile *root, std::string_view tag, const OfficeLimits &limits) {
  for (const std::string_view type : {"001F", "001E"}) {
    const auto bytes = read_compound_stream(root, {}, fmt::format("__substg1.0_{}{}", tag, type), limits.file_ceiling);
    if (!bytes)
      continue;
    // UTF-16 units take two bytes, so clearing the lowest bit of the size drops a stray last byte:
    // 7 bytes are read as 6.
    const std::string text = type == "001F"
                                 ? utf16le_text(std::string_view(*bytes).substr(0, bytes->size() & ~std::size_t{1}))
                                 : decode_text_bytes(*bytes);
    if (!trim_unicode_space(text).empty())
      return text;
  }
  return std::nullopt;
}

OfficeResult msg_to_markdown(const std::filesystem::path &path, const OfficeLimits &limits) {
  {
    // Opened only to get the system's own reason, such as a missing file or denied permission,
    // which would otherwise be reported as a broken container. O_NONBLOCK keeps the open from
    // waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
      return std::unexpected(base::system_error_text(errno));
    ::close(fd);
  }
  auto file = open_compound_file(path);
  if (!file)
    return std::unexpected(fmt::format("OLE2 kapsayıcısı açılamadı (.msg bozuk olabilir): {}", file.error()));
  const auto subject = read_msg_property(file->get(), "0037", limits);
  const auto sender = read_msg_property(file->get(), "0C1A", limits);
  const auto recipients = read_msg_property(file->get(), "0E04", limits);
  const auto body = read_msg_property(file->get(), "1000", limits);
  std::vector<std::string> lines;
  if (subject)
    lines.push_back("# " + trim_unicode_space(*subject));
  if (sender || recipients)
    lines.push_back(fmt::format("**Gönderen:** {} · **Alıcı:** {}", sender ? trim_unicode_space(*sender) : "—",
                                recipients ? trim_unicode_space(*recipients) : "—"));
  if (body)
    lines.push_back(tidy_text_lines(*body));
  std::string text = trim_unicode_space(base::join(lines, "\n\n"));
  // Properties that were not found add no line, so an empty result means none of the four was
  // readable, and that is an error instead of an empty document.
  if (text.empty())
    return std::unexpected(std::string("İletide okunabilir konu/gövde bulunamadı"));
  OfficeContent content;
  content.markdown = std::move(text);
  return content;
}

} // namespace varno::doclayer
