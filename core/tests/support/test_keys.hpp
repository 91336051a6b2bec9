// Ed25519 keys made at test time, never stored.
#pragma once

#include <string>
#include <string_view>

namespace varno::core::testing {

// Standard Base64 with padding, the form the update signatures and keys are written in.
std::string encode_base64(std::string_view bytes);

class TestSigningKey {
public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey &) = delete;
  TestSigningKey &operator=(const TestSigningKey &) = delete;

  // 44 characters of standard Base64.
  const std::string &public_key_base64() const { return public_b64_; }
  // The raw 64-byte signature and its Base64 text.
  std::string sign_raw(std::string_view message) const;
  std::string sign(std::string_view message) const;

private:
  void *pkey_ = nullptr;
  std::string public_b64_;
};

} // namespace varno::core::testing
