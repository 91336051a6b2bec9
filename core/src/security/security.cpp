/*
 * Finds and creates the data folder, keeps a shared token in it, derives a machine identifier, and
 * judges download addresses and Ed25519 signatures. Overloads without settings build a default
 * ClientSettings and forward to the full version. The token path runs read, remove, publish and
 * reread, with a token held in memory as the fallback. Address checks work on a parsed Url, and
 * signature checks decode strict Base64 and test the raw bytes before OpenSSL sees them.
 */
#include "core/src/security/security.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/src/env.hpp"
#include "base/src/text.hpp"
#include "core/src/security/digest.hpp"
#include "core/src/security/url.hpp"

namespace varno::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view data_folder_name = "com.tavik.varno";
// The HMAC key. Changing it changes the identifier of each machine that has a machine id, even if
// the folder name stays the same.
constexpr std::string_view machine_hash_key = "com.tavik.varno";

// An empty text passes, so the caller has to check the length as well.
bool is_lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

// An empty HOME counts as unset. The password database comes next, and the working directory is
// the last resort.
fs::path home_folder() {
  if (auto home = base::env_text("HOME"); home && !home->empty())
    return *home;
  if (const passwd *entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return ".";
}

// Parents get the usual mode; the folder itself is private.
void create_private_folder(const fs::path &folder) {
  // Errors are dropped here. mkdir on an existing folder fails and leaves its mode as it was, so
  // repeated calls change nothing.
  std::error_code ec;
  if (folder.has_parent_path())
    fs::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
}

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so `got` marks where the next call continues.
  // The fallback refills the whole array, which is why it can leave the loop directly.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // getrandom only fails on kernels too old for this program; a predictable token would be worse than none.
      if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        std::abort();
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // 32 bytes give 64 digits, the exact length read_token_file accepts.
  return base::hex_lower(bytes);
}

// A token file we can trust: a regular file of this user that nobody else may read, holding exactly the token.
std::optional<std::string> read_token_file(const fs::path &path, bool &present) {
  present = false;
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps a FIFO
  // placed at this path from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // An open error other than "no such file" means something occupies the name, such as a link
    // refused with ELOOP. The caller must remove it before publishing.
    present = errno != ENOENT;
    return std::nullopt;
  }
  present = true;
  std::optional<std::string> token;
  struct stat st {};
  // fstat describes the descriptor being read, so replacing the path meanwhile cannot change what
  // is judged. Mode 0600 passes the mask, while 0640 leaves 040 and is refused.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
    // Larger than the longest accepted content of 65 bytes, so an overlong file shows its excess:
    // 70 bytes read as 70 and fail the length test, and a huge file stops at 80.
    char buffer[80];
    std::size_t got = 0;
    while (got < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    std::string_view text(buffer, got);
    // One final newline is tolerated: 65 bytes become 64. A second one makes the text too long.
    if (text.size() == 65 && text.back() == '\n')
      text.remove_suffix(1);
    if (text.size() == 64 && is_lower_hex(text))
      token = std::string(text);
  }
  ::close(fd);
  return token;
}

