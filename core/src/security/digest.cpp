#include "core/src/security/digest.hpp"

#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include "base/src/text.hpp"

namespace varno::core {

std::expected<std::string, int> sha256_hex_of_descriptor(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1024 * 1024);
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(errno);
    if (n == 0)
      break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return base::hex_lower(std::span<const unsigned char>(digest, size));
}

} // namespace varno::core
