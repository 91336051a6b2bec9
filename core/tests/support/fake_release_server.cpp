/*
 * Serves generated packages and manifests over HTTPS on a free loopback port, with keys and
 * certificates made afresh in the constructor. One thread accepts connections and starts a thread
 * for each; that thread reads a single request, gets a Reply from the handler registered for its
 * path and streams it, if asked slowly, cut short, stalled or not at all. Tests register handlers
 * with route, point a client here with settings, and then read back the recorded requests and
 * pauses. mutex_ guards the state shared between threads, except for the pauses, which have their
 * own lock because they can outlive the server.
 */
#include "core/tests/support/fake_release_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

#include "core/src/security/security.hpp"

namespace varno::core::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Scrambles a number so that neighbouring inputs give unrelated words. It keeps no state, which
// lets Package compute any word directly without producing those before it.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const char *reason_phrase(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 206:
    return "Partial Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 304:
    return "Not Modified";
  case 307:
    return "Temporary Redirect";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 416:
    return "Range Not Satisfiable";
  case 500:
    return "Internal Server Error";
  // A status without an entry still gets a word, so a handler may use any number and the status
  // line keeps its three parts.
  default:
    return "Status";
  }
}

// Deleters for the smart pointers below, so that keys and certificates are freed also when a later
// step throws.
struct KeyDeleter {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509 *cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// The context names issuer and subject because some values are derived from them: "hash" for the
// subject key identifier is taken from the subject's public key. The key must therefore be set on
// cert before this is called.
void add_extension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr)
    throw std::runtime_error("certificate extension failed");
  // X509_add_ext stores a copy, so the extension made here still has to be freed. -1 puts it at
  // the end.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Makes a CA or a server certificate. A null issuer means self-signed, and signer must then be the
// certificate's own key. The signature covers all other fields, so signing comes last and nothing
// may be changed after it.
CertPtr make_certificate(EVP_PKEY *key, EVP_PKEY *signer, X509 *issuer, const char *common_name, bool ca,
                         const std::string &alt_names) {
  CertPtr cert(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the first that allows extensions.
  X509_set_version(cert.get(), 2);
  static std::atomic<long> serial{1};
  // The counter tells certificates of one process apart and the process id those of different
  // ones: process 1234 uses 1234001, then 1234002.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++ + static_cast<long>(::getpid()) * 1000);
  // Valid from an hour ago until seven days ahead. The hour leaves room for a clock that runs
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(common_name), -1, -1, 0);
  // A self-signed certificate takes its own subject as issuer name, so the subject has to be
  // filled in before the next line copies it.
  X509 *issuer_cert = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert));
  add_extension(cert.get(), issuer_cert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert.get(), issuer_cert, NID_key_usage,
                ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  if (!ca) {
    add_extension(cert.get(), issuer_cert, NID_ext_key_usage, "serverAuth");
    // Clients match the host against these names and not against the common name, so each host a
    // test uses has to be listed.
    add_extension(cert.get(), issuer_cert, NID_subject_alt_name, alt_names.c_str());
  }
  if (X509_sign(cert.get(), signer, EVP_sha256()) == 0)
    throw std::runtime_error("certificate signing failed");
  return cert;
}

// One object shared by the connections. serve casts tls_ back to this type.
struct Tls {
  asio::ssl::context context{asio::ssl::context::tls_server};
  KeyPtr key;
  CertPtr cert;
};

// "bytes=a-b" or "bytes=a-" against a size; nothing when the range cannot be served.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string &range, std::uint64_t size) {
  if (!range.starts_with("bytes="))
    return std::nullopt;
  const std::string spec = range.substr(6);
  const auto dash = spec.find('-');
  // A dash in first place is the "last n bytes" form, such as bytes=-500, which is not supported
  // here.
  if (dash == std::string::npos || dash == 0)
    return std::nullopt;
  // std::stoull throws on text without digits and on numbers that do not fit, and both count as a
  // range that cannot be served.
  try {
    const std::uint64_t first = std::stoull(spec.substr(0, dash));
    // Without an end, the range runs to the last byte: with size 1000, bytes=200- gives 200 to
    // 999, and bytes=200-5000 is cut to the same. bytes=1000- starts past the end and is refused.
    // With size 0 the subtraction wraps, but first >= size then returns before last is used.
    std::uint64_t last = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
    if (first >= size || last < first)
      return std::nullopt;
    last = std::min(last, size - 1);
    return std::pair{first, last};
  } catch (...) {
    return std::nullopt;
  }
}

} // namespace

