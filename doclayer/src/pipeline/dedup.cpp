#include "doclayer/src/pipeline/dedup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/src/fd.hpp"
#include "base/src/log.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t chunk_size = 1u << 20;

std::string path_as_text(const fs::path &path) { return base::to_valid_utf8(path.native()); }

std::string errno_message(int err) { return std::error_code(err, std::generic_category()).message(); }

// The walk listed regular files; a link planted since then is refused rather than followed.
[[nodiscard]] std::expected<base::UniqueFd, std::string> open_for_reading(const fs::path &path,
                                                                          const DedupObserver *observer) {
  if (observer != nullptr && observer->on_open) {
    observer->on_open(path);
  }
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return std::unexpected(errno_message(errno));
  }
  return fd;
}

// Reads until `buffer` is full or the file ends; the count read, or the error's message.
[[nodiscard]] std::expected<std::size_t, std::string> fill(int fd, std::span<unsigned char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno_message(errno));
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

[[nodiscard]] std::expected<std::string, std::string>
sha256_of_file(const fs::path &path, std::vector<unsigned char> &buffer, const DedupObserver *observer) {
  auto fd = open_for_reading(path, observer);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("SHA-256 başlatılamadı"));
  }
  for (;;) {
    auto got = fill(fd->get(), buffer);
    if (!got) {
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      break;
    }
    EVP_DigestUpdate(ctx.get(), buffer.data(), *got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string text = base::hex_lower(std::span<const unsigned char>(digest, length));
  if (observer != nullptr && observer->digest) {
    text = observer->digest(path, std::move(text));
  }
  return text;
}

// Equal, different, or the message of the error that stopped the comparison.
[[nodiscard]] std::expected<bool, std::string> same_bytes(const fs::path &reference, const fs::path &candidate,
                                                          std::vector<unsigned char> &a, std::vector<unsigned char> &b,
                                                          const DedupObserver *observer) {
  auto ra = open_for_reading(reference, observer);
  if (!ra) {
    return std::unexpected(ra.error());
  }
  auto rb = open_for_reading(candidate, observer);
  if (!rb) {
    return std::unexpected(rb.error());
  }
  for (;;) {
    auto na = fill(ra->get(), a);
    if (!na) {
      return std::unexpected(na.error());
    }
    auto nb = fill(rb->get(), b);
    if (!nb) {
      return std::unexpected(nb.error());
    }
    if (*na != *nb) {
      return false;
    }
    if (*na == 0) {
      return true;
    }
    if (std::memcmp(a.data(), b.data(), *na) != 0) {
      return false;
    }
  }
}

using IndexesBySize = std::map<std::uint64_t, std::vector<std::size_t>>;

// The positions of the non-empty files by their size, ascending. A file whose size cannot be read is logged and
// recorded in `errors`; empty files share their "content" by having none, so each is a problem of its own to
// report, never a copy.
IndexesBySize indexes_by_size(std::span<const fs::path> files, std::vector<UnreadableFile> &errors,
                              const base::LogSink &log, const DedupProgress &progress) {
  IndexesBySize by_size;
  const std::uint64_t n = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i % 50 == 0) {
      progress("boyut", i, n);
    }
    std::error_code ec;
    const auto size = fs::file_size(files[i], ec);
    if (ec) {
      log(fmt::format("[UYARI] boyut okunamadı, mükerrer denetimi dışında tutuldu: {} | {}", path_as_text(files[i]),
                      ec.message()));
      errors.push_back({files[i], ec.message()});
      continue;
    }
    if (size == 0) {
      continue;
    }
    by_size[size].push_back(i);
  }
  return by_size;
}

// How many files share their size with another one: the files whose digest is computed.
std::uint64_t digest_candidates(const IndexesBySize &by_size) {
  std::uint64_t candidates = 0;
  for (const auto &[size, members] : by_size) {
    if (members.size() >= 2) {
      candidates += members.size();
    }
  }
  return candidates;
}

// One search for copies among the files of equal size. Fills `result` with the groups, the errors and the
// collisions, and marks each dropped file's position in `eliminated`.
class DuplicateSearch {
public:
  DuplicateSearch(std::span<const fs::path> files, bool byte_verify, const base::LogSink &log, DedupResult &result,
                  const DedupObserver *observer)
      : eliminated(files.size(), false), files_(files), byte_verify_(byte_verify), log_(log), result_(result),
        observer_(observer), buffer_a_(chunk_size) {}

  std::vector<bool> eliminated;

