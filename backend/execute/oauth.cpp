#include "execute/oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/file_descriptor.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "prepare/expand.hpp"
#include "prepare/url.hpp"

namespace vantrel {

// What the keychain holds of an access token, as JSON.
struct KeptToken {
  std::string Token;
  std::string Scope;
  std::int64_t Expires = 0;  // Unix seconds; 0 when the server did not say
  std::int64_t Obtained = 0;

  friend bool operator==(const KeptToken&, const KeptToken&) = default;
};

constexpr auto recordSchema(std::type_identity<KeptToken>) {
  return schema<KeptToken>(
      "KeptToken", member("Token", &KeptToken::Token), member("Scope", &KeptToken::Scope),
      member("Expires", &KeptToken::Expires), member("Obtained", &KeptToken::Obtained));
}

// The members of the servers' answers that are read.
struct ServerFields {
  std::string access_token, refresh_token, id_token, scope, error, error_description;
  RawJson expires_in, interval;
  std::string device_code, user_code, verification_uri, verification_uri_complete;
  std::string issuer, authorization_endpoint, token_endpoint, device_authorization_endpoint;
  std::string nonce, iss;
  RawJson aud;
};

constexpr auto recordSchema(std::type_identity<ServerFields>) {
  using F = ServerFields;
  return schema<F>(
      "answer", member("access_token", &F::access_token),
      member("refresh_token", &F::refresh_token), member("id_token", &F::id_token),
      member("scope", &F::scope), member("error", &F::error),
      member("error_description", &F::error_description), member("expires_in", &F::expires_in),
      member("interval", &F::interval), member("device_code", &F::device_code),
      member("user_code", &F::user_code), member("verification_uri", &F::verification_uri),
      member("verification_uri_complete", &F::verification_uri_complete),
      member("issuer", &F::issuer), member("authorization_endpoint", &F::authorization_endpoint),
      member("token_endpoint", &F::token_endpoint),
      member("device_authorization_endpoint", &F::device_authorization_endpoint),
      member("nonce", &F::nonce), member("iss", &F::iss), member("aud", &F::aud));
}

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kNoToken =
    "No OAuth 2.0 token for this environment. Get a new token first";
constexpr std::string_view kTimedOut = "The sign-in timed out after five minutes";

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string base64Url(std::string_view bytes) {
  std::string text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  std::ranges::replace(standard, '-', '+');
  std::ranges::replace(standard, '_', '/');
  while (standard.size() % 4 != 0) standard.push_back('=');
  return base64Decode(standard);
}

std::string randomText(std::size_t bytes) {
  std::string random(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(bytes)) != 1) {
    std::abort();  // no randomness: nothing safe can be made
  }
  return base64Url(random);
}

std::string challengeOf(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64Url({reinterpret_cast<const char*>(digest), sizeof digest});
}

std::string encodeForm(const Form& form) {
  std::string text;
  for (const auto& [name, value] : form) {
    if (!text.empty()) text += '&';
    text += escapeQueryComponent(name) + "=" + escapeQueryComponent(value);
  }
  return text;
}

// The decoded parameters of a query.
std::map<std::string, std::string, std::less<>> queryParameters(std::string_view query) {
  std::map<std::string, std::string, std::less<>> parameters;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    std::size_t equals = pair.find('=');
    auto name = queryUnescape(pair.substr(0, equals));
    auto value = queryUnescape(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (name && value) parameters.try_emplace(*name, *value);
  }
  return parameters;
}

// A number the server wrote as a number or as a string of digits.
std::int64_t numberOf(const RawJson& raw, std::int64_t fallback) {
  std::string_view text = raw.text;
  if (raw.is(simdjson::ondemand::json_type::string) && text.size() >= 2) {
    text = text.substr(1, text.size() - 2);
  } else if (!raw.is(simdjson::ondemand::json_type::number)) {
    return fallback;
  }
  std::int64_t value = 0;
  auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  return code == std::errc() && end == text.data() + text.size() && value >= 0 ? value : fallback;
}

Expected<ServerFields> readAnswer(const ServerAnswer& answer, std::string_view what) {
  auto fields = JsonReader().read<ServerFields>(answer.body);
  if (!fields) {
    return fail("The " + std::string(what) + " answered " + std::to_string(answer.status) +
                " without JSON");
  }
  return fields;
}

