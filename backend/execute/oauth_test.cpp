#include "execute/oauth.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

#include "execute/download.hpp"
#include "execute/send.hpp"
#include "execute/testing/test_server.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;
using ::testing::HasSubstr;
using testing::OidcProvider;

#define ASSERT_OK(expression)                          \
  do {                                                 \
    const auto& result_ = (expression);                \
    ASSERT_TRUE(result_) << result_.error().message(); \
  } while (false)
#define EXPECT_OK(expression)                          \
  do {                                                 \
    const auto& result_ = (expression);                \
    EXPECT_TRUE(result_) << result_.error().message(); \
  } while (false)

// The value of a result that must succeed.
template <class T>
T must(Expected<T> result) {
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::move(*result) : T{};
}

class OAuthTest : public ::testing::Test {
 protected:
  // A plain GET, with the token where it goes.
  Result get(const std::string& url, const std::optional<OAuthToken>& token = std::nullopt) {
    HttpRequest http;
    http.method = "GET";
    http.url = url;
    if (token && token->query) {
      http.url += "?" + token->name + "=" + token->token;
    } else if (token) {
      http.headers.add("Authorization", "Bearer " + token->token);
    }
    auto sent = send(std::move(http), SendOptions{}, call, downloads);
    EXPECT_TRUE(sent) << sent.error().message();
    releaseResponse(downloads, sent->DownloadID);
    return *sent;
  }
  // One of the provider's counts of token requests.
  int count(const OidcProvider& provider, const std::string& name) {
    std::smatch match;
    std::string body = get(provider.url("/test/counts")).Body;
    if (!std::regex_search(body, match, std::regex("\"" + name + "\":(\\d+)"))) return -1;
    return std::stoi(match[1]);
  }
  std::string kept(const OAuthSettings& settings, std::string_view part) {
    std::string origin = settings.Issuer.empty() ? settings.TokenURL : settings.Issuer;
    origin = origin.substr(0, origin.find('/', 8));
    auto value = keychain.read(
        kOAuthService, "\"Dev\" " + origin + " \"" + settings.ClientID + "\" " + std::string(part));
    return value.value_or("");
  }
  // The browser the sign-in opens: Chromium, driven as the user.
  std::string browsed() {
    std::lock_guard lock(mutex);
    if (browsing.empty()) return "";
    std::string url = browsing.back().get();
    browsing.pop_back();
    return url;
  }

  // A sign-in that goes wrong ends the test instead of waiting five minutes.
  CallContext root;
  CallContext call{root, std::chrono::seconds(60)};
  MemoryKeychain keychain;
  Downloads downloads;
  Environment environment{"Dev", TextMap{{"client", "service"}}};
  std::mutex mutex;
  std::vector<std::future<std::string>> browsing;
  bool browse = true;
  OAuth oauth{keychain,
              [this](const CallContext& context, HttpRequest http) -> Expected<ServerAnswer> {
                Result sent = TRY(send(std::move(http), SendOptions{}, context, downloads));
                releaseResponse(downloads, sent.DownloadID);
                return ServerAnswer{std::stol(sent.Status), sent.Body};
              },
              [this](const std::string& url) -> Expected<void> {
                std::lock_guard lock(mutex);
                if (browse) {
                  browsing.push_back(
                      std::async(std::launch::async, [url] { return OidcProvider::browse(url); }));
                }
                return {};
              }};
};

OAuthSettings service(const OidcProvider& provider) {
  return {.Grant = "client_credentials",
          .Issuer = provider.url(),
          .ClientID = "{{client}}",
          .Scopes = "api"};
}

