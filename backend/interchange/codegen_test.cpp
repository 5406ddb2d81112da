/*
 * Pins the generated text down to its quoting, order and indentation, since that text is what the
 * user copies. The tests build small requests through one helper, call the two public functions
 * and compare with literals, or with the telling part of a longer text. Refusals are checked by
 * their message.
 */
#include "interchange/codegen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using ::testing::HasSubstr;

// The URL is fixed, and Payload is left at its default, so a test that needs one sets it
// afterwards.
Request request(std::string method, std::string headers = "", std::string body = "") {
  return Request{.Method = std::move(method),
                 .URL = "http://h/x",
                 .Headers = std::move(headers),
                 .Body = std::move(body)};
}

// The same requests and texts as the page's own code generation.
TEST(GenerateCode, httpie_quotes_every_piece_and_lower_cases_header_names) {
  // The quote in "it's" closes the shell word, is escaped outside it and opens the next. Both
  // names are ordinary ones, so they keep their written order.
  EXPECT_EQ(generateCode(request("POST", "X-One: a\nAccept: b", "it's"), CodeLanguage::HTTPie),
            "http --ignore-stdin --raw='it'\\''s' -- 'POST' 'http://h/x' 'x-one:a' 'accept:b'");
}

TEST(GenerateCode, python_encodes_the_body_and_indents_the_headers_as_json) {
  std::string code = generateCode(request("PUT", "A: 1", "{}"), CodeLanguage::Python).value();
  EXPECT_THAT(code, HasSubstr("import requests\n\nresponse = requests.request(\n"
                              "    \"PUT\", \"http://h/x\",\n"));
  // The closing brace stands at column zero because the Python headers are opened at indent 0. The
  // body "{}" is a string literal, not a dictionary.
  EXPECT_THAT(code, HasSubstr("    headers={\n    \"a\": \"1\"\n},\n"
                              "    data=\"{}\".encode(\"utf-8\"),"));
  // With no body the data line is absent, and with no headers the object closes on the same line.
  EXPECT_EQ(generateCode(request("GET"), CodeLanguage::Python),
            "import requests\n\nresponse = requests.request(\n    \"GET\", \"http://h/x\",\n"
            "    headers={},\n    timeout=30, allow_redirects=False,\n)\n"
            "print(response.status_code, response.text)");
}

TEST(GenerateCode, javascript_keeps_the_option_order_and_refuses_a_body_on_get_or_head) {
  EXPECT_EQ(
      generateCode(request("POST", "", "x"), CodeLanguage::JavaScript),
      "const response = await fetch(\"http://h/x\", {\n  \"method\": \"POST\",\n"
      "  \"headers\": {},\n  \"body\": \"x\",\n  \"redirect\": \"manual\",\n"
      "  \"credentials\": \"omit\"\n});\nconsole.log(response.status, await response.text());");
  // "b" stays ahead of "a", so nothing is sorted by letter, and the quotes inside the value come
  // out escaped.
  EXPECT_THAT(generateCode(request("POST", "B: 2\nA: \"1\""), CodeLanguage::JavaScript).value(),
              HasSubstr("  \"headers\": {\n    \"b\": \"2\",\n    \"a\": \"\\\"1\\\"\"\n  },\n"));
  // The lower-case method shows that the test for a body ignores case.
  EXPECT_EQ(generateCode(request("get", "", "x"), CodeLanguage::JavaScript).error().message(),
            kCodeFallback);
}

TEST(GenerateCode, header_names_that_are_numbers_come_first_as_in_a_javascript_object) {
  // 9 comes before 10 by number although "10" sorts first as text; 09 is no index and keeps its
  // place after b.
  EXPECT_EQ(generateCode(request("GET", "b: 1\n10: 2\n9: 3\n09: 4"), CodeLanguage::HTTPie),
            "http --ignore-stdin -- 'GET' 'http://h/x' '9:3' '10:2' 'b:1' '09:4'");
}

TEST(GenerateCode, what_the_languages_cannot_carry_fails_with_the_fallback) {
  Request form = request("POST");
  form.Payload = Payload{.Mode = "form"};
  // The first request is refused for its payload, the second because its names are equal once
  // lower-cased.
  for (const Request& refused : {form, request("GET", "A: 1\na: 2")}) {
    EXPECT_EQ(generateCode(refused, CodeLanguage::Python).error().message(), kCodeFallback);
  }
}

TEST(ExportCode, goes_through_the_curl_export_so_credentials_stay_masked) {
  Request secret = request("POST", "Authorization: Bearer abc\nX-Api-Key: k", "hi");
  std::string code =
      exportCode(secret, Authentication{.Mode = "none"}, CodeLanguage::HTTPie).value();
  EXPECT_THAT(code, HasSubstr("'authorization:REDACTED'"));
  EXPECT_THAT(code, ::testing::Not(HasSubstr("abc")));
  // A computed header is curl's to make: code gets the fallback, curl the flags.
  Authentication digest{.Mode = "digest", .Name = "alice", .Secret = "pw"};
  EXPECT_EQ(exportCode(secret, digest, CodeLanguage::Python).error().message(), kCodeFallback);
  // The same request and credentials succeed without a language, with the user name shown and the
  // password masked.
  EXPECT_THAT(exportCode(secret, digest, std::nullopt).value(),
              HasSubstr("--digest -u 'alice:REDACTED'"));
}

}  // namespace
}  // namespace vantrel