// "The authorization server refused: invalid_grant (the code was used)".
Error refusal(const ServerFields& fields) {
  std::string message = "The authorization server refused: " + fields.error;
  if (!fields.error_description.empty()) message += " (" + fields.error_description + ")";
  return Error(message);
}

Expected<void> checkEndpoint(std::string_view url, std::string_view what) {
  auto parsed = parseUrl(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
    return fail("Enter an http:// or https:// URL for the " + std::string(what));
  }
  return {};
}

constexpr std::string_view kPageStyle =
    "<!doctype html><meta charset=utf-8><title>Vantrel</title>"
    "<body style=\"font:16px system-ui,sans-serif;margin:3em\">";

// The one-shot listener of the loopback redirect, on 127.0.0.1 only.
class Listener {
 public:
  static Expected<Listener> open(int port) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail("Could not open the sign-in's listener");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return fail("Port " + std::to_string(port) + " on 127.0.0.1 is taken");
    }
    return Listener(std::move(fd), ntohs(address.sin_port));
  }

  int port() const { return port_; }

  // Waits up to `wait` for one request and gives its target; the browser
  // is answered by `answer`, which says whether the target was the one.
  template <class Answer>
  std::optional<std::string> take(std::chrono::milliseconds wait, Answer&& answer) {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    FileDescriptor client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) return std::nullopt;
    std::string head = readHead(client.get());
    // "GET /callback?code=... HTTP/1.1"
    std::size_t space = head.find(' ');
    std::size_t end = space == std::string::npos ? space : head.find(' ', space + 1);
    if (head.compare(0, 4, "GET ") != 0 || end == std::string::npos) {
      reply(client.get(), "400 Bad Request", "Not a sign-in.");
      return std::nullopt;
    }
    std::string target = head.substr(space + 1, end - space - 1);
    auto [status, page] = answer(target);
    reply(client.get(), status, page);
    if (status.starts_with("200")) return target;
    return std::nullopt;
  }

 private:
  Listener(FileDescriptor fd, int port) : fd_(std::move(fd)), port_(port) {}

  // The request's head, up to 8 KiB and two seconds.
  static std::string readHead(int fd) {
    std::string head;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
  }

  static void reply(int fd, std::string_view status, std::string_view text) {
    std::string body = std::string(kPageStyle) + "<p>" + std::string(text) + "</p>";
    std::string answer = "HTTP/1.1 " + std::string(status) +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  FileDescriptor fd_;
  int port_ = 0;
};

}  // namespace

// The settings with their templates expanded, the client secret to use and
// the keychain account of the sign-in.
struct OAuth::Resolved {
  OAuthSettings settings;
  std::string secret;
  std::string environment;
  std::string account;  // quoted environment, token endpoint origin, quoted client ID
  bool query = false;
  std::string queryName;

  std::string item(std::string_view part) const { return account + " " + std::string(part); }
  bool openID() const {
    std::string_view scopes = settings.Scopes;
    for (std::size_t at = 0; at < scopes.size();) {
      std::size_t end = std::min(scopes.find(' ', at), scopes.size());
      if (scopes.substr(at, end - at) == "openid") return true;
      at = end + 1;
    }
    return false;
  }
  // The scope, audience, resource and extra parameters of every request.
  void addCommon(Form& form) const {
    if (!settings.Scopes.empty()) form.emplace_back("scope", settings.Scopes);
    if (!settings.Audience.empty()) form.emplace_back("audience", settings.Audience);
    if (!settings.Resource.empty()) form.emplace_back("resource", settings.Resource);
    if (settings.Parameters) {
      for (const auto& [name, value] : *settings.Parameters) form.emplace_back(name, value);
    }
  }
  // A POST of `form` to `url` with the client's authentication.
  HttpRequest post(std::string url, Form form) const {
    HttpRequest http;
    http.method = "POST";
    http.url = std::move(url);
    http.headers.add("Content-Type", "application/x-www-form-urlencoded");
    http.headers.add("Accept", "application/json");
    if (!secret.empty() && settings.ClientAuthentication != "body") {
      // RFC 6749 section 2.3.1: both are form-encoded first.
      http.headers.add("Authorization",
                       "Basic " + base64Encode(escapeQueryComponent(settings.ClientID) + ":" +
                                               escapeQueryComponent(secret)));
    } else {
      form.emplace_back("client_id", settings.ClientID);
      if (!secret.empty()) form.emplace_back("client_secret", secret);
    }
    std::string body = encodeForm(form);
    http.contentLength = static_cast<std::int64_t>(body.size());
    http.body = std::move(body);
    return http;
  }
};

