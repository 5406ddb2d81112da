// Per-origin certificate trust: the user may trust one development
// certificate authority for one HTTPS origin until quit. Such an origin is
// verified against the system's roots plus that authority, over a
// connection of its own; verification is never switched off.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/concurrent_map.hpp"
#include "core/error.hpp"
#include "core/records.hpp"

namespace vantrel {

// Origin ("https://host:port", lower case) to the PEM roots to verify it by.
using TrustedOrigins = ConcurrentMap<std::string, std::shared_ptr<const std::string>>;

// The HTTPS origin of the request's final URL.
Expected<std::string> trustOrigin(const Environment& environment, const Request& request);

// Trusts the one PEM certificate authority in `content` for `origin`.
Expected<void> trustCA(TrustedOrigins& trust, std::string_view origin, std::string_view content);

// The origin when it is trusted, else empty; a request without an HTTPS
// origin is simply not trusted.
std::string trustStatus(const TrustedOrigins& trust, const Environment& environment,
                        const Request& request);

}  // namespace vantrel
