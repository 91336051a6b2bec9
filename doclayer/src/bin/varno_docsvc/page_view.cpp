/*
 * Turns page records into what the client may see and serves the preview images those views point
 * to. page_view_json puts the list, the index and a version tag of the preview file into an
 * address; read_page_image gets these three back, finds the path in the job state and makes the
 * tag again from the opened file. Both directions go through open_regular and tag_of, so a change
 * to either changes the addresses and their check together. The client sends an index, never a
 * path.
 */
#include "doclayer/src/bin/varno_docsvc/page_view.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/fd.hpp"
#include "base/src/files.hpp"
#include "doclayer/src/bin/varno_docsvc/config.hpp"
#include "doclayer/src/bin/varno_docsvc/http.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {
namespace {

namespace page_key = doclayer::page_key;

// These keys are erased from the JSON copy, not from the record. A new path or working field in
// the record reaches the client unless its key is added here.
constexpr std::array<std::string_view, 7> view_hidden_keys = {
    page_key::raw_path,   page_key::work_path, page_key::prev_path, page_key::digital_blocks,
    page_key::auto_zones, page_key::att_label, page_key::origin,
};

class Fnv1a64 {
public:
  void add(std::string_view bytes) {
    // The bytes are taken as unsigned: a signed 0xC3 would be widened with ones and change the
    // upper bits of the hash too.
    for (const unsigned char byte : bytes) {
      // The exclusive or comes before the multiplication, as FNV-1a requires; the product wraps
      // modulo 2^64.
      hash_ = (hash_ ^ byte) * 0x100000001b3ull;
    }
  }
  // The low `width` bytes of `value`, little-endian.
  void add_le(unsigned __int128 value, std::size_t width) {
    // The value 0x0201 with width 2 adds the byte 01, then 02, whatever the byte order of the
    // machine.
    for (std::size_t i = 0; i < width; ++i) {
      const auto byte = static_cast<char>(static_cast<unsigned char>(value >> (8 * i)));
      add(std::string_view(&byte, 1));
    }
  }
  std::uint64_t value() const { return hash_; }

private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// A preview is opened without following a link in its last component and without blocking on a FIFO; only a
// regular file is accepted.
base::UniqueFd open_regular(std::string_view path, struct stat &info) {
  if (path.empty()) {
    return {};
  }
  base::UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {};
  }
  return fd;
}

std::string tag_of(std::string_view path, const struct stat &info) {
  Fnv1a64 hash;
  hash.add(path);
  hash.add_le(static_cast<std::uint64_t>(info.st_size), 8);
  unsigned __int128 nanoseconds = 0;
  // A time before 1970 is hashed as 0. Otherwise 1 s and 5 ns give 1000000005.
  if (info.st_mtim.tv_sec >= 0) {
    nanoseconds = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                  static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
  }
  hash.add_le(nanoseconds, 16);
  return fmt::format("{:016x}", hash.value());
}

} // namespace

std::optional<std::string> file_version_tag(std::string_view path) {
  struct stat info {};
  const auto fd = open_regular(path, info);
  if (!fd) {
    return std::nullopt;
  }
  return tag_of(path, info);
}

nlohmann::json page_view_json(const doclayer::PageRecord &record, std::size_t index, std::string_view list) {
  std::string preview;
  nlohmann::json view = nlohmann::json::object();
  // A record that is not an object gives a view with `img` alone, set to an empty string because
  // no preview path was read.
  if (doclayer::page_record_is_object(record)) {
    preview = doclayer::text_or_empty(record.prev_path);
    view = doclayer::page_record_json(record);
    for (const auto key : view_hidden_keys) {
      view.erase(std::string(key));
    }
  }
  std::string address;
  if (const auto tag = file_version_tag(preview)) {
    // The token goes into the address because an image element cannot send a header of its own;
    // route_request accepts `t` for /page_img.
    address =
        fmt::format("http://127.0.0.1:{}/page_img?src={}&i={}&v={}&t={}", load_port(), list, index, *tag, load_token());
  }
  view[std::string(page_key::img)] = std::move(address);
  return view;
}

std::optional<std::string> read_page_image(std::string_view list, std::string_view index, std::string_view version) {
  const auto position = parse_unsigned_decimal(index);
  if (!position) {
    return std::nullopt;
  }
  std::string path;
  {
    // The lock covers only the lookup and the copy of the path, so reading the file does not hold
    // up the job.
    auto job = doclayer::lock_job_state();
    const auto &records = list == "result" ? job->result_pages : job->pages;
    if (*position >= records.size()) {
      return std::nullopt;
    }
    const auto &record = records[static_cast<std::size_t>(*position)];
    if (!record.prev_path) {
      return std::nullopt;
    }
    path = *record.prev_path;
  }
  // The file is checked and read through one descriptor, so what is served is the file the tag was made of.
  struct stat info {};
  const auto fd = open_regular(path, info);
  if (!fd || tag_of(path, info) != version) {
    return std::nullopt;
  }
  auto bytes = base::read_to_end(fd.get());
  if (!bytes) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

} // namespace varno::docsvc