TEST_F(OAuthTest, client_credentials_from_discovery_are_kept_reused_and_sent) {
  OidcProvider provider;
  for (std::string how : {"basic", "body"}) {
    SCOPED_TRACE(how);
    OAuthSettings settings = service(provider);
    settings.ClientAuthentication = how;
    ASSERT_OK(oauth.keepSecret(call, settings, environment, "service-secret", false));
    auto first = oauth.token(call, settings, environment, "");
    ASSERT_OK(first);
    auto again = oauth.token(call, settings, environment, "");
    ASSERT_OK(again);
    EXPECT_EQ(again->token, first->token);
    EXPECT_THAT(get(provider.url("/api"), *first).Body, HasSubstr("\"client\":\"service\""));
    auto state = oauth.state(call, settings, environment);
    ASSERT_OK(state);
    EXPECT_THAT(state->Status, ::testing::MatchesRegex("Token valid for (59|60) min"));
    EXPECT_EQ(state->Scopes, "api");
    ASSERT_OK(oauth.forget(call, settings, environment));
  }
  EXPECT_EQ(count(provider, "token"), 2);
  // As a query parameter of the settings' name.
  OAuthSettings settings = service(provider);
  settings.Placement = "query";
  auto token = oauth.token(call, settings, environment, "service-secret");
  ASSERT_OK(token);
  EXPECT_TRUE(token->query);
  EXPECT_EQ(token->name, "access_token");
  EXPECT_EQ(get(provider.url("/api"), *token).Status, "200 OK");
  // A wrong secret is the server's refusal, said as such.
  ASSERT_OK(oauth.forget(call, settings, environment));
  EXPECT_THAT(errorMessage(oauth.token(call, settings, environment, "wrong")),
              HasSubstr("The authorization server refused: invalid_client"));
}

TEST_F(OAuthTest, the_code_grant_signs_in_in_the_browser_with_pkce_and_turns_away_other_states) {
  OidcProvider provider;
  OAuthSettings settings{.Issuer = provider.url(),
                         .ClientID = "native",
                         .Scopes = "openid offline_access api",
                         .Parameters = TextMap{{"prompt", "consent"}}};
  browse = false;
  auto flow = oauth.start(call, settings, environment, "", "", true);
  ASSERT_OK(flow);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      flow->URL, match, std::regex("redirect_uri=http%3A%2F%2F127.0.0.1%3A(\\d+)%2Fcallback")));
  EXPECT_THAT(flow->URL, HasSubstr("code_challenge_method=S256"));
  EXPECT_THAT(flow->URL, HasSubstr("&nonce="));
  std::string listener = "http://127.0.0.1:" + match[1].str();
  auto waited = std::async(std::launch::async, [&] { return oauth.finish(call, flow->ID); });
  // Another page or program knocking at the listener cannot end the sign-in.
  EXPECT_EQ(get(listener + "/callback?code=forged&state=guess").Status, "400 Bad Request");
  EXPECT_EQ(get(listener + "/").Status, "404 Not Found");
  EXPECT_EQ(errorMessage(oauth.redirected(listener + "/callback?code=forged&state=guess")),
            "This address does not belong to a sign-in in progress");
  EXPECT_THAT(OidcProvider::browse(flow->URL), HasSubstr("/callback?code="));
  auto state = waited.get();
  ASSERT_OK(state);
  EXPECT_TRUE(state->Refreshable);
  EXPECT_THAT(state->Claims, HasSubstr("\"sub\":\"alice\""));
  auto token = oauth.token(call, settings, environment, "");
  ASSERT_OK(token);
  EXPECT_THAT(get(provider.url("/api"), *token).Body, HasSubstr("\"sub\":\"alice\""));
  // The listener has closed; the flow is gone.
  EXPECT_EQ(errorMessage(oauth.finish(call, flow->ID)), "This sign-in is no longer in progress");
}

TEST_F(OAuthTest, a_pasted_redirect_ends_a_sign_in_that_has_no_listener) {
  OidcProvider provider;
  // The fixed port is taken by another program, which never answers.
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  OAuthSettings settings{.Issuer = provider.url(),
                         .ClientID = "native",
                         .Scopes = "api",
                         .RedirectPort = ntohs(address.sin_port)};
  auto flow = oauth.start(call, settings, environment, "", "", true);
  ASSERT_OK(flow);
  auto waited = std::async(std::launch::async, [&] { return oauth.finish(call, flow->ID); });
  std::string redirect = browsed();
  ASSERT_THAT(redirect, HasSubstr("/callback?code="));
  ASSERT_OK(oauth.redirected(redirect));
  ASSERT_OK(waited.get());
  EXPECT_OK(oauth.token(call, settings, environment, ""));
  ::close(taken);
}

