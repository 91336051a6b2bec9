/*
 * Finds the attachments of a mail file, lists them for a scan and writes them to disk.
 * parse_pending picks the compound-file or the MIME reader by the file name; both return names,
 * sizes and `load` closures that hold what they need to decode later. parse_mail runs the closures
 * and keeps the bytes in memory, while extract_mail_attachments runs them one by one, between its
 * size check and its write. A names-only pass leaves the closures empty, which parse_mail tests
 * for. Attachments the readers drop are counted in `skipped`.
 */
#include "doclayer/src/inputs/mail/message.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>
#include <nlohmann/json.hpp>

#include "base/src/fd.hpp"
#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/compound.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"

namespace varno::doclayer {

using base::system_error_text;
using base::trim_bytes;
using base::trim_unicode_space;
namespace {

// Whole-stream reads of a compound file stop here, whatever the stream claims.
constexpr std::uint64_t kStreamCeiling = 256ull << 20;

// An attachment whose name and size are known; its bytes are decoded only when asked for, so a message's
// attachments never all sit in memory at once.
struct PendingAttachment {
  std::string name;
  // Decoded length in bytes; stays 0 in a names-only pass, where it means "not measured" and not
  // "empty".
  std::uint64_t size = 0;
  // Empty in a names-only pass, so test it before calling. It owns its source, either the shared
  // MIME leaves or the open compound file, and therefore works after the parser has returned.
  std::function<std::expected<std::string, std::string>()> load;
};

// What either reader hands on: the attachments to keep, in message order, and the number of those
// found but dropped.
struct PendingMessage {
  std::vector<PendingAttachment> attachments;
  std::uint64_t skipped = 0;
};

// ---- MIME ----

std::string decode_leaf_body(const MimeLeaf &leaf) {
  // The encoding is searched for inside the header value, so extra text around the word does no
  // harm. With no header, or with another encoding such as 8bit, the body is returned as it
  // stands.
  const std::string *cte = find_mail_header(leaf.headers, "content-transfer-encoding");
  const std::string encoding = cte ? base::ascii_lower(*cte) : std::string();
  if (encoding.find("base64") != std::string::npos)
    return decode_base64_lenient(leaf.body);
  if (encoding.find("quoted-printable") != std::string::npos)
    return decode_quoted_printable(leaf.body);
  return leaf.body;
}

// Strips white space first, then all quotes at either end, even unbalanced ones. Quotes and
// backslashes inside the value stay.
std::string_view unquoted(std::string_view value) {
  value = trim_bytes(value, byte_white_space);
  while (!value.empty() && value.front() == '"')
    value.remove_prefix(1);
  while (!value.empty() && value.back() == '"')
    value.remove_suffix(1);
  return value;
}

// RFC 2231 parameters (key*=, key*0*=, key*1=, …), the sections joined in number order.
std::optional<std::string> rfc2231_name(std::string_view value, std::string_view key) {
  // One piece of a parameter that may be split over several. `extended` marks a value with percent
  // escapes.
  struct Section {
    std::uint64_t number;
    bool extended;
    std::string value;
  };
  std::vector<Section> sections;
  for (const auto &piece : split_header_params(value)) {
    const auto eq = piece.find('=');
    if (eq == std::string::npos)
      continue;
    const std::string k = base::ascii_lower(trim_bytes(std::string_view(piece).substr(0, eq), byte_white_space));
    // The key must be followed directly by '*'. A plain `filename=` does not match here and is
    // left to plain_name.
    if (!k.starts_with(key) || k.size() <= key.size() || k[key.size()] != '*')
      continue;
    // The defaults fit the bare `key*=` form: a single extended section with number 0.
    Section section{0, true, std::string(unquoted(std::string_view(piece).substr(eq + 1)))};
    std::string_view s = std::string_view(k).substr(key.size());
    // Numbered forms: for `filename*1*` the rest "*1*" loses its leading star, the star at the end
    // marks it extended, and "1" is the number. For `filename*0` the number is 0 and the value is
    // taken literally.
    if (s != "*") {
      while (!s.empty() && s.front() == '*')
        s.remove_prefix(1);
      if (s.empty())
        continue;
      section.extended = k.ends_with('*');
      while (!s.empty() && s.back() == '*')
        s.remove_suffix(1);
      if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      std::uint64_t number = 0;
      bool overflow = false;
      for (const char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the number cannot wrap round and sort a section into the
        // wrong place. A section with a number too large for 64 bits is left out.
        if (number > (UINT64_MAX - digit) / 10) {
          overflow = true;
          break;
        }
        number = number * 10 + digit;
      }
      if (overflow)
        continue;
      section.number = number;
    }
    sections.push_back(std::move(section));
  }
  if (sections.empty())
    return std::nullopt;
  // The sections may stand in the header in a different order. The sort is stable, so sections
  // with the same number keep their header order.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section &a, const Section &b) { return a.number < b.number; });
  std::string bytes;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::string_view v = sections[i].value;
    // Only the first section carries the charset and language prefix: "utf-8''%C4%B0.pdf" becomes
    // "%C4%B0.pdf". Apostrophes in later sections belong to the name.
    if (i == 0 && sections[i].extended) {
      // charset'language'text: the charset is not trusted, the bytes decide.
      if (const auto first = v.find('\''); first != std::string_view::npos) {
        if (const auto second = v.find('\'', first + 1); second != std::string_view::npos)
          v = v.substr(second + 1);
      }
    }
    bytes += sections[i].extended ? decode_hex_escapes(latin1_text(v), '%') : std::string(v);
  }
  // Decoded after joining, because a character may be split between sections: %C4 at the end of
  // one and %B0 at the start of the next form a single letter only when put together.
  std::string candidate = decode_text_bytes(bytes);
  if (trim_unicode_space(candidate).empty())
    return std::nullopt;
  return sanitize_attachment_name(candidate);
}

// Finds a `key=value` parameter by text search. The pattern must be lower case; the position found
// in the lowered copy is used on the original, so the name keeps its own case.
std::optional<std::string> plain_name(std::string_view value, std::string_view pattern) {
  const std::string lowered = base::ascii_lower(value);
  const auto at = lowered.find(pattern);
  if (at == std::string::npos)
    return std::nullopt;
  std::string_view after = trim_bytes(value.substr(at + pattern.size()), byte_white_space);
  std::string_view candidate;
  // A quoted name runs to the next quote, or to the end when there is none, and may contain
  // semicolons: `filename="a;b.pdf"` gives "a;b.pdf". An unquoted one stops at the first
  // semicolon.
  if (!after.empty() && after.front() == '"') {
    after.remove_prefix(1);
    candidate = after.substr(0, after.find('"'));
  } else {
    candidate = trim_bytes(after.substr(0, after.find(';')), byte_white_space);
  }
  // Plain parameters may still hold encoded words or raw 8-bit bytes, and both are turned into
  // text here.
  std::string shown = format_mail_header_bytes(candidate);
  if (trim_unicode_space(shown).empty())
    return std::nullopt;
  return sanitize_attachment_name(shown);
}

// The first usable name wins. The extended form is tried in both headers before the plain form in
// either, so `name*=` in Content-Type beats `filename=` in Content-Disposition. Within one form,
// Content-Disposition comes first.
std::optional<std::string> leaf_file_name(const MailHeaders &headers) {
  constexpr std::array<std::string_view, 2> fields = {"content-disposition", "content-type"};
  for (const auto field : fields) {
    const std::string *value = find_mail_header(headers, field);
    if (!value)
      continue;
    for (const std::string_view key : {"filename", "name"})
      if (auto name = rfc2231_name(*value, key))
        return name;
  }
  for (const auto field : fields) {
    const std::string *value = find_mail_header(headers, field);
    if (!value)
      continue;
    // "filename=" goes first because "name=" is also found inside it.
    for (const std::string_view pattern : {"filename=", "name="})
      if (auto name = plain_name(*value, pattern))
        return name;
  }
  return std::nullopt;
}

// Expects a media type already in lower case, as parse_mime passes it, and ignores its parameters.
// Types not listed give "bin".
std::string extension_of_media_type(std::string_view ct) {
  const std::string_view media = trim_bytes(ct.substr(0, ct.find(';')), byte_white_space);
  if (media == "image/png")
    return "png";
  if (media == "image/jpeg")
    return "jpg";
  if (media == "image/tiff")
    return "tif";
  if (media == "message/rfc822")
    return "eml";
  if (media == "application/pdf")
    return "pdf";
  return "bin";
}

std::expected<std::string, std::string> read_message_file(const std::filesystem::path &path, const MailLimits &limits) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The checks below
  // then use the open descriptor, so they describe the very file that is read.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd)
    return std::unexpected(system_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(system_error_text(errno));
  // Neither case sets errno, so a fitting code is chosen by hand to get the system's wording.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > limits.file_size)
    return std::unexpected(fmt::format("İleti çok büyük ({} bayt)", st.st_size));
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  // read may return fewer bytes than asked, so it is repeated until the size seen by fstat is
  // reached. A file that has shrunk meanwhile ends the loop early and the buffer is cut to what
  // arrived; bytes added later are not read.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(system_error_text(errno));
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

std::expected<PendingMessage, std::string> parse_mime(const std::filesystem::path &path, const FileTypes &file_types,
                                                      bool names_only, const MailLimits &limits) {
  // Shared because the `load` closures outlive this call. The undecoded leaves are kept until the
  // last closure is gone.
  auto leaves = std::make_shared<std::vector<MimeLeaf>>();
  {
    // The leaves hold copies of their bodies, so the message text lives only in this block and is
    // freed before the decoding starts.
    auto message = read_message_file(path, limits);
    if (!message)
      return std::unexpected(message.error());
    std::string_view text = *message;
    // Headers end at the first CRLF CRLF, and LF LF counts only when there is none. The body
    // starts 4 or 2 bytes further on.
    std::size_t separator = text.find("\r\n\r\n");
    std::size_t body_start = separator == std::string_view::npos ? separator : separator + 4;
    if (separator == std::string_view::npos) {
      separator = text.find("\n\n");
      body_start = separator == std::string_view::npos ? separator : separator + 2;
    }
    // Without a blank line there is no body to search. The result is an empty message, not an
    // error.
    if (separator == std::string_view::npos)
      return PendingMessage{};
    walk_mime_parts(parse_header_block(text.substr(0, separator)), text.substr(body_start), 0, *leaves);
  }

  PendingMessage out;
  std::uint64_t part_number = 0;
  for (std::size_t i = 0; i < leaves->size(); ++i) {
    const MimeLeaf &leaf = (*leaves)[i];
    const std::string *content_type = find_mail_header(leaf.headers, "content-type");
    const std::string ct = content_type ? base::ascii_lower(*content_type) : std::string();
    const bool is_attachment = has_attachment_disposition(leaf.headers);
    // Counts leaves before the filters below, so a made-up name tells the position in the message:
    // an unnamed image/png after the text body becomes "adsiz_ek_2.png".
    ++part_number;
    std::optional<std::string> name = leaf_file_name(leaf.headers);
    if (!name) {
      // An unnamed text part, or one without a type, is taken for the message's own text. It is
      // passed over without being counted as skipped, unless it is marked as an attachment.
      if (!is_attachment && (ct.empty() || ct.starts_with("text/") || ct.starts_with("multipart/")))
        continue;
      name = fmt::format("adsiz_ek_{}.{}", part_number, extension_of_media_type(ct));
    }
    // The kind is judged by the name alone. Once the limit is reached, further attachments are
    // still counted, so `skipped` covers the rest of the message.
    if (out.attachments.size() >= limits.attachments || !archive_member_kind(*name, file_types)) {
      ++out.skipped;
      continue;
    }
    // Comes before the size test because measuring needs decoding. A listing can therefore name
    // empty or oversized attachments that a full pass would skip.
    if (names_only) {
      out.attachments.push_back({std::move(*name), 0, {}});
      continue;
    }
    // Decoded here only to learn the size; the bytes are decoded again when they are written.
    const std::uint64_t size = decode_leaf_body(leaf).size();
    if (size == 0 || size > limits.attachment_size) {
      ++out.skipped;
      continue;
    }
    // Captures the shared vector and an index, not the reference `leaf`, which would not keep the
    // vector alive.
    out.attachments.push_back({std::move(*name), size, [leaves, i]() -> std::expected<std::string, std::string> {
                                 return decode_leaf_body((*leaves)[i]);
                               }});
  }
  return out;
}

// ---- compound files (.msg) ----

struct GObjectUnref {
  // Lets a unique_ptr give back the reference that libgsf hands out with a child.
  void operator()(void *object) const {
    if (object)
      g_object_unref(object);
  }
};

// Passes no `cut` flag, so a shortened stream looks like a complete one. A caller that must notice
// the difference asks for one byte more than it accepts.
std::optional<std::string> read_stream(GsfInfile *root, const std::string &storage, const std::string &name,
                                       std::uint64_t ceiling) {
  return read_compound_stream(root, storage, name, ceiling);
}

bool stream_exists(GsfInfile *root, const std::string &storage, const std::string &name) {
  // Opens the child without reading its content. The typed null ends the variable argument list; a
  // bare 0 or NULL might not be passed as a pointer.
  std::unique_ptr<GsfInput, GObjectUnref> input(
      gsf_infile_child_by_vname(root, storage.c_str(), name.c_str(), static_cast<const char *>(nullptr)));
  return static_cast<bool>(input);
}

// Applies the same type and size checks as the MIME reader, with the same messages, before libgsf
// gets the file.
std::expected<CompoundFile, std::string> open_message_compound_file(const std::filesystem::path &path,
                                                                    const MailLimits &limits) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(system_error_text(errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > limits.file_size)
    return std::unexpected(fmt::format("İleti çok büyük ({} bayt)", st.st_size));
  return open_compound_file(path);
}

std::expected<PendingMessage, std::string> parse_msg(const std::filesystem::path &path, const FileTypes &file_types,
                                                     bool names_only, const MailLimits &limits) {
  auto opened = open_message_compound_file(path, limits);
  if (!opened)
    return std::unexpected(opened.error());
  CompoundFile root = *opened;
  std::vector<std::string> storages = collect_msg_attachment_storages(root.get());
  // Sorting makes the order depend on the storage names and not on the directory. It has to come
  // before the cut below, since it decides which storages stay and what number an unnamed one
  // gets.
  std::sort(storages.begin(), storages.end());

  PendingMessage out;
  // Storages over the limit are dropped unread: 203 with a limit of 200 add 3 to `skipped`,
  // whatever their kind.
  if (storages.size() > limits.attachments) {
    out.skipped += storages.size() - limits.attachments;
    storages.resize(limits.attachments);
  }
  for (std::size_t p = 0; p < storages.size(); ++p) {
    const std::string &storage = storages[p];
    std::optional<std::string> name;
    // The first stream with visible text gives the name. Both types of 3707 are tried before 3704,
    // and 001F before 001E; the first stream looked for is "__substg1.0_3707001F".
    for (const char *property : {"3707", "3704"}) {
      for (const char *type : {"001F", "001E"}) {
        auto bytes = read_stream(root.get(), storage, fmt::format("__substg1.0_{}{}", property, type), kStreamCeiling);
        if (!bytes)
          continue;
        std::string text;
        // 001F is read as UTF-16, two bytes a unit. Clearing the lowest bit of the length drops a
        // stray last byte, so 7 bytes are read as 6.
        if (std::string_view(type) == "001F")
          text = utf16le_text(std::string_view(*bytes).substr(0, bytes->size() & ~std::size_t{1}));
        else
          text = utf8_lossy(*bytes);
        text = trim_unicode_space(text);
        // NULs at the end are removed between two trims, because white space in front of them is
        // at the end only once they are gone.
        while (!text.empty() && text.back() == '\0')
          text.pop_back();
        text = trim_unicode_space(text);
        if (!text.empty()) {
          name = sanitize_attachment_name(text);
          break;
        }
      }
      if (name)
        break;
    }
    // Numbered by the place in the sorted list, starting at 1. The made-up name passes through the
    // same kind test as a real one.
    if (!name)
      name = fmt::format("ek_{}.bin", p + 1);
    if (!archive_member_kind(*name, file_types)) {
      ++out.skipped;
      continue;
    }
    const std::string data_stream = "__substg1.0_37010102";
    if (names_only) {
      // The stream is opened only to see that it is there. A storage without it counts as skipped.
      if (stream_exists(root.get(), storage, data_stream))
        out.attachments.push_back({std::move(*name), 0, {}});
      else
        ++out.skipped;
      continue;
    }
    // Read once to learn that it reads and how long it is; the bytes are read again when written.
    const auto data = read_stream(root.get(), storage, data_stream, limits.attachment_size + 1);
    // The read above allows one byte over the limit: a longer stream comes back with limit + 1
    // bytes and fails here, while one of exactly the limit passes.
    if (!data || data->empty() || data->size() > limits.attachment_size) {
      ++out.skipped;
      continue;
    }
    const std::uint64_t size = data->size();
    // Copied because the closure may run after the caller's `limits` is gone. The `root` it
    // captures keeps the compound file open.
    const std::uint64_t ceiling = limits.attachment_size;
    out.attachments.push_back(
        {std::move(*name), size, [root, storage, data_stream, ceiling]() -> std::expected<std::string, std::string> {
           auto bytes = read_stream(root.get(), storage, data_stream, ceiling);
           if (!bytes)
             return std::unexpected(std::string("ek akışı okunamadı"));
           return std::move(*bytes);
         }});
  }
  return out;
}

// The suffix alone decides: ".msg" goes to the compound-file reader and any other name to the MIME
// reader, whatever the content is.
std::expected<PendingMessage, std::string> parse_pending(const std::filesystem::path &path, const FileTypes &file_types,
                                                         bool names_only, const MailLimits &limits) {
  if (base::lower_path_text(path).ends_with(".msg"))
    return parse_msg(path, file_types, names_only, limits);
  return parse_mime(path, file_types, names_only, limits);
}

} // namespace

std::string sanitize_attachment_name(std::string_view candidate) {
  // Both kinds of slash separate here, since a name written on Windows may carry a whole path:
  // "C:\docs\a?.pdf" becomes "a_.pdf".
  if (const auto slash = candidate.find_last_of("/\\"); slash != std::string_view::npos)
    candidate = candidate.substr(slash + 1);
  std::string name(candidate);
  for (auto &c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
      c = '_';
  name = trim_unicode_space(name);
  // A name that is empty or made of dots alone, such as "..", becomes "ek". Otherwise the dots at
  // both ends go and those inside stay, so the extension survives.
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos)
    return "ek";
  const auto last = name.find_last_not_of('.');
  return name.substr(first, last - first + 1);
}

bool is_mail_file(const std::filesystem::path &path) {
  const std::string lowered = base::lower_path_text(path);
  return lowered.ends_with(".msg") || lowered.ends_with(".eml");
}

std::optional<std::string> msg_attachment_storage_name(std::string_view entry_path) {
  // Either slash is accepted, and slashes at the ends are ignored. One left in the middle means
  // the entry lies deeper than the root and is refused.
  std::string path = base::replace_all(entry_path, "\\", "/");
  const auto first = path.find_first_not_of('/');
  if (first == std::string::npos)
    return std::nullopt;
  path = path.substr(first, path.find_last_not_of('/') - first + 1);
  if (path.find('/') != std::string::npos)
    return std::nullopt;
  // The prefix is 20 characters long, so the bare prefix is the shortest name accepted.
  if (path.size() < 20 || !path.starts_with("__attach_version1.0_"))
    return std::nullopt;
  return path;
}

std::vector<std::string> collect_msg_attachment_storages(GsfInfile *root) {
  std::vector<std::string> names;
  // Attachment storages sit directly under the root; nothing deeper can qualify, so a hostile file's deep
  // directory tree is never walked.
  const int count = gsf_infile_num_children(root);
  for (int i = 0; i < count; ++i) {
    const char *name = gsf_infile_name_by_index(root, i);
    if (!name)
      continue;
    std::unique_ptr<GsfInput, GObjectUnref> child(gsf_infile_child_by_index(root, i));
    // Keeps entries that can hold children. Zero is enough, so an empty storage is kept; its
    // missing data stream is dealt with in parse_msg.
    if (!child || !GSF_IS_INFILE(child.get()) || gsf_infile_num_children(GSF_INFILE(child.get())) < 0)
      continue;
    if (auto storage = msg_attachment_storage_name(std::string("/") + name))
      names.push_back(std::move(*storage));
  }
  return names;
}

std::expected<MailMessage, std::string> parse_mail(const std::filesystem::path &path, const FileTypes &file_types,
                                                   bool names_only, const MailLimits &limits) {
  auto pending = parse_pending(path, file_types, names_only, limits);
  if (!pending)
    return std::unexpected(pending.error());
  MailMessage message;
  message.skipped = pending->skipped;
  for (auto &attachment : pending->attachments) {
    MailAttachment out{std::move(attachment.name), {}};
    // Without a closure the attachment is kept with empty data. With one, a failed decode drops
    // the attachment and adds it to `skipped`.
    if (attachment.load) {
      auto data = attachment.load();
      if (!data) {
        ++message.skipped;
        continue;
      }
      out.data = std::move(*data);
    }
    message.attachments.push_back(std::move(out));
  }
  return message;
}

MailScan scan_mail_file(const std::filesystem::path &path, const FileTypes &file_types) {
  MailScan scan;
  scan.path = path;
  auto message = parse_mail(path, file_types, true);
  if (!message) {
    // The counts stay at 0 next to an error, so the report must test `error` first.
    scan.error = message.error();
    return scan;
  }
  // The list of names stops at 200, while `docs` counts all the kept attachments.
  for (const auto &attachment : message->attachments)
    if (scan.files.size() < 200)
      scan.files.push_back(attachment.name);
  scan.docs = message->attachments.size();
  scan.skipped = message->skipped;
  return scan;
}

nlohmann::json mail_scan_item(const MailScan &scan) {
  nlohmann::json item = nlohmann::json::object();
  item["docs"] = scan.docs;
  // The key is written in both cases, with null for success, so a reader of the JSON can rely on
  // its presence.
  item["error"] = scan.error ? nlohmann::json(*scan.error) : nlohmann::json(nullptr);
  item["files"] = scan.files;
  item["name"] = last_component_text(scan.path);
  item["path"] = base::path_text(scan.path);
  item["skipped"] = scan.skipped;
  return item;
}

std::pair<std::string, nlohmann::json> write_mail_scan_section(const std::vector<MailScan> &scans) {
  // Points into `scans`, which the caller keeps alive during the call. Messages with neither kept
  // attachments nor an error are left out of the text and the counts, even if they had skipped
  // ones.
  std::vector<const MailScan *> shown;
  std::uint64_t total = 0;
  for (const auto &scan : scans)
    if (scan.docs > 0 || scan.error) {
      shown.push_back(&scan);
      total += scan.docs;
    }
  std::string md;
  nlohmann::json value = nlohmann::json::object();
  value["count"] = shown.size();
  value["docs"] = total;
  value["items"] = nlohmann::json::array();
  // With nothing to show the text stays empty, while the JSON still has its zero counts and an
  // empty list.
  if (!shown.empty()) {
    md += fmt::format("\n## E-posta ekleri ({} ileti, {} ek)\n\n", shown.size(), total);
    for (const MailScan *scan : shown) {
      const std::string name = last_component_text(scan->path);
      if (scan->error) {
        md += fmt::format("- ⛔ **{}** — ekler okunamadı: {}\n", name, *scan->error);
      } else {
        md += fmt::format("- **{}** — {} ek", name, scan->docs);
        if (scan->skipped != 0)
          md += fmt::format(", {} desteklenmeyen", scan->skipped);
        md += "\n";
      }
      value["items"].push_back(mail_scan_item(*scan));
    }
    md += "\n> Ekler \"Devam et\" aşamasında çıkarılır ve ayrı belge olarak işlenir.\n";
  }
  return {md, value};
}

std::filesystem::path mail_extraction_folder(const std::filesystem::path &message,
                                             const std::filesystem::path &destination_root) {
  std::string name = last_component_text(message);
  // The message's name goes through the same cleaning as an attachment name, as it becomes one
  // folder name. The suffix is worked out from the whole path.
  name = name.empty() ? std::string("ileti") : sanitize_attachment_name(name);
  return destination_root / (name + "_" + extraction_folder_suffix(message));
}

std::vector<std::filesystem::path> extract_mail_attachments(const std::filesystem::path &message,
                                                            const std::filesystem::path &destination_root,
                                                            const FileTypes &file_types, const base::LogSink &log,
                                                            const MailLimits &limits) {
  std::vector<std::filesystem::path> written;
  std::string display = last_component_text(message);
  if (display.empty())
    display = "ileti";
  auto parsed = parse_pending(message, file_types, false, limits);
  if (!parsed) {
    log(fmt::format("[UYARI] İleti ekleri okunamadı ({}): {}", display, parsed.error()));
    return written;
  }
  if (parsed->skipped != 0)
    log(fmt::format("[UYARI] {}: {} ek İŞLENMEDİ (boş, 100 MB üstü, desteklenmeyen tür ya da {} ek tavanı)", display,
                    parsed->skipped, limits.attachments));
  // Returns before the folder is touched, so none is created for a message without kept
  // attachments.
  if (parsed->attachments.empty())
    return written;

  const std::filesystem::path folder = mail_extraction_folder(message, destination_root);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  // Opened without following a link, so whatever is planted at the folder's name cannot redirect the writes.
  base::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (ec || !folder_fd) {
    log(fmt::format("[UYARI] Ek dizini oluşturulamadı: {}", base::path_text(folder)));
    return written;
  }

  std::uint64_t total = 0;
  for (std::size_t k = 0; k < parsed->attachments.size(); ++k) {
    auto &attachment = parsed->attachments[k];
    // The size measured while parsing is tested before decoding. The default total equals three
    // attachments of the largest size: three full ones pass, and one more byte would not. The
    // first that does not fit ends the loop, so smaller ones after it are left out too.
    if (total + attachment.size > limits.extracted_total) {
      log(fmt::format("[UYARI] {}: ek toplamı tavanı aşıldı, kalan ekler atlandı", display));
      break;
    }
    std::string file_name = attachment.name;
    struct stat st {};
    // A name already in use gets its position in front: a second "a.pdf" in second place becomes
    // "2_a.pdf". Links are not followed, so even a dangling one counts as in use.
    if (::fstatat(folder_fd.get(), file_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      file_name = fmt::format("{}_{}", k + 1, attachment.name);
    // Decoded inside the loop, so the bytes are released before the next attachment is loaded.
    auto data = attachment.load();
    if (!data) {
      log(fmt::format("[UYARI] Ek yazılamadı ({} → {}): {}", display, attachment.name, data.error()));
      continue;
    }
    // Opened relative to the folder's descriptor and not by path, so the write stays in the folder
    // opened above even if its path changes.
    base::UniqueFd out(
        ::openat(folder_fd.get(), file_name.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out || !base::write_all(out.get(), *data)) {
      log(fmt::format("[UYARI] Ek yazılamadı ({} → {}): {}", display, attachment.name, system_error_text(errno)));
      continue;
    }
    written.push_back(folder / file_name);
    // Grows after a successful write only, so failed attachments do not use up the total.
    total += data->size();
  }
  if (!written.empty())
    log(fmt::format("[EK] {}: {} ek çıkarıldı ({} MB)", display, written.size(), megabytes_text(total)));
  return written;
}

} // namespace varno::doclayer
