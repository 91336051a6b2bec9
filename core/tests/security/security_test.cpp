/*
 * Exercises the private data folder, the loopback token, the machine hash, the URL and redirect
 * rules, strict Base64 and Ed25519 signature checks. Many of the tests fill a ClientSettings with
 * a temporary folder, a domain or a test key, call the function and compare its result, and the
 * token tests also look at what is left on disk. Tests that change environment variables hold
 * EnvGuard objects for them. One signature test also asks OpenSSL directly, to show which
 * forgeries it would accept by itself.
 */
#include "core/src/security/security.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "core/tests/support/test_files.hpp"
#include "core/tests/support/test_keys.hpp"
#include "core/tests/support/test_settings.hpp"

namespace fs = std::filesystem;
using namespace varno::core;
using varno::core::testing::encode_base64;
using varno::core::testing::EnvGuard;
using varno::core::testing::read_file;
using varno::core::testing::TempFolder;
using varno::core::testing::write_file;

namespace {

// lstat looks at the entry itself and does not follow a symbolic link. The mask 07777 keeps the
// set-id and sticky bits next to the permissions, so an unexpected one also fails a comparison
// with 0600 or 0700.
mode_t mode_of(const fs::path &path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A token is 32 bytes written as 64 hex digits. Upper-case digits are refused, in line with the
// cases that loopback_token has to replace.
bool is_token(const std::string &text) {
  if (text.size() != 64)
    return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

} // namespace

// The variables come in from lowest to highest priority and the earlier ones stay set, so each
// step shows that the new one wins, or that an unusable one falls through to the next.
TEST(DataDir, FollowsLocalAppDataThenXdgThenHomeAndIsPrivate) {
  TempFolder temp;
  EnvGuard local("LOCALAPPDATA"), xdg("XDG_DATA_HOME"), home("HOME");
  ::setenv("HOME", (temp.path() / "home").c_str(), 1);
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_dir(), temp.path() / "home/.local/share/com.tavik.varno");
  EXPECT_EQ(mode_of(data_dir()), 0700u);

  // A relative XDG_DATA_HOME is not a valid base and is passed over.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(data_dir(), temp.path() / "home/.local/share/com.tavik.varno");
  ::setenv("XDG_DATA_HOME", (temp.path() / "xdg").c_str(), 1);
  EXPECT_EQ(data_dir(), temp.path() / "xdg/com.tavik.varno");
  // An empty LOCALAPPDATA counts as unset.
  ::setenv("LOCALAPPDATA", "", 1);
  EXPECT_EQ(data_dir(), temp.path() / "xdg/com.tavik.varno");

  ::setenv("LOCALAPPDATA", (temp.path() / "local").c_str(), 1);
  EXPECT_EQ(data_dir(), temp.path() / "local/com.tavik.varno");
  EXPECT_TRUE(fs::is_directory(temp.path() / "local/com.tavik.varno"));
  EXPECT_EQ(pending_update_flag_path(), temp.path() / "local/com.tavik.varno/pending_update.flag");
  // Asking for the path only names the flag. It must not create it, since the file's presence is
  // the signal.
  EXPECT_FALSE(fs::exists(pending_update_flag_path()));

  // Text that is not UTF-8 is not a usable base.
  ::setenv("LOCALAPPDATA", "\xff\xfe", 1);
  EXPECT_EQ(data_dir(), temp.path() / "xdg/com.tavik.varno");
}

TEST(DataDir, UncreatableFolderIsStillReturned) {
  ClientSettings settings;
  // /proc is run by the kernel and refuses new folders even to root, so creation fails whoever
  // runs the test. The caller still gets the configured path, not an empty one or an exception.
  settings.data_folder = "/proc/varno-cannot-exist/com.tavik.varno";
  EXPECT_EQ(data_dir(settings), settings.data_folder);
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LoopbackToken, MadeOnceKeptPrivateAndStable) {
  TempFolder temp;
  ClientSettings settings;
  settings.data_folder = temp.path() / "data";
  // The first call has to create both the folder and the file. The second call below must come
  // back with the same value.
  const std::string token = loopback_token(settings);
  EXPECT_TRUE(is_token(token));
  EXPECT_EQ(loopback_token(settings), token);
  const fs::path file = settings.data_folder / "loopback_token";
  EXPECT_EQ(read_file(file), token); // no line end
  EXPECT_EQ(mode_of(file), 0600u);
  // No temporary siblings are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.data_folder), {}), 1);

  // One trailing line feed (a hand-edited file) is tolerated.
  write_file(file, token + "\n");
  // Equality shows two things: the file was accepted and not replaced, and the line feed was not
  // returned as part of the token.
  EXPECT_EQ(loopback_token(settings), token);
}

TEST(LoopbackToken, UntrustedFilesAreReplaced) {
  TempFolder temp;
  ClientSettings settings;
  settings.data_folder = temp.path() / "data";
  const fs::path file = settings.data_folder / "loopback_token";
  // This text has the form of a proper token, so in the mode and link cases the refusal can only
  // come from the file's mode or kind, not from its content.
  const std::string planted(64, 'a');
  const fs::path outside = temp.path() / "outside";
  write_file(outside, planted);

  // plant puts one unacceptable entry at the token path, and name labels it in the failure output.
  // The lambdas capture the locals above by reference, so they may run only within this test.
  struct Case {
    const char *name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"readable by others", [&] { write_file(file, planted, 0644); }},
      {"group-readable", [&] { write_file(file, planted, 0640); }},
      {"upper-case digits", [&] { write_file(file, std::string(64, 'A')); }},
      {"63 digits", [&] { write_file(file, std::string(63, 'a')); }},
      {"65 digits", [&] { write_file(file, std::string(65, 'a')); }},
      {"two line ends", [&] { write_file(file, planted + "\n\n"); }},
      {"empty", [&] { write_file(file, ""); }},
      {"symbolic link", [&] { fs::create_symlink(outside, file); }},
      {"folder", [&] { fs::create_directory(file); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // fs::remove takes away a file, an empty folder or the link itself, not the link's target, so
    // each case starts with the name free. The error_code form keeps a failure from throwing.
    fs::remove(file, ec);
    // Creates the parent folder before plant puts an entry in it. On the first pass it does not
    // exist yet.
    data_dir(settings);
    c.plant();
    const std::string token = loopback_token(settings);
    EXPECT_TRUE(is_token(token));
    EXPECT_NE(token, planted);
    // A second call has to accept the replacement. If it did not, the token would change from one
    // call to the next.
    EXPECT_EQ(loopback_token(settings), token);
  }
  // The link's target is never touched.
  EXPECT_EQ(read_file(outside), planted);
}

// Eight processes race to create the token in a folder that does not exist yet. The parent must
// not ask for a token before the forks, because the file would then be in place and there would be
// nothing to race for.
TEST(LoopbackToken, ProgramsStartingTogetherShareOneToken) {
  TempFolder temp;
  ClientSettings settings;
  settings.data_folder = temp.path() / "data";
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipes[0]);
      // A line has 65 bytes, well below the size up to which a pipe write is atomic, so lines from
      // different children cannot mix. The child then leaves through _exit, which skips the
      // destructors, so it does not run the parent's TempFolder clean-up.
      const std::string token = loopback_token(settings) + "\n";
      [[maybe_unused]] auto n = ::write(pipes[1], token.data(), token.size());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(pipes[1]);
  // Waiting before reading cannot block here: eight lines of 65 bytes make 520 bytes, which fit in
  // the pipe, so each child can finish its write with no reader.
  for (pid_t pid : children)
    ::waitpid(pid, nullptr, 0);
  std::string all;
  char buffer[4096];
  ssize_t n;
  // read returns 0 only when no write end is left open. That is why the parent closed its own copy
  // above; with it open, this loop would wait for ever.
  while ((n = ::read(pipes[0], buffer, sizeof buffer)) > 0)
    all.append(buffer, static_cast<std::size_t>(n));
  ::close(pipes[0]);
  std::set<std::string> tokens;
  // Splits at line feeds: the first token ends at index 64, so the next one starts at 65. The set
  // folds equal tokens into one, and a size above 1 means that two processes went on with
  // different values.
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    tokens.insert(all.substr(start, end - start));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(*tokens.begin(), loopback_token(settings));
}

TEST(LoopbackToken, UnwritableFolderKeepsOneTokenPerProcess) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only folders";
  TempFolder temp;
  ClientSettings settings;
  settings.data_folder = temp.path() / "data";
  data_dir(settings);
  ::chmod(settings.data_folder.c_str(), 0500);
  // Mode 0500 lets the process enter and list the folder but not create a file, so the token
  // cannot be stored. Since the next call must give the same value, the process has to remember it
  // by itself.
  const std::string token = loopback_token(settings);
  EXPECT_TRUE(is_token(token));
  EXPECT_EQ(loopback_token(settings), token);
}

