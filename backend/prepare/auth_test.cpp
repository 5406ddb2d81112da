#include "prepare/auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prepare/prepare.hpp"
#include "prepare/prepare_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using namespace testing;

class AuthTest : public ::testing::Test {
 protected:
  // The HTTP request of `url` and `headers` with `authentication` applied,
  // or the error's message in `error`.
  HttpRequest applied(Authentication authentication, std::string url = "https://api.example/v1",
                      std::string headers = "", Preview preview = Preview::No,
                      std::string name = "Billing/Invoices/List") {
    Request request;
    request.Method = "GET";
    request.URL = std::move(url);
    request.Headers = std::move(headers);
    HttpRequest http = buildRequest(request).value();
    auto done = applyAuth(http, name, environment, preview, authentication, credentials, keychain);
    error = done ? "" : done.error().message();
    return http;
  }
  std::string failure(Authentication authentication, std::string url = "https://api.example/v1",
                      std::string headers = "") {
    applied(std::move(authentication), std::move(url), std::move(headers));
    return error;
  }

  Environment environment{"Dev", TextMap{{"host", "api.example"}}};
  Credentials credentials;
  MemoryKeychain keychain;
  std::string error;
};

TEST_F(AuthTest, header_modes_set_their_header) {
  auto header = [&](Authentication authentication) {
    HttpRequest http = applied(std::move(authentication));
    EXPECT_EQ(error, "");
    return http.headers.all();
  };
  EXPECT_THAT(header({"basic", "aladdin", ""}),
              ElementsAre(HttpHeader{"Authorization", "Basic YWxhZGRpbjo="}));
  EXPECT_THAT(header({"basic", "aladdin", "open sesame"}),
              ElementsAre(HttpHeader{"Authorization", "Basic YWxhZGRpbjpvcGVuIHNlc2FtZQ=="}));
  EXPECT_THAT(header({"bearer", "", "tok"}),
              ElementsAre(HttpHeader{"Authorization", "Bearer tok"}));
  EXPECT_THAT(header({"header", "x-api-key", "k1"}), ElementsAre(HttpHeader{"X-Api-Key", "k1"}));
  EXPECT_THAT(header({"none", "", "ignored"}), ElementsAre());
  EXPECT_THAT(header({"", "", ""}), ElementsAre());
}

