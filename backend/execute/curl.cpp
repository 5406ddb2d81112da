#include "execute/curl.hpp"

#include <array>
#include <cstdlib>
#include <mutex>

namespace vantrel {
namespace {

std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { locks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { locks[data].unlock(); }

}  // namespace

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

CURLSH* sharedConnections() {
  static CURLSH* share = [] {
    initCurl();
    CURLSH* handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return handle;
  }();
  return share;
}

}  // namespace vantrel
