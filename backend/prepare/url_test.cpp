/*
 * Pins down the exact output of the escapings, of URL resolution and of keychain account names.
 * Most cases are table rows of an input and its expected text, with failures compared by their
 * message.
 */
#include "prepare/url.hpp"

#include <gtest/gtest.h>

#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

// The accented letter is two bytes in UTF-8, so it gives two escapes. "$&+:=@" survive in a path
// segment, while "&" and "=" are escaped in a query component, where they would separate
// parameters.
TEST(Escaping, path_segments_and_query_components) {
  EXPECT_EQ(escapePathSegment("a/b c?$&+:=@~\u00e9"), "a%2Fb%20c%3F$&+:=@~%C3%A9");
  EXPECT_EQ(escapeQueryComponent("a b&c=d/~\u00e9"), "a+b%26c%3Dd%2F~%C3%A9");
}

// Turns a failure into text starting with "error: ", so one table can hold both outcomes. Fields
// stays unset when there are no path values, which covers requests without any.
std::string resolved(std::string url, TextMap path = {}, Values values = TextMap{}) {
  Request request;
  request.URL = std::move(url);
  if (!path.empty()) request.Fields = Fields{.Path = std::move(path)};
  auto result = resolveURL(values, request);
  return result ? *result : "error: " + result.error().message();
}

TEST(ResolveUrl, fills_path_parameters) {
  struct Case {
    std::string url;
    TextMap path;
    std::string expected;
  };
  // "empty" is defined but blank: a parameter set to "{{empty}}" passes the check for an entered
  // value and is refused only after expansion.
  Values values = TextMap{{"seven", "7"}, {"base", "https://api.example"}, {"empty", ""}};
  const Case cases[] = {
      {"https://h/users/:id", {{"id", "42"}}, "https://h/users/42"},
      {"https://h/users/{id}", {{"id", "42"}}, "https://h/users/42"},
      {"https://h/users/:id/x", {{"id", "a/b"}}, "https://h/users/a%2Fb/x"},
      {"https://h/users/:id", {{"id", "a b"}}, "https://h/users/a%20b"},
      {"https://h/users/:id", {{"id", "{{seven}}"}}, "https://h/users/7"},
      {"https://h/users/:id", {{"id", "."}}, "error: Invalid path parameter id"},
      {"https://h/users/:id", {{"id", "{{empty}}"}}, "error: Invalid path parameter id"},
      {"https://h/users/:id", {{"id", ""}}, "error: Enter a value for path parameter id"},
      {"https://h/users/:id", {{"other", "1"}}, "error: Enter a value for path parameter id"},
      {"https://h/users/:id", {{"id", "{{nope}}"}}, "error: Undefined variable nope"},
      {"https://h/a/\\:id/beta:2/{x}y", {}, "https://h/a/:id/beta:2/{x}y"},
      {"{{base}}/v1/:id", {{"id", "1"}}, "https://api.example/v1/1"},
      {"http://:id/x", {}, "http://:id/x"},  // the authority is never a parameter
      {"  https://h/p#frag?x=1  ", {}, "https://h/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.url, c.path, values), c.expected) << c.url;
  EXPECT_EQ(resolved("https://h/users/:id"), "error: Enter a value for path parameter id");
}

TEST(ResolveUrl, escapes_references_in_the_query_only) {
  Values values = TextMap{{"term", "a b&c"}, {"path", "x y"}};
  struct Case {
    std::string url;
    std::string expected;
  };
  // The same kind of value keeps its space in the path but is escaped in the query. An escaped
  // reference gives literal braces, which are then percent-escaped, and of two undefined variables
  // the later one is named.
  const Case cases[] = {
      {"https://h/{{path}}?q={{term}}", "https://h/x y?q=a+b%26c"},
      {"https://h/?q=literal space&r={{ term }}", "https://h/?q=literal%20space&r=a+b%26c"},
      {"https://h/?q=\\{{term}}", "https://h/?q=%7B%7Bterm%7D%7D"},
      {"https://h/?", "https://h/?"},
      {"https://h/?a={{x}}&b={{y}}", "error: Undefined variable y"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.url, {}, values), c.expected) << c.url;
}

TEST(VaultAccount, names_the_environment_origin_and_variable) {
  // Spaces around the URL are trimmed, scheme and host are lowered, and path and query are
  // dropped.
  EXPECT_EQ(vaultAccount(" HTTPS://API.Example:8443/x?y ", "Dev", "api_key").value(),
            "\"Dev\" https://api.example:8443 api_key");
  // The length of 6 keeps both NUL bytes in the name, and quoting shows each as \x00.
  EXPECT_EQ(vaultAccount("http://h", std::string("\0S\0Dev", 6), "k").value(),
            "\"\\x00S\\x00Dev\" http://h k");
  for (const char* url : {"", "ftp://h/", "https://u:p@h/", "https:///x", "not a url"}) {
    EXPECT_EQ(errorMessage(vaultAccount(url, "Dev", "k")), "Set a valid HTTP endpoint first")
        << url;
  }
  // A leading digit, a dot, and 65 characters, one more than allowed.
  for (std::string name : {std::string("1abc"), std::string("a.b"), std::string(65, 'a')}) {
    EXPECT_EQ(errorMessage(vaultAccount("https://h", "Dev", name)),
              "Choose a variable name starting with a letter or underscore, up to 64 characters");
  }
}

}  // namespace
}  // namespace vantrel
