// Owners of libcurl handles, and the shared default transport: one
// connection cache (with DNS and TLS sessions) for every request to an
// origin without an added certificate authority.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace vantrel {

struct CurlEasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;

struct CurlMultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;

class CurlSlist {
 public:
  CurlSlist() = default;
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(list_); }
  void append(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Initialises libcurl once for the process.
void initCurl();

// The share handle of the default transport, with a lock per shared part.
CURLSH* sharedConnections();

}  // namespace vantrel
