/*
 * Carries one request from its saved form to a result: prepare it, build the HTTP request, apply
 * authentication, choose the cookie jar, attach the body, collect roots, client identity and proxy
 * for the URL, then send. The first step that fails ends the call with its error, before anything
 * later runs. For a GraphQL request the errors in the response are counted last.
 */
#include "execute/execute.hpp"

#include "core/json_reader.hpp"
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

Expected<Result> execute(const CallContext& call, const Environment& environment,
                         VaultVariables vault, Sessions sessions, Request request,
                         const Authentication& authentication, const ExecutionSources& sources) {
  Request prepared = TRY(prepare(environment, Preview::No, vault, std::move(request),
                                 {sources.uploads, sources.keychain}));
  // 0 stands for the default of 30 seconds; a negative value is kept and refused by the range
  // check.
  std::int64_t timeout = prepared.TimeoutSeconds == 0 ? 30 : prepared.TimeoutSeconds;
  if (timeout < 1 || timeout > 3600) return fail("Choose a timeout from 1 to 3600 seconds");
  // The time limit starts here and applies to the exchange passed to send.
  CallContext exchange(call, std::chrono::seconds(timeout));

  HttpRequest http = TRY(buildRequest(prepared));
  TRY(applyAuth(http, prepared.Name, environment, Preview::No, authentication, sources.credentials,
                sources.keychain));
  std::shared_ptr<CookieJar> jar;
  ParsedUrl url = TRY(parseUrl(http.url));
  if (sessions == Sessions::On) {
    // Checked on the built request after authentication is applied, so the jar is not combined
    // with a Cookie header already there.
    if (http.headers.has("Cookie")) {
      return fail("Disable session cookies or remove the explicit Cookie header");
    }
    jar = sources.sessionJar(environment.Name, url.origin());
  }
  TRY(attach(http, prepared.Payload, Preview::No, sources.uploads));

  std::shared_ptr<const std::string> roots;
  if (sources.trustedRoots) roots = sources.trustedRoots(url.origin());
  std::optional<ClientIdentity> identity;
  // A client certificate has a use only in a TLS handshake, so plain http does not ask for one.
  if (sources.clientIdentity && url.scheme == "https") {
    identity = TRY(sources.clientIdentity(url.origin()));
  }
  std::optional<ProxyChoice> proxy;
  if (sources.proxy) proxy = TRY(sources.proxy(url));
  // Holds plain pointers into the locals above, which have to live until send returns.
  SendOptions options{prepared.FollowRedirects ? Redirects::Follow : Redirects::Stay, jar.get(),
                      roots.get(), identity ? &*identity : nullptr, proxy ? &*proxy : nullptr};
  Result result = TRY(send(std::move(http), options, exchange, sources.downloads));
  // A truncated body is not the whole JSON document, so it is not counted.
  if (prepared.Payload && prepared.Payload->Mode == "graphql" && !result.Truncated) {
    result.GraphErrors = graphErrors(result.Body);
  }
  return result;
}

}  // namespace vantrel
