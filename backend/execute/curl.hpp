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

// A multi handle and an easy handle for one call, taken from a small pool
// and given back when the lease ends, so that calls do not set them up
// again. The easy handle is reset before each use, so options that point
// into a finished call are never read again.
class CurlLease {
 public:
  // Empty when libcurl is out of memory.
  static CurlLease take();
  CurlLease(CurlLease&&) noexcept = default;
  CurlLease& operator=(CurlLease&&) = delete;
  ~CurlLease();

  explicit operator bool() const { return multi_ && easy_; }
  CURLM* multi() const { return multi_.get(); }
  // Not kept for later calls: they are cleaned up as the lease ends.
  void discard() { keep_ = false; }
  // Reset to libcurl's defaults, for the next request of the call.
  CURL* freshEasy() const {
    curl_easy_reset(easy_.get());
    return easy_.get();
  }

 private:
  CurlLease(CurlMulti multi, CurlEasy easy) : multi_(std::move(multi)), easy_(std::move(easy)) {}
  CurlMulti multi_;
  CurlEasy easy_;
  bool keep_ = true;
};

// Initialises libcurl once for the process.
void initCurl();

// The share handle of the default transport, with a lock per shared part.
CURLSH* sharedConnections();

}  // namespace vantrel