// Writes a fresh token to a private sibling and links it into place; false when another program was first.
enum class Publish { published, exists, failed };
// The token is completed under a temporary name and then hard-linked to the real one. link never
// replaces an existing file, so readers see either no token or a whole one, and of several
// programs starting together just one publishes.
Publish publish_token(const fs::path &path, const std::string &token) {
  // The temporary file sits in the same folder because hard links cannot cross file systems.
  // mkostemp replaces the X characters in this string, which is then used for the link and the
  // unlink.
  std::string temp = (path.parent_path() / ".loopback_token.XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return Publish::failed;
  // A short write counts as failure. fsync comes before the link so that the name is not given to
  // content still waiting to reach the disk.
  bool written = ::fchmod(fd, 0600) == 0 &&
                 ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // Stays failed when the file was not fully written, or when link fails for a reason other than
  // an existing name.
  Publish result = Publish::failed;
  if (written) {
    if (::link(temp.c_str(), path.c_str()) == 0)
      result = Publish::published;
    else if (errno == EEXIST)
      result = Publish::exists;
  }
  ::unlink(temp.c_str());
  return result;
}

// The static is initialised once, even with several threads, so all fallback calls in one process
// return the same token.
const std::string &process_token() {
  static const std::string token = random_token();
  return token;
}

// Nothing means the file could not be opened; an empty file gives an empty line. Up to limit + 1
// characters are kept, so with a limit of 64 an overlong line stops at 65.
std::optional<std::string> read_first_line(const fs::path &path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string line;
  char c;
  while (line.size() <= limit && in.get(c) && c != '\n')
    line.push_back(c);
  return line;
}

// Ed25519 arithmetic is OpenSSL's; these constants carry the strict checks OpenSSL 3.0 leaves out.
using Bytes32 = std::array<unsigned char, 32>;

// The group order L, little-endian.
constexpr Bytes32 group_order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The y coordinates (sign bit cleared) of the eight points of small order, with the non-canonical forms p and
// p + 1 of 0 and 1. OpenSSL 3.0 verifies a signature (R = identity, S = 0) under the identity key for any message.
constexpr std::array<Bytes32, 7> small_order_encodings = {{
    {0x00},
    {0x01},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};

// Little-endian comparison a < b.
bool less_le(const unsigned char *a, const unsigned char *b) {
  // The most significant byte is at index 31, so the first difference found going down decides.
  // Equal values are not less.
  for (int i = 31; i >= 0; --i)
    if (a[i] != b[i])
      return a[i] < b[i];
  return false;
}

// A point encoding whose y is canonical (below p) and whose point is not of small order.
bool acceptable_point(const unsigned char *encoding) {
  // The top bit of the last byte holds the sign of x and is cleared, so both signs of a y compare
  // alike with the table.
  Bytes32 y{};
  std::memcpy(y.data(), encoding, 32);
  y[31] &= 0x7f;
  // Entry 5 is p itself and serves as the upper bound here. Reordering the table would silently
  // move that bound.
  if (!less_le(y.data(), small_order_encodings[5].data()))
    return false;
  for (const auto &bad : small_order_encodings)
    if (y == bad)
      return false;
  return true;
}

} // namespace

fs::path data_dir() { return data_dir(ClientSettings{}); }

fs::path data_dir(const ClientSettings &settings) {
  fs::path folder;
  // An explicit folder is used exactly as given, without data_folder_name appended, but it is
  // still created below.
  if (!settings.data_folder.empty()) {
    folder = settings.data_folder;
  } else {
    // The home folder is never empty here, so the rule always gives a folder.
    const auto root =
        base::user_data_root({base::env_text("LOCALAPPDATA"), base::env_text("XDG_DATA_HOME"), home_folder()});
    folder = root.value_or(home_folder() / ".local" / "share") / data_folder_name;
  }
  create_private_folder(folder);
  return folder;
}

fs::path pending_update_flag_path() { return pending_update_flag_path(ClientSettings{}); }

fs::path pending_update_flag_path(const ClientSettings &settings) { return data_dir(settings) / "pending_update.flag"; }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
  return base::hex_lower(digest);
}

std::string loopback_token() { return loopback_token(ClientSettings{}); }

// Each round reads the file and, if that fails, tries to publish a fresh token. A published token
// is returned, a lost race leads to another read, and a failed write or three lost rounds end with
// the in-memory token.
std::string loopback_token(const ClientSettings &settings) {
  const fs::path path = data_dir(settings) / "loopback_token";
  // A few rounds cover a program that starts at the same moment and links its token first.
  for (int round = 0; round < 3; ++round) {
    bool present = false;
    if (auto token = read_token_file(path, present))
      return *token;
    // Reached only when the content was not accepted. Without the removal, link would report an
    // existing name in each round and the token could never be replaced.
    if (present)
      ::unlink(path.c_str()); // a link, another user's file, a readable or damaged one: never trusted
    const std::string fresh = random_token();
    switch (publish_token(path, fresh)) {
    case Publish::published:
      return fresh;
    case Publish::exists:
      // Continues the for loop, not the switch, so the next round reads the token the other
      // program linked.
      continue;
    case Publish::failed:
      return process_token();
    }
  }
  return process_token();
}

std::optional<std::string> read_machine_guid() { return read_machine_guid(ClientSettings{}); }

// Returns the first file content that is exactly 32 hex digits after trimming, with its letter
// case unchanged. A missing or malformed file moves on to the next entry, and an empty list gives
// nothing.
std::optional<std::string> read_machine_guid(const ClientSettings &settings) {
  for (const auto &file : settings.machine_id_files) {
    auto line = read_first_line(file, 64);
    if (!line)
      continue;
    const std::string id(base::trim_bytes(*line, base::ascii_white_space));
    bool hex_only = id.size() == 32;
    // The cast matters: isxdigit is undefined for negative char values, which bytes above 127 can
    // be.
    for (char c : id)
      hex_only = hex_only && std::isxdigit(static_cast<unsigned char>(c));
    if (hex_only)
      return id;
  }
  return std::nullopt;
}

std::string machine_hash() { return machine_hash(ClientSettings{}); }

std::string machine_hash(const ClientSettings &settings) {
  // Falls through to the host name when no id is found or the HMAC call fails, so a hash is
  // returned in either case.
  if (auto id = read_machine_guid(settings)) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), machine_hash_key.data(), static_cast<int>(machine_hash_key.size()),
             reinterpret_cast<const unsigned char *>(id->data()), id->size(), mac, &size) != nullptr)
      return base::hex_lower(std::span<const unsigned char>(mac, size));
  }
  // The buffer is zeroed and its last byte is kept out of the call, so a truncated name still ends
  // in NUL.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
    return sha256_hex(name);
  return sha256_hex("unknown");
}

