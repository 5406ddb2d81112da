#include "prepare/expand.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

// The expansion of `text`, or its error message.
std::string outcome(std::string_view text, const Values& values) {
  auto expanded = expand(text, values);
  return expanded ? *expanded : "error: " + expanded.error().message();
}

TEST(Expand, replaces_references_and_keeps_escaped_and_malformed_ones) {
  Values values =
      TextMap{{"host", "api.example"}, {"base url", "two words"}, {"y", "Y"}, {"x", "x\\{{y}}"}};
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"{{ host }}", "api.example"},
      {"{{host}}", "api.example"},
      {"{{\thost\t}}", "api.example"},
      {"\\{{host}}", "{{host}}"},
      {"\\\\{{host}}", "\\{{host}}"},
      {"{{{host}}}", "{api.example}"},
      {"{{base url}}", "two words"},
      {"{{}} {{host} { {host}}", "{{}} {{host} { {host}}"},
      {"a{{x}}b", "ax{{y}}b"},  // an escape inside a value is not expanded again
      {"{{Host}}", "error: Undefined variable Host"},
      {"{{vault.key}}", "error: Undefined variable vault.key"},
      {"no references", "no references"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text, values), c.expected) << c.text;
}

TEST(Expand, an_absent_environment_leaves_plain_text_and_fails_on_a_reference) {
  EXPECT_EQ(outcome("plain", std::nullopt), "plain");
  EXPECT_EQ(outcome("a {{ b }}", std::nullopt), "error: Undefined variable b");
}

TEST(Expand, cycles_and_chains_deeper_than_twelve_fail) {
  auto chain = [](int links) {
    TextMap values;
    for (int i = 0; i < links - 1; ++i)
      values["v" + std::to_string(i)] = "{{v" + std::to_string(i + 1) + "}}";
    values["v" + std::to_string(links - 1)] = "end";
    return Values(values);
  };
  EXPECT_EQ(outcome("{{v0}}", chain(12)), "end");
  EXPECT_EQ(outcome("{{v0}}", chain(13)), "error: Circular or deeply nested variables");
  EXPECT_EQ(outcome("{{self}}", TextMap{{"self", "{{self}}"}}),
            "error: Circular or deeply nested variables");
  EXPECT_EQ(outcome("{{a}}", TextMap{{"a", "{{b}}"}, {"b", "{{a}}"}}),
            "error: Circular or deeply nested variables");
}

TEST(Expand, output_may_reach_two_mebibytes_and_no_more) {
  std::size_t limit = kMaxExpandedBytes;
  Values values = TextMap{{"half", std::string(limit / 2, 'h')}};
  EXPECT_EQ(expand("{{half}}{{half}}", values)->size(), limit);
  EXPECT_EQ(outcome("x{{half}}{{half}}", values), "error: Expanded field exceeds 2 MiB");
  // The literal tail after the last reference is not counted against it.
  EXPECT_EQ(expand("{{half}}{{half}}tail", values)->size(), limit + 4);
}

TEST(Expand, dynamic_names_give_fresh_values_unless_a_variable_has_the_name) {
  Values none = TextMap{};
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"{{$uuid}}", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
      {"{{ $guid }}", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
      {"{{$randomUUID}}", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
      {"{{$timestamp}}", "1[0-9]{9}"},
      {"{{$isoTimestamp}}",
       "20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z"},
      {"{{$randomInt}}", "[0-9]{1,4}"},
  };
  for (const auto& [text, pattern] : forms) {
    auto value = expand(text, none);
    ASSERT_TRUE(value) << text;
    EXPECT_THAT(*value, ::testing::MatchesRegex(pattern)) << text;
  }
  EXPECT_LE(std::stoi(*expand("{{$randomInt}}", none)), 1000);
  // Each reference is a fresh value.
  auto two = expand("{{$uuid}} {{$uuid}}", none).value();
  EXPECT_NE(two.substr(0, 36), two.substr(37));
  // A variable of the same name wins; other names starting with $ stay undefined.
  EXPECT_EQ(*expand("{{$uuid}}", TextMap{{"$uuid", "mine"}}), "mine");
  EXPECT_EQ(errorMessage(expand("{{$randomEmail}}", none)), "Undefined variable $randomEmail");
}

TEST(Resolve, expands_url_then_body_then_headers) {
  Request request;
  request.URL = "{{u}}/{{missingUrl}}";
  request.Body = "{{missingBody}}";
  request.Headers = "X: {{h}}";
  request.Notes = "{{u}}";
  Values values = TextMap{{"u", "https://h"}, {"h", "1"}};
  EXPECT_EQ(errorMessage(resolve(values, request)), "Undefined variable missingUrl");
  request.URL = "{{u}}";
  EXPECT_EQ(errorMessage(resolve(values, request)), "Undefined variable missingBody");
  request.Body = "b";
  auto resolved = resolve(values, request);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->URL, "https://h");
  EXPECT_EQ(resolved->Headers, "X: 1");
  EXPECT_EQ(resolved->Notes, "{{u}}");
}

}  // namespace
}  // namespace vantrel
