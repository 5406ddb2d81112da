/*
 * Stores the cookies of responses and picks those that belong on a later request. Storing parses
 * each Set-Cookie line, settles its expiry, domain and path, and then adds, replaces or deletes
 * one entry; each addition is followed by eviction. Reading goes through select(), which drops
 * expired entries, filters by host, path and scheme, and sorts what is left. Both sides reduce the
 * URL to the same Target, so they compare hosts and paths in one form. The cookie list is shared
 * between threads, and the public methods take the jar's mutex before they reach it.
 */
#include "execute/cookie_jar.hpp"

#include <libpsl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>

#include "core/text.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

struct Target {
  std::string host;  // lower case
  std::string path;
  bool secure = false;
};

// Gives nothing for a URL without a usable host; storing then does nothing and selecting finds no
// cookies.
std::optional<Target> targetOf(std::string_view url) {
  auto parsed = parseUrl(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  std::string host = toLowerAscii(parsed->host);
  // An IPv6 host loses its brackets, so "[::1]" is stored and compared as "::1".
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return Target{host, parsed->path.empty() ? "/" : parsed->path, parsed->scheme == "https"};
}

// A colon marks IPv6. Digits and dots alone count as IPv4 without a check of their ranges, which
// is enough to keep such hosts out of suffix matching.
bool isIpAddress(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// RFC 6265 section 5.1.3.
bool domainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !isIpAddress(host);
}

// RFC 6265 section 5.1.4.
std::string defaultPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  std::size_t last = path.rfind('/');
  // Drops the last segment: "/v1/login" gives "/v1", and "/login" gives "/".
  return last == 0 ? "/" : std::string(path.substr(0, last));
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // "/v1" covers "/v1/x" but not "/v10". The index is in range because an equal path has returned
  // above, so the request path is longer here.
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

using Clock = SessionJar::Clock;
// duration_cast cuts toward zero, so this bound and the next lie within the clock's range and
// convert back to its ticks without overflow.
constexpr std::int64_t kLatestSecond =
    std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max().time_since_epoch())
        .count();
constexpr std::int64_t kEarliestSecond =
    std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::min().time_since_epoch())
        .count();

// RFC 6265 sections 5.2.1 and 5.2.2 let a time past the last one the clock
// can hold become that last time ("Expires=... 9999" is common).
Clock::time_point clampedTime(std::int64_t secondsSinceEpoch) {
  return Clock::time_point(
      std::chrono::seconds(std::clamp(secondsSinceEpoch, kEarliestSecond + 1, kLatestSecond)));
}

// RFC 6265 section 5.2.2: the expiry of a Max-Age value; nothing when the
// attribute is to be ignored.
std::optional<Clock::time_point> maxAgeExpiry(std::string_view value, Clock::time_point now) {
  bool negative = value.starts_with('-');
  std::string_view digits = negative ? value.substr(1) : value;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Any negative age means already expired, so its digits need no conversion and may be of any
  // length.
  if (negative) return Clock::time_point::min();
  std::int64_t seconds = 0;
  auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // from_chars leaves `seconds` at 0 when the number is too large. Without this line a huge age
  // would read as Max-Age=0 and delete the cookie.
  if (problem == std::errc::result_out_of_range) seconds = kLatestSecond;
  if (seconds == 0) return Clock::time_point::min();
  std::int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The limit is compared with a difference because adding first could overflow for an age near
  // the 64-bit maximum.
  return clampedTime(seconds > kLatestSecond - nowSeconds ? kLatestSecond : nowSeconds + seconds);
}