TEST_F(AuthTest, bad_authentications_fail_with_their_messages) {
  struct Case {
    Authentication authentication;
    std::string headers;
    std::string message;
  };
  const Case cases[] = {
      {{"bearer", "", ""}, "", "Enter an authentication value"},
      {{"basic", "a:b", "p"}, "", "A Basic username cannot contain a colon"},
      {{"bearer", "", "t"},
       "authorization: x",
       "Remove the duplicate Authorization header before using Auth"},
      {{"header", "X Key", "v"}, "", "Enter a valid API key header name"},
      {{"header", "Content-Length", "v"},
       "",
       "Choose an API key header managed by the application"},
      {{"header", "x-key", "v"}, "X-Key: 1", "Remove the duplicate x-key header before using Auth"},
      {{"bearer", "", "a\nb"}, "", "Authentication headers cannot contain newlines"},
      {{"query", "", "v"}, "", "Enter an API key name"},
      {{"oauth1", "", "v"}, "", "Unknown authentication method"},
      {{"keychain", "", ""}, "", "No accessible Keychain token for this environment and origin"},
      {{"inherit", "", ""}, "", "No collection authentication for this environment and origin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.authentication, "https://api.example/v1", c.headers), c.message)
        << c.authentication.Mode;
  }
}

TEST_F(AuthTest, the_preview_masks_every_header_mode_without_reading_the_keychain) {
  UntouchableKeychain untouchable;
  for (const char* mode : {"basic", "bearer", "keychain"}) {
    Request request;
    request.Method = "GET";
    request.URL = "https://h/";
    HttpRequest http = buildRequest(request).value();
    ASSERT_TRUE(applyAuth(http, "c/r", environment, Preview::Yes, {mode, "a:b", ""}, credentials,
                          untouchable));
    EXPECT_THAT(http.headers.all(), ElementsAre(HttpHeader{"Authorization", "REDACTED"})) << mode;
  }
}

TEST_F(AuthTest, challenge_and_signature_modes_hand_their_credentials_to_the_client) {
  HttpRequest digest = applied({"digest", "alice", ""});
  EXPECT_EQ(error, "");
  EXPECT_THAT(digest.headers.all(), ElementsAre());
  EXPECT_EQ(digest.auth, (HttpAuth{HttpAuth::Scheme::Digest, "alice", "", "", ""}));
  EXPECT_EQ(applied({"ntlm", "DOM\\bob", "pw"}).auth,
            (HttpAuth{HttpAuth::Scheme::Ntlm, "DOM\\bob", "pw", "", ""}));
  HttpRequest aws = applied({"aws-sigv4", "AKID", "secret", "token", "eu-west-1", "s3"});
  EXPECT_EQ(error, "");
  EXPECT_EQ(aws.auth, (HttpAuth{HttpAuth::Scheme::AwsSigV4, "AKID", "secret", "eu-west-1", "s3"}));
  EXPECT_THAT(aws.headers.all(), ElementsAre(HttpHeader{"X-Amz-Security-Token", "token"}));

  struct Case {
    Authentication authentication;
    std::string headers;
    std::string message;
  };
  const Case cases[] = {
      {{"digest", "", "pw"}, "", "Enter a user name"},
      {{"ntlm", "bob", "a\nb"}, "", "Authentication headers cannot contain newlines"},
      {{"digest", "alice", "pw"},
       "Authorization: x",
       "Remove the duplicate Authorization header before using Auth"},
      {{"aws-sigv4", "", "s", "", "us-east-1", "s3"}, "", "Enter an AWS access key ID"},
      {{"aws-sigv4", "AKID", "", "", "us-east-1", "s3"}, "", "Enter an authentication value"},
      {{"aws-sigv4", "AKID", "s", "", "us-east-1:x", "s3"}, "", "Enter an AWS region and service"},
      {{"aws-sigv4", "AKID", "s", "", "us-east-1", ""}, "", "Enter an AWS region and service"},
      {{"aws-sigv4", "AKID", "s", "t", "us-east-1", "s3"},
       "x-amz-security-token: old",
       "Remove the duplicate X-Amz-Security-Token header before using Auth"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.authentication, "https://api.example/v1", c.headers), c.message)
        << c.authentication.Mode << " " << c.authentication.Name;
  }

  HttpRequest preview = applied({"aws-sigv4", "AKID", "s", "t", "us-east-1", "s3"},
                                "https://api.example/v1", "", Preview::Yes);
  EXPECT_FALSE(preview.auth);
  EXPECT_THAT(preview.headers.all(), ElementsAre(HttpHeader{"Authorization", "REDACTED"},
                                                 HttpHeader{"X-Amz-Security-Token", "REDACTED"}));
}

TEST_F(AuthTest, a_kept_secret_serves_its_environment_origin_and_user) {
  const std::string url = "https://api.example:8443/v1";
  Authentication digest{"digest", "alice", "kept"};
  ASSERT_TRUE(storeAuthSecret(url, environment, digest, keychain));
  digest.Secret = "";
  EXPECT_EQ(applied(digest, url).auth->password, "kept");
  EXPECT_EQ(applied({"digest", "bob", ""}, url).auth->password, "");  // another user has none
  EXPECT_EQ(applied({"ntlm", "alice", ""}, url).auth->password, "");  // nor another mode
  EXPECT_EQ(applied(digest, "https://api.example:9443/v1").auth->password, "");
  // A typed secret wins over the kept one.
  EXPECT_EQ(applied({"digest", "alice", "typed"}, url).auth->password, "typed");

  Authentication aws{"aws-sigv4", "AKID", "", "", "us-east-1", "s3"};
  EXPECT_EQ(failure(aws, url), "Enter an authentication value");
  aws.Secret = "secret-key";
  ASSERT_TRUE(storeAuthSecret(url, environment, aws, keychain));
  aws.Secret = "";
  EXPECT_EQ(applied(aws, url).auth->password, "secret-key");
  ASSERT_TRUE(forgetAuthSecret(url, environment, aws, keychain));
  EXPECT_EQ(failure(aws, url), "Enter an authentication value");

  EXPECT_EQ(errorMessage(storeAuthSecret(url, environment, {"digest", "alice", ""}, keychain)),
            "Enter the secret to keep first");
  EXPECT_EQ(errorMessage(storeAuthSecret(url, environment, {"digest", "", "pw"}, keychain)),
            "Enter a user name");
  EXPECT_EQ(errorMessage(storeAuthSecret(url, environment, {"bearer", "", "t"}, keychain)),
            "Choose Digest, NTLM or AWS Signature v4 to keep its secret");
  EXPECT_EQ(errorMessage(storeAuthSecret("/relative", environment, {"ntlm", "a", "p"}, keychain)),
            "Enter an HTTP URL before using Keychain");
}

