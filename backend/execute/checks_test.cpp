#include "execute/checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "execute/testing/execute_testing.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;

class ChecksTest : public testing::ExecuteTest {
 protected:
  // The one outcome of `check` on the answer to a GET of `path`.
  CheckOutcome outcome(const std::string& path, Check check, bool follow = false) {
    Request request = get(server.url(path), follow);
    request.Checks = std::vector<Check>{std::move(check)};
    Result result = ok(std::move(request));
    EXPECT_TRUE(result.Checks && result.Checks->size() == 1) << path;
    return result.Checks ? result.Checks->front() : CheckOutcome{};
  }
};

struct Case {
  std::string path;
  Check check;
  bool passed;
  std::string actual;  // "*" for any
};

TEST_F(ChecksTest, each_source_reads_its_value_and_each_predicate_tests_it) {
  environment.Values = TextMap{{"want", "item 0"}};
  const std::vector<Case> cases = {
      {"/json/400", {"status", "", "equals", "200"}, true, "200"},
      {"/json/400", {"status", "", "greaterOrEqual", "400"}, false, "200"},
      {"/json/400", {"header", "content-type", "contains", "json"}, true, "application/json"},
      {"/json/400", {"body", "", "startsWith", "[{"}, true, "*"},
      {"/json/400", {"jsonpath", "$[0].name", "equals", "{{want}}"}, true, "item 0"},
      {"/json/400", {"jsonpath", "$[0].name", "isString", ""}, true, "item 0"},
      {"/json/400", {"jsonpath", "$[0].id", "equals", "0.0"}, true, "0"},
      {"/json/400", {"jsonpath", "$[0].id", "isNumber", ""}, true, "0"},
      {"/json/400", {"jsonpath", "$[0].id", "lessThan", "0"}, false, "0"},
      {"/json/400", {"jsonpath", "$[0].tags", "count", "2"}, true, R"(["a", "b"])"},
      {"/json/400", {"jsonpath", "$[0].tags", "isArray", ""}, true, "*"},
      {"/json/400", {"jsonpath", "$[0].nested", "isObject", ""}, true, "*"},
      {"/json/400", {"jsonpath", "$[0].nested.ok", "isBoolean", ""}, true, "true"},
      {"/json/400", {"jsonpath", "$[*].id", "count", "6"}, true, "0"},
      {"/json/400", {"jsonpath", "$[0].missing", "notExists", ""}, true, ""},
      {"/json/400", {"jsonpath", "$[0].missing", "exists", ""}, false, ""},
      {"/json/400", {"regex", R"x("name": "(item \d+)")x", "equals", "item 0"}, true, "item 0"},
      {"/json/400", {"regex", R"(item \d)", "count", "6"}, true, "item 0"},
      {"/json/400", {"duration", "", "lessThan", "30000"}, true, "*"},
      {"/json/400", {"bytes", "", "greaterThan", "100"}, true, "*"},
      {"/json/400", {"bytes", "", "matches", "^[0-9]+$"}, true, "*"},
      {"/html", {"xpath", "//a/@href", "equals", "/next"}, true, "/next"},
      {"/html", {"xpath", "count(//p)", "equals", "1"}, true, "1"},
      {"/html", {"xpath", "//title", "notContains", "X"}, true, "T"},
      {"/set-cookie?theme=dark", {"cookie", "theme", "equals", "dark"}, true, "dark"},
      {"/set-cookie?theme=dark", {"cookie", "other", "notExists", ""}, true, ""},
      {"/chain/2", {"url", "", "endsWith", "/chain/0"}, true, "*"},
      {"/status/404", {"status", "", "notEquals", "200"}, true, "404"},
      {"/events/3", {"event", "", "equals", "{\"n\": 2}"}, true, "{\"n\": 2}"},
      {"/events/3", {"event", "token", "count", "3"}, true, "*"},
      {"/events/3", {"event", "other", "notExists", ""}, true, ""},
  };
  for (const Case& item : cases) {
    CheckOutcome got = outcome(item.path, item.check, item.path.starts_with("/chain"));
    std::string what = item.check.Source + " " + item.check.Argument + " " + item.check.Predicate +
                       " " + item.check.Value;
    EXPECT_EQ(got.Passed, item.passed) << what << ": " << got.Message;
    if (item.actual != "*") {
      EXPECT_EQ(got.Actual, item.actual) << what;
    }
    if (item.passed) {
      EXPECT_EQ(got.Message, "") << what;
    }
  }
}

