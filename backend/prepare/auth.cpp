#include "prepare/auth.hpp"

#include <algorithm>
#include <vector>

#include "core/base64.hpp"
#include "core/patterns.hpp"
#include "core/text.hpp"
#include "prepare/prepare.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

// A region or service name of AWS: it goes into the signature's scope,
// where a colon would end it.
bool isAwsName(std::string_view name) {
  // The emptiness test is needed because all_of holds for an empty range.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

bool hasLineBreakOrNul(std::string_view text) {
  // The length is given because a view made from the bare literal would end before the NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The URL's query in the canonical form of AWS Signature Version 4: each
// name and value percent-decoded, then encoded again with every byte
// outside A-Z a-z 0-9 - _ . ~ as %XX, a name without a value given "=", and
// the pairs sorted by their encoded names, then values. curl signs the
// query as it is written, so written in that form it is the same text to
// curl and to AWS.
void canonicalQuery(std::string& url) {
  std::size_t mark = url.find('?');
  if (mark == std::string::npos) return;
  std::size_t hash = url.find('#', mark);
  std::string_view query = std::string_view(url).substr(mark + 1, hash - mark - 1);
  auto encoded = [](std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
      int high = text[i] == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
      int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
      if (low >= 0) {
        plain.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else {
        plain.push_back(text[i]);
      }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : plain) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = std::min(query.find('&', start), query.size());
    std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    pairs.emplace_back(encoded(pair.substr(0, equals)),
                       equals == std::string_view::npos ? "" : encoded(pair.substr(equals + 1)));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string canonical = url.substr(0, mark);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    canonical += (i == 0 ? "?" : "&") + pairs[i].first + "=" + pairs[i].second;
  }
  url = std::move(canonical);
}

bool isComputedMode(std::string_view mode) {
  return mode == "digest" || mode == "ntlm" || mode == "aws-sigv4";
}

// The keychain item of a computed mode's secret: a service per mode, the
// account of the environment and origin followed by the quoted user name.
std::string secretService(std::string_view mode) { return "app.vantrel." + std::string(mode); }
std::string secretAccount(std::string_view origin, std::string_view environmentName,
                          std::string_view user) {
  return quoteText(environmentName) + " " + std::string(origin) + " " + quoteText(user);
}

const char* missingUser(std::string_view mode) {
  return mode == "aws-sigv4" ? "Enter an AWS access key ID" : "Enter a user name";
}

Expected<std::string> keptSecretAccount(std::string_view url, const Environment& environment,
                                        const Authentication& authentication) {
  if (!isComputedMode(authentication.Mode)) {
    return fail("Choose Digest, NTLM or AWS Signature v4 to keep its secret");
  }
  // The user name is part of the account, so without one there is nothing to keep the secret
  // under.
  if (authentication.Name.empty()) return fail(missingUser(authentication.Mode));
  // Must give the same text as secretAccount, which applyAuth uses to read: environment, origin,
  // user. If one changes alone, kept secrets are no longer found.
  return TRY(account(url, environment.Name, environment.Values)) + " " +
         quoteText(authentication.Name);
}

// Digest, NTLM and AWS Signature Version 4: the header is computed by
// libcurl from the server's challenge or from the request, so the request
// carries the credentials instead. The preview shows the header masked.
Expected<void> applyComputedAuth(HttpRequest& request, const Authentication& authentication,
                                 std::string secret, bool previewing) {
  const std::string& mode = authentication.Mode;
  bool aws = mode == "aws-sigv4";
  if (authentication.Name.empty()) return fail(missingUser(mode));
  if (aws && (!isAwsName(authentication.Region) || !isAwsName(authentication.Service))) {
    return fail("Enter an AWS region and service");
  }
  std::vector<std::string_view> headers{"Authorization"};
  if (aws && !authentication.SessionToken.empty()) headers.push_back("X-Amz-Security-Token");
  for (std::string_view header : headers) {
    if (request.headers.has(header)) {
      return fail("Remove the duplicate " + std::string(header) + " header before using Auth");
    }
  }
  if (previewing) {
    for (std::string_view header : headers) request.headers.set(header, std::string(kRedacted));
    return {};
  }
  for (std::string_view text : {std::string_view(authentication.Name), std::string_view(secret),
                                std::string_view(authentication.SessionToken)}) {
    if (hasLineBreakOrNul(text)) return fail("Authentication headers cannot contain newlines");
  }
  HttpAuth auth{.scheme = aws              ? HttpAuth::Scheme::AwsSigV4
                          : mode == "ntlm" ? HttpAuth::Scheme::Ntlm
                                           : HttpAuth::Scheme::Digest,
                .user = authentication.Name,
                .password = std::move(secret)};
  if (aws) {
    canonicalQuery(request.url);
    auth.region = authentication.Region;
    auth.service = authentication.Service;
    if (headers.size() > 1) request.headers.set(headers[1], authentication.SessionToken);
  }
  request.auth = std::move(auth);
  return {};
}

}  // namespace

// The collection is the part of the name before the first slash: shop/orders/list belongs to shop.
// A name with no slash, or one that starts with it, has no collection and is refused.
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
  // Works on a copy because inherit replaces it as a whole, mode and name included.
  Authentication authentication = given;
  if (authentication.Mode == "inherit") {
    Scope scope = TRY(collectionScope(requestName, environment.Name, request.url));
    auto shared = credentials.load(scope);
    // The lookup needs an exact match of collection, environment and origin, so a credential
    // shared for one host is not used for another.
    if (!shared) return fail("No collection authentication for this environment and origin");
    authentication = std::move(*shared);
  }
  const std::string& mode = authentication.Mode;
  if (mode.empty() || mode == "none") return {};
  bool previewing = preview == Preview::Yes;
  // In a preview value starts as the mask and both keychain reads below are skipped.
  std::string value = previewing ? std::string(kRedacted) : authentication.Secret;
  // An empty secret of a computed mode is the one kept in the keychain.
  if (isComputedMode(mode) && !previewing && value.empty() && !authentication.Name.empty()) {
    auto url = TRY(parseUrl(request.url));
    auto kept = keychain.read(secretService(mode),
                              secretAccount(url.origin(), environment.Name, authentication.Name));
    // A missing item is no error here. Digest and NTLM go on with an empty password, while
    // aws-sigv4 is stopped by the check for an empty value below.
    if (kept) value = std::move(*kept);
  }
  if (mode == "keychain" && !previewing) {
    auto url = TRY(parseUrl(request.url));
    // The same text that account builds when storeToken writes the token, with no user name in it.
    std::string tokenAccount = quoteText(environment.Name) + " " + url.origin();
    auto token = keychain.read(kBearerService, tokenAccount);
    // Unlike a computed mode's secret, a missing token ends the call, as there is nothing else to
    // send.
    if (!token) return fail("No accessible Keychain token for this environment and origin");
    value = std::move(*token);
  }
  // A user may have an empty password; a key or token is never empty.
  bool passwordMode = mode == "basic" || mode == "digest" || mode == "ntlm";
  if (value.empty() && !passwordMode) return fail("Enter an authentication value");

  if (mode == "query") {
    if (authentication.Name.empty()) return fail("Enter an API key name");
    std::size_t mark = request.url.find('?');
    std::string_view query = mark == std::string::npos
                                 ? std::string_view()
                                 : std::string_view(request.url).substr(mark + 1);
    for (std::size_t start = 0; start <= query.size() && !query.empty();) {
      std::size_t end = std::min(query.find('&', start), query.size());
      std::string_view pair = query.substr(start, end - start);
      // Names are compared after unescaping, so api%5Fkey in the URL counts as a duplicate of
      // api_key.
      if (auto name = queryUnescape(pair.substr(0, pair.find('='))); name == authentication.Name) {
        return fail("Remove the duplicate API key from Params");
      }
      start = end + 1;
    }
    // h becomes h?k=v, h? becomes h?k=v and h?a=1 becomes h?a=1&k=v. query is a view into
    // request.url, so it must not be used once the URL has grown.
    if (mark == std::string::npos) {
      request.url.push_back('?');
    } else if (!query.empty()) {
      request.url.push_back('&');
    }
    request.url += escapeQueryComponent(authentication.Name) + "=" + escapeQueryComponent(value);
    return {};
  }

  // The query and computed modes have returned by the next check, so it lists just the modes that
  // set a header here.
  if (isComputedMode(mode)) return applyComputedAuth(request, authentication, value, previewing);
  if (mode != "basic" && mode != "bearer" && mode != "header" && mode != "keychain") {
    return fail("Unknown authentication method");
  }
  std::string header = "Authorization";
  if (mode == "header") {
    // A space or colon in the name would break the header line.
    if (!isHttpToken(authentication.Name)) {
      return fail("Enter a valid API key header name");
    }
    // Header names ignore case, so Host and HOST must both match. These three name the target or
    // frame the body, and a key in their place would spoil the request.
    std::string lower = toLowerAscii(authentication.Name);
    if (lower == "host" || lower == "content-length" || lower == "transfer-encoding") {
      return fail("Choose an API key header managed by the application");
    }
    header = authentication.Name;
  }
  // Stands before the preview branch, so a preview reports the same conflict as sending.
  if (request.headers.has(header)) {
    return fail("Remove the duplicate " + header + " header before using Auth");
  }
  if (previewing) {
    request.headers.set(header, std::string(kRedacted));
    return {};
  }
  if (mode == "basic") {
    // The server splits the decoded text at its first colon. ann with password p:q is read back
    // correctly, but a colon in the name would move part of it into the password.
    if (authentication.Name.find(':') != std::string::npos) {
      return fail("A Basic username cannot contain a colon");
    }
    request.headers.set(header, "Basic " + base64Encode(authentication.Name + ":" + value));
    return {};
  }
  // Bearer, keychain and header values reach this point. They go into the header as they are,
  // where a line break would start a new one.
  if (value.find_first_of("\r\n") != std::string::npos) {
    return fail("Authentication headers cannot contain newlines");
  }
  request.headers.set(header, mode == "header" ? value : "Bearer " + value);
  return {};
}

