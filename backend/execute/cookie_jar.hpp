// Session cookie jars (RFC 6265): cookies kept per environment and origin
// in memory, with domain and path matching, host-only cookies, expiry
// (Max-Age before Expires) and Secure; a Domain attribute that names a
// public suffix (libpsl's list) is refused. Each jar has its own lock.
#pragma once

#include <chrono>
#include <compare>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrent_map.hpp"
#include "execute/send.hpp"

namespace vantrel {

class SessionJar final : public CookieJar {
 public:
  using Clock = std::chrono::system_clock;

  // Browsers' limits: a larger cookie is ignored; past the counts the
  // oldest cookies go.
  static constexpr std::size_t kMaxCookieBytes = 4096;  // name and value
  static constexpr std::ptrdiff_t kMaxCookiesPerDomain = 180;
  static constexpr std::size_t kMaxCookies = 3000;

  std::string cookieHeader(std::string_view url) override;
  void store(std::string_view url, const std::vector<std::string>& setCookie) override;

  // Names of the cookies the jar would send to `url`, longer paths first,
  // then earlier created first (RFC 6265 section 5.4 step 2).
  std::vector<std::string> names(std::string_view url);

  // For tests: stores as if the response came at `now`.
  void storeAt(std::string_view url, const std::vector<std::string>& setCookie,
               Clock::time_point now);

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, without a leading dot
    std::string path;
    std::string site;  // the registrable domain, for the per-domain limit
    bool hostOnly = true;
    bool secure = false;
    bool persistent = false;
    Clock::time_point expires;
    Clock::time_point created;
  };
  std::vector<const Cookie*> select(std::string_view url, Clock::time_point now);
  // Drops expired cookies, then the oldest beyond the limits; the newest
  // cookie is last.
  void evictBeyondLimits(Clock::time_point now);

  std::mutex mutex_;
  std::vector<Cookie> cookies_;
};

// The key of a jar: the environment name as received and the origin.
struct JarKey {
  std::string environment;
  std::string origin;

  friend auto operator<=>(const JarKey&, const JarKey&) = default;
};

using CookieJars = ConcurrentMap<JarKey, std::shared_ptr<SessionJar>>;

// The jar for the key, created empty on first use; concurrent first uses
// get the same jar.
std::shared_ptr<SessionJar> sessionJar(CookieJars& jars, const std::string& environment,
                                       const std::string& origin);

// The registrable domain of a host ("example.co.uk" for "a.example.co.uk"),
// or the host itself where there is none.
std::string registrableDomain(std::string_view host);

// Whether `domain` is a public suffix such as "com" or "co.uk".
bool isPublicSuffix(std::string_view domain);

}  // namespace vantrel
