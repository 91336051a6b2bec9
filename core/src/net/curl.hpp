// libcurl's process-wide set-up and its two handle kinds, each freed by its owner: the ground both HTTP clients of
// the programs (update requests and the desktop's loopback client) stand on.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace varno::core {

struct CurlEasyDeleter {
  void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Appends one line to the list; false when curl could not, and the list then stays as it was.
[[nodiscard]] bool append_line(CurlList &list, const std::string &line);

// curl_global_init, run once in the process by whichever client comes first; every call gives its result.
CURLcode curl_ready();

} // namespace varno::core
