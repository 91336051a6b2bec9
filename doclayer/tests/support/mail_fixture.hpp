// Mail messages for tests, shaped as mail programs send them: multipart/mixed, a text part, then each attachment
// in base64 with its name in both the type and the disposition.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <utility>
#include <vector>

namespace varno::testing {

inline std::string eml_with_attachments(const std::vector<std::pair<std::string, std::string>> &attachments) {
  std::string out = "From: a@b\r\nSubject: ekler\r\nContent-Type: multipart/mixed; boundary=S\r\n\r\n"
                    "--S\r\nContent-Type: text/plain\r\n\r\nmetin\r\n";
  for (const auto &[name, bytes] : attachments) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(encoded.data()),
                                                            reinterpret_cast<const unsigned char *>(bytes.data()),
                                                            static_cast<int>(bytes.size()))));
    out += "--S\r\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n";
  }
  return out + "--S--\r\n";
}

} // namespace varno::testing