// The byte at position p is taken from the word numbered p / 8, so it is the same wherever a read
// starts, and a resumed download fits its first part. A read from offset 13 starts in word 1 with
// a shift of 40 bits and moves to word 2 at position 16.
void Package::fill(std::uint64_t offset, char *out, std::size_t length) const {
  std::uint64_t word_index = offset / 8;
  std::uint64_t word = splitmix64(seed_ * 0x1000003ull + word_index);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t position = offset + i;
    if (position / 8 != word_index) {
      word_index = position / 8;
      word = splitmix64(seed_ * 0x1000003ull + word_index);
    }
    char byte = static_cast<char>((word >> ((position % 8) * 8)) & 0xFF);
    // XOR with a value other than zero changes the byte whatever it was, so a flipped package
    // surely differs from the original.
    if (flipped_ && *flipped_ == position)
      byte = static_cast<char>(byte ^ 0x5A);
    out[i] = byte;
  }
}

std::string Package::bytes(std::uint64_t offset, std::size_t length) const {
  std::string out(length, '\0');
  fill(offset, out.data(), length);
  return out;
}

// The digest is computed at the first call and kept. The lock covers the whole computation, so a
// second thread waits for the result and does not hash the package again.
std::string Package::sha256() const {
  std::lock_guard lock(*sha_mutex_);
  if (sha256_.empty()) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string buffer(1 << 20, '\0');
    for (std::uint64_t offset = 0; offset < size_; offset += buffer.size()) {
      // The last block may be shorter: 1 MiB and 10 bytes are hashed as 1048576 and then 10 bytes.
      // The package is never held in memory as a whole.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
      fill(offset, buffer.data(), n);
      EVP_DigestUpdate(ctx, buffer.data(), n);
    }
    unsigned char digest[32];
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    EVP_MD_CTX_free(ctx);
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char b : digest) {
      sha256_.push_back(hex[b >> 4]);
      sha256_.push_back(hex[b & 15]);
    }
  }
  return sha256_;
}

// Replaces the first header of that name or appends a new one. Names are compared with case, so
// "content-length" would be added next to "Content-Length".
void set_header(Reply &reply, const std::string &name, std::string value) {
  for (auto &[key, existing] : reply.headers)
    if (key == name) {
      existing = std::move(value);
      return;
    }
  reply.headers.emplace_back(name, std::move(value));
}

// Takes out each header with exactly this spelling. If there is none, the reply stays as it was.
void remove_header(Reply &reply, const std::string &name) {
  std::erase_if(reply.headers, [&](const auto &header) { return header.first == name; });
}

Reply full_package_reply(std::shared_ptr<const Package> package) {
  Reply reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", "application/octet-stream"},
                   {"Content-Length", std::to_string(package->size())},
                   {"Accept-Ranges", "bytes"}};
  // The size must be read before the next line moves the pointer away.
  reply.length = package->size();
  reply.package = std::move(package);
  return reply;
}

