#include "execute/whole_body.hpp"

#include <gtest/gtest.h>

#include "execute/testing/execute_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using namespace testing;

// Records a failure and hands back an empty T, so the test goes on and T needs a default
// constructor. The message is evaluated only when the check fails, which is when there is an error
// to ask.
template <class T>
T must(Expected<T> result) {
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::move(*result) : T{};
}

class WholeBodyTest : public ExecuteTest {
 protected:
  // Makes a held response without a server: the bytes go through a sink, and the response is
  // loaded by the ID in `result`.
  std::shared_ptr<HeldResponse> hold(std::string_view bytes) {
    BodySink sink;
    EXPECT_TRUE(sink.write(bytes));
    Result result;
    EXPECT_TRUE(sink.finish(HttpHeaders{}, result, downloads));
    return *downloads.load(result.DownloadID);
  }

  static BodyProgress prepared(WholeBody& body) {
    CallContext call;
    while (true) {
      auto progress = body.prepare(call);
      EXPECT_TRUE(progress) << progress.error().message();
      // An error ends the loop too, with a default progress; otherwise a failing prepare() would
      // be repeated forever.
      if (!progress || progress->Ready) return progress.value_or(BodyProgress{});
    }
  }

  // Every row, rows of one line joined: the shown form as lines.
  static std::vector<std::string> lines(WholeBody& body) {
    // Prepared to the end first, because Rows and Lines grow until then.
    BodyProgress progress = prepared(body);
    std::vector<std::string> lines;
    for (std::int64_t first = 0; first < progress.Rows; first += kMostRowsRead) {
      BodyRows rows = must(body.rows(first, kMostRowsRead));
      for (std::size_t i = 0; i < rows.Texts.size(); ++i) {
        // A number other than 0 opens a line and must be the next in sequence; a row with 0 is
        // added to the line before it.
        if (rows.Lines[i] != 0) {
          EXPECT_EQ(rows.Lines[i], static_cast<std::int64_t>(lines.size()) + 1);
          lines.emplace_back();
        }
        lines.back() += rows.Texts[i];
      }
    }
    EXPECT_EQ(static_cast<std::int64_t>(lines.size()), progress.Lines);
    return lines;
  }

  // Gives the shown form back byte for byte only if no line ends in CR and a break, as rows()
  // drops that CR.
  static std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
    return text;
  }

  // Matches as [row, column, end row, end column] quadruples.
  static std::vector<std::array<std::int64_t, 4>> matches(const WholeBody& body,
                                                          SearchOptions options,
                                                          std::int64_t limit = kMostMatches) {
    CallContext call;
    std::vector<std::array<std::int64_t, 4>> all;
    std::int64_t from = 0;
    while (true) {
      BodySearch found = must(body.search(call, options, from, limit));
      for (std::size_t i = 0; i + 3 < found.Matches.size(); i += 4) {
        all.push_back(
            {found.Matches[i], found.Matches[i + 1], found.Matches[i + 2], found.Matches[i + 3]});
      }
      // Done also comes with a reached limit, so the search is not taken past it.
      if (found.Done) return all;
      from = found.Next;
    }
  }
};

TEST_F(WholeBodyTest, rows_are_lines_and_long_lines_wrap_at_a_character_boundary) {
  // A line of 1023 "a" and an "é": the cut falls inside the character.
  std::string wrapped = std::string(1023, 'a') + "\xc3\xa9" + "tail";
  // The expected rows, with 0 for the rest of a wrapped line. An empty body still has one row, a
  // final break opens an empty one, and 1024 bytes with a break after them fit in a single row.
  struct Case {
    std::string body;
    std::vector<std::string> texts;
    std::vector<std::int64_t> lines;
  } cases[] = {
      {"", {""}, {1}},
      {"one", {"one"}, {1}},
      {"one\r\ntwo\n", {"one", "two", ""}, {1, 2, 3}},
      {"\n\n", {"", "", ""}, {1, 2, 3}},
      {std::string(1024, 'b') + "\nc", {std::string(1024, 'b'), "c"}, {1, 2}},
      {wrapped, {std::string(1023, 'a'), "\xc3\xa9tail"}, {1, 0}},
  };
  for (const Case& c : cases) {
    WholeBody body(hold(c.body), false);
    BodyProgress progress = prepared(body);
    EXPECT_FALSE(progress.Pretty);
    BodyRows rows = must(body.rows(0, 100));
    EXPECT_EQ(rows.Texts, c.texts) << c.body.substr(0, 20);
    EXPECT_EQ(rows.Lines, c.lines) << c.body.substr(0, 20);
    EXPECT_EQ(progress.Rows, static_cast<std::int64_t>(c.texts.size()));
  }
}

