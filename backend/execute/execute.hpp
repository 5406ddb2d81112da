// One request end to end: prepare, check the timeout, build, authenticate,
// attach the body, send with the redirect policy under a deadline over the
// whole exchange, capture, and count GraphQL errors.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "execute/capture.hpp"
#include "execute/client_certificate.hpp"
#include "execute/oauth.hpp"
#include "execute/send.hpp"
#include "execute/websocket.hpp"
#include "prepare/auth.hpp"
#include "prepare/prepare.hpp"

namespace vantrel {

// What an execution may reach besides the request.
struct ExecutionSources {
  const Uploads& uploads;
  Keychain& keychain;
  const Credentials& credentials;
  Downloads& downloads;
  // The session jar for (environment name, origin); null without sessions.
  std::function<std::shared_ptr<CookieJar>(const std::string&, const std::string&)> sessionJar;
  // Added roots for an origin, if the user trusts an authority for it.
  std::function<std::shared_ptr<const std::string>(const std::string&)> trustedRoots;
  // The client certificate chosen for an HTTPS origin, if any.
  std::function<Expected<std::optional<ClientIdentity>>(const std::string&)> clientIdentity;
  // The proxy for a URL, with its password.
  std::function<Expected<std::optional<ProxyChoice>>(const ParsedUrl&)> proxy;
  // The token of an "oauth2" authentication for the prepared request;
  // `rejected` is one a server has just refused.
  std::function<Expected<OAuthToken>(const CallContext&, const Request&, const Environment&,
                                     const Authentication&, std::string_view rejected)>
      oauthToken = {};
  // Sees the body as it arrives; none by default.
  BodyObserver onBody = {};
  // A WebSocket request's way in and what it sees; without a control its
  // drafts are sent and it closes once quiet.
  SocketControl* socket = nullptr;
  OnSocketMessage onSocketMessage = {};
};

// Who follows an exchange as it goes (the command line's streams): the
// body as it arrives, a WebSocket's messages and the way into it.
struct Watchers {
  BodyObserver onBody;
  SocketControl* socket = nullptr;
  OnSocketMessage onSocketMessage;

  bool empty() const { return !onBody && socket == nullptr && !onSocketMessage; }
};

enum class Sessions { Off, On };

Expected<Result> execute(const CallContext& call, const Environment& environment,
                         VaultVariables vault, Sessions sessions, Request request,
                         const Authentication& authentication, const ExecutionSources& sources);

// The number of entries of a JSON object's top-level "errors" array
// (member name matched without regard to case); 0 for anything else.
std::int64_t graphErrors(std::string_view body);

}  // namespace vantrel