// Without a Range header, or with honour_range false, the whole package goes out with 200, as from
// a server that does not support ranges. Otherwise the answer is 206 with the part, or 416 when
// parse_range finds nothing to serve.
Reply package_reply(std::shared_ptr<const Package> package, const RecordedRequest &request, bool honour_range) {
  if (!honour_range || !request.has_range)
    return full_package_reply(std::move(package));
  const auto range = parse_range(request.range, package->size());
  if (!range) {
    Reply reply = text_reply(416, "", "text/plain");
    set_header(reply, "Content-Range", fmt::format("bytes */{}", package->size()));
    return reply;
  }
  Reply reply;
  reply.status = 206;
  reply.offset = range->first;
  // Both ends are inclusive, hence the +1: 200 to 999 are 800 bytes.
  reply.length = range->second - range->first + 1;
  reply.headers = {{"Content-Type", "application/octet-stream"},
                   {"Content-Length", std::to_string(reply.length)},
                   {"Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->second, package->size())}};
  reply.package = std::move(package);
  return reply;
}

Reply text_reply(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  // The length is taken from body before the next line moves it out.
  reply.headers = {{"Content-Type", std::move(content_type)}, {"Content-Length", std::to_string(body.size())}};
  reply.body = std::move(body);
  return reply;
}

// The location is used as given, with no check, so a test can also send a client to plain HTTP or
// to a foreign host.
Reply redirect_reply(std::string location, int status) {
  Reply reply = text_reply(status, "", "text/plain");
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// Everything that a connection uses is ready before the acceptor thread starts in the last line.
// The CA's private key lives only inside this constructor.
FakeReleaseServer::FakeReleaseServer(const fs::path &folder)
    : pauses_(std::make_shared<std::vector<std::chrono::milliseconds>>()),
      pauses_mutex_(std::make_shared<std::mutex>()) {
  fs::create_directories(folder);
  auto tls = std::make_shared<Tls>();
  KeyPtr ca_key(EVP_EC_gen("P-256"));
  tls->key.reset(EVP_EC_gen("P-256"));
  if (!ca_key || !tls->key)
    throw std::runtime_error("test key generation failed");
  CertPtr ca_cert = make_certificate(ca_key.get(), ca_key.get(), nullptr, "Varno test CA", true, "");
  // The foreign host is in the certificate as well, so when a client refuses it, the cause is the
  // client's own host rule and not a failed TLS check.
  const std::string alt_names =
      fmt::format("DNS:{},DNS:{},DNS:{},DNS:{}", test_domain, update_host, package_host, foreign_host);
  tls->cert = make_certificate(tls->key.get(), ca_key.get(), ca_cert.get(), package_host, false, alt_names);
  SSL_CTX *ctx = tls->context.native_handle();
  // The context takes its own references to both, so tls->cert and tls->key keep their owners.
  if (SSL_CTX_use_certificate(ctx, tls->cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, tls->key.get()) != 1)
    throw std::runtime_error("TLS context set-up failed");
  tls_ = tls;

  // The client is given this file as its CA through settings, and without it the handshake would
  // fail.
  ca_file_ = folder / "ca.pem";
  FILE *out = std::fopen(ca_file_.c_str(), "w");
  if (out == nullptr || PEM_write_X509(out, ca_cert.get()) != 1)
    throw std::runtime_error("writing ca.pem failed");
  std::fclose(out);
  FILE *key_out = std::fopen((folder / "pubkey.b64").c_str(), "w");
  if (key_out == nullptr)
    throw std::runtime_error("writing pubkey.b64 failed");
  std::fputs(key_.public_key_base64().c_str(), key_out);
  std::fclose(key_out);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one and test runs side by side do not collide.
  // getsockname then tells which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    throw std::runtime_error("test server cannot listen");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeReleaseServer::~FakeReleaseServer() {
  // Set before the shutdown, so that the accept loop, once woken, sees it and leaves and does not
  // try again.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The socket is closed only after the join, because its number could otherwise be reused while
  // accept4 still works on it. From here on no connection is added.
  acceptor_.join();
  ::close(listen_fd_);
  // Wakes the threads that wait in a stall or in pacing. They would otherwise hold up the joins
  // below.
  release_stalls();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Shutting the sockets down ends blocked reads and writes, but closing them is left to each
    // thread's finish.
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because each one needs mutex_ in
    // finish before it can end.
    connections.swap(connections_);
  }
  for (auto &thread : connections)
    thread.join();
}

std::string FakeReleaseServer::url(const std::string &host, const std::string &path) const {
  return fmt::format("https://{}:{}{}", host, port_, path);
}

ClientSettings FakeReleaseServer::settings(const fs::path &folder) const {
  ClientSettings settings;
  settings.allowed_domain = test_domain;
  settings.update_public_key = key_.public_key_base64();
  settings.manifest_url = url(update_host, "/latest.json");
  settings.ca_file = ca_file_.string();
  // Each entry reads host:port:address and sends that name to the loopback address without DNS.
  for (const char *host : {test_domain, update_host, package_host, foreign_host})
    settings.resolve.push_back(fmt::format("{}:{}:127.0.0.1", host, port_));
  // Pauses are written down and not slept, so tests with retries finish at once. The lambda shares
  // ownership of the list and its mutex, so the settings still work after the server is gone.
  settings.pause = [pauses = pauses_, mutex = pauses_mutex_](std::chrono::milliseconds d) {
    std::lock_guard lock(*mutex);
    pauses->push_back(d);
  };
  settings.data_folder = folder / "data";
  settings.update_folder = folder / "cache" / "varno-update";
  return settings;
}

std::vector<std::chrono::milliseconds> FakeReleaseServer::pauses() const {
  std::lock_guard lock(*pauses_mutex_);
  return *pauses_;
}

// A later call for the same path replaces the handler, also while the server runs. The path's
// request count goes on and does not restart at 0.
void FakeReleaseServer::route(const std::string &path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

std::vector<RecordedRequest> FakeReleaseServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Compares the target as the client sent it, so a query string would have to be part of path.
std::vector<RecordedRequest> FakeReleaseServer::requests_for(const std::string &path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto &request : requests_)
    if (request.target == path)
      out.push_back(request);
  return out;
}

void FakeReleaseServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  // With the counts gone, the next request for each path is number 0 again. The routes stay.
  counts_.clear();
  std::lock_guard pause_lock(*pauses_mutex_);
  pauses_->clear();
}

void FakeReleaseServer::release_stalls() {
  {
    // The flag changes under the mutex, so a thread cannot check it, miss the change and then go
    // to sleep. It stays set, so later stalls end at once.
    std::lock_guard lock(mutex_);
    stalls_released_ = true;
  }
  stall_released_.notify_all();
}

void FakeReleaseServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_)
        return;
      continue;
    }
    std::lock_guard lock(mutex_);
    // Checked again under the lock, for a connection that came in just as the stop began.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Entered before its thread starts, so that the erase in finish finds it.
    open_fds_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// Each request is recorded, also one with no route, which gets a 404. The handler is copied and
