#include "prepare/auth.hpp"

#include "core/base64.hpp"
#include "core/patterns.hpp"
#include "core/text.hpp"
#include "prepare/prepare.hpp"
#include "prepare/url.hpp"

namespace vantrel {

Expected<Scope> collectionScope(std::string_view requestName, std::string_view environmentName,
                                std::string_view url) {
  std::size_t slash = requestName.find('/');
  if (slash == std::string_view::npos || slash == 0) {
    return fail("Save this request inside a collection first");
  }
  auto parsed = parseUrl(url);
  if (!parsed) return fail(parsed.error());
  return Scope{std::string(requestName.substr(0, slash)), std::string(environmentName),
               parsed->origin()};
}

Expected<void> applyAuth(HttpRequest& request, std::string_view requestName,
                         const Environment& environment, Preview preview,
                         const Authentication& given, const Credentials& credentials,
                         Keychain& keychain) {
  Authentication authentication = given;
  if (authentication.Mode == "inherit") {
    Scope scope = TRY(collectionScope(requestName, environment.Name, request.url));
    auto shared = credentials.load(scope);
    if (!shared) return fail("No collection authentication for this environment and origin");
    authentication = std::move(*shared);
  }
  const std::string& mode = authentication.Mode;
  if (mode.empty() || mode == "none") return {};
  bool previewing = preview == Preview::Yes;
  std::string value = previewing ? std::string(kRedacted) : authentication.Secret;
  if (mode == "keychain" && !previewing) {
    auto url = TRY(parseUrl(request.url));
    std::string tokenAccount = quoteText(environment.Name) + " " + url.origin();
    auto token = keychain.read(kBearerService, tokenAccount);
    if (!token) return fail("No accessible Keychain token for this environment and origin");
    value = std::move(*token);
  }
  if (value.empty() && mode != "basic") return fail("Enter an authentication value");

  if (mode == "query") {
    if (authentication.Name.empty()) return fail("Enter an API key name");
    std::size_t mark = request.url.find('?');
    std::string_view query = mark == std::string::npos
                                 ? std::string_view()
                                 : std::string_view(request.url).substr(mark + 1);
    for (std::size_t start = 0; start <= query.size() && !query.empty();) {
      std::size_t end = std::min(query.find('&', start), query.size());
      std::string_view pair = query.substr(start, end - start);
      if (auto name = queryUnescape(pair.substr(0, pair.find('='))); name == authentication.Name) {
        return fail("Remove the duplicate API key from Params");
      }
      start = end + 1;
    }
    if (mark == std::string::npos) {
      request.url.push_back('?');
    } else if (!query.empty()) {
      request.url.push_back('&');
    }
    request.url += escapeQueryComponent(authentication.Name) + "=" + escapeQueryComponent(value);
    return {};
  }

  if (mode != "basic" && mode != "bearer" && mode != "header" && mode != "keychain") {
    return fail("Unknown authentication method");
  }
  std::string header = "Authorization";
  if (mode == "header") {
    if (!isHttpToken(authentication.Name)) {
      return fail("Enter a valid API key header name");
    }
    std::string lower = toLowerAscii(authentication.Name);
    if (lower == "host" || lower == "content-length" || lower == "transfer-encoding") {
      return fail("Choose an API key header managed by the application");
    }
    header = authentication.Name;
  }
  if (request.headers.has(header)) {
    return fail("Remove the duplicate " + header + " header before using Auth");
  }
  if (previewing) {
    request.headers.set(header, std::string(kRedacted));
    return {};
  }
  if (mode == "basic") {
    if (authentication.Name.find(':') != std::string::npos) {
      return fail("A Basic username cannot contain a colon");
    }
    request.headers.set(header, "Basic " + base64Encode(authentication.Name + ":" + value));
    return {};
  }
  if (value.find_first_of("\r\n") != std::string::npos) {
    return fail("Authentication headers cannot contain newlines");
  }
  request.headers.set(header, mode == "header" ? value : "Bearer " + value);
  return {};
}

Expected<void> collectionAuth(const Request& request, const Environment& environment,
                              const Authentication& authentication, Forget forget,
                              Credentials& credentials, Keychain& keychain) {
  Request probe;
  probe.Method = "GET";
  probe.URL = TRY(resolveURL(environment.Values, request));
  HttpRequest http = TRY(buildRequest(probe));
  Scope scope = TRY(collectionScope(request.Name, environment.Name, http.url));
  if (forget == Forget::Yes) {
    credentials.erase(scope);
    return {};
  }
  const std::string& mode = authentication.Mode;
  if (mode.empty() || mode == "none" || mode == "inherit")
    return fail("Select a credential to share");
  TRY(applyAuth(http, request.Name, environment, Preview::No, authentication, credentials,
                keychain));
  credentials.store(std::move(scope), authentication);
  return {};
}

Expected<std::string> account(std::string_view url, std::string_view environmentName,
                              const std::optional<TextMap>& values) {
  std::string expanded = TRY(expand(url, values));
  auto parsed = parseUrl(trimSpace(expanded));
  if (!parsed || parsed->host.empty() || parsed->hasUserInfo ||
      (parsed->scheme != "http" && parsed->scheme != "https")) {
    return fail("Enter an HTTP URL before using Keychain");
  }
  return quoteText(environmentName) + " " + parsed->origin();
}

Expected<void> storeToken(std::string_view url, const Environment& environment,
                          std::string_view token, Keychain& keychain) {
  std::string tokenAccount = TRY(account(url, environment.Name, environment.Values));
  if (token.empty()) return fail("Enter a bearer token first");
  return keychain.write(kBearerService, tokenAccount, token);
}

Expected<void> forgetToken(std::string_view url, const Environment& environment,
                           Keychain& keychain) {
  std::string tokenAccount = TRY(account(url, environment.Name, environment.Values));
  return keychain.remove(kBearerService, tokenAccount);
}

Expected<void> setVariable(const Request& request, const Environment& environment,
                           std::string_view name, std::string_view value, Forget forget,
                           Keychain& keychain) {
  std::string url = TRY(resolveURL(environment.Values, request));
  std::string variableAccount = TRY(vaultAccount(url, environment.Name, name));
  if (forget == Forget::Yes) return keychain.remove(kVariablesService, variableAccount);
  if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) {
    return fail("Enter a nonempty single-line value");
  }
  return keychain.write(kVariablesService, variableAccount, value);
}

}  // namespace vantrel