Expected<void> collectionAuth(const Request& request, const Environment& environment,
                              const Authentication& authentication, Forget forget,
                              Credentials& credentials, Keychain& keychain) {
  // A bare GET with just the URL is enough, because the scope needs only the origin. Going through
  // resolveURL and buildRequest expands variables first.
  Request probe;
  probe.Method = "GET";
  probe.URL = TRY(resolveURL(environment.Values, request));
  HttpRequest http = TRY(buildRequest(probe));
  Scope scope = TRY(collectionScope(request.Name, environment.Name, http.url));
  // Comes before the mode check, so a shared credential can be erased whatever mode is selected
  // now.
  if (forget == Forget::Yes) {
    credentials.erase(scope);
    return {};
  }
  const std::string& mode = authentication.Mode;
  // None of these carries a credential, and a stored inherit would only point back to the
  // collection.
  if (mode.empty() || mode == "none" || mode == "inherit")
    return fail("Select a credential to share");
  // A trial on the throwaway request, with Preview::No so that the real secret and any keychain
  // item are checked. What applyAuth refuses is not shared.
  TRY(applyAuth(http, request.Name, environment, Preview::No, authentication, credentials,
                keychain));
  // Stores the authentication as given, not a secret read from the keychain during the trial, so
  // each later use reads the keychain again.
  credentials.store(std::move(scope), authentication);
  return {};
}

