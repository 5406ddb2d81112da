// Sending one prepared HTTP request over libcurl with the program's own
// redirect policy: only redirects to the origin of the first request are
// followed, at most 10; the body is captured as it arrives; the whole
// exchange runs under the call's context (deadline and cancellation).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "execute/capture.hpp"
#include "execute/client_certificate.hpp"
#include "execute/curl.hpp"
#include "execute/proxy.hpp"
#include "execute/timing.hpp"
#include "prepare/http_request.hpp"

namespace vantrel {

// Session cookies of one environment and origin (RFC 6265).
class CookieJar {
 public:
  virtual ~CookieJar() = default;
  // The Cookie header value for a request to `url`; empty for none.
  virtual std::string cookieHeader(std::string_view url) = 0;
  // Keeps the cookies that a response from `url` set.
  virtual void store(std::string_view url, const std::vector<std::string>& setCookie) = 0;
};

enum class Redirects { Stay, Follow };

// Sees the final answer's body as it arrives (decoded), with the answer's
// status and headers: a stream shown while it comes. Answering false ends
// the exchange there, with what came as its body.
using BodyObserver = std::function<bool(long status, const std::vector<HttpHeader>& headers,
                                        std::string_view bytes)>;

struct SendOptions {
  Redirects redirects = Redirects::Stay;
  CookieJar* jar = nullptr;
  // PEM roots for an origin with an added certificate authority: the
  // exchange then uses a connection of its own instead of the shared cache.
  const std::string* roots = nullptr;
  // The certificate offered when the server asks for one.
  const ClientIdentity* identity = nullptr;
  // The proxy to go through; direct when null, whatever the environment says.
  const ProxyChoice* proxy = nullptr;
  // The most the held body may take (capture.hpp).
  std::int64_t maxHeldBytes = kMaxHeldBytes;
  BodyObserver onBody;
};

// Sends `request` and captures the final response into a Result (Stats,
// Status, Headers, Journey, Links, HTML and the capture fields).
Expected<Result> send(HttpRequest request, const SendOptions& options, const CallContext& context,
                      Downloads& downloads);

// A connection to the request's origin that libcurl made with every
// transport setting of `options` (the proxy as a tunnel, trust, the client
// certificate, the context's deadline) and hands over for a protocol spoken
// on top of it with curl_easy_send and curl_easy_recv (WebSocket).
struct OpenConnection {
  CurlLease curl;
  CURL* easy = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::chrono::steady_clock::time_point start;
  HopEvents events;  // up to `connected`
  std::optional<TlsDetails> tls;
};

Expected<OpenConnection> openConnection(const HttpRequest& request, const SendOptions& options,
                                        const CallContext& context);

// A Location resolved against the URL of the request that got it, without
// its fragment; nothing when it does not parse.
std::optional<std::string> resolveLocation(std::string_view base, std::string_view location);

// The first value of `name` (canonical) among received headers.
std::optional<std::string_view> headerOf(const std::vector<HttpHeader>& headers,
                                         std::string_view name);

// Result.Headers: one "Name: value" line per header, sorted by name; a
// decoded body drops Content-Encoding and Content-Length.
std::string headerText(std::vector<HttpHeader> headers, bool decoded);

// The user-facing form of a transport error; the error stays the cause.
Error explainTransport(Error error);

}  // namespace vantrel