// runs without the lock, so it may call route or requests on this server, and a slow one does not
// hold up other connections.
Reply FakeReleaseServer::answer(const RecordedRequest &request) {
  Handler handler;
  int index = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const auto route = routes_.find(request.target);
    if (route == routes_.end())
      return text_reply(404, "bulunamadı", "text/plain");
    handler = route->second;
    // The handler gets the number of earlier requests for this target: 0 for the first, 2 for the
    // third. A test can so fail the first try and serve the second.
    index = counts_[request.target]++;
  }
  return handler(request, index);
}

void FakeReleaseServer::serve(int fd) {
  auto tls = std::static_pointer_cast<Tls>(tls_);
  asio::io_context io;
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls->context);
  boost::system::error_code ec;
  // From here the stream owns the descriptor, and finish closes it.
  stream.next_layer().assign(asio::ip::tcp::v4(), fd, ec);
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
    stream.next_layer().close(ec); // closed under the lock, so the stop never shuts a reused descriptor
  };
  stream.handshake(asio::ssl::stream_base::server, ec);
  // A client that rejects the certificate ends here, so it leaves no recorded request.
  if (ec)
    return finish();
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(stream, buffer, request, ec);
  if (ec)
    return finish();

  RecordedRequest recorded;
  std::string host(request[http::field::host]);
  // Only the name is kept: dl.varno.test:8443 is recorded as dl.varno.test.
  if (const auto colon = host.rfind(':'); colon != std::string::npos)
    host.resize(colon);
  recorded.host = host;
  recorded.target = std::string(request.target());
  recorded.method = std::string(request.method_string());
  recorded.body = request.body();
  recorded.content_type = std::string(request[http::field::content_type]);
  recorded.accept = std::string(request[http::field::accept]);
  // A missing header reads as empty text, so a flag of its own tells a missing one from an empty
  // one.
  recorded.has_range = request.find(http::field::range) != request.end();
  recorded.range = std::string(request[http::field::range]);
  recorded.user_agent = std::string(request[http::field::user_agent]);
  recorded.has_if_none_match = request.find(http::field::if_none_match) != request.end();
  recorded.if_none_match = std::string(request[http::field::if_none_match]);
  recorded.cache_control = std::string(request[http::field::cache_control]);
  const Reply reply = answer(recorded);
  // The request is already recorded, but the client gets no byte of an answer.
  if (reply.drop) {
    ::shutdown(fd, SHUT_RDWR);
    return finish();
  }

  // The head is written by hand from the handler's headers, so a Content-Length that does not fit
  // the body goes out unchanged.
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
  for (const auto &[name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  asio::write(stream, asio::buffer(head), ec);

  const std::uint64_t body_total = reply.body.size() + (reply.package ? reply.length : 0);
  // A send_limit below the total cuts the body while the headers still promise all of it, which
  // looks like a broken transfer to the client.
  const std::uint64_t limit = std::min(body_total, reply.send_limit.value_or(body_total));
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  std::string chunk;
  while (!ec && sent < limit && !stopping_) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, limit - sent));
    chunk.resize(n);
    // The text body comes first and the package part after it. Once past the body, one fill call
    // does the rest of the chunk: with a 10-byte body and offset 100, position 10 is package byte
    // 100.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t position = sent + i;
      if (position < reply.body.size())
        chunk[i] = reply.body[position];
      else {
        const std::size_t rest = n - i;
        reply.package->fill(reply.offset + (position - reply.body.size()), chunk.data() + i, rest);
        break;
      }
    }
    asio::write(stream, asio::buffer(chunk), ec);
    sent += n;
    if (reply.bytes_per_second > 0) {
      // The due time is counted from the start and the total sent, so small delays do not add up:
      // at 65536 bytes per second, 131072 bytes are due after 2 s. Only a stop of the server ends
      // the wait early.
      const auto due = started + std::chrono::microseconds(sent * 1000000 / reply.bytes_per_second);
      std::unique_lock lock(mutex_);
      stall_released_.wait_until(lock, due, [&] { return stopping_.load(); });
    }
  }

  if (reply.end == Reply::End::stall && !ec) {
    std::unique_lock lock(mutex_);
    // Keeps the connection open and silent until release_stalls, the stop or 60 seconds, whichever
    // comes first. It is then cut off below, since the end is not graceful.
    stall_released_.wait_for(lock, std::chrono::seconds(60), [&] { return stalls_released_ || stopping_.load(); });
  }
  // A body that a stop or a write error interrupted is never closed as if it were complete.
  if (reply.end == Reply::End::graceful && !ec && sent == limit)
    stream.shutdown(ec); // close_notify: the end of the body is the real end
  else
    ::shutdown(fd, SHUT_RDWR); // cut off without close_notify
  finish();
}

