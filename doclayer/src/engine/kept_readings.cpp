/*
 * Remembers page readings in a queue that runs from oldest to newest, each tied to a normalised
 * path and the SHA-256 of the file's bytes. Storing hashes the file once, and taking hashes it
 * again, so a reading is returned only if both digests agree. A file that cannot be hashed is
 * neither stored nor returned.
 */
#include "doclayer/src/engine/kept_readings.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include "base/src/text.hpp"

namespace varno::doclayer {

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of a file's bytes (hexadecimal), or nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::nullopt;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0)
      EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The loop ends on end of file as well as on a read error; only the error makes the digest
  // worthless.
  if (in.bad())
    return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    return std::nullopt;
  return base::hex_lower(std::span<const unsigned char>(digest, length));
}

} // namespace

void KeptReadings::keep(const std::filesystem::path &image, OcrPageRecord reading) {
  if (capacity_ == 0)
    return;
  auto digest = file_sha256(image);
  if (!digest)
    return;
  const std::string path = image.lexically_normal().string();
  // Keeps at most one entry per path and moves a repeated path to the newest end.
  std::erase_if(kept_, [&](const Kept &kept) { return kept.path == path; });
  // Terminates because capacity 0 has already returned. With capacity 2 and a, b kept, adding c
  // drops a.
  while (kept_.size() >= capacity_)
    kept_.pop_front();
  kept_.push_back(Kept{path, std::move(*digest), std::move(reading)});
}

std::optional<OcrPageRecord> KeptReadings::take(const std::filesystem::path &image) {
  const std::string path = image.lexically_normal().string();
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept &kept) { return kept.path == path; });
  if (found == kept_.end())
    return std::nullopt;
  Kept kept = std::move(*found);
  // Erased before the comparison, so a reading of changed bytes is discarded too.
  kept_.erase(found);
  if (file_sha256(image) != kept.digest)
    return std::nullopt;
  return std::move(kept.reading);
}

} // namespace varno::doclayer