TEST_F(ChecksTest, a_check_that_cannot_be_evaluated_fails_alone_with_a_message) {
  const std::vector<std::pair<Check, std::string>> cases = {
      {{"regex", "(", "exists", ""}, "The pattern does not parse: "},
      {{"body", "", "matches", "[z-a]"}, "The pattern does not parse: "},
      {{"jsonpath", "$[?(@.id > 1)]", "exists", ""}, "filter"},
      {{"certificate", "owner", "exists", ""}, "Choose subject, issuer, expires or days-left"},
      {{"header", "Content-Type", "greaterThan", "3"}, "Not a number: application/json"},
      {{"status", "", "lessThan", "many"}, "Enter a number to compare with: many"},
      {{"status", "", "equals", "{{nope}}"}, "Undefined variable nope"},
  };
  for (const auto& [check, message] : cases) {
    CheckOutcome got = outcome("/json/400", check);
    EXPECT_FALSE(got.Passed) << check.Source << " " << check.Argument;
    EXPECT_THAT(got.Message, HasSubstr(message)) << check.Source << " " << check.Argument;
  }
  // The XPath of a JSON body: it is not XML.
  EXPECT_EQ(outcome("/json/400", {"xpath", "//a", "exists", ""}).Message,
            "The body is not well-formed XML");
  EXPECT_EQ(outcome("/html", {"xpath", "//[", "exists", ""}).Message,
            "The XPath expression does not parse: //[");
}

TEST_F(ChecksTest, disabled_checks_are_skipped_secrets_are_redacted_and_captures_taken) {
  Request request = get(server.url("/set-cookie?api_token=s3cret&theme=dark"));
  request.Checks = std::vector<Check>{{"status", "", "equals", "200", true},
                                      {"cookie", "api_token", "equals", "s3cret"},
                                      {"cookie", "theme", "equals", "dark"}};
  request.Captures = std::vector<Capture>{{"token", "cookie", "theme", true},
                                          {"status", "status", "", false},
                                          {"missing", "header", "X-None", false}};
  Result result = ok(request);
  ASSERT_TRUE(result.Checks);
  ASSERT_EQ(result.Checks->size(), 2u);
  EXPECT_EQ((*result.Checks)[0].Index, 1);
  // A sensitive name, and the source of a secret capture.
  EXPECT_EQ((*result.Checks)[0].Actual, "REDACTED");
  EXPECT_EQ((*result.Checks)[1].Actual, "REDACTED");
  EXPECT_TRUE(checksPassed(result));
  ASSERT_TRUE(result.Captured);
  EXPECT_EQ(*result.Captured, (std::vector<CapturedValue>{
                                  {"token", "dark", true, ""},
                                  {"status", "200", false, ""},
                                  {"missing", "", false, "Nothing found to capture as missing"}}));
}

TEST(CheckChecks, saving_refuses_unknown_sources_predicates_and_unnamed_captures) {
  Request request;
  EXPECT_TRUE(checkChecks(request));
  request.Checks = std::vector<Check>{{"status", "", "equals", "200"}};
  EXPECT_TRUE(checkChecks(request));
  request.Checks->push_back({"statuz", "", "equals", "200"});
  EXPECT_EQ(checkChecks(request).error().message(), "Unknown check source statuz");
  request.Checks->back() = {"status", "", "same", "200"};
  EXPECT_EQ(checkChecks(request).error().message(), "Unknown check predicate same");
  request.Checks->pop_back();
  request.Captures = std::vector<Capture>{{" ", "status", ""}};
  EXPECT_EQ(checkChecks(request).error().message(), "Name each capture as a variable is named");
}

}  // namespace
}  // namespace vantrel