TEST_F(OAuthTest, expired_tokens_are_refreshed_once_for_concurrent_sends_and_rotated) {
  OidcProvider provider({"--access-ttl", "4"});
  OAuthSettings settings{.Issuer = provider.url(),
                         .ClientID = "native",
                         .Scopes = "openid offline_access api",
                         .Parameters = TextMap{{"prompt", "consent"}}};
  auto flow = oauth.start(call, settings, environment, "", "", true);
  ASSERT_OK(flow);
  ASSERT_OK(oauth.finish(call, flow->ID));
  std::string firstRefresh = kept(settings, "refresh");
  std::string firstAccess = must(oauth.token(call, settings, environment, "")).token;
  // A slow machine may have refreshed already: counted from here.
  int refreshed = count(provider, "refresh");
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_EQ(must(oauth.state(call, settings, environment)).Status, "Expired");
  std::vector<std::future<Expected<OAuthToken>>> sends;
  for (int i = 0; i < 8; ++i) {
    sends.push_back(std::async(std::launch::async,
                               [&] { return oauth.token(call, settings, environment, ""); }));
  }
  std::set<std::string> tokens;
  for (auto& sent : sends) {
    auto token = sent.get();
    ASSERT_OK(token);
    tokens.insert(token->token);
  }
  EXPECT_EQ(tokens.size(), 1U);
  EXPECT_NE(*tokens.begin(), firstAccess);
  EXPECT_EQ(count(provider, "refresh"), refreshed + 1);
  EXPECT_NE(kept(settings, "refresh"), firstRefresh);
  // A token the server refused is renewed before its time.
  auto renewed = oauth.token(call, settings, environment, "", *tokens.begin());
  ASSERT_OK(renewed);
  EXPECT_NE(renewed->token, *tokens.begin());
  EXPECT_EQ(count(provider, "refresh"), refreshed + 2);
  // Revoked at the server, the refresh token is refused, forgotten, and the grant asked for.
  get(provider.url("/test/revoke?refresh=" + kept(settings, "refresh")));
  EXPECT_EQ(errorMessage(oauth.token(call, settings, environment, "", renewed->token)),
            "The authorization server refused: invalid_grant (grant request is invalid). Get a "
            "new token");
  EXPECT_EQ(kept(settings, "refresh"), "");
  EXPECT_EQ(errorMessage(oauth.token(call, settings, environment, "")),
            "No OAuth 2.0 token for this environment. Get a new token first");
}

TEST_F(OAuthTest, the_device_grant_polls_until_approved_and_slows_down_when_told) {
  OidcProvider provider({"--slow-down"});
  OAuthSettings settings{.Grant = "device_code",
                         .Issuer = provider.url(),
                         .ClientID = "native",
                         .Scopes = "openid api"};
  browse = false;
  auto flow = oauth.start(call, settings, environment, "", "", false);
  ASSERT_OK(flow);
  EXPECT_THAT(flow->URL, HasSubstr("/device"));
  EXPECT_FALSE(flow->UserCode.empty());
  auto waited = std::async(std::launch::async, [&] { return oauth.finish(call, flow->ID); });
  // Approved only after the first poll has been told to slow down.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  OidcProvider::browse(flow->URL + "?user_code=" + flow->UserCode);
  auto state = waited.get();
  ASSERT_OK(state);
  EXPECT_THAT(state->Claims, HasSubstr("alice"));
  std::string counts = get(provider.url("/test/counts")).Body;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(counts, match, std::regex("\"polls\":\\[(\\d+),(\\d+)")));
  EXPECT_GE(std::stoll(match[2]) - std::stoll(match[1]), 5900) << counts;
}

