#include "interchange/shell_words.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(Words, reads_quotes_escapes_comments_and_continuations) {
  struct Case {
    std::string command;
    std::vector<std::string> words;
  };
  // The inputs are escaped twice: \\n in this source reaches the lexer as a backslash and an n,
  // while \n is a real line break.
  const Case cases[] = {
      {"curl https://h/", {"https://h/"}},
      {"  curl\t'a b'  \"c d\" e\\ f", {"a b", "c d", "e f"}},
      {"curl 'it'\\''s'", {"it's"}},
      {"curl \"q: \\\"x\\\" \\$ \\\\ \\n\"", {"q: \"x\" $ \\ \\n"}},
      {"curl $'tab\\there\\n\\x41\\u00e9\\101\\''", {"tab\there\nA\u00e9A'"}},
      {"curl -H 'A: 1' \\\n  --url http://h/?a=1#frag",
       {"-H", "A: 1", "--url", "http://h/?a=1#frag"}},
      {"# a comment\ncurl x # trailing comment\n\n", {"x"}},
      {"curl ''", {""}},
      {"curl a'b'\"c\"d", {"abcd"}},
      {"curl *.json ~/x {a,b}", {"*.json", "~/x", "{a,b}"}},
  };
  for (const auto& c : cases) {
    auto found = words(c.command);
    // Stops the test here on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(found) << c.command;
    EXPECT_THAT(*found, ElementsAreArray(c.words)) << c.command;
  }
}

TEST(Words, refuses_everything_that_is_not_one_literal_curl_command) {
  using namespace std::string_literals;
  for (const std::string& command : std::vector<std::string>{
           "",
           "curl",
           "wget http://h/",
           "/usr/bin/curl http://h/",
           "Curl http://h/",
           "curl $URL",
           "curl ${URL}",
           "curl \"$URL\"",
           "curl `cat url`",
           "curl $(cat url)",
           "curl $((1+2))",
           "curl http://h/ | jq .",
           "curl a && curl b",
           "curl a; curl b",
           "curl a\ncurl b",
           "curl a &",
           "curl a > out",
           "curl a 2>/dev/null",
           "curl <(echo)",
           "X=1 curl a",
           "! curl a",
           "(curl a)",
           "{ curl a; }",
           "curl 'open",
           "curl \"open",
           "curl $'open",
           "curl a\\",
           "curl \"`x`\"",
           "curl http://h/?a=1&b=2",
           "curl a\0b"s,
           "curl $'\\x00'",
       }) {
    auto found = words(command);
    EXPECT_FALSE(found) << command;
    if (!found) {
      EXPECT_THAT(
          errorMessage(found),
          ::testing::StartsWith("Paste a single literal curl command without shell operations"));
    }
  }
}

TEST(Words, an_expansion_is_named_for_the_user_to_replace) {
  struct Case {
    std::string_view command;
    std::string_view expansion;
  } cases[] = {
      {"curl https://api.openai.com/v1/models -H \"Authorization: Bearer $OPENAI_API_KEY\"",
       "$OPENAI_API_KEY"},
      {"curl ${BASE}/v1", "${BASE}"},
      {"curl \"$(cat url)\"", "$(cat url)"},
      {"curl `cat url`", "`cat url`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorMessage(words(c.command)),
              "Paste a single literal curl command without shell operations. Replace " +
                  std::string(c.expansion) + " with its value")
        << c.command;
  }
  EXPECT_EQ(errorMessage(words("curl a | jq")),
            "Paste a single literal curl command without shell operations");
}

}  // namespace
}  // namespace vantrel