// Registers a fixed set of good and faulty downloads and manifests, and returns JSON that gives
// for each case its address, hash, signature and signed text. The handlers hold the packages and
// texts themselves, so they work after this function returns.
std::string install_standard_cases(FakeReleaseServer &server) {
  const std::string version = "0.15.0";
  auto good = std::make_shared<const Package>(300 * 1024 + 7, 1);
  // Offered below with the hash and signature of the good package, so the signature check passes
  // and only hashing the received bytes can reveal the difference.
  auto corrupt = std::make_shared<const Package>(good->corrupted(150 * 1024));
  // The signature covers version and hash together, so neither can be exchanged alone.
  const std::string message = version + ":" + good->sha256();
  const std::string sig = server.key().sign(message);
  nlohmann::json fixtures = nlohmann::json::object();
  auto add = [&](const std::string &name, const std::string &url, const std::string &sha, const std::string &signature,
                 const std::string &signed_message) {
    fixtures[name] = {{"url", url}, {"sha256", sha}, {"sig", signature}, {"message", signed_message}};
  };
  const std::string host = package_host;

  server.route("/pkg/good", [good](const RecordedRequest &r, int) { return package_reply(good, r); });
  add("good", server.url(host, "/pkg/good"), good->sha256(), sig, message);
  server.route("/pkg/corrupt", [corrupt](const RecordedRequest &r, int) { return package_reply(corrupt, r); });
  add("corrupt", server.url(host, "/pkg/corrupt"), good->sha256(), sig, message);
  server.route("/pkg/http404", [](const RecordedRequest &, int) { return text_reply(404, "yok", "text/plain"); });
  add("http404", server.url(host, "/pkg/http404"), good->sha256(), sig, message);
  // Five redirects in a row: /pkg/redirect5, then /1 to /4 below it, and the last leads to the
  // good package. That is one more than update_redirect_policy allows, so the client must stop
  // although the end is valid.
  for (int hop = 0; hop < 5; ++hop) {
    const std::string from = hop == 0 ? "/pkg/redirect5" : fmt::format("/pkg/redirect5/{}", hop);
    const std::string to =
        hop == 4 ? server.url(host, "/pkg/good") : server.url(host, fmt::format("/pkg/redirect5/{}", hop + 1));
    server.route(from, [to](const RecordedRequest &, int) { return redirect_reply(to); });
  }
  add("redirect5", server.url(host, "/pkg/redirect5"), good->sha256(), sig, message);
  // Host, port and path are those of the good package. Only the scheme differs, so it alone is the
  // ground for refusal.
  const std::string plain = fmt::format("http://{}:{}/pkg/good", host, server.port());
  server.route("/pkg/redirect_http", [plain](const RecordedRequest &, int) { return redirect_reply(plain); });
  add("redirect_http", server.url(host, "/pkg/redirect_http"), good->sha256(), sig, message);

  // The version carries a "v" here but not in the signed text, so a client has to drop it before
  // it checks the signature.
  const nlohmann::json manifest = {{"version", "v" + version},
                                   {"notes", "Yeni sürüm"},
                                   {"url", server.url(host, "/pkg/good")},
                                   {"sha256", good->sha256()},
                                   {"sig", sig}};
  nlohmann::json bad_sig = manifest;
  // A genuine signature by the right key, but for another hash. It is well formed and fails only
  // when checked against this manifest.
  bad_sig["sig"] = server.key().sign(version + ":" + std::string(64, '0'));
  const std::string good_text = manifest.dump(), bad_text = bad_sig.dump();
  // Half of the JSON text. text_reply counts the shortened body, so the transfer is complete and
  // only parsing can fail.
  const std::string short_text = good_text.substr(0, good_text.size() / 2);
  server.route("/manifest/good.json", [good_text](const RecordedRequest &, int) { return text_reply(200, good_text); });
  server.route("/manifest/badsig.json", [bad_text](const RecordedRequest &, int) { return text_reply(200, bad_text); });
  server.route("/manifest/short.json",
               [short_text](const RecordedRequest &, int) { return text_reply(200, short_text); });
  server.route("/manifest/404.json", [](const RecordedRequest &, int) { return text_reply(404, "yok", "text/plain"); });
  add("manifest_good", server.url(update_host, "/manifest/good.json"), good->sha256(), sig, message);
  add("manifest_badsig", server.url(update_host, "/manifest/badsig.json"), good->sha256(), sig, message);
  add("manifest_short", server.url(update_host, "/manifest/short.json"), good->sha256(), sig, message);
  add("manifest_404", server.url(update_host, "/manifest/404.json"), good->sha256(), sig, message);
  return fixtures.dump(2);
}

} // namespace varno::core::testing