TEST(MachineIdentity, MachineIdIsReadAndHashedWithTheApplicationKey) {
  TempFolder temp;
  ClientSettings settings;
  const fs::path bad = temp.path() / "bad-id", good = temp.path() / "good-id";
  write_file(bad, "not a machine id\n");
  write_file(good, "0123456789abcdef0123456789abcdef\nsecond line\n");
  // The files are tried in order. The missing one and the one with malformed text are passed over,
  // and of the good one only the first line counts.
  settings.machine_id_files = {temp.path() / "missing", bad, good};
  EXPECT_EQ(read_machine_guid(settings), "0123456789abcdef0123456789abcdef");
  // HMAC-SHA256(key "com.tavik.varno", machine id): the raw id never leaves the machine.
  EXPECT_EQ(machine_hash(settings), "710b2e68f18a049acfb4781bb0df987b5b2486417750757a669d9a6df14631c5");
  // The keyed hash must differ from a plain hash of the same id, so that it cannot be matched with
  // a value another program gets by hashing the id directly.
  EXPECT_NE(machine_hash(settings), sha256_hex("0123456789abcdef0123456789abcdef"));

  settings.machine_id_files = {bad};
  EXPECT_EQ(read_machine_guid(settings), std::nullopt);
  // The last byte stays zero because gethostname is given one byte less, so the name is terminated
  // even when it is cut. Without a usable id, machine_hash falls back to the plain SHA-256 of this
  // name.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(machine_hash(settings), sha256_hex(host));
}