TEST_F(AuthTest, a_query_key_is_appended_once) {
  EXPECT_EQ(applied({"query", "api key", "a&b"}).url, "https://api.example/v1?api+key=a%26b");
  EXPECT_EQ(applied({"query", "k", "v"}, "https://h/?x=1").url, "https://h/?x=1&k=v");
  EXPECT_EQ(applied({"query", "k", "v"}, "https://h/?").url, "https://h/?k=v");
  EXPECT_EQ(failure({"query", "api key", "v"}, "https://h/?api%20key=1"),
            "Remove the duplicate API key from Params");
  EXPECT_EQ(failure({"query", "api key", "v"}, "https://h/?a=1&api+key"),
            "Remove the duplicate API key from Params");
}

TEST_F(AuthTest, keychain_tokens_belong_to_one_environment_and_origin) {
  ASSERT_TRUE(storeToken("https://{{host}}:8443/any/path", environment, "tok-1", keychain));
  EXPECT_EQ(
      applied({"keychain", "", ""}, "https://API.example:8443/x").headers.get("Authorization"),
      "Bearer tok-1");
  EXPECT_EQ(failure({"keychain", "", ""}, "https://api.example/x"),
            "No accessible Keychain token for this environment and origin");
  EXPECT_EQ(failure({"keychain", "", ""}, "http://api.example:8443/x"),
            "No accessible Keychain token for this environment and origin");
  environment.Name = std::string("\0SPACE\0Dev", 10);
  EXPECT_EQ(failure({"keychain", "", ""}, "https://api.example:8443/x"),
            "No accessible Keychain token for this environment and origin");
  environment.Name = "Dev";
  ASSERT_TRUE(forgetToken("https://api.example:8443", environment, keychain));
  EXPECT_EQ(errorMessage(forgetToken("https://api.example:8443", environment, keychain)),
            "secret not found in keyring");
  EXPECT_EQ(errorMessage(storeToken("https://h", environment, "", keychain)),
            "Enter a bearer token first");
  for (const char* url : {"ftp://h", "https://u@h/", "no url", "https://{{missing}}"}) {
    auto stored = storeToken(url, environment, "t", keychain);
    EXPECT_EQ(errorMessage(stored), std::string(url) == "https://{{missing}}"
                                        ? "Undefined variable missing"
                                        : "Enter an HTTP URL before using Keychain");
  }
}

TEST_F(AuthTest, a_shared_credential_serves_its_collection_environment_and_origin) {
  Request shared;
  shared.Name = "Billing/Customers";
  shared.URL = "https://{{host}}/customers";
  ASSERT_TRUE(collectionAuth(shared, environment, {"bearer", "", "shared"}, Forget::No, credentials,
                             keychain));
  EXPECT_EQ(applied({"inherit", "", ""}).headers.get("Authorization"), "Bearer shared");
  EXPECT_EQ(failure({"inherit", "", ""}, "https://api.example:444/v1"),
            "No collection authentication for this environment and origin");
  applied({"inherit", "", ""}, "https://api.example/v1", "", Preview::No, "Other/List");
  EXPECT_EQ(error, "No collection authentication for this environment and origin");
  applied({"inherit", "", ""}, "https://api.example/v1", "", Preview::No, "List");
  EXPECT_EQ(error, "Save this request inside a collection first");
  ASSERT_TRUE(collectionAuth(shared, environment, {}, Forget::Yes, credentials, keychain));
  EXPECT_EQ(failure({"inherit", "", ""}),
            "No collection authentication for this environment and origin");
}

