// Authentication: applies the page's Authentication to an HTTP request
// (Basic, Bearer, an API key in a header or the query, a keychain-held
// token, or the credential shared with the request's collection), keeps the
// in-memory table of shared credentials, and stores keychain tokens and
// vault variables. Secrets never enter the library or an error text.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "core/concurrent_map.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "prepare/http_request.hpp"
#include "prepare/keychain.hpp"
#include "prepare/payload.hpp"

namespace vantrel {

// The key of a shared collection credential.
struct Scope {
  std::string Collection;   // the first element of the request's path
  std::string Environment;  // the environment name as received (space-qualified)
  std::string Origin;       // scheme, "://", host with port, lower case

  friend auto operator<=>(const Scope&, const Scope&) = default;
};

using Credentials = ConcurrentMap<Scope, Authentication>;

// Whether a call stores or forgets what it names.
enum class Forget { No, Yes };

Expected<Scope> collectionScope(std::string_view requestName, std::string_view environmentName,
                                std::string_view url);

// Applies `authentication` to `request` (its URL or headers). In the
// preview, secrets show as "REDACTED" and the keychain is not read.
Expected<void> applyAuth(HttpRequest& request, std::string_view requestName,
                         const Environment& environment, Preview preview,
                         const Authentication& authentication, const Credentials& credentials,
                         Keychain& keychain);

// Shares `authentication` with the request's collection for this
// environment and origin, or forgets the shared one.
Expected<void> collectionAuth(const Request& request, const Environment& environment,
                              const Authentication& authentication, Forget forget,
                              Credentials& credentials, Keychain& keychain);

// The keychain account of a bearer token: quoted environment name and the
// origin of `url` (expanded with `values`).
Expected<std::string> account(std::string_view url, std::string_view environmentName,
                              const std::optional<TextMap>& values);

Expected<void> storeToken(std::string_view url, const Environment& environment,
                          std::string_view token, Keychain& keychain);
Expected<void> forgetToken(std::string_view url, const Environment& environment,
                           Keychain& keychain);

// The password or secret key of a Digest, NTLM or AWS authentication, kept
// in the keychain for the environment, the URL's origin and the user name
// (the access key ID); a send with an empty secret uses it.
Expected<void> storeAuthSecret(std::string_view url, const Environment& environment,
                               const Authentication& authentication, Keychain& keychain);
Expected<void> forgetAuthSecret(std::string_view url, const Environment& environment,
                                const Authentication& authentication, Keychain& keychain);

// Stores (or forgets) the vault variable `name` for the environment and the
// origin of the request's URL.
Expected<void> setVariable(const Request& request, const Environment& environment,
                           std::string_view name, std::string_view value, Forget forget,
                           Keychain& keychain);

}  // namespace vantrel