TEST_F(OAuthTest, the_password_and_refresh_grants_take_what_the_user_types) {
  OidcProvider provider;
  OAuthSettings password{.Grant = "password",
                         .Issuer = provider.url(),
                         .ClientID = "service",
                         .Scopes = "api",
                         .Username = "alice"};
  auto wrong = oauth.start(call, password, environment, "service-secret", "guess", false);
  ASSERT_OK(wrong);
  EXPECT_EQ(errorMessage(oauth.finish(call, wrong->ID)),
            "The authorization server refused: invalid_grant (wrong user name or password)");
  auto right = oauth.start(call, password, environment, "service-secret", "secret", false);
  ASSERT_OK(right);
  ASSERT_OK(oauth.finish(call, right->ID));
  auto token = oauth.token(call, password, environment, "");
  ASSERT_OK(token);
  EXPECT_THAT(get(provider.url("/api"), *token).Body, HasSubstr("\"sub\":\"alice\""));

  // A refresh token from elsewhere, exchanged for tokens of its own.
  OAuthSettings code{.Issuer = provider.url(),
                     .ClientID = "native",
                     .Scopes = "openid offline_access api",
                     .Parameters = TextMap{{"prompt", "consent"}}};
  auto flow = oauth.start(call, code, environment, "", "", true);
  ASSERT_OK(flow);
  ASSERT_OK(oauth.finish(call, flow->ID));
  std::string given = kept(code, "refresh");
  ASSERT_OK(oauth.forget(call, code, environment));
  OAuthSettings refresh = code;
  refresh.Grant = "refresh_token";
  auto exchanged = oauth.start(call, refresh, environment, "", given, false);
  ASSERT_OK(exchanged);
  auto state = oauth.finish(call, exchanged->ID);
  ASSERT_OK(state);
  EXPECT_TRUE(state->Refreshable);
  EXPECT_NE(kept(code, "refresh"), given);
}

TEST_F(OAuthTest, settings_are_checked_and_a_cancelled_sign_in_ends) {
  OidcProvider provider;
  struct Case {
    OAuthSettings settings;
    std::string message;
  };
  std::vector<Case> cases = {
      {{.Issuer = provider.url()}, "Enter the OAuth 2.0 client ID"},
      {{.Grant = "implicit", .ClientID = "x"}, "Unknown OAuth 2.0 grant implicit"},
      {{.ClientID = "x"}, "Enter the issuer or the token endpoint"},
      {{.TokenURL = "file:///etc/passwd", .ClientID = "x"},
       "Enter an http:// or https:// URL for the token endpoint"},
      {{.Issuer = provider.url("/elsewhere"), .ClientID = "x"},
       "The issuer has no OAuth 2.0 metadata (it answered 404)"},
      {{.Grant = "password", .TokenURL = provider.url("/token"), .ClientID = "x"},
       "Enter the password"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorMessage(oauth.start(call, c.settings, environment, "", "", false)), c.message);
  }
  browse = false;
  OAuthSettings settings{.Issuer = provider.url(), .ClientID = "native"};
  auto flow = oauth.start(call, settings, environment, "", "", true);
  ASSERT_OK(flow);
  CallContext waiting;
  auto waited = std::async(std::launch::async, [&] { return oauth.finish(waiting, flow->ID); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  waiting.cancel();
  EXPECT_EQ(errorMessage(waited.get()), "context canceled");
  EXPECT_EQ(must(oauth.state(call, settings, environment)).Status, "No token");
}

TEST(OAuthClaims, only_a_token_of_three_parts_with_json_claims_has_claims) {
  EXPECT_EQ(tokenClaims("e30.eyJzdWIiOiJhIn0.sig"), R"({"sub":"a"})");
  EXPECT_EQ(tokenClaims("opaque-token"), std::nullopt);
  EXPECT_EQ(tokenClaims("a.bm90IGpzb24.c"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