// A run of at most four digits as a number.
int smallNumber(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// RFC 6265 section 5.1.1, the cookie date algorithm.
std::optional<std::int64_t> parseCookieDate(std::string_view text) {
  // Digits and the colon (0x3a) fall in the gap between 0x2f and 0x3b, so "07:28:00" stays one
  // token.
  auto isDelimiter = [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x2f) || (byte >= 0x3b && byte <= 0x40) ||
           (byte >= 0x5b && byte <= 0x60) || (byte >= 0x7b && byte <= 0x7e);
  };
  // Each field takes the first token that fits, tried as time, day, month and then year. In "21
  // Oct 2015", 21 becomes the day; 2015 has too many digits for a day and becomes the year.
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isDelimiter(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    // Delimiters at the end of the text leave an empty token, and token[0] below needs at least
    // one character.
    if (token.empty()) continue;
    int a = 0, b = 0, c = 0;
    char tail = 0;
    std::string tokenText(token);
    // Three numbers are enough: %c accepts a character after the seconds without requiring one.
    // The copy supplies the terminating null that sscanf needs.
    if (!hour && std::sscanf(tokenText.c_str(), "%2d:%2d:%2d%c", &a, &b, &c, &tail) >= 3) {
      hour = a, minute = b, second = c;
      continue;
    }
    bool digits = std::isdigit(static_cast<unsigned char>(token[0]));
    std::size_t digitCount = 0;
    while (digitCount < token.size() &&
           std::isdigit(static_cast<unsigned char>(token[digitCount]))) {
      ++digitCount;
    }
    if (!day && digits && digitCount <= 2) {
      day = smallNumber(token.substr(0, digitCount));
      continue;
    }
    if (!month && token.size() >= 3) {
      // Three letters decide, in any case, so "October" and "OCT" both match.
      std::string prefix = toLowerAscii(token.substr(0, 3));
      auto found = std::find(std::begin(kMonths), std::end(kMonths), prefix);
      if (found != std::end(kMonths)) {
        month = static_cast<int>(found - std::begin(kMonths)) + 1;
        continue;
      }
    }
    if (!year && digits && digitCount >= 2 && digitCount <= 4) {
      int value = smallNumber(token.substr(0, digitCount));
      // Two-digit years are split at 70: 94 becomes 1994 and 15 becomes 2015.
      if (value >= 70 && value <= 99) value += 1900;
      if (value >= 0 && value <= 69) value += 2000;
      year = value;
    }
  }
  // Minute and second are set together with the hour, so testing the hour covers all three.
  if (!hour || !day || !month || !year) return std::nullopt;
  if (*day < 1 || *day > 31 || *year < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::tm time{};
  // std::tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the
  // machine's time zone has no effect.
  time.tm_year = *year - 1900;
  time.tm_mon = *month - 1;
  time.tm_mday = *day;
  time.tm_hour = *hour;
  time.tm_min = *minute;
  time.tm_sec = *second;
  return static_cast<std::int64_t>(timegm(&time));
}

}  // namespace

std::string registrableDomain(std::string_view host) {
  std::string text(host);
  // The result points into `text`, so it is copied before `text` goes away.
  const char* domain = psl_registrable_domain(psl_builtin(), text.c_str());
  return domain != nullptr ? std::string(domain) : text;
}

bool isPublicSuffix(std::string_view domain) {
  std::string text(domain);
  // Without PSL_TYPE_NO_STAR_RULE, any single label missing from the list, such as "localhost",
  // would count as a public suffix.
  return psl_is_public_suffix2(psl_builtin(), text.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) !=
         0;
}

void SessionJar::store(std::string_view url, const std::vector<std::string>& setCookie) {
  storeAt(url, setCookie, Clock::now());
}

// RFC 6265 sections 5.2 and 5.3.
void SessionJar::storeAt(std::string_view url, const std::vector<std::string>& setCookie,
                         Clock::time_point now) {
  auto target = targetOf(url);
  if (!target) return;
  // Held for the whole response, so another thread sees either none or all of its cookies.
  std::lock_guard lock(mutex_);
  for (const std::string& line : setCookie) {
    std::string_view rest(line);
    std::string_view pair = rest.substr(0, rest.find(';'));
    // The extra 1 skips the semicolon; the minimum covers the last part, which has none.
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    Cookie cookie;
    cookie.name = std::string(trimSpace(pair.substr(0, equals)));
    cookie.value = std::string(trimSpace(pair.substr(equals + 1)));
    if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > kMaxCookieBytes) continue;
    // The two expiries are kept apart so that Max-Age wins whichever order the attributes come in.
    // A value that cannot be read leaves an earlier good one in place.
    std::optional<Clock::time_point> maxAge, expires;
    std::string domain, path;
    while (!rest.empty()) {
      std::string_view attribute = rest.substr(0, rest.find(';'));
      rest.remove_prefix(std::min(rest.size(), attribute.size() + 1));
      std::size_t split = attribute.find('=');
      // Without an equals sign `split` is npos, and substr then takes the whole attribute, as for
      // "Secure".
      std::string name = toLowerAscii(trimSpace(attribute.substr(0, split)));
      std::string value(split == std::string_view::npos ? ""
                                                        : trimSpace(attribute.substr(split + 1)));
      if (name == "max-age") {
        if (auto expiry = maxAgeExpiry(value, now)) maxAge = expiry;
      } else if (name == "expires") {
        if (auto date = parseCookieDate(value)) expires = clampedTime(*date);
      } else if (name == "domain") {
        domain = toLowerAscii(value);
        if (domain.starts_with('.')) domain.erase(0, 1);
      } else if (name == "path") {
        path = value;
      } else if (name == "secure") {
        cookie.secure = true;
      }
    }
    if (maxAge) {
      cookie.persistent = true;
      cookie.expires = *maxAge;
    } else if (expires) {
      cookie.persistent = true;
      cookie.expires = *expires;
    }
    if (!domain.empty()) {
      // A public suffix may only be the cookie's own host (section 5.3 step 5).
      if (isPublicSuffix(domain)) {
        if (domain != target->host) continue;
        // With the domain cleared the cookie becomes host-only, so it does not reach the hosts
        // below the suffix.
        domain.clear();
      }
    }
    if (!domain.empty()) {
      // A foreign domain refuses the whole cookie, not just the attribute.
      if (!domainMatches(target->host, domain)) continue;
      cookie.hostOnly = false;
      cookie.domain = domain;
    } else {
      cookie.domain = target->host;
    }
    cookie.path = path.starts_with('/') ? path : defaultPath(target->path);
    // hostOnly is not part of the identity: from host h, "a=1" and "a=2; Domain=h" replace each
    // other.
    auto existing = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& other) {
      return other.name == cookie.name && other.domain == cookie.domain &&
             other.path == cookie.path;
    });
    bool expired = cookie.persistent && cookie.expires <= now;  // an expired cookie deletes
    if (existing == cookies_.end()) {
      cookie.created = now;
      if (!expired) {
        // The site is worked out only for a new entry. The cookie must be appended before eviction
        // runs, which reads the site from the last element.
        cookie.site = registrableDomain(cookie.domain);
        cookies_.push_back(std::move(cookie));
        evictBeyondLimits(now);
      }
    } else if (expired) {
      cookies_.erase(existing);
    } else {
      // Keeping the creation time preserves the cookie's place in the header and its age for
      // eviction. The domains are equal here, so the old site still holds.
      cookie.created = existing->created;
      cookie.site = std::move(existing->site);
      *existing = std::move(cookie);
    }
  }
}