struct OAuth::Flow {
  std::string grant;
  Resolved resolved;
  std::chrono::steady_clock::time_point deadline;
  // Authorization code.
  std::string state, nonce, verifier, redirectUri;
  std::optional<Listener> listener;
  // Device authorization.
  std::string deviceCode;
  std::chrono::seconds interval{5};
  // Password or refresh token.
  std::string input;
  // A pasted redirect, and whether a call waits for the flow.
  std::mutex mutex;
  std::optional<std::string> pasted;
  bool waited = false;
};

OAuth::OAuth(Keychain& keychain, OAuthTransport transport, OpenBrowser openBrowser)
    : keychain_(keychain), transport_(std::move(transport)), openBrowser_(std::move(openBrowser)) {}

OAuth::~OAuth() = default;

Expected<OAuth::Resolved> OAuth::resolve(const CallContext& call, const OAuthSettings& given,
                                         const Environment& environment,
                                         std::optional<std::string_view> secret) {
  Resolved resolved;
  OAuthSettings& s = resolved.settings;
  auto expanded = [&](const std::string& text) { return expand(text, environment.Values); };
  for (std::string OAuthSettings::*field :
       {&OAuthSettings::Grant, &OAuthSettings::Issuer, &OAuthSettings::AuthorizationURL,
        &OAuthSettings::TokenURL, &OAuthSettings::DeviceURL, &OAuthSettings::ClientID,
        &OAuthSettings::Scopes, &OAuthSettings::Audience, &OAuthSettings::Resource,
        &OAuthSettings::ClientAuthentication, &OAuthSettings::Placement, &OAuthSettings::QueryName,
        &OAuthSettings::Username}) {
    s.*field = TRY(expanded(given.*field));
  }
  if (given.Parameters) {
    s.Parameters.emplace();
    for (const auto& [name, value] : *given.Parameters) {
      (*s.Parameters)[TRY(expanded(name))] = TRY(expanded(value));
    }
  }
  s.RedirectPort = given.RedirectPort;
  if (s.Grant.empty()) s.Grant = "authorization_code";
  static constexpr std::array<std::string_view, 5> kGrants = {
      "authorization_code", "client_credentials", "device_code", "refresh_token", "password"};
  if (std::ranges::find(kGrants, s.Grant) == kGrants.end()) {
    return fail("Unknown OAuth 2.0 grant " + s.Grant);
  }
  if (s.ClientID.empty()) return fail("Enter the OAuth 2.0 client ID");
  if (s.RedirectPort < 0 || s.RedirectPort > 65535) {
    return fail("Choose a redirect port from 1 to 65535, or 0 for any");
  }
  resolved.query = s.Placement == "query";
  resolved.queryName = s.QueryName.empty() ? "access_token" : s.QueryName;
  resolved.environment = environment.Name;
  TRY(discover(call, resolved));
  if (s.TokenURL.empty()) return fail("Enter the issuer or the token endpoint");
  TRY(checkEndpoint(s.TokenURL, "token endpoint"));
  std::string origin = TRY(parseUrl(s.TokenURL)).origin();
  resolved.account = quoteText(environment.Name) + " " + origin + " " + quoteText(s.ClientID);
  if (secret) fillSecret(resolved, *secret);
  return resolved;
}

void OAuth::fillSecret(Resolved& resolved, std::string_view given) {
  resolved.secret = given;
  if (resolved.secret.empty()) {
    if (auto kept = keychain_.read(kOAuthService, resolved.item("client"))) {
      resolved.secret = std::move(*kept);
    }
  }
}

