#include "core/tests/support/test_keys.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace varno::core::testing {

std::string encode_base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned bits = static_cast<unsigned char>(bytes[i]) << 16;
    if (n > 1)
      bits |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (n > 2)
      bits |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[(bits >> 18) & 63]);
    out.push_back(alphabet[(bits >> 12) & 63]);
    out.push_back(n > 1 ? alphabet[(bits >> 6) & 63] : '=');
    out.push_back(n > 2 ? alphabet[bits & 63] : '=');
  }
  return out;
}

TestSigningKey::TestSigningKey() {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY *pkey = nullptr;
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &pkey) != 1)
    throw std::runtime_error("Ed25519 key generation failed");
  EVP_PKEY_CTX_free(ctx);
  pkey_ = pkey;
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(pkey, raw, &size);
  public_b64_ = encode_base64(std::string_view(reinterpret_cast<const char *>(raw), size));
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY *>(pkey_)); }

std::string TestSigningKey::sign_raw(std::string_view message) const {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY *>(pkey_)) != 1 ||
      EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char *>(message.data()), message.size()) !=
          1)
    throw std::runtime_error("Ed25519 signing failed");
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char *>(signature), size);
}

std::string TestSigningKey::sign(std::string_view message) const { return encode_base64(sign_raw(message)); }

} // namespace varno::core::testing
