// Which proxy a request goes through. The choice is made here rather than
// left to curl, so that "none" really is direct, a manual proxy keeps its
// own no-proxy list, and the Stats can name the proxy that was used.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"
#include "execute/desktop_proxy.hpp"
#include "prepare/url.hpp"

namespace vantrel {

// The proxy of one request.
struct ProxyChoice {
  std::string url;  // as curl takes it: scheme, host and port
  std::string user;
  std::string password;
  // PEM roots for an HTTPS proxy whose authority the user trusts.
  std::shared_ptr<const std::string> roots;
};

// Reads an environment variable; empty when unset.
using EnvironmentVariable = std::function<std::string(const char*)>;

// Refuses settings that name no usable proxy, with a message for the page.
Expected<void> checkProxySettings(const ProxySettings& settings);

// Whether `host` is reached directly under a no-proxy list: names that
// equal the host or one of its parent domains (a leading dot is allowed),
// IPv4 addresses and IPv4 CIDR ranges, or "*" for every host.
bool bypassesProxy(std::string_view host, std::string_view noProxy);

// The proxy for `url`: the manual one, or in the system mode the
// environment's, read as curl reads them (http_proxy in lower case only,
// https_proxy or HTTPS_PROXY, then all_proxy or ALL_PROXY, with no_proxy or
// NO_PROXY), and where the environment names none the desktop's manual
// proxy; none when the request goes direct. The password is not filled.
std::optional<ProxyChoice> proxyFor(const ParsedUrl& url, const ProxySettings& settings,
                                    const EnvironmentVariable& variable,
                                    const std::optional<DesktopProxy>& desktop = std::nullopt);

}  // namespace vantrel