TEST(UrlPolicy, HttpsPrefix) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://", true},
      {"https://updates.varno.test/x", true},
      {"HTTPS://updates.varno.test/x", false},
      {"http://127.0.0.1:8080/", false},
      {"https:/", false},
      {"", false},
  };
  for (const auto &[url, expected] : cases)
    EXPECT_EQ(is_https_url(url), expected) << url;
}

TEST(UrlPolicy, AllowedDownloadHosts) {
  ClientSettings settings;
  settings.allowed_domain = "varno.test";
  // A host passes when it equals the allowed domain or ends in a dot followed by it, whatever the
  // case: a.b.varno.test passes, while xvarno.test lacks the dot and fails. A port does not
  // matter. User information, a trailing dot or a scheme other than https leads to refusal even
  // when the host name itself would match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://varno.test/pkg", true},
      {"https://dl.varno.test/pkg", true},
      {"https://a.b.varno.test/pkg", true},
      {"https://dl.varno.test:8443/pkg", true},
      {"https://DL.Varno.TEST/pkg", true},
      {"https://user@dl.varno.test/pkg", false},
      {"https://user:pw@dl.varno.test/pkg", false},
      {"https://:pw@dl.varno.test/pkg", false},
      {"http://dl.varno.test/pkg", false},
      {"https://xvarno.test/pkg", false},
      {"https://dl.varno.test./pkg", false},
      {"https://varno.test.evil.example/pkg", false},
      {"https://evil.example/dl.varno.test", false},
      {"https://evil.example?.varno.test", false},
      {"https://evil.example#.varno.test", false},
      {"ftp://dl.varno.test/pkg", false},
      {"file:///etc/passwd", false},
      {"https:///pkg", false},
      {"not a url", false},
      {"", false},
      {std::string("https://dl.varno.test\0.evil.example/", 36), false},
  };
  // The last case gives its length, 36, as 21 characters, one zero byte and 14 more. Without the
  // length the string would end at the zero byte and look like a plain allowed address.
  for (const auto &[url, expected] : cases)
    EXPECT_EQ(is_allowed_download_url(url, settings), expected) << url;
  // The build's own domain is an ".invalid" name that nothing can serve.
  EXPECT_FALSE(is_allowed_download_url("https://dl.varno.test/pkg"));
}

