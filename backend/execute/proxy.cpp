/*
 * Decides whether a request goes through a proxy and which one. proxyFor takes the user's settings
 * first, then the environment variables, then the desktop's proxy, and asks bypassesProxy about
 * the exclusion list that belongs to each source. An empty result means no proxy is used.
 * checkProxySettings is a separate step that proxyFor does not call, so a manual URL is used there
 * as given, apart from trimming.
 */
#include "execute/proxy.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "core/text.hpp"

namespace vantrel {
namespace {

// The result is in host byte order, so a mask of leading bits can be applied to it. Host names and
// IPv6 addresses give nothing.
std::optional<std::uint32_t> ipv4(std::string_view text) {
  in_addr address{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

// Both arguments must already be in lower case, as bypassesProxy passes them. A malformed network
// entry matches nothing.
bool entryMatches(std::string_view host, std::string_view entry) {
  if (entry == "*") return true;
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto network = ipv4(entry.substr(0, slash));
    auto address = ipv4(host);
    int bits = -1;
    std::string_view length = entry.substr(slash + 1);
    auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bits);
    if (!network || !address || error != std::errc() || end != length.data() + length.size() ||
        bits < 0 || bits > 32) {
      return false;
    }
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*network & mask) == (*address & mask);
  }
  // ".example", and the desktop's "*.example", name a domain and its hosts.
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  // Splitting "a, b" at both the comma and the space yields an empty entry, which would otherwise
  // match any host ending in a dot.
  if (entry.empty()) return false;
  // The character before the suffix must be a dot: "example.com" covers "api.example.com" but not
  // "notexample.com".
  return host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                           host[host.size() - entry.size() - 1] == '.');
}

}  // namespace

Expected<void> checkProxySettings(const ProxySettings& settings) {
  const std::string& mode = settings.Mode;
  if (mode.empty() || mode == "system" || mode == "none") return {};
  if (mode != "manual") return fail("Choose system, none or manual for the proxy");
  auto parsed = parseUrl(trimSpace(settings.URL));
  bool known = parsed && (parsed->scheme == "http" || parsed->scheme == "https" ||
                          parsed->scheme == "socks5" || parsed->scheme == "socks5h");
  if (!known || parsed->host.empty() || parsed->hasUserInfo ||
      (!parsed->path.empty() && parsed->path != "/") || parsed->hasQuery) {
    return fail("Enter a proxy as http://, https:// or socks5h:// with a host and port");
  }
  // The explicit length 4 keeps the NUL in the set; a plain literal would end before it. A colon
  // would be taken for the separator between user name and password.
  if (settings.User.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos) {
    return fail("A proxy user name cannot contain a colon or a line break");
  }
  return {};
}

bool bypassesProxy(std::string_view host, std::string_view noProxy) {
  std::string lower = toLowerAscii(host);
  // An IPv6 host in a URL has brackets, while list entries are compared without them.
  if (lower.starts_with('[') && lower.ends_with(']')) lower = lower.substr(1, lower.size() - 2);
  for (std::size_t start = 0; start <= noProxy.size();) {
    std::size_t end = std::min(noProxy.find_first_of(", ", start), noProxy.size());
    std::string entry = toLowerAscii(noProxy.substr(start, end - start));
    start = end + 1;
    // A port written after a name does not narrow it.
    if (std::size_t colon = entry.rfind(':');
        colon != std::string::npos && entry.find(':') == colon) {
      // "example.com:8080" becomes "example.com"; an IPv6 entry such as "::1" has more than one
      // colon and stays whole.
      entry.resize(colon);
    }
    if (entryMatches(lower, entry)) return true;
  }
  return false;
}

std::optional<ProxyChoice> proxyFor(const ParsedUrl& url, const ProxySettings& settings,
                                    const EnvironmentVariable& variable,
                                    const std::optional<DesktopProxy>& desktop) {
  if (settings.Mode == "none") return std::nullopt;
  if (settings.Mode == "manual") {
    if (bypassesProxy(url.host, settings.NoProxy)) return std::nullopt;
    return ProxyChoice{std::string(trimSpace(settings.URL)), settings.User, ""};
  }
  // The lower-case name wins, and a variable that is set but empty counts as unset.
  auto either = [&](const char* lower, const char* upper) {
    std::string value = variable(lower);
    return value.empty() && upper != nullptr ? variable(upper) : value;
  };
  std::string noProxy = either("no_proxy", "NO_PROXY");
  // This returns before the desktop's proxy is considered, so the environment's list excludes
  // hosts from that one too.
  if (bypassesProxy(url.host, noProxy)) return std::nullopt;
  // curl reads HTTP_PROXY in lower case only: in a CGI program the upper
  // case name is set by the client's Proxy header.
  std::string proxy =
      url.scheme == "https" ? either("https_proxy", "HTTPS_PROXY") : either("http_proxy", nullptr);
  if (proxy.empty()) proxy = either("all_proxy", "ALL_PROXY");
  if (proxy.empty() && desktop && !bypassesProxy(url.host, desktop->ignoreHosts)) {
    proxy = url.scheme == "https" ? desktop->https : desktop->http;
    if (proxy.empty()) proxy = desktop->socks;
  }
  if (proxy.empty()) return std::nullopt;
  return ProxyChoice{proxy, "", ""};
}

}  // namespace vantrel
