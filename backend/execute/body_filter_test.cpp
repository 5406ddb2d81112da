#include "execute/body_filter.hpp"

#include <gtest/gtest.h>

#include "execute/testing/execute_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using namespace testing;

class BodyFilterTest : public ExecuteTest {
 protected:
  // The result text, or the error.
  std::string filter(std::string_view body, std::string_view expression) {
    BodySink sink;
    EXPECT_TRUE(sink.write(body));
    Result result;
    EXPECT_TRUE(sink.finish(HttpHeaders{}, result, downloads));
    CallContext call;
    // The two stars unwrap the load and then the pointer it holds, so the response must have been
    // stored by finish() just above.
    auto found = filterBody(call, **downloads.load(result.DownloadID), expression);
    if (!found) return "error: " + found.error().message();
    return std::to_string(found->Count) + " " + found->Text;
  }
};

constexpr std::string_view kStore = R"({"store": {
  "book": [
    {"category": "reference", "author": "Nigel Rees", "price": 8.95},
    {"category": "fiction", "author": "Evelyn Waugh", "price": 12.99},
    {"category": "fiction", "author": "J. R. R. Tolkien", "isbn": "0-395-19395-8", "price": 22.99}
  ],
  "bicycle": {"color": "red", "price": 399}
}, "a\u0062c": [[1, 2], [3, 4]], "a b": true})";

// Spaces inside an answer, as in [1, 2], come from the body, while the commas between matches have
// none. The 11 prices of $..*..price are 4 under store, 3 under book, 1 under bicycle and 1 under
// each of the three books.
TEST_F(BodyFilterTest, queries_select_nodes_as_written_in_rfc_order) {
  struct Case {
    std::string_view expression;
    std::string_view answer;
  } cases[] = {
      {"$.store.book[*].author", R"(3 ["Nigel Rees","Evelyn Waugh","J. R. R. Tolkien"])"},
      {"$..author", R"(3 ["Nigel Rees","Evelyn Waugh","J. R. R. Tolkien"])"},
      {"$.store..price", "4 [8.95,12.99,22.99,399]"},
      {"$..book[2].isbn", R"(1 ["0-395-19395-8"])"},
      {"$..book[1:]..category", R"(2 ["fiction","fiction"])"},
      {"$..book[0:3:2].price", "2 [8.95,22.99]"},
      {"$..book[5]", "0 []"},
      {"$.store.bicycle", R"(1 [{"color": "red", "price": 399}])"},
      {"$['store']['bicycle'][\"color\"]", R"(1 ["red"])"},
      {"$.abc[1, 0][0]", "2 [3,1]"},  // a union in its own order, the name decoded
      {"$.abc[0,0]", "2 [[1, 2],[1, 2]]"},
      {"$.abc..[0]", "3 [[1, 2],1,3]"},
      {"$['a b']", "1 [true]"},
      {"$.abc[::0]", "0 []"},
      // Every node under the root, then each one's prices: duplicates, as the RFC has them.
      {"$..*..price", "11 [8.95,12.99,22.99,399,8.95,12.99,22.99,399,8.95,12.99,22.99]"},
      {"$ .abc [ 1 ] [1]", "1 [4]"},
      {"$.nothing.here", "0 []"},
      {"$[0]", "0 []"},
  };
  for (const Case& c : cases) EXPECT_EQ(filter(kStore, c.expression), c.answer) << c.expression;
  EXPECT_EQ(filter("12", "$"), "1 [12]");
  // Here the body escapes the é and the query does not. The escaped quote in the first element
  // must not end that string early.
  EXPECT_EQ(filter(R"(["a\"b",{"k\u00e9":1}])", "$[1]['ké']"), "1 [1]");
}