TEST_F(AuthTest, sharing_checks_the_credential_and_stores_nothing_on_failure) {
  Request shared;
  shared.Name = "Billing/Customers";
  shared.URL = "https://api.example/";
  struct Case {
    Authentication authentication;
    std::string message;
  };
  const Case cases[] = {
      {{"inherit", "", ""}, "Select a credential to share"},
      {{"none", "", ""}, "Select a credential to share"},
      {{"bearer", "", ""}, "Enter an authentication value"},
      {{"keychain", "", ""}, "No accessible Keychain token for this environment and origin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        collectionAuth(shared, environment, c.authentication, Forget::No, credentials, keychain)
            .error()
            .message(),
        c.message);
  }
  shared.Name = "Loose";
  EXPECT_EQ(
      collectionAuth(shared, environment, {"bearer", "", "t"}, Forget::No, credentials, keychain)
          .error()
          .message(),
      "Save this request inside a collection first");
  shared.Name = "Billing/x";
  shared.URL = "ftp://api.example/";
  EXPECT_EQ(
      collectionAuth(shared, environment, {"bearer", "", "t"}, Forget::No, credentials, keychain)
          .error()
          .message(),
      "Enter a complete http:// or https:// URL");
  EXPECT_EQ(credentials.size(), 0u);
}

TEST_F(AuthTest, vault_variables_are_stored_per_environment_origin_and_name) {
  Request request;
  request.URL = "https://api.example/users/:id";
  request.Fields = Fields{.Path = TextMap{{"id", "1"}}};
  ASSERT_TRUE(setVariable(request, environment, "api_key", "one", Forget::No, keychain));
  ASSERT_TRUE(setVariable(request, environment, "api_key", "two", Forget::No, keychain));
  EXPECT_EQ(keychain.read(kVariablesService, "\"Dev\" https://api.example api_key").value(), "two");
  ASSERT_TRUE(setVariable(request, environment, std::string(64, 'v'), "x", Forget::No, keychain));

  struct Case {
    std::string url;
    std::string name;
    std::string value;
    Forget forget;
    std::string message;
  };
  const Case cases[] = {
      {"https://api.example/users/:other", "k", "v", Forget::No,
       "Enter a value for path parameter other"},
      {"ftp://api.example/", "k", "v", Forget::No, "Set a valid HTTP endpoint first"},
      {"https://api.example/", std::string(65, 'v'), "v", Forget::No,
       "Choose a variable name starting with a letter or underscore, up to 64 characters"},
      {"https://api.example/", "9k", "v", Forget::No,
       "Choose a variable name starting with a letter or underscore, up to 64 characters"},
      {"https://api.example/", "k", "", Forget::No, "Enter a nonempty single-line value"},
      {"https://api.example/", "k", "a\nb", Forget::No, "Enter a nonempty single-line value"},
      {"https://api.example/", "never", "", Forget::Yes, "secret not found in keyring"},
  };
  for (const auto& c : cases) {
    Request other = request;
    other.URL = c.url;
    EXPECT_EQ(errorMessage(setVariable(other, environment, c.name, c.value, c.forget, keychain)),
              c.message);
  }
  // Another port is another origin.
  EXPECT_FALSE(keychain.read(kVariablesService, "\"Dev\" https://api.example:8443 api_key"));

  // A header value that uses the variable gets the stored secret.
  Uploads uploads;
  Request send;
  send.Method = "GET";
  send.URL = "https://api.example/";
  send.Headers = "Authorization: Bearer {{vault.api_key}}";
  auto prepared =
      prepare(environment, Preview::No, VaultVariables::Allowed, send, {uploads, keychain});
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->Headers, "Authorization: Bearer two");
  ASSERT_TRUE(setVariable(request, environment, "api_key", "", Forget::Yes, keychain));
}

}  // namespace
}  // namespace vantrel