// Fills the endpoints left empty from the issuer's metadata (OpenID
// Connect discovery, else RFC 8414), read once per issuer.
Expected<void> OAuth::discover(const CallContext& call, Resolved& resolved) {
  OAuthSettings& s = resolved.settings;
  bool needed = s.TokenURL.empty() ||
                (s.Grant == "authorization_code" && s.AuthorizationURL.empty()) ||
                (s.Grant == "device_code" && s.DeviceURL.empty());
  if (s.Issuer.empty() || !needed) return {};
  std::string issuer = s.Issuer;
  while (issuer.ends_with('/')) issuer.pop_back();
  std::map<std::string, std::string> metadata;
  {
    std::lock_guard lock(mutex_);
    if (auto found = discovered_.find(issuer); found != discovered_.end()) metadata = found->second;
  }
  if (metadata.empty()) {
    TRY(checkEndpoint(issuer, "issuer"));
    ParsedUrl parsed = TRY(parseUrl(issuer));
    std::string path = parsed.path == "/" ? "" : parsed.path;
    std::optional<ServerFields> fields;
    std::string lastError;
    for (const std::string& url :
         {issuer + "/.well-known/openid-configuration",
          parsed.origin() + "/.well-known/oauth-authorization-server" + path}) {
      HttpRequest get;
      get.method = "GET";
      get.url = url;
      get.headers.add("Accept", "application/json");
      ServerAnswer answer = TRY(transport_(call, std::move(get)));
      if (answer.status != 200) {
        lastError = std::to_string(answer.status);
        continue;
      }
      auto read = readAnswer(answer, "issuer");
      if (!read) return fail(std::move(read).error());
      fields = std::move(*read);
      break;
    }
    if (!fields) {
      return fail("The issuer has no OAuth 2.0 metadata (it answered " + lastError + ")");
    }
    std::string named = fields->issuer;
    while (named.ends_with('/')) named.pop_back();
    // RFC 8414 section 3.3: metadata naming another issuer is not used.
    if (named != issuer)
      return fail("The issuer's metadata names another issuer: " + fields->issuer);
    metadata = {{"authorization", fields->authorization_endpoint},
                {"token", fields->token_endpoint},
                {"device", fields->device_authorization_endpoint}};
    std::lock_guard lock(mutex_);
    discovered_[issuer] = metadata;
  }
  if (s.AuthorizationURL.empty()) s.AuthorizationURL = metadata["authorization"];
  if (s.TokenURL.empty()) s.TokenURL = metadata["token"];
  if (s.DeviceURL.empty()) s.DeviceURL = metadata["device"];
  return {};
}

// Keeps the tokens of a token endpoint's answer and says what is kept.
Expected<KeptToken> OAuth::keepAnswer(const Resolved& resolved, const ServerAnswer& answer,
                                      std::string_view nonce) {
  ServerFields fields = TRY(readAnswer(answer, "token endpoint"));
  if (!fields.error.empty()) return fail(refusal(fields));
  if (answer.status < 200 || answer.status > 299 || fields.access_token.empty()) {
    return fail("The token endpoint answered " + std::to_string(answer.status) +
                " without an access token");
  }
  if (!fields.id_token.empty()) {
    auto claims = tokenClaims(fields.id_token);
    ServerFields id;
    if (claims) {
      if (auto read = JsonReader().read<ServerFields>(*claims)) id = std::move(*read);
    }
    // The nonce ties the ID token to this sign-in (OpenID Connect Core 3.1.3.7).
    bool audience = false;
    if (auto one = JsonReader().read<std::string>(id.aud.text)) {
      audience = *one == resolved.settings.ClientID;
    } else if (auto many = JsonReader().read<std::vector<std::string>>(id.aud.text)) {
      audience = std::ranges::find(*many, resolved.settings.ClientID) != many->end();
    }
    if (!claims || (!nonce.empty() && id.nonce != nonce) || !audience) {
      return fail("The ID token does not belong to this sign-in");
    }
  }
  std::int64_t now = unixNow();
  std::int64_t lifetime = numberOf(fields.expires_in, 0);
  KeptToken kept{fields.access_token,
                 fields.scope.empty() ? resolved.settings.Scopes : fields.scope,
                 lifetime > 0 ? now + lifetime : 0, now};
  TRY(keychain_.write(kOAuthService, resolved.item("access"), toJson(kept)));
  // A rotated refresh token replaces the old one; an answer without one keeps it.
  if (!fields.refresh_token.empty()) {
    TRY(keychain_.write(kOAuthService, resolved.item("refresh"), fields.refresh_token));
  }
  if (!fields.id_token.empty()) {
    TRY(keychain_.write(kOAuthService, resolved.item("id"), fields.id_token));
  }
  return kept;
}