TEST_F(BodyFilterTest, refuses_what_it_cannot_read_or_decide_while_reading) {
  const std::string unsupported =
      "error: The whole body takes names, wildcards, indices, slices and \"..\"; filter "
      "expressions and negative positions work on the first 2 MiB only";
  // The fields own their text, because some rows build the expression at run time and a view of
  // that temporary would dangle.
  struct Case {
    std::string body;
    std::string expression;
    std::string answer;
  } cases[] = {
      {"[1]", "$[?@ > 1]", unsupported},
      {"[1]", "$[-1]", unsupported},
      {"[1]", "$[0:-1]", unsupported},
      {"[1]", "$[::-1]", unsupported},
      {"[1]", "store", "error: Start the JSONPath with $"},
      {"[1]", "$.", "error: Invalid JSONPath at character 3: expected a name or *"},
      {"[1]", "$[01]", "error: Invalid JSONPath at character 5: integers do not start with 0"},
      {"[1]", "$['open", "error: Invalid JSONPath at character 8: the string is not closed"},
      {"[1]", "$[1", "error: Invalid JSONPath at character 4: expected \",\" or \"]\""},
      {"[1]", "$x", "error: Invalid JSONPath at character 2: expected \".\" or \"[\""},
      {"[1]", "$" + std::string(4095, '*'),
       "error: Invalid JSONPath at character 2: expected \".\" or \"[\""},
      {"[1]", "$" + std::string(4096, '*'), "error: Filter exceeds 4096 characters."},
      {"[1,]", "$", "error: Expected a JSON response."},
      {"{\"a\" 1}", "$", "error: Expected a JSON response."},
      {"[1] x", "$", "error: Expected a JSON response."},
      {"[\"open", "$", "error: Expected a JSON response."},
      {"[tru]", "$", "error: Expected a JSON response."},
      {"", "$", "error: Expected a JSON response."},
  };
  // Error positions count from 1 and may lie one past the end: "$." has two characters and fails
  // at 3. With 4095 stars the expression is exactly 4096 long and reaches the parser; one more
  // star and the length check answers.
  for (const Case& c : cases) EXPECT_EQ(filter(c.body, c.expression), c.answer) << c.expression;

  // Commas replace every second digit, which leaves 100,001 ones: one match over the count limit,
  // in far fewer bytes than the size limit.
  std::string many = "[" + std::string(200'001, '1') + "]";
  for (std::size_t i = 2; i < many.size() - 1; i += 2) many[i] = ',';
  EXPECT_EQ(filter(many, "$[*]"),
            "error: Filter exceeds 8 MiB or 100,000 matches. Narrow the path.");
  // A single match of 9,000,002 bytes with its quotes, so the 8,388,608 byte limit is met and not
  // the count.
  std::string large = "[\"" + std::string(9'000'000, 'x') + "\"]";
  EXPECT_EQ(filter(large, "$[0]"),
            "error: Filter exceeds 8 MiB or 100,000 matches. Narrow the path.");
}

TEST_F(BodyFilterTest, descendant_queries_over_deep_and_wide_bodies_stay_bounded) {
  auto nested = [](int depth, std::string_view key, std::string_view inner) {
    std::string body;
    for (int i = 0; i < depth; ++i) body += "{\"" + std::string(key) + "\":";
    body += inner;
    body.append(static_cast<std::size_t>(depth), '}');
    return body;
  };
  std::string ones = "[1";
  for (int i = 1; i < 20'000; ++i) ones += ",1";
  ones += "]";
  // Every way down the 22 levels is matched once per level, not once per value.
  std::string bomb = nested(22, "a", ones);
  EXPECT_EQ(filter(bomb, "$..a..a..a..a..a..b"), "0 []");

  EXPECT_EQ(filter(nested(3, "a", "7"), "$..a..a"), "3 [{\"a\":7},7,7]");
  // Work and paths that grow with the depth squared stop at their bounds.
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_EQ(filter(deep, "$..*..*..x"),
            "error: Filter follows over 1,000,000 paths at once. Narrow the path.");
  std::string wide = std::string(5000, '[') + ones + std::string(5000, ']');
  EXPECT_EQ(filter(wide, "$..*..x"),
            "error: Filter takes over 10,000,000 steps and 16 a byte of the body. Narrow the "
            "path.");
  EXPECT_EQ(filter(std::string(10'001, '[') + std::string(10'001, ']'), "$..x"),
            "error: Filter stops at JSON nested over 10,000 levels deep.");
}

TEST_F(BodyFilterTest, filters_a_large_body_from_a_server_and_stops_when_cancelled) {
  Result result = ok(get(server.url("/json/12000000")));
  ASSERT_TRUE(result.Truncated);
  auto held = *downloads.load(result.DownloadID);
  CallContext call;
  auto found = filterBody(call, *held, "$[99999].name");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Text, R"(["item 99999"])");
  auto every = filterBody(call, *held, "$[5::1000].nested.ok");
  ASSERT_TRUE(every) << every.error().message();
  // More than 100 matches at a step of 1000 from index 5 means that elements up to at least
  // 100,005 were read.
  EXPECT_GT(every->Count, 100);
  EXPECT_TRUE(every->Text.starts_with("[true,true,"));
  EXPECT_EQ(errorMessage(filterBody(call, *held, "$..id")),
            "Filter exceeds 8 MiB or 100,000 matches. Narrow the path.");
  // The same query has just run into the limits, so the cancel must be noticed before they are
  // reached again.
  call.cancel();
  EXPECT_EQ(errorMessage(filterBody(call, *held, "$..id")), "context canceled");
}

}  // namespace
}  // namespace vantrel
