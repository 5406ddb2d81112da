#include "execute/execute.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "execute/checks.hpp"
#include "execute/download.hpp"
#include "prepare/expand.hpp"
#include "prepare/url.hpp"

namespace vantrel {

// A body of {"errors":[{},{}]} gives 2. Malformed JSON, or "errors" that is not an array, gives 0
// and no failure, since the response itself did arrive.
std::int64_t graphErrors(std::string_view body) {
  static constexpr std::array<std::string_view, 1> kErrors = {"errors"};
  std::int64_t count = 0;
  JsonReader reader;
  auto counted = reader.parse(body, [&](JsonValue root) -> Expected<void> {
    return readObject(root, {"GraphQL response", {}}, kErrors,
                      [&](std::size_t, JsonValue errors) -> Expected<void> {
                        simdjson::ondemand::array array;
                        if (errors.get_array().get(array)) return {};
                        std::int64_t entries = 0;
                        for (auto entry : array) {
                          if (entry.error()) return {};
                          ++entries;
                        }
                        // Set only after the whole array was walked, so a broken entry does not
                        // leave a partial count.
                        count = entries;
                        return {};
                      });
  });
  return counted ? count : 0;
}

namespace {

// What a send needs, made ready from the request.
struct Prepared {
  Request request;
  std::int64_t timeout = 30;
  HttpRequest http;
  std::shared_ptr<CookieJar> jar;
  std::shared_ptr<const std::string> roots;
  std::optional<ClientIdentity> identity;
  std::optional<ProxyChoice> proxy;
  bool webSocket = false;
  std::string url;  // as sent; ws:// or wss:// for a WebSocket
  std::string oauthToken;
};

Expected<Prepared> prepareExchange(const CallContext& call, const Environment& environment,
                                   VaultVariables vault, Sessions sessions, Request request,
                                   const Authentication& authentication,
                                   const ExecutionSources& sources, std::string_view rejected) {
  Prepared ready;
  ready.request = TRY(prepare(environment, Preview::No, vault, std::move(request),
                              {sources.uploads, sources.keychain}));
  const Request& prepared = ready.request;
  if (prepared.TimeoutSeconds != 0) ready.timeout = prepared.TimeoutSeconds;
  if (ready.timeout < 1 || ready.timeout > 3600) {
    return fail("Choose a timeout from 1 to 3600 seconds");
  }
  ready.http = TRY(buildRequest(prepared));
  HttpRequest& http = ready.http;
  // A WebSocket is reached, trusted, proxied and given cookies as its HTTP origin.
  ready.url = http.url;
  ready.webSocket = isWebSocketUrl(http.url);
  http.url = connectionUrl(http.url);
  if (authentication.Mode == "oauth2" && sources.oauthToken) {
    OAuthToken token =
        TRY(sources.oauthToken(call, prepared, environment, authentication, rejected));
    ready.oauthToken = token.token;
    Authentication applied{.Mode = token.query ? "query" : "bearer",
                           .Name = token.query ? token.name : "",
                           .Secret = std::move(token.token)};
    TRY(applyAuth(http, prepared.Name, environment, Preview::No, applied, sources.credentials,
                  sources.keychain));
  } else {
    TRY(applyAuth(http, prepared.Name, environment, Preview::No, authentication,
                  sources.credentials, sources.keychain));
  }
  ParsedUrl url = TRY(parseUrl(http.url));
  if (sessions == Sessions::On) {
    if (http.headers.has("Cookie")) {
      return fail("Disable session cookies or remove the explicit Cookie header");
    }
    ready.jar = sources.sessionJar(environment.Name, url.origin());
  }
  TRY(attach(http, prepared.Payload, Preview::No, sources.uploads));
  if (sources.trustedRoots) ready.roots = sources.trustedRoots(url.origin());
  if (sources.clientIdentity && url.scheme == "https") {
    ready.identity = TRY(sources.clientIdentity(url.origin()));
  }
  if (sources.proxy) ready.proxy = TRY(sources.proxy(url));
  return ready;
}

// Whether an answer says that its bearer token is no longer good (RFC 6750
// section 3.1).
bool tokenRejected(const Result& result) {
  if (!result.Status.starts_with("401")) return false;
  std::string_view headers = result.Headers;
  for (std::size_t at = 0; at < headers.size();) {
    std::size_t end = std::min(headers.find('\n', at), headers.size());
    std::string_view line = headers.substr(at, end - at);
    at = end + 1;
    if (!equalsIgnoringAsciiCase(line.substr(0, 17), "Www-Authenticate:")) continue;
    if (line.find("invalid_token") != std::string_view::npos) return true;
  }
  return false;
}

// Sends what was prepared and checks the answer.
Expected<Result> exchange(const CallContext& call, const Environment& environment,
                          Prepared& prepared, const ExecutionSources& sources) {
  CallContext exchange(call, std::chrono::seconds(prepared.timeout));
  SendOptions options{prepared.request.FollowRedirects ? Redirects::Follow : Redirects::Stay,
                      prepared.jar.get(), prepared.roots.get(),
                      prepared.identity ? &*prepared.identity : nullptr,
                      prepared.proxy ? &*prepared.proxy : nullptr};
  options.onBody = sources.onBody;
  auto expandText = [&](std::string_view text) { return expand(text, environment.Values); };
  Result result;
  if (prepared.webSocket) {
    SocketOptions socket{sources.socket, sources.onSocketMessage, {}, expandText};
    if (sources.socket == nullptr && prepared.request.Messages) {
      for (const MessageDraft& draft : *prepared.request.Messages) {
        socket.drafts.push_back(draftMessage(draft));
      }
    }
    result =
        TRY(converse(std::move(prepared.http), options, socket, exchange, call, sources.downloads));
  } else {
    result = TRY(send(std::move(prepared.http), options, exchange, sources.downloads));
  }
  const std::optional<Payload>& payload = prepared.request.Payload;
  if (payload && payload->Mode == "graphql" && !result.Truncated) {
    result.GraphErrors = graphErrors(result.Body);
  }
  if (prepared.request.Checks || prepared.request.Captures) {
    auto held = sources.downloads.load(result.DownloadID);
    // The last step of a followed redirect, else the URL sent.
    std::string url = prepared.url;
    if (result.Journey && !result.Journey->empty()) {
      const std::string& last = result.Journey->back();
      std::size_t gap = last.rfind("  ");
      if (gap != std::string::npos) url = last.substr(gap + 2);
    }
    evaluateChecks(call, prepared.request, result, held ? held->get() : nullptr, url, expandText);
  }
  return result;
}

}  // namespace

Expected<Result> execute(const CallContext& call, const Environment& environment,
                         VaultVariables vault, Sessions sessions, Request request,
                         const Authentication& authentication, const ExecutionSources& sources) {
  std::optional<Request> again;
  if (authentication.Mode == "oauth2") again = request;
  auto ready = prepareExchange(call, environment, vault, sessions, std::move(request),
                               authentication, sources, {});
  // Said of what failed before anything went out, so that a run can tell.
  if (!ready) return fail(Error::wrap("", std::move(ready).error(), ErrorKind::Preparation));
  Result result = TRY(exchange(call, environment, *ready, sources));
  // A token refused before its time is renewed once, and the request sent again.
  if (again && tokenRejected(result)) {
    auto renewed = prepareExchange(call, environment, vault, sessions, std::move(*again),
                                   authentication, sources, ready->oauthToken);
    releaseResponse(sources.downloads, result.DownloadID);
    if (!renewed) return fail(Error::wrap("", std::move(renewed).error(), ErrorKind::Preparation));
    result = TRY(exchange(call, environment, *renewed, sources));
  }
  return result;
}

}  // namespace vantrel