TEST_F(WholeBodyTest, rows_and_lines_are_found_anywhere_in_a_large_body) {
  // 300,000 numbered lines, every tenth too long for one row.
  std::string bytes;
  for (int i = 1; i <= 300'000; ++i) {
    bytes += "line " + std::to_string(i);
    // With its prefix such a line has between 1024 and 2048 bytes, so it takes exactly two rows.
    if (i % 10 == 0) bytes += std::string(1500, 'x');
    bytes += '\n';
  }
  WholeBody body(hold(bytes), false);
  BodyProgress progress = prepared(body);
  EXPECT_EQ(progress.Lines, 300'001);
  EXPECT_EQ(progress.Rows, 330'001);
  EXPECT_EQ(progress.Total, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(joined(lines(body)), bytes);

  std::int64_t row = must(body.rowOfLine(123'456));
  BodyRows rows = must(body.rows(row, 2));
  EXPECT_EQ(rows.Texts[0], "line 123456");
  EXPECT_EQ(rows.Lines[0], 123'456);
  EXPECT_EQ(must(body.rowOfLine(1)), 0);
  // Rows count from 0, so the empty last line is row 330,000. A line beyond it gives 330,001,
  // where rows() returns nothing.
  EXPECT_EQ(must(body.rowOfLine(300'001)), 330'000);
  EXPECT_EQ(must(body.rowOfLine(999'999'999)), 330'001);
  EXPECT_TRUE(must(body.rows(330'001, 10)).Texts.empty());
  // A count that is too large is cut to kMostRowsRead, not refused.
  EXPECT_EQ(must(body.rows(0, 1'000'000)).Texts.size(), static_cast<std::size_t>(kMostRowsRead));
}

TEST_F(WholeBodyTest, the_pretty_form_is_laid_out_as_the_page_lays_out_json) {
  // Numbers stay as written, 1.5e3 and -0 included, and [ ] closes on one line. Among the refused
  // are a comma before a closing bracket, a missing comma or colon, a leading zero, an open
  // string, a second value, an empty body and 129 levels where 128 are allowed.
  struct Case {
    std::string body;
    std::string pretty;  // empty: not JSON, shown as it is
  } cases[] = {
      {R"({"a":1,"b":[true,null,"x\"y"],"c":{},"d":[ ]})",
       "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null,\n    \"x\\\"y\"\n  ],\n  \"c\": {},\n"
       "  \"d\": []\n}"},
      {" [ 1.5e3 , -0 ] \n", "[\n  1.5e3,\n  -0\n]"},
      {"\"text\"", "\"text\""},
      {"12", "12"},
      {"{\"a\":1,}", ""},
      {"[1 2]", ""},
      {"[01]", ""},
      {"{\"a\" 1}", ""},
      {"[\"open", ""},
      {"{} {}", ""},
      {"[tru]", ""},
      {"", ""},
      {"<xml/>", ""},
      {std::string(kPrettyDepthLimit + 1, '[') + std::string(kPrettyDepthLimit + 1, ']'), ""},
  };
  for (const Case& c : cases) {
    WholeBody body(hold(c.body), true);
    std::vector<std::string> shown = lines(body);
    CallContext call;
    // Asking again after Ready repeats the final figures. Pretty is what tells a refused body from
    // one whose pretty form looks the same, such as 12.
    EXPECT_EQ(must(body.prepare(call)).Pretty, !c.pretty.empty()) << c.body;
    EXPECT_EQ(joined(shown), c.pretty.empty() ? c.body : c.pretty) << c.body;
  }
}

TEST_F(WholeBodyTest, a_large_body_from_a_server_is_pretty_printed_in_steps) {
  // About 16 MB of JSON from the server, in one line: more than one step prints.
  Request request = get(server.url("/echo"));
  request.Method = "POST";
  std::string big;
  for (int i = 0; i < 1'200'000; ++i) big += "{\"id\":" + std::to_string(i) + "}";
  request.Body = big;
  Result result = ok(request);
  ASSERT_TRUE(result.Truncated);
  // Steps short enough that even a fast build takes several.
  WholeBody body(*downloads.load(result.DownloadID), true, std::chrono::milliseconds(1));
  CallContext call;
  int steps = 0;
  BodyProgress progress;
  do {
    progress = must(body.prepare(call));
    ASSERT_LE(progress.Done, progress.Total);
    // The rows written so far are there to read before the rest is.
    if (steps++ == 0 && !progress.Ready) {
      ASSERT_GT(progress.Rows, 1);
      EXPECT_EQ(must(body.rows(0, 2)).Texts,
                (std::vector<std::string>{"{", "  \"method\": \"POST\","}));
      EXPECT_EQ(static_cast<std::int64_t>(must(body.rows(0, kMostRowsRead)).Texts.size()),
                std::min(progress.Rows, kMostRowsRead));
    }
  } while (!progress.Ready);
  EXPECT_GT(steps, 1);
  EXPECT_TRUE(progress.Pretty);
  EXPECT_EQ(progress.Done, progress.Total);
  std::vector<std::string> shown = lines(body);
  ASSERT_GT(shown.size(), 4u);
  EXPECT_EQ(shown[0], "{");
  EXPECT_EQ(shown[1], "  \"method\": \"POST\",");
  // The long string is copied as it is, wrapped into rows.
  auto bodyLine = std::find_if(shown.begin(), shown.end(), [](const std::string& line) {
    return line.starts_with("  \"body\"");
  });
  ASSERT_NE(bodyLine, shown.end());
  EXPECT_EQ(bodyLine->size(), big.size() + std::count(big.begin(), big.end(), '"') + 12);
  EXPECT_EQ(shown.back(), "}");

  auto found = matches(body, {R"({\"id\":399999})", false, true});
  ASSERT_EQ(found.size(), 1u);
}

TEST_F(WholeBodyTest, search_finds_matches_across_the_cut_and_block_edges) {
  // "needle" placed across the 2 MiB cut, across the 4 MiB block edge and at
  // the very end; a line break before the block edge for "^".
  std::string bytes(9 << 20, '.');
  // Overwrites in place, so the size and all other offsets stay the same.
  auto place = [&](std::size_t at, std::string_view text) { bytes.replace(at, text.size(), text); };
  place(kShownBodyBytes - 3, "needle");
  // Starts two bytes before the block edge and ends four after it, so it is found only because the
  // window runs on past the block.
  place((4 << 20) - 2, "Needle");
  place((4 << 20) - 1 - 1024 * 3, "\nneedle");
  place(bytes.size() - 6, "needle");
  WholeBody body(hold(bytes), false);
  prepared(body);

  // Plain division works because the rows keep to multiples of 1024. The line break placed above
  // is byte 4,191,231, the last of row 4092, so the row after it still starts at a multiple.
  auto rowAt = [](std::size_t offset) { return static_cast<std::int64_t>(offset / kRowBytes); };
  auto columnAt = [](std::size_t offset) { return static_cast<std::int64_t>(offset % kRowBytes); };
  auto found = matches(body, {"needle", false, false});
  ASSERT_EQ(found.size(), 4u);
  BodySearch first = must(body.search(CallContext{}, {"needle", false, false}, 0, 1));
  const auto cut = static_cast<std::int64_t>(kShownBodyBytes);
  EXPECT_EQ(first.Offsets, (std::vector<std::int64_t>{cut - 3, cut + 3}));
  // Next is the end of the match, not of the block, so going on from there skips nothing.
  EXPECT_EQ(first.Next, cut + 3);
  EXPECT_EQ(found[0][0], rowAt(kShownBodyBytes - 3));
  EXPECT_EQ(found[0][1], columnAt(kShownBodyBytes - 3));
  EXPECT_EQ(found[3][0], found[3][2]);
  // The match ends with the body, at the last column of the same row, and not at column 0 of a
  // further one.
  EXPECT_EQ(found[3][3] - found[3][1], 6);

  // The capital in "Needle" rules that one out. Of the four, only the one after the line break
  // stands at the start of a line, so the anchored search below finds one.
  EXPECT_EQ(matches(body, {"needle", false, true}).size(), 3u);
  auto starts = matches(body, {"^needle", true, false});
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0][1], 0);
  EXPECT_EQ(matches(body, {"n.{4}e", true, false}).size(), 4u);
  EXPECT_EQ(matches(body, {"x*", true, false}).size(), 0u);  // empty matches are not matches
  auto limited = must(body.search(CallContext{}, {"needle", false, false}, 0, 2));
  EXPECT_TRUE(limited.Limited);
  EXPECT_TRUE(limited.Done);
  // Two matches of four numbers each.
  EXPECT_EQ(limited.Matches.size(), 8u);
}

TEST_F(WholeBodyTest, columns_count_utf16_units_and_a_match_may_span_rows) {
  std::string row = "\xf0\x9f\x98\x80 \xc3\xa9 target";  // an emoji is two units
  // The second line has 1028 bytes, so it wraps after "span" and leaves "ning" for row 2.
  std::string bytes = row + "\n" + std::string(1020, 'a') + "spanning";
  WholeBody body(hold(bytes), false);
  prepared(body);
  auto found = matches(body, {"target", false, false});
  ASSERT_EQ(found.size(), 1u);
  // The emoji counts 2, and the space, the accented letter and the next space 1 each, which puts
  // the match at column 5. Its six letters end at 11.
  EXPECT_EQ(found[0], (std::array<std::int64_t, 4>{0, 5, 0, 11}));
  found = matches(body, {"aspan", false, false});
  ASSERT_EQ(found.size(), 1u);
  // The match ends exactly on the cut, which is column 1024 of its own row. One more letter,
  // below, takes the end to row 2, column 1.
  EXPECT_EQ(found[0], (std::array<std::int64_t, 4>{1, 1019, 1, 1024}));
  found = matches(body, {"aspann", false, false});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (std::array<std::int64_t, 4>{1, 1019, 2, 1}));
}

TEST_F(WholeBodyTest, search_refuses_bad_input_and_stops_when_cancelled) {
  WholeBody body(hold("some text"), false);
  EXPECT_EQ(errorMessage(body.search(CallContext{}, {"x", false, false}, 0, 10)),
            "Prepare the whole body first");
  prepared(body);
  EXPECT_EQ(errorMessage(body.search(CallContext{}, {"", false, false}, 0, 10)),
            "Enter text to search for");
  // The message quotes the pattern as typed, without the group that search() puts around it. The
  // same text is a valid literal query, which simply finds nothing.
  EXPECT_EQ(errorMessage(body.search(CallContext{}, {"(ab", true, false}, 0, 10)),
            "Invalid regular expression: missing ): (ab");
  EXPECT_EQ(body.search(CallContext{}, {"(ab", false, false}, 0, 10)->Matches.size(), 0u);
  CallContext cancelled;
  cancelled.cancel();
  EXPECT_EQ(errorMessage(body.search(cancelled, {"text", false, false}, 0, 10)),
            "context canceled");
  // A fresh body is needed here, as a prepared one returns its figures without looking at the
  // call.
  WholeBody other(hold("x"), true);
  EXPECT_EQ(errorMessage(other.prepare(cancelled)), "context canceled");
}

TEST_F(WholeBodyTest, ranges_are_read_at_the_edges_of_the_body) {
  Result result = ok(get(server.url("/bytes/3000000")));
  ASSERT_TRUE(result.Truncated);
  auto held = *downloads.load(result.DownloadID);
  // The byte expected at a position: it counts from 0 to 250 over and over, and starts again at
  // each multiple of 65,536.
  auto expected = [](std::int64_t at) { return static_cast<char>((at % 65536) % 251); };
  EXPECT_EQ(must(readRange(*held, 0, 1)), std::string(1, expected(0)));
  // Only one byte is left at this position. From the end of the body on, the answer is empty and
  // not an error.
  EXPECT_EQ(must(readRange(*held, 2'999'999, 5)), std::string(1, expected(2'999'999)));
  EXPECT_EQ(must(readRange(*held, 3'000'000, 5)), "");
  EXPECT_EQ(must(readRange(*held, 9'000'000, 5)), "");
  // Ten bytes on either side of the cut, which must read as one unbroken range.
  std::string across = must(readRange(*held, kShownBodyBytes - 10, 20));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(across[i], expected(kShownBodyBytes - 10 + i));
  EXPECT_EQ(must(readRange(*held, 0, kMostBytesRead)).size(),
            static_cast<std::size_t>(kMostBytesRead));
  // Unlike the row count of rows(), a length over the limit is refused, not cut.
  EXPECT_EQ(errorMessage(readRange(*held, 0, kMostBytesRead + 1)),
            "Read at most 1 MiB of a response at a time");
  EXPECT_EQ(errorMessage(readRange(*held, -1, 1)), "Read from a position within the response");
}

}  // namespace
}  // namespace vantrel