Expected<std::string> account(std::string_view url, std::string_view environmentName,
                              const std::optional<TextMap>& values) {
  std::string expanded = TRY(expand(url, values));
  auto parsed = parseUrl(trimSpace(expanded));
  if (!parsed || parsed->host.empty() || parsed->hasUserInfo || !parsed->overHttp()) {
    return fail("Enter an HTTP URL before using Keychain");
  }
  return quoteText(environmentName) + " " + parsed->origin();
}

Expected<void> storeToken(std::string_view url, const Environment& environment,
                          std::string_view token, Keychain& keychain) {
  // The environment and origin form the account, so one token serves different paths of the same
  // origin.
  std::string tokenAccount = TRY(account(url, environment.Name, environment.Values));
  if (token.empty()) return fail("Enter a bearer token first");
  return keychain.write(kBearerService, tokenAccount, token);
}

Expected<void> forgetToken(std::string_view url, const Environment& environment,
                           Keychain& keychain) {
  std::string tokenAccount = TRY(account(url, environment.Name, environment.Values));
  return keychain.remove(kBearerService, tokenAccount);
}

Expected<void> storeAuthSecret(std::string_view url, const Environment& environment,
                               const Authentication& authentication, Keychain& keychain) {
  // Checks mode and user name before anything is written. From here the local name hides the
  // function secretAccount.
  std::string secretAccount = TRY(keptSecretAccount(url, environment, authentication));
  if (authentication.Secret.empty()) return fail("Enter the secret to keep first");
  return keychain.write(secretService(authentication.Mode), secretAccount, authentication.Secret);
}

Expected<void> forgetAuthSecret(std::string_view url, const Environment& environment,
                                const Authentication& authentication, Keychain& keychain) {
  std::string secretAccount = TRY(keptSecretAccount(url, environment, authentication));
  // Needs no secret, but mode, user name, environment and origin must match those it was stored
  // with.
  return keychain.remove(secretService(authentication.Mode), secretAccount);
}

Expected<void> setVariable(const Request& request, const Environment& environment,
                           std::string_view name, std::string_view value, Forget forget,
                           Keychain& keychain) {
  std::string url = TRY(resolveURL(environment.Values, request));
  std::string variableAccount = TRY(vaultAccount(url, environment.Name, name));
  // Runs before the value is checked, so a variable can be removed with an empty value.
  if (forget == Forget::Yes) return keychain.remove(kVariablesService, variableAccount);
  if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) {
    return fail("Enter a nonempty single-line value");
  }
  return keychain.write(kVariablesService, variableAccount, value);
}

}  // namespace vantrel
