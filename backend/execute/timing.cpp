#include "execute/timing.hpp"

#include <cstdint>
#include <cstdio>

namespace vantrel {
namespace {

// The values pass through C varargs, so each must have exactly the type its pattern names; hence
// the casts to long long for %lld in describe.
std::string format(const char* pattern, auto... values) {
  char buffer[256];
  int length = std::snprintf(buffer, sizeof buffer, pattern, values...);
  return std::string(buffer, static_cast<std::size_t>(length < 0 ? 0 : length));
}

std::int64_t micros(double millis) { return static_cast<std::int64_t>(millis * 1000.0 + 0.5); }

void appendPhase(std::string& text, HopTiming& timing, const char* label, double start,
                 double end) {
  if (start < 0 || end <= start) return;
  text += format("\n   %-13s %.1f ms", label, end - start);
  timing.Phases.push_back({label, micros(end - start)});
}

}  // namespace

std::string hopText(std::size_t number, const std::string& method, const std::string& status,
                    const std::string& protocol, const HopEvents& events, HopTiming& timing) {
  double headers = events.headers < 0 ? 0.0 : events.headers;
  std::string text = method + "  " + status + "  " + protocol + "  \u00b7  " +
                     format("%.1f ms to headers", headers);
  timing.Title = std::to_string(number) + ". " + method + " " + status + " " + protocol;
  timing.Protocol = protocol;
  timing.HeadersMicros = micros(headers);
  if (events.reused) {
    text += "\n   Reused connection";
  } else {
    appendPhase(text, timing, "DNS", events.dnsStart, events.dnsEnd);
    appendPhase(text, timing, "Connect", events.tcpStart, events.tcpEnd);
    appendPhase(text, timing, "TLS", events.tlsStart, events.tlsEnd);
  }
  appendPhase(text, timing, "Write", events.connected, events.written);
  appendPhase(text, timing, "Wait", events.written, events.firstByte);
  return text;
}

std::string describe(const std::vector<std::string>& hops, double captureMillis,
                     std::int64_t millis, std::int64_t bytes, const std::optional<TlsDetails>& tls,
                     std::string_view proxy) {
  std::string text =
      format("Total         %lld ms\nBody capture  %.1f ms\nBody size     %lld bytes\n\n",
             static_cast<long long>(millis), captureMillis, static_cast<long long>(bytes));
  for (std::size_t i = 0; i < hops.size(); ++i) {
    text += std::to_string(i + 1) + ". " + hops[i] + "\n";
  }
  if (tls) {
    // Each hop ends in a newline, so this leading one leaves a blank line before the block.
    text += "\n" + tls->version + " \u00b7 " + tls->cipher + "\nIssued to   " + tls->subject +
            "\nIssued by   " + tls->issuer + "\nExpires     " + tls->expires;
    if (!tls->clientCertificate.empty()) text += "\nClient cert " + tls->clientCertificate;
  }
  if (!proxy.empty()) {
    // user:password@ stays out of the text.
    std::size_t scheme = proxy.find("://");
    std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::size_t at = proxy.find('@', start);
    std::string shown(proxy);
    if (at != std::string_view::npos) shown.erase(start, at + 1 - start);
    // The certificate block ends without a newline, so after it one more is needed for the same
    // blank line.
    text += (tls ? "\n" : "") + std::string("\nProxy       ") + shown;
  }
  return text;
}

}  // namespace vantrel
