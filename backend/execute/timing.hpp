// The timing trace of one send: a hop text per request of the redirect
// chain (status, protocol, time to headers, and the phases DNS, Connect,
// TLS, Write and Wait, or "Reused connection"), and the Stats text with the
// totals and the server certificate of the final connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace vantrel {

// Times of one request's events in milliseconds from its start; negative
// when the event was not noted.
struct HopEvents {
  double dnsStart = -1, dnsEnd = -1;
  double tcpStart = -1, tcpEnd = -1;
  double tlsStart = -1, tlsEnd = -1;
  double connected = -1;  // the connection was obtained
  double written = -1;    // the request was written
  double firstByte = -1;
  double headers = -1;  // the response headers were complete
  bool reused = false;
};

// The hop text: "%s  %s  %s  ·  %.1f ms to headers" and the phase lines;
// `timing` gets the same as data, titled with the hop's `number`.
std::string hopText(std::size_t number, const std::string& method, const std::string& status,
                    const std::string& protocol, const HopEvents& events, HopTiming& timing);

struct TlsDetails {
  std::string version;  // "TLS 1.3"
  std::string cipher;   // "TLS_AES_128_GCM_SHA256"
  std::string subject;  // common names
  std::string issuer;
  std::string expires;                // RFC 3339 in UTC
  std::string clientCertificate;      // the subject of ours, when one was sent
  bool certificateRequested = false;  // the server asked for a client certificate
};

// Result.Stats: totals, the numbered hop texts, the certificate block and
// the proxy gone through, if any (shown without its credentials).
std::string describe(const std::vector<std::string>& hops, double captureMillis,
                     std::int64_t millis, std::int64_t bytes, const std::optional<TlsDetails>& tls,
                     std::string_view proxy = {});

}  // namespace vantrel
