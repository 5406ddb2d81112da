// OAuth 2.0 and OpenID Connect sign-in: discovery of the endpoints, the
// grants (authorization code with PKCE through the system browser and a
// loopback redirect, client credentials, device authorization, refresh
// token, the legacy password grant), and the tokens, kept in the keychain
// by environment, token endpoint origin and client ID. Tokens are refreshed
// before they expire, once more when a server rejects one, and by one call
// at a time for each client.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/record_schema.hpp"
#include "core/records.hpp"
#include "prepare/http_request.hpp"
#include "prepare/keychain.hpp"

namespace vantrel {

// What the window shows of the tokens kept for a sign-in.
struct OAuthState {
  std::string Status;  // "No token", "Token valid for 54 min", "Expired"
  bool Present = false;
  bool Refreshable = false;
  std::int64_t ExpiresIn = 0;  // seconds; 0 when the server did not say
  std::string Scopes;
  std::string Claims;  // the ID token's claims as JSON; empty without one

  friend bool operator==(const OAuthState&, const OAuthState&) = default;
};

// A sign-in under way: the address the user opens (the authorization URL,
// or the device grant's verification URL) and the device grant's code.
struct OAuthFlow {
  std::string ID;
  std::string URL;
  std::string UserCode;

  friend bool operator==(const OAuthFlow&, const OAuthFlow&) = default;
};

constexpr auto recordSchema(std::type_identity<OAuthState>) {
  return schema<OAuthState>(
      "OAuthState", member("Status", &OAuthState::Status), member("Present", &OAuthState::Present),
      member("Refreshable", &OAuthState::Refreshable), member("ExpiresIn", &OAuthState::ExpiresIn),
      member("Scopes", &OAuthState::Scopes), member("Claims", &OAuthState::Claims));
}

constexpr auto recordSchema(std::type_identity<OAuthFlow>) {
  return schema<OAuthFlow>("OAuthFlow", member("ID", &OAuthFlow::ID),
                           member("URL", &OAuthFlow::URL),
                           member("UserCode", &OAuthFlow::UserCode));
}

// How the token goes on a request.
struct OAuthToken {
  std::string token;
  bool query = false;  // in the query parameter `name`, else the Authorization header
  std::string name;
};

// An answer of an authorization server.
struct ServerAnswer {
  long status = 0;
  std::string body;
};

// The server's exchanges go through the program's transport (trust, client
// certificate, proxy of the origin); the browser is the user's.
using OAuthTransport = std::function<Expected<ServerAnswer>(const CallContext&, HttpRequest)>;
using OpenBrowser = std::function<Expected<void>(const std::string& url)>;

inline constexpr auto kSignInTimeout = std::chrono::minutes(5);

// What the keychain keeps of an access token (oauth.cpp).
struct KeptToken;

class OAuth {
 public:
  OAuth(Keychain& keychain, OAuthTransport transport, OpenBrowser openBrowser);
  ~OAuth();
  OAuth(const OAuth&) = delete;
  OAuth& operator=(const OAuth&) = delete;

  // The token to send with `settings` (templates expanded with the
  // environment): the kept one while it lasts, else refreshed, or got
  // anew by the client credentials grant. `rejected`, a token a server
  // refused, is replaced even before it expires. `secret` is a client
  // secret typed for this send; empty, the kept one is used.
  Expected<OAuthToken> token(const CallContext& call, const OAuthSettings& settings,
                             const Environment& environment, std::string_view secret,
                             std::string_view rejected = {});

  Expected<OAuthState> state(const CallContext& call, const OAuthSettings& settings,
                             const Environment& environment);

  // Begins a grant. `input` is the password of the password grant, or the
  // refresh token of the refresh grant (empty: the kept one). The code
  // grant's listener opens here; with `browse` the authorization (or
  // verification) address is opened in the browser.
  Expected<OAuthFlow> start(const CallContext& call, const OAuthSettings& settings,
                            const Environment& environment, std::string_view secret,
                            std::string_view input, bool browse);
  // Waits for the grant begun as `id` to end (at most five minutes from its
  // start, or until the call is cancelled) and keeps its tokens.
  Expected<OAuthState> finish(const CallContext& call, std::string_view id);
  // The address the browser was redirected to, pasted where no listener
  // could take it: handed to the sign-in whose state it carries.
  Expected<void> redirected(std::string_view url);

  Expected<OAuthState> refresh(const CallContext& call, const OAuthSettings& settings,
                               const Environment& environment, std::string_view secret);
  // Forgets the tokens kept for the sign-in.
  Expected<void> forget(const CallContext& call, const OAuthSettings& settings,
                        const Environment& environment);
  // Keeps the client secret in the keychain for the sign-in, or forgets it.
  Expected<void> keepSecret(const CallContext& call, const OAuthSettings& settings,
                            const Environment& environment, std::string_view secret, bool forget);

  struct Resolved;
  struct Flow;

 private:
  Keychain& keychain_;
  OAuthTransport transport_;
  OpenBrowser openBrowser_;
  std::mutex mutex_;
  // Discovered metadata by issuer, and the running sign-ins by ID.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> discovered_;
  std::map<std::string, std::shared_ptr<Flow>, std::less<>> flows_;
  // One refresh at a time for each kept sign-in, by its keychain account.
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> refreshing_;

  // Without a `secret`, none is looked up: the call sends nothing.
  Expected<Resolved> resolve(const CallContext& call, const OAuthSettings& settings,
                             const Environment& environment,
                             std::optional<std::string_view> secret);
  Expected<void> discover(const CallContext& call, Resolved& resolved);
  // The access token of an answer, kept with its refresh and ID tokens.
  Expected<KeptToken> keepAnswer(const Resolved& resolved, const ServerAnswer& answer,
                                 std::string_view nonce);
  Expected<KeptToken> refreshWith(const CallContext& call, const Resolved& resolved,
                                  std::string refreshToken);
  // The secret typed for the call, else the one kept in the keychain.
  void fillSecret(Resolved& resolved, std::string_view given);
  Expected<OAuthState> stateOf(const Resolved& resolved);
  std::shared_ptr<std::mutex> refreshLock(const std::string& account);
};

// The claims of a JSON Web Token as JSON text, not verified; nothing when
// it is not one.
std::optional<std::string> tokenClaims(std::string_view jwt);

}  // namespace vantrel