TEST(UrlPolicy, RedirectChain) {
  ClientSettings settings;
  settings.allowed_domain = "varno.test";
  const std::string allowed = "https://dl.varno.test/pkg";
  auto chain = [](std::size_t n) { return std::vector<std::string>(n, "https://dl.varno.test/hop"); };
  // Up to 4 redirects (the chain holds the first address and 3 earlier redirects) are followed.
  for (std::size_t n = 1; n <= 4; ++n)
    EXPECT_TRUE(update_redirect_policy({allowed, chain(n)}, settings).has_value()) << n;
  // Five entries mean the first address and four redirects already followed, so this would be the
  // fifth redirect. It is refused for the count alone, as the target itself is allowed.
  const auto fifth = update_redirect_policy({allowed, chain(5)}, settings);
  ASSERT_FALSE(fifth.has_value());
  EXPECT_EQ(fifth.error(), "çok fazla yönlendirme");
  // The chain is short here, so only the address can cause the refusal. The message names the
  // refused target in full.
  const auto plain = update_redirect_policy({"http://dl.varno.test/pkg", chain(1)}, settings);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), "izin verilmeyen adrese yönlendirme reddedildi: http://dl.varno.test/pkg");
  EXPECT_FALSE(update_redirect_policy({"https://evil.example/pkg", chain(1)}, settings).has_value());
}

