/*
 * Checks both preparation steps and header expansion through their visible results: the built
 * request or the exact error message. The BuildRequest tests pass drafts straight to buildRequest,
 * so their text holds no variables. The later tests supply an environment and a keychain, using
 * one that fails the test when touched wherever no read may happen.
 */
#include "prepare/prepare.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prepare/prepare_testing.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// Success becomes the word "built", so a case that wrongly passes shows up as a plain text
// mismatch.
std::string buildError(const Request& request) {
  auto built = buildRequest(request);
  return built ? "built" : built.error().message();
}

TEST(BuildRequest, checks_method_url_and_header_syntax) {
  struct Case {
    Request request;
    std::string message;
  };
  const Case cases[] = {
      {draft("", "https://h/"), "Enter a valid HTTP method"},
      {draft("GET /", "https://h/"), "Enter a valid HTTP method"},
      {draft("GET", "ftp://h/file"), "Enter a complete http:// or https:// URL"},
      {draft("GET", "h/path"), "Enter a complete http:// or https:// URL"},
      {draft("GET", "https:///path"), "Enter a complete http:// or https:// URL"},
      {draft("GET", "https://h:99999/"), "Enter a complete http:// or https:// URL"},
      {draft("GET", "https://user:secret@h/"), "Remove credentials from the URL"},
      {draft("GET", "https://h/", "\nbad line"), "Expected Name: value on header line 2"},
      {draft("GET", "https://h/", "A: 1\n\n Bad Name: x"), "Expected Name: value on header line 3"},
      {draft("GET", "https://h/", "host: other"), "host is managed by the HTTP client"},
      {draft("GET", "https://h/", " Content-Length : 3"),
       "Content-Length is managed by the HTTP client"},
      {draft("GET", "https://h/", "Transfer-Encoding: chunked"),
       "Transfer-Encoding is managed by the HTTP client"},
  };
  // The URL is printed on failure to help tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(buildError(c.request), c.message) << c.request.URL;
}

TEST(BuildRequest, keeps_the_method_canonicalises_names_and_trims_values) {
  auto built = buildRequest(draft("get", " https://Api.Example:8080/a b/\u00e9?q=1 ",
                                  "x-api-key:   secret value  \r\nX-Multi: 1\nx-multi: 2\nEmpty:"));
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->method, "get");
  // Outer spaces are trimmed, the inner space becomes %20, and the two UTF-8 bytes of the accented
  // letter become %C3%A9. The host keeps its capitals and the query is copied unchanged.
  EXPECT_EQ(built->url, "https://Api.Example:8080/a%20b/%C3%A9?q=1");
  // The CR after "secret value" goes with the trimmed spaces. Repeated names stay separate entries
  // in their order, and a header with an empty value is kept.
  EXPECT_THAT(built->headers.all(),
              ElementsAre(HttpHeader{"X-Api-Key", "secret value"}, HttpHeader{"X-Multi", "1"},
                          HttpHeader{"X-Multi", "2"}, HttpHeader{"Empty", ""}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(built->body));
}

TEST(BuildRequest, chooses_a_default_content_type) {
  // A missing header reads as "(none)", which keeps "no default chosen" apart from an empty value.
  auto typeOf = [](Request request) {
    auto built = buildRequest(request);
    return std::string(built->headers.get("Content-Type").value_or("(none)"));
  };
  Request yaml = draft("POST", "https://h/", "", "a: 1");
  yaml.Payload = Payload{.Format = "yaml", .Mode = "text"};
  EXPECT_EQ(typeOf(yaml), "text/yaml");
  // The same YAML body now carries its own header, in lower case, and that header beats the
  // default.
  yaml.Headers = "content-type: text/x-custom";
  EXPECT_EQ(typeOf(yaml), "text/x-custom");
  EXPECT_EQ(typeOf(draft("POST", "https://h/", "", "[1,2]")), "application/json");
  EXPECT_EQ(typeOf(draft("POST", "https://h/", "", "[1,")), "(none)");
  EXPECT_EQ(typeOf(draft("POST", "https://h/", "", "")), "(none)");
  Request raw = draft("POST", "https://h/", "", "{}");
  // The body "{}" is valid JSON, but an explicit raw format is looked at first and gives plain
  // text.
  raw.Payload = Payload{.Format = "raw", .Mode = "text"};
  EXPECT_EQ(typeOf(raw), "text/plain");
}