// What browsers do: at most kMaxCookiesPerDomain cookies for one
// registrable domain and kMaxCookies in all, the oldest going first.
void SessionJar::evictBeyondLimits(Clock::time_point now) {
  // Expired entries go first so they do not push out live ones. The cookie just added is not
  // expired, so the list is not empty and that cookie stays last.
  std::erase_if(cookies_,
                [&](const Cookie& cookie) { return cookie.persistent && cookie.expires <= now; });
  // A copy, because the erase below moves or destroys elements that a reference could point to.
  std::string site = cookies_.back().site;
  auto oldest = [&](auto&& counted) {
    auto found = cookies_.end();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
      // The strict comparison makes the earliest stored cookie go first among those created at the
      // same time.
      if (counted(*it) && (found == cookies_.end() || it->created < found->created)) found = it;
    }
    return found;
  };
  auto sameSite = [&](const Cookie& cookie) { return cookie.site == site; };
  if (std::count_if(cookies_.begin(), cookies_.end(), sameSite) > kMaxCookiesPerDomain) {
    // One removal is enough, since eviction runs after each single addition. The count above also
    // guarantees that a cookie is found.
    cookies_.erase(oldest(sameSite));
  }
  if (cookies_.size() > kMaxCookies) cookies_.erase(oldest([](const Cookie&) { return true; }));
}

// The caller must hold the mutex and finish with the pointers before releasing it: they point into
// the cookie list, and a later store or select may move or erase what they refer to.
std::vector<const SessionJar::Cookie*> SessionJar::select(std::string_view url,
                                                          Clock::time_point now) {
  std::vector<const Cookie*> chosen;
  auto target = targetOf(url);
  if (!target) return chosen;
  std::erase_if(cookies_,
                [&](const Cookie& cookie) { return cookie.persistent && cookie.expires <= now; });
  for (const Cookie& cookie : cookies_) {
    bool hostMatches = cookie.hostOnly ? target->host == cookie.domain
                                       : domainMatches(target->host, cookie.domain);
    if (!hostMatches || !pathMatches(target->path, cookie.path)) continue;
    if (cookie.secure && !target->secure) continue;
    chosen.push_back(&cookie);
  }
  // Cookies from one response share a creation time, so the stable sort is what keeps them in the
  // order they were stored.
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  return chosen;
}

std::string SessionJar::cookieHeader(std::string_view url) {
  std::lock_guard lock(mutex_);
  std::string header;
  for (const Cookie* cookie : select(url, Clock::now())) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

std::vector<std::string> SessionJar::names(std::string_view url) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Cookie* cookie : select(url, Clock::now())) names.push_back(cookie->name);
  return names;
}

std::shared_ptr<SessionJar> sessionJar(CookieJars& jars, const std::string& environment,
                                       const std::string& origin) {
  // A new jar is built on each call and discarded when the key already has one.
  return jars.loadOrStore({environment, origin}, std::make_shared<SessionJar>()).first;
}

}  // namespace vantrel