std::shared_ptr<std::mutex> OAuth::refreshLock(const std::string& account) {
  std::lock_guard lock(mutex_);
  auto& entry = refreshing_[account];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

Expected<KeptToken> OAuth::refreshWith(const CallContext& call, const Resolved& resolved,
                                       std::string refreshToken) {
  Form form = {{"grant_type", "refresh_token"}, {"refresh_token", std::move(refreshToken)}};
  if (!resolved.settings.Scopes.empty()) form.emplace_back("scope", resolved.settings.Scopes);
  ServerAnswer answer = TRY(transport_(call, resolved.post(resolved.settings.TokenURL, form)));
  auto kept = keepAnswer(resolved, answer, "");
  if (!kept && answer.status >= 400 && answer.status < 500) {
    // A refused refresh token is of no more use; the grant has to run again.
    (void)keychain_.remove(kOAuthService, resolved.item("refresh"));
    (void)keychain_.remove(kOAuthService, resolved.item("access"));
    return fail(kept.error().message() + ". Get a new token");
  }
  return kept;
}

Expected<OAuthToken> OAuth::token(const CallContext& call, const OAuthSettings& settings,
                                  const Environment& environment, std::string_view secret,
                                  std::string_view rejected) {
  // The client secret is looked up only when the server is asked.
  Resolved resolved = TRY(resolve(call, settings, environment, std::nullopt));
  auto current = [&]() -> std::optional<KeptToken> {
    auto text = keychain_.read(kOAuthService, resolved.item("access"));
    if (!text) return std::nullopt;
    auto kept = JsonReader().read<KeptToken>(*text);
    if (!kept || kept->Token.empty()) return std::nullopt;
    return std::move(*kept);
  };
  // Renewed a little before it expires: a tenth of its life, at most 30 s.
  auto usable = [&](const KeptToken& kept) {
    if (kept.Token == rejected) return false;
    if (kept.Expires == 0) return true;
    std::int64_t margin = std::min<std::int64_t>(30, (kept.Expires - kept.Obtained) / 10);
    return unixNow() + margin < kept.Expires;
  };
  auto answer = [&](std::string token) {
    return OAuthToken{std::move(token), resolved.query, resolved.queryName};
  };
  if (auto kept = current(); kept && usable(*kept)) return answer(kept->Token);
  // One refresh at a time; whoever waited finds the token it made.
  auto lock = refreshLock(resolved.account);
  std::lock_guard guard(*lock);
  std::optional<KeptToken> kept = current();
  if (kept && usable(*kept)) return answer(kept->Token);
  if (auto refreshToken = keychain_.read(kOAuthService, resolved.item("refresh"))) {
    fillSecret(resolved, secret);
    return answer(TRY(refreshWith(call, resolved, std::move(*refreshToken))).Token);
  }
  if (resolved.settings.Grant == "client_credentials") {
    fillSecret(resolved, secret);
    Form form = {{"grant_type", "client_credentials"}};
    resolved.addCommon(form);
    ServerAnswer got = TRY(transport_(call, resolved.post(resolved.settings.TokenURL, form)));
    return answer(TRY(keepAnswer(resolved, got, "")).Token);
  }
  if (kept) return fail("The OAuth 2.0 token has expired. Get a new token");
  return fail(std::string(kNoToken));
}

Expected<OAuthState> OAuth::state(const CallContext& call, const OAuthSettings& settings,
                                  const Environment& environment) {
  return stateOf(TRY(resolve(call, settings, environment, std::nullopt)));
}

Expected<OAuthState> OAuth::stateOf(const Resolved& resolved) {
  OAuthState state;
  state.Status = "No token";
  state.Refreshable = keychain_.read(kOAuthService, resolved.item("refresh")).has_value();
  if (auto id = keychain_.read(kOAuthService, resolved.item("id"))) {
    state.Claims = tokenClaims(*id).value_or("");
  }
  auto text = keychain_.read(kOAuthService, resolved.item("access"));
  if (!text) return state;
  KeptToken kept = TRY(JsonReader().read<KeptToken>(*text));
  state.Present = true;
  state.Scopes = kept.Scope;
  if (kept.Expires == 0) {
    state.Status = "Token valid";
  } else if (std::int64_t left = kept.Expires - unixNow(); left > 0) {
    state.ExpiresIn = left;
    state.Status =
        "Token valid for " + std::to_string(std::max<std::int64_t>(1, left / 60)) + " min";
  } else {
    state.ExpiresIn = left;
    state.Status = "Expired";
  }
  return state;
}

Expected<OAuthFlow> OAuth::start(const CallContext& call, const OAuthSettings& settings,
                                 const Environment& environment, std::string_view secret,
                                 std::string_view input, bool browse) {
  auto flow = std::make_shared<Flow>();
  flow->resolved = TRY(resolve(call, settings, environment, secret));
  flow->deadline = std::chrono::steady_clock::now() + kSignInTimeout;
  const Resolved& resolved = flow->resolved;
  const OAuthSettings& s = resolved.settings;
  flow->grant = s.Grant;
  flow->input = input;
  OAuthFlow shown{randomText(18), "", ""};
  if (s.Grant == "authorization_code") {
    if (s.AuthorizationURL.empty()) return fail("Enter the issuer or the authorization endpoint");
    TRY(checkEndpoint(s.AuthorizationURL, "authorization endpoint"));
    // Without a listener the user pastes where the browser ended up.
    if (auto listener = Listener::open(static_cast<int>(s.RedirectPort))) {
      flow->listener.emplace(std::move(*listener));
    }
    int port = flow->listener ? flow->listener->port() : static_cast<int>(s.RedirectPort);
    if (port == 0) return fail("Could not open the sign-in's listener");
    flow->redirectUri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
    flow->state = randomText(24);
    flow->verifier = randomText(32);
    if (resolved.openID()) flow->nonce = randomText(18);
    Form form = {{"response_type", "code"},
                 {"client_id", s.ClientID},
                 {"redirect_uri", flow->redirectUri},
                 {"state", flow->state},
                 {"code_challenge", challengeOf(flow->verifier)},
                 {"code_challenge_method", "S256"}};
    if (!flow->nonce.empty()) form.emplace_back("nonce", flow->nonce);
    resolved.addCommon(form);
    shown.URL = s.AuthorizationURL +
                (s.AuthorizationURL.find('?') == std::string::npos ? "?" : "&") + encodeForm(form);
  } else if (s.Grant == "device_code") {
    if (s.DeviceURL.empty()) return fail("Enter the issuer or the device authorization endpoint");
    TRY(checkEndpoint(s.DeviceURL, "device authorization endpoint"));
    Form form;
    resolved.addCommon(form);
    ServerAnswer answer = TRY(transport_(call, resolved.post(s.DeviceURL, form)));
    ServerFields fields = TRY(readAnswer(answer, "device authorization endpoint"));
    if (!fields.error.empty()) return fail(refusal(fields));
    if (fields.device_code.empty() || fields.user_code.empty() || fields.verification_uri.empty()) {
      return fail("The device authorization endpoint answered " + std::to_string(answer.status) +
                  " without a code");
    }
    flow->deviceCode = fields.device_code;
    flow->interval = std::chrono::seconds(std::max<std::int64_t>(1, numberOf(fields.interval, 5)));
    std::int64_t lifetime = numberOf(fields.expires_in, 0);
    if (lifetime > 0) {
      flow->deadline = std::min(flow->deadline,
                                std::chrono::steady_clock::now() + std::chrono::seconds(lifetime));
    }
    shown.URL = fields.verification_uri;
    shown.UserCode = fields.user_code;
    if (browse && !fields.verification_uri_complete.empty()) {
      (void)openBrowser_(fields.verification_uri_complete);
      browse = false;
    }
  } else if (s.Grant == "password" && input.empty()) {
    return fail("Enter the password");
  }
  // The browser failing to open is no error: the address is shown to copy.
  if (browse && !shown.URL.empty()) (void)openBrowser_(shown.URL);
  std::lock_guard lock(mutex_);
  // Sign-ins nobody waits for any more are dropped with their listeners.
  auto now = std::chrono::steady_clock::now();
  std::erase_if(flows_, [&](const auto& entry) { return entry.second->deadline < now; });
  flows_[shown.ID] = std::move(flow);
  return shown;
}

Expected<void> OAuth::redirected(std::string_view url) {
  auto query = url.find('?');
  auto parameters = queryParameters(query == std::string_view::npos
                                        ? std::string_view{}
                                        : url.substr(query + 1, url.find('#') - query - 1));
  auto state = parameters.find("state");
  std::lock_guard lock(mutex_);
  for (auto& [id, flow] : flows_) {
    if (state != parameters.end() && !flow->state.empty() && flow->state == state->second) {
      std::lock_guard flowLock(flow->mutex);
      flow->pasted = std::string(url.substr(query));
      return {};
    }
  }
  return fail("This address does not belong to a sign-in in progress");
}

Expected<OAuthState> OAuth::finish(const CallContext& call, std::string_view id) {
  std::shared_ptr<Flow> flow;
  {
    std::lock_guard lock(mutex_);
    auto found = flows_.find(id);
    if (found == flows_.end()) return fail("This sign-in is no longer in progress");
    flow = found->second;
    std::lock_guard flowLock(flow->mutex);
    if (flow->waited) return fail("This sign-in is already awaited");
    flow->waited = true;
  }
  struct Forget {
    OAuth& oauth;
    std::string id;
    ~Forget() {
      std::lock_guard lock(oauth.mutex_);
      oauth.flows_.erase(id);
    }
  } forget{*this, std::string(id)};
  const Resolved& resolved = flow->resolved;
  const OAuthSettings& s = resolved.settings;
  auto stopped = [&]() -> std::optional<Error> {
    if (auto stop = call.error()) return stop;
    if (std::chrono::steady_clock::now() >= flow->deadline) return Error(std::string(kTimedOut));
    return std::nullopt;
  };
  auto post = [&](Form form) -> Expected<ServerAnswer> {
    return transport_(call, resolved.post(s.TokenURL, std::move(form)));
  };
  if (flow->grant == "authorization_code") {
    std::string target;
    while (target.empty()) {
      if (auto stop = stopped()) return fail(*stop);
      {
        std::lock_guard flowLock(flow->mutex);
        if (flow->pasted) target = *flow->pasted;
      }
      if (!target.empty()) break;
      if (!flow->listener) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      // Anything but the redirect of this sign-in is turned away, so that
      // no other page or local program can end it or slip a code in.
      auto taken = flow->listener->take(std::chrono::milliseconds(100), [&](std::string_view path) {
        auto q = path.find('?');
        if (path.substr(0, q) != "/callback") {
          return std::pair<std::string, std::string>{"404 Not Found", "Not a sign-in."};
        }
        auto parameters = queryParameters(q == std::string_view::npos ? "" : path.substr(q + 1));
        auto state = parameters.find("state");
        if (state == parameters.end() || state->second != flow->state) {
          return std::pair<std::string, std::string>{"400 Bad Request",
                                                     "This sign-in is not in progress."};
        }
        return std::pair<std::string, std::string>{
            "200 OK", parameters.contains("error")
                          ? "The sign-in was not completed. You can close this tab."
                          : "Signed in. You can close this tab and return to Vantrel."};
      });
      if (taken) target = *taken;
    }
    auto q = target.find('?');
    auto parameters = queryParameters(q == std::string::npos ? "" : target.substr(q + 1));
    if (parameters["state"] != flow->state) {
      return fail("This address does not belong to a sign-in in progress");
    }
    if (auto error = parameters.find("error"); error != parameters.end()) {
      ServerFields fields;
      fields.error = error->second;
      fields.error_description = parameters["error_description"];
      return fail(refusal(fields));
    }
    // RFC 9207: an answer that names another issuer is a mix-up.
    if (auto iss = parameters.find("iss"); iss != parameters.end() && !s.Issuer.empty()) {
      std::string want = s.Issuer;
      while (want.ends_with('/')) want.pop_back();
      std::string got = iss->second;
      while (got.ends_with('/')) got.pop_back();
      if (got != want) return fail("The sign-in was answered by another issuer: " + iss->second);
    }
    std::string code = parameters["code"];
    if (code.empty()) return fail("The redirect carries no authorization code");
    Form form = {{"grant_type", "authorization_code"},
                 {"code", code},
                 {"redirect_uri", flow->redirectUri},
                 {"code_verifier", flow->verifier}};
    if (!s.Audience.empty()) form.emplace_back("audience", s.Audience);
    if (!s.Resource.empty()) form.emplace_back("resource", s.Resource);
    flow->listener.reset();
    TRY(keepAnswer(resolved, TRY(post(std::move(form))), flow->nonce));
  } else if (flow->grant == "device_code") {
    for (;;) {
      auto wake = std::chrono::steady_clock::now() + flow->interval;
      while (std::chrono::steady_clock::now() < wake) {
        if (auto stop = stopped()) return fail(*stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ServerAnswer answer =
          TRY(post({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                    {"device_code", flow->deviceCode}}));
      auto fields = readAnswer(answer, "token endpoint");
      if (fields && fields->error == "authorization_pending") continue;
      // RFC 8628 section 3.5: five seconds more for this and every later poll.
      if (fields && fields->error == "slow_down") {
        flow->interval += std::chrono::seconds(5);
        continue;
      }
      TRY(keepAnswer(resolved, answer, ""));
      break;
    }
  } else if (flow->grant == "refresh_token") {
    std::string refreshToken = flow->input;
    if (refreshToken.empty()) {
      auto kept = keychain_.read(kOAuthService, resolved.item("refresh"));
      if (!kept) return fail("Enter a refresh token");
      refreshToken = std::move(*kept);
    }
    auto lock = refreshLock(resolved.account);
    std::lock_guard guard(*lock);
    TRY(refreshWith(call, resolved, std::move(refreshToken)));
  } else {
    Form form = {{"grant_type", flow->grant}};
    if (flow->grant == "password") {
      form.emplace_back("username", s.Username);
      form.emplace_back("password", flow->input);
    }
    resolved.addCommon(form);
    TRY(keepAnswer(resolved, TRY(post(std::move(form))), ""));
  }
  return stateOf(resolved);
}

Expected<OAuthState> OAuth::refresh(const CallContext& call, const OAuthSettings& settings,
                                    const Environment& environment, std::string_view secret) {
  Resolved resolved = TRY(resolve(call, settings, environment, secret));
  auto lock = refreshLock(resolved.account);
  {
    std::lock_guard guard(*lock);
    auto refreshToken = keychain_.read(kOAuthService, resolved.item("refresh"));
    if (!refreshToken) return fail("No refresh token is kept. Get a new token");
    TRY(refreshWith(call, resolved, std::move(*refreshToken)));
  }
  return stateOf(resolved);
}

Expected<void> OAuth::forget(const CallContext& call, const OAuthSettings& settings,
                             const Environment& environment) {
  Resolved resolved = TRY(resolve(call, settings, environment, std::nullopt));
  bool any = false;
  for (std::string_view part : {"access", "refresh", "id"}) {
    auto removed = keychain_.remove(kOAuthService, resolved.item(part));
    if (removed) {
      any = true;
    } else if (removed.error().message() != kSecretNotFound) {
      return fail(std::move(removed).error());
    }
  }
  if (!any) return fail(std::string(kSecretNotFound));
  return {};
}

Expected<void> OAuth::keepSecret(const CallContext& call, const OAuthSettings& settings,
                                 const Environment& environment, std::string_view secret,
                                 bool forget) {
  Resolved resolved = TRY(resolve(call, settings, environment, std::nullopt));
  if (forget) return keychain_.remove(kOAuthService, resolved.item("client"));
  if (secret.empty()) return fail("Enter the client secret first");
  return keychain_.write(kOAuthService, resolved.item("client"), secret);
}

std::optional<std::string> tokenClaims(std::string_view jwt) {
  std::size_t first = jwt.find('.');
  std::size_t second = first == std::string_view::npos ? first : jwt.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto claims = base64UrlDecode(jwt.substr(first + 1, second - first - 1));
  if (!claims || !isValidJson(*claims)) return std::nullopt;
  return claims;
}

}  // namespace vantrel