TEST(BuildRequest, an_in_memory_body_has_its_length) {
  auto built = buildRequest(draft("POST", "https://h/", "", "hello"));
  ASSERT_TRUE(built);
  EXPECT_EQ(std::get<std::string>(built->body), "hello");
  // The length counts the bytes of "hello", and is set together with the body.
  EXPECT_EQ(built->contentLength, 5);
  EXPECT_TRUE(built->replayable());
}

TEST(ExpandHeader, masks_fills_or_refuses_vault_references) {
  Environment environment{"Dev", TextMap{{"v", "1"}, {"broken", "a\nb"}}};
  // Any read through this keychain fails the test, which shows that previews and refused
  // references stop before the lookup.
  UntouchableKeychain untouchable;
  auto preview = [&](std::string_view line) {
    auto expanded = expandHeader(line, "https://h", environment, Preview::Yes,
                                 VaultVariables::Allowed, untouchable);
    return expanded ? *expanded : expanded.error().message();
  };
  // The text before the vault reference, "X-Key: {{v}}-", expands to "X-Key: 1-", and the mask is
  // then appended. Spaces inside the braces are accepted.
  EXPECT_EQ(preview("X-Key: {{v}}-{{ vault.api_key }}"), "X-Key: 1-REDACTED");
  EXPECT_EQ(preview("X-{{vault.api_key}}: 1"), "Use Keychain variables in header values only");
  // A backslash does not escape a reference: it is copied as text and the reference is still
  // masked.
  EXPECT_EQ(preview("X: \\{{vault.k}}"), "X: \\REDACTED");
  // The variable holds "a\nb", so the finished line is refused in the preview too.
  EXPECT_EQ(preview("X: {{broken}}"), "Header variables cannot contain line breaks");
  EXPECT_EQ(expandHeader("X: {{vault.k}}", "https://h", environment, Preview::No,
                         VaultVariables::Refused, untouchable)
                .error()
                .message(),
            "Enable Keychain variables under Headers for this tab before sending");

  MemoryKeychain keychain;
  ASSERT_TRUE(keychain.write(kVariablesService, "\"Dev\" https://h api_key", "s3cret"));
  auto send = [&](std::string_view line, std::string_view url) {
    auto expanded =
        expandHeader(line, url, environment, Preview::No, VaultVariables::Allowed, keychain);
    return expanded ? *expanded : expanded.error().message();
  };
  EXPECT_EQ(send("Authorization: Key {{vault.api_key}}", "https://H/path"),
            "Authorization: Key s3cret");
  // Same variable and environment but another origin, so the account differs and nothing is stored
  // under it.
  EXPECT_EQ(send("X: {{vault.api_key}}", "https://other"),
            "Keychain variable unavailable for this environment and origin");
  // This message comes from forming the account, before the keychain is asked.
  EXPECT_EQ(send("X: {{vault.api_key}}", "ftp://h"), "Set a valid HTTP endpoint first");
}

TEST(Prepare, reports_url_then_body_then_header_errors) {
  Environment environment{"Dev", TextMap{{"ok", "1"}}};
  Uploads uploads;
  MemoryKeychain keychain;
  auto prepared = [&](Request request) {
    auto result = prepare(environment, Preview::No, VaultVariables::Refused, std::move(request),
                          {uploads, keychain});
    return result ? "prepared" : result.error().message();
  };
  // Each request leaves out the error reported before it: u, b and h are all undefined here, then
  // b and h, then h alone. The message shows which part was expanded first.
  EXPECT_EQ(prepared(draft("GET", "https://h/{{u}}", "X: {{h}}", "{{b}}")), "Undefined variable u");
  EXPECT_EQ(prepared(draft("GET", "https://h/", "X: {{h}}", "{{b}}")), "Undefined variable b");
  EXPECT_EQ(prepared(draft("GET", "https://h/", "A: 1\r\nX: {{h}}", "")), "Undefined variable h");
  auto done = prepare(environment, Preview::No, VaultVariables::Refused,
                      draft("GET", " https://h/{{ok}} ", "A: {{ok}}\r\nB: 2", "{{ok}}"),
                      {uploads, keychain});
  ASSERT_TRUE(done);
  // The spaces around the URL are gone, and the CRLF between the headers has become a single LF.
  EXPECT_EQ(done->URL, "https://h/1");
  EXPECT_EQ(done->Headers, "A: 1\nB: 2");
  EXPECT_EQ(done->Body, "1");
}

}  // namespace
}  // namespace vantrel