bool is_https_url(std::string_view url) { return url.size() >= 8 && url.substr(0, 8) == "https://"; }

bool is_allowed_download_url(std::string_view url) { return is_allowed_download_url(url, ClientSettings{}); }

bool is_allowed_download_url(std::string_view text, const ClientSettings &settings) {
  const auto url = Url::parse(text);
  return url && is_allowed_download_url(*url, settings);
}

bool is_allowed_download_url(const Url &url, const ClientSettings &settings) {
  const std::string scheme = url.scheme();
  if (scheme != "http" && scheme != "https")
    return false;
  if (url.has_credentials())
    return false;
  const std::string host = base::ascii_lower(url.host());
  if (host.empty() || scheme != "https")
    return false;
  // Both sides are lower-cased, so the letter case of the host or of the configured domain does
  // not matter.
  const std::string domain = base::ascii_lower(settings.allowed_domain);
  // An empty domain allows nothing. Without this test the suffix check below would accept a host
  // that ends in a dot.
  if (domain.empty())
    return false;
  if (host == domain)
    return true;
  // The suffix must follow a dot. For "example.com", "cdn.example.com" has a dot at index 15 - 11
  // - 1 = 3 and passes, while "badexample.com" has 'd' at index 2 and is refused. The size test
  // rejects a bare ".example.com".
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::expected<void, std::string> update_redirect_policy(const RedirectAttempt &attempt) {
  return update_redirect_policy(attempt, ClientSettings{});
}

std::expected<void, std::string> update_redirect_policy(const RedirectAttempt &attempt,
                                                        const ClientSettings &settings) {
  // The chain includes the first request, so the first redirect sees size 1, the fourth sees 4,
  // and the fifth sees 5 and is refused.
  if (attempt.chain.size() > 4)
    return std::unexpected(std::string("çok fazla yönlendirme"));
  if (is_https_url(attempt.target) && is_allowed_download_url(attempt.target, settings))
    return {};
  return std::unexpected("izin verilmeyen adrese yönlendirme reddedildi: " + attempt.target);
}

// Works in groups of four characters and gives up at the first irregularity, so partial output is
// never returned. An empty text decodes to an empty string, and callers therefore check the
// decoded size.
std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding only closes the last group, and only its final one or two places.
        if (!last || k < 2)
          return std::nullopt;
        ++padding;
        v[k] = 0;
        continue;
      }
      // A digit after padding is refused, as in "AB=C".
      if (padding > 0)
        return std::nullopt;
      v[k] = base::base64_digit_value(c);
      if (v[k] < 0)
        return std::nullopt;
    }
    // Four 6-bit values form 24 bits: "TWFu" gives 19, 22, 5 and 46, which is 0x4D616E, the bytes
    // of "Man".
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                          (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    // With two paddings only the top 8 bits carry data. "TQ==" gives 0x4D0000 and passes; "TR=="
    // gives 0x4D1000 and is refused, so one byte string has a single accepted spelling.
    if (padding == 2 && (bits & 0xFFFF) != 0)
      return std::nullopt;
    if (padding == 1 && (bits & 0xFF) != 0)
      return std::nullopt;
    out.push_back(static_cast<char>(bits >> 16));
    if (padding < 2)
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (padding < 1)
      out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

bool verify_signature(std::string_view message, std::string_view signature_base64) {
  return verify_signature(message, signature_base64, ClientSettings{});
}

bool verify_signature(std::string_view message, std::string_view signature_base64, const ClientSettings &settings) {
  return verify_signature_with_key(message, signature_base64, settings.update_public_key);
}

bool verify_signature_with_key(std::string_view message, std::string_view signature_base64,
                               std::string_view public_key_base64) {
  const auto key = decode_base64_strict(public_key_base64);
  if (!key || key->size() != 32)
    return false;
  // White space around the signature is trimmed, whereas the key must be bare Base64.
  const auto signature = decode_base64_strict(base::trim_unicode_space(signature_base64));
  if (!signature || signature->size() != 64)
    return false;
  const auto *key_bytes = reinterpret_cast<const unsigned char *>(key->data());
  const auto *sig_bytes = reinterpret_cast<const unsigned char *>(signature->data());
  // The first 32 signature bytes are the point R and the last 32 the scalar S. Requiring S below
  // the group order rules out S + L, a second form of the same signature.
  if (!acceptable_point(key_bytes) || !acceptable_point(sig_bytes) || !less_le(sig_bytes + 32, group_order.data()))
    return false;

  EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes, 32);
  if (pkey == nullptr)
    return false;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named and the message goes through the one-shot
  // call. OpenSSL reports some errors as negative numbers, hence the comparison with 1.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig_bytes, 64, reinterpret_cast<const unsigned char *>(message.data()),
                             message.size()) == 1;
  // Reached on success and failure alike; freeing a null context does nothing.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

} // namespace varno::core
