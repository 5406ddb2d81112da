#include "prepare/expand.hpp"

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
