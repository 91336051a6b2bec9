#include "core/src/net/curl.hpp"

#include <mutex>

namespace varno::core {

bool append_line(CurlList &list, const std::string &line) {
  curl_slist *next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr)
    return false;
  // curl_slist_append returns the head of the grown list, which is the old head when there was one.
  (void)list.release();
  list.reset(next);
  return true;
}

CURLcode curl_ready() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

} // namespace varno::core
