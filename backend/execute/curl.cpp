/*
 * Lends pairs of curl handles from a mutex-guarded pool and builds the one share handle of the
 * process. CurlLease::take hands out a kept pair or makes a new one, and the lease's destructor
 * puts it back. Both places that create handles call initCurl first.
 */
#include "execute/curl.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

// Indexed by curl_lock_data, so DNS lookups do not wait for TLS sessions. The access kind is
// ignored: shared readers exclude each other too.
std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { locks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { locks[data].unlock(); }

// Handles kept for the next calls; more calls at once make their own.
constexpr std::size_t kKeptHandles = 8;
std::mutex keptMutex;
std::vector<std::pair<CurlMulti, CurlEasy>> kept;

}  // namespace

CurlLease CurlLease::take() {
  {
    std::lock_guard lock(keptMutex);
    if (!kept.empty()) {
      auto [multi, easy] = std::move(kept.back());
      kept.pop_back();
      return CurlLease(std::move(multi), std::move(easy));
    }
  }
  initCurl();
  return CurlLease(CurlMulti(curl_multi_init()), CurlEasy(curl_easy_init()));
}

CurlLease::~CurlLease() {
  // A moved-from lease has null handles and stops here, so a pair goes back only once.
  if (!*this || !keep_) return;
  std::lock_guard lock(keptMutex);
  // With eight pairs kept, the members free this one after the lock is released.
  if (kept.size() < kKeptHandles) kept.emplace_back(std::move(multi_), std::move(easy_));
}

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