  // The files of one size, grouped by their digest, each group in input order. A file that cannot be read is
  // logged and recorded as an error. Counts every file on `progress`.
  std::map<std::string, std::vector<std::size_t>> by_digest(const std::vector<std::size_t> &members,
                                                            std::uint64_t &counted, std::uint64_t candidates,
                                                            const DedupProgress &progress) {
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t index : members) {
      progress("ozet", ++counted, candidates);
      auto digest = sha256_of_file(files_[index], buffer_a_, observer_);
      if (!digest) {
        log_(fmt::format("[UYARI] dosya okunamadı, mükerrer denetimi dışında tutuldu: {} | {}",
                         path_as_text(files_[index]), digest.error()));
        result_.errors.push_back({files_[index], digest.error()});
        continue;
      }
      groups[*digest].push_back(index);
    }
    return groups;
  }

  // The first file of `same` is kept; every other one is dropped when its bytes are equal to the kept one's
  // (or without reading them when byte verification is off). A comparison that fails leaves the file in as an
  // error, different bytes leave both in as a collision. A group that drops at least one file is logged and
  // added to the result.
  void settle_group(const std::string &digest, const std::vector<std::size_t> &same, std::uint64_t size) {
    const std::size_t reference = same.front();
    DuplicateGroup group{files_[reference], {}, digest, size, byte_verify_};
    for (std::size_t m = 1; m < same.size(); ++m) {
      const std::size_t member = same[m];
      if (!byte_verify_ || verified_copy(reference, member)) {
        eliminated[member] = true;
        group.dropped.push_back(files_[member]);
      }
    }
    if (group.dropped.empty()) {
      return;
    }
    const std::string_view suffix = byte_verify_ ? ", bayt-bayt doğrulandı" : "";
    const std::string kept_name = display_name(group.keep);
    for (const auto &dropped : group.dropped) {
      log_(fmt::format("[YİNELENEN] {} ≡ {} (sha256 {}…{}, {} bayt{})", display_name(dropped), kept_name,
                       digest.substr(0, 8), digest.substr(digest.size() - 4), size, suffix));
    }
    result_.groups.push_back(std::move(group));
  }

private:
  // True when `member` has the bytes of `reference`; otherwise the error or the collision is logged and recorded.
  bool verified_copy(std::size_t reference, std::size_t member) {
    if (!buffer_b_) {
      buffer_b_.emplace(chunk_size);
    }
    auto equal = same_bytes(files_[reference], files_[member], buffer_a_, *buffer_b_, observer_);
    if (!equal) {
      log_(fmt::format("[UYARI] bayt karşılaştırması yapılamadı, dosya elenmedi: {} | {}", path_as_text(files_[member]),
                       equal.error()));
      result_.errors.push_back({files_[member], equal.error()});
      return false;
    }
    if (!*equal) {
      log_(fmt::format("[⛔ ÇAKIŞMA] aynı SHA-256, FARKLI baytlar → ikisi de işlenecek: {} ≠ {}",
                       path_as_text(files_[reference]), path_as_text(files_[member])));
      result_.collisions.push_back({files_[reference], files_[member]});
      return false;
    }
    return true;
  }

  std::span<const fs::path> files_;
  bool byte_verify_;
  const base::LogSink &log_;
  DedupResult &result_;
  const DedupObserver *observer_;
  std::vector<unsigned char> buffer_a_;
  std::optional<std::vector<unsigned char>> buffer_b_;
};

// Fills `result.keep` with the files not eliminated, in input order, and logs the count when any was dropped.
// Paths can repeat in the input, so elimination is tracked by position, not by path.
void keep_the_rest(std::span<const fs::path> files, const std::vector<bool> &eliminated, DedupResult &result,
                   const base::LogSink &log) {
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (eliminated[i]) {
      ++dropped;
    } else {
      result.keep.push_back(files[i]);
    }
  }
  if (dropped > 0) {
    log(fmt::format("[YİNELENEN] {} dosya elendi ({} özdeş grup) → {} dosya işlenecek", dropped, result.groups.size(),
                    result.keep.size()));
  }
}

} // namespace

std::string display_name(const fs::path &path) {
  std::string_view text = path.native();
  // A trailing separator or "." names the same entry as the path without it.
  for (;;) {
    if (text.size() > 1 && text.back() == '/') {
      text.remove_suffix(1);
    } else if (text.size() > 2 && text.ends_with("/.")) {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  const auto slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return path_as_text(path);
  }
  return base::to_valid_utf8(name);
}

DedupResult trivial_dedup_result(std::span<const fs::path> files) {
  DedupResult result;
  result.keep.assign(files.begin(), files.end());
  return result;
}

DedupResult find_duplicate_files(std::span<const fs::path> files, bool byte_verify, const base::LogSink &log,
                                 const DedupProgress &progress, const DedupObserver *observer) {
  if (files.size() < 2) {
    return trivial_dedup_result(files);
  }
  DedupResult result;
  const IndexesBySize by_size = indexes_by_size(files, result.errors, log, progress);
  const std::uint64_t candidates = digest_candidates(by_size);
  progress("ozet", 0, candidates);

  DuplicateSearch search(files, byte_verify, log, result, observer);
  std::uint64_t counted = 0;
  for (const auto &[size, members] : by_size) {
    if (members.size() < 2) {
      continue;
    }
    for (const auto &[digest, same] : search.by_digest(members, counted, candidates, progress)) {
      if (same.size() >= 2) {
        search.settle_group(digest, same, size);
      }
    }
  }
  keep_the_rest(files, search.eliminated, result, log);
  return result;
}

} // namespace varno::doclayer