TEST(Base64, StrictDecoding) {
  // Each byte string has exactly one accepted spelling. In "Zg==" the g stands for 32, binary
  // 100000, whose four unused low bits are zero; h is 33, binary 100001, so "Zh==" would decode to
  // the same "f" with a stray bit and is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zh==", std::nullopt}, // trailing bits not zero
      {"Zm9=", std::nullopt}, // trailing bits not zero
      {"Zg", std::nullopt},   // padding missing
      {"Zg=", std::nullopt},  // padding short
      {"Z===", std::nullopt}, // three padding characters
      {"Zg==Zg==", std::nullopt},
      {"Zm=v", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm-v", std::nullopt}, // URL alphabet
      {"+/+/", std::string("\xfb\xff\xbf")},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(decode_base64_strict(text), expected) << text;
  // Encoding and then decoding must give the input back. One byte needs two padding characters,
  // two bytes need one and three need none, so the short strings go through each form of ending.
  for (std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\x00\x80"})
    EXPECT_EQ(decode_base64_strict(encode_base64(bytes)), bytes);
}

namespace {

// S + L, little-endian, for a 64-byte signature.
std::string add_group_order_to_s(std::string signature) {
  static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  // Adds byte by byte with a carry, over bytes 32 to 63 only; R in the first half stays as it is.
  // For example 0x20 + 0xed = 0x10d stores 0x0d and carries 1. The base point has order L, so S +
  // L satisfies the same curve equation as S, and only a range check on S can tell the two apart.
  // S must be below L on entry, which leaves no carry after the last byte.
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + order[i] + carry;
    signature[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return signature;
}

// Gives OpenSSL's own verdict, without the checks of verify_signature_with_key. Ed25519 does its
// own hashing, so the digest type is null and the message goes in with one call. A key that
// OpenSSL cannot load leaves pkey null; the && chain then stops early, and EVP_PKEY_free accepts
// null. A refusal and an error both give false.
bool openssl_accepts(const std::string &key, const std::string &signature, std::string_view message) {
  EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(key.data()), key.size());
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  const bool ok = pkey != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

} // namespace

TEST(VerifySignature, AcceptsOnlyTheExactSignature) {
  varno::core::testing::TestSigningKey key;
  ClientSettings settings;
  settings.update_public_key = key.public_key_base64();
  const std::string message = "0.14.7:" + std::string(64, 'a');
  const std::string raw = key.sign_raw(message);
  const std::string good = encode_base64(raw);
  // 64 bytes are 21 groups of three and one byte over, so the text has 22 groups of four
  // characters and ends in "==". The "padding removed" case relies on this when it keeps the first
  // 86.
  ASSERT_EQ(good.size(), 88u);

  struct Case {
    const char *name;
    std::string signature;
    bool expected;
  };
  std::string other_byte = raw;
  // Flips one bit inside R. Length and Base64 stay valid, so the refusal has to come from checking
  // the signature itself.
  other_byte[10] ^= 1;
  // White space around the text is dropped, the two-byte no-break space included, but white space
  // inside it is an error. Padding and the decoded length of 64 bytes must be exact.
  const std::vector<Case> cases = {
      {"valid", good, true},
      {"trailing line break", good + "\n", true},
      {"surrounding spaces", "  " + good + " \t", true},
      {"no-break spaces", "\u00a0" + good + "\u00a0", true},
      {"padding removed", good.substr(0, 86), false},
      {"63 bytes", encode_base64(raw.substr(0, 63)), false},
      {"65 bytes", encode_base64(raw + "x"), false},
      {"empty", "", false},
      {"one bit changed", encode_base64(other_byte), false},
      {"S plus the group order", encode_base64(add_group_order_to_s(raw)), false},
      {"space inside", good.substr(0, 40) + " " + good.substr(40), false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(verify_signature(message, c.signature, settings), c.expected) << c.name;
  EXPECT_FALSE(verify_signature(message + "x", good, settings));
  // Keys that are not 32 bytes of canonical Base64.
  EXPECT_FALSE(verify_signature_with_key(message, good, key.public_key_base64().substr(0, 43)));
  // The 43-character key above is a 32-byte key without its single "=", so the padding rule holds
  // for keys as well as for signatures. A missing key is an ordinary refusal too.
  EXPECT_FALSE(verify_signature_with_key(message, good, ""));
  // The build's own key is all zeros and verifies nothing.
  EXPECT_FALSE(verify_signature(message, good));
}

TEST(VerifySignature, SmallOrderKeysAndNonCanonicalPointsAreRefused) {
  // The identity key with R = identity and S = 0: OpenSSL 3.0 verifies this for any message.
  std::string identity(32, '\0');
  // A point is stored as its y in little-endian order, with the sign of x in the top bit. y = 1
  // with x = 0 is the neutral element.
  identity[0] = 1;
  // Verification compares S*B with R + k*A. With S = 0 and both R and A neutral, both sides are
  // neutral whatever k is, and k is the only place where the message enters.
  const std::string forged = identity + std::string(32, '\0');
  const std::string message = "9.9.9:" + std::string(64, 'b');
  // Only printed, not asserted, because the answer depends on the OpenSSL in use. The refusal
  // below has to hold either way.
  if (!openssl_accepts(identity, forged, message))
    std::cout << "note: this OpenSSL refuses the identity forgery on its own\n";
  EXPECT_FALSE(verify_signature_with_key(message, encode_base64(forged), encode_base64(identity)));

  // Small-order keys of order 8: [k]A is the identity for one message in eight; find one OpenSSL takes.
  std::string order8(32, '\0');
  const unsigned char y[32] = {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
                               0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
                               0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05};
  std::memcpy(order8.data(), y, 32);
  const std::string forged8 = identity + std::string(32, '\0');
  int accepted_by_openssl = 0;
  // A new message gives a new k, and with an order-8 key the equation holds when k is a multiple
  // of 8. About 8 of the 64 tries can therefore be expected to pass in OpenSSL alone, yet each one
  // must be refused here.
  for (int i = 0; i < 64; ++i) {
    const std::string m = "1.0." + std::to_string(i) + ":" + std::string(64, 'c');
    if (openssl_accepts(order8, forged8, m))
      ++accepted_by_openssl;
    EXPECT_FALSE(verify_signature_with_key(m, encode_base64(forged8), encode_base64(order8))) << m;
  }
  std::cout << "OpenSSL alone took " << accepted_by_openssl << " of 64 forgeries under an order-8 key\n";

  // A real key with its y made non-canonical (y + p does not fit), and a real signature whose R is small-order.
  varno::core::testing::TestSigningKey key;
  const std::string raw = key.sign_raw(message);
  std::string small_r = raw;
  // R is the first 32 bytes of a signature. S and the key stay genuine.
  std::memcpy(small_r.data(), identity.data(), 32);
  EXPECT_FALSE(verify_signature_with_key(message, encode_base64(small_r), key.public_key_base64()));
  std::string non_canonical(32, '\xff');
  // p is 2^255 - 19, so this y is a second spelling of 18. The top bit is cleared because it holds
  // the sign of x and is not part of y.
  non_canonical[31] = 0x7f; // y = 2^255 - 1 >= p
  EXPECT_FALSE(verify_signature_with_key(message, encode_base64(raw), encode_base64(non_canonical)));
}

TEST(TestSettings, FromTheEnvironmentOfTestRuns) {
  // Each variable is guarded and then cleared, so settings from the environment of the test run
  // cannot reach the first half. With none of them set, the result must agree with a default
  // ClientSettings.
  EnvGuard domain("VARNO_TEST_UPDATE_DOMAIN"), manifest("VARNO_TEST_UPDATE_MANIFEST_URL"),
      key("VARNO_TEST_UPDATE_PUBKEY"), ca("VARNO_TEST_CA_FILE"), resolve("VARNO_TEST_RESOLVE");
  for (const char *name : {"VARNO_TEST_UPDATE_DOMAIN", "VARNO_TEST_UPDATE_MANIFEST_URL", "VARNO_TEST_UPDATE_PUBKEY",
                           "VARNO_TEST_CA_FILE", "VARNO_TEST_RESOLVE"})
    ::unsetenv(name);
  const ClientSettings built_in = varno::core::testing::test_settings_from_environment();
  const ClientSettings configured;
  EXPECT_EQ(built_in.allowed_domain, configured.allowed_domain);
  EXPECT_EQ(built_in.manifest_url, configured.manifest_url);
  EXPECT_EQ(built_in.update_public_key, configured.update_public_key);
  EXPECT_TRUE(built_in.resolve.empty());

  ::setenv("VARNO_TEST_UPDATE_DOMAIN", "varno.test", 1);
  ::setenv("VARNO_TEST_UPDATE_MANIFEST_URL", "https://updates.varno.test:4443/latest.json", 1);
  ::setenv("VARNO_TEST_UPDATE_PUBKEY", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n", 1);
  ::setenv("VARNO_TEST_CA_FILE", "/tmp/ca.pem", 1);
  ::setenv("VARNO_TEST_RESOLVE", "updates.varno.test:4443:127.0.0.1, dl.varno.test:4443:127.0.0.1", 1);
  // The line feed after the key is gone, as a key read from a file may end in one. The resolve
  // text is split at the comma, and the space behind it is dropped.
  const ClientSettings test = varno::core::testing::test_settings_from_environment();
  EXPECT_EQ(test.allowed_domain, "varno.test");
  EXPECT_EQ(test.manifest_url, "https://updates.varno.test:4443/latest.json");
  EXPECT_EQ(test.update_public_key, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(test.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(test.resolve,
            (std::vector<std::string>{"updates.varno.test:4443:127.0.0.1", "dl.varno.test:4443:127.0.0.1"}));
}
