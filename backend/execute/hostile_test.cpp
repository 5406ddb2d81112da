// Answers that broken or hostile servers give: none may end the program,
// hang a call past its end or fill the disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "execute/cookie_jar.hpp"
#include "execute/inspect.hpp"
#include "execute/send.hpp"
#include "execute/testing/execute_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing;

// A refused rendering is not an error: sanitiseHtml returns an empty string and the call still
// succeeds with its body, so the raw text remains available.
TEST_F(ExecuteTest, deep_or_unclosed_html_is_shown_without_a_rendering) {
  for (const char* route : {"/raw/deep-html", "/raw/unclosed-html"}) {
    Result result = ok(get(server.url(route)));
    EXPECT_EQ(result.Status, "200 OK") << route;
    EXPECT_EQ(result.HTML, "") << route;
    EXPECT_FALSE(result.Body.empty()) << route;
  }
}

TEST(SanitiseHtml, stops_when_the_call_ends_and_renders_within_the_bounds) {
  std::string wide;
  // Nesting stays at 1 here, since p is not counted and each a is closed, so the depth check lets
  // the document through. The parser has to stop it: it reads the cancel flag once every 256
  // blocks, and 5000 paragraphs take far more blocks than that.
  for (int i = 0; i < 5000; ++i) wide += "<p>x <a href=/" + std::to_string(i) + ">a</a></p>";
  std::vector<std::string> links;
  auto collect = [&](std::string_view href) { links.emplace_back(href); };
  CallContext cancelled;
  cancelled.cancel();
  EXPECT_EQ(sanitiseHtml(wide, cancelled, collect), "");
  EXPECT_TRUE(links.empty());  // an abandoned document offers no links

  std::string nested;
  // With the limit at 512 this opens 510 divs, none of them closed. The closing tags expected
  // below come from writeTree, which ends every element it wrote.
  for (std::size_t i = 0; i < kMaxHtmlDepth - 2; ++i) nested += "<div>";
  std::string shown = sanitiseHtml(nested + "end", CallContext(), collect);
  EXPECT_TRUE(shown.starts_with("<div><div>")) << shown.substr(0, 40);
  EXPECT_TRUE(shown.find("end</div>") != std::string::npos);
  // One div before and two after the 510 make 513, one over the limit, so the document is refused
  // before it is parsed.
  EXPECT_EQ(sanitiseHtml("<div>" + nested + "<div><div>end", CallContext(), collect), "");
  // Elements whose end tags may be left out do not count as nesting.
  std::string paragraphs;
  // The estimate for this text is 0, although no p or li is ever closed. The parser ends an open p
  // when an li starts, hence the </p> in the expected output.
  for (int i = 0; i < 2000; ++i) paragraphs += "<p>x<li>y<br>";
  EXPECT_TRUE(sanitiseHtml(paragraphs, CallContext(), collect).starts_with("<p>x</p><li>y<br>"));
}

TEST_F(ExecuteTest, a_location_is_read_only_when_it_would_be_followed) {
  const std::string origin = server.url("");
  struct Case {
    const char* route;
    bool follow;
    std::string status;
    std::string note;
  };
  // Two routes appear with redirects off and on. When off, the note speaks only of the setting and
  // the Location is not judged; when on, its scheme is checked, and the 3xx response itself still
  // becomes the result.
  const Case cases[] = {
      {"/raw/data-location", false, "302 Found", "Automatic redirects are off"},
      {"/raw/javascript-location", false, "302 Found", "Automatic redirects are off"},
      {"/raw/data-location", true, "302 Found",
       "Stopped at a Location that is not an HTTP or HTTPS URL"},
      {"/raw/javascript-location", true, "302 Found",
       "Stopped at a Location that is not an HTTP or HTTPS URL"},
      {"/raw/bad-location", true, "301 Moved",
       "Stopped at a Location that is not an HTTP or HTTPS URL"},
  };
  for (const Case& c : cases) {
    Result result = ok(get(server.url(c.route), c.follow));
    EXPECT_EQ(result.Status, c.status) << c.route;
    ASSERT_TRUE(result.Journey) << c.route;
    // ElementsAre also fixes the length: one line for the single request and one for the reason it
    // stopped. A second request would add a line and fail the match.
    EXPECT_THAT(*result.Journey, ElementsAre(c.status + "  GET  " + origin + c.route, c.note))
        << c.route;
  }
}

TEST_F(ExecuteTest, malformed_headers_are_errors_or_made_harmless) {
  EXPECT_EQ(failure(get(server.url("/raw/long-header"))),
            "The response has a header line longer than 100 KB");
  EXPECT_EQ(failure(get(server.url("/raw/cut-headers"))),
            "The server closed the connection before the end of the headers");
  Result control = ok(get(server.url("/raw/control-reason")));
  EXPECT_EQ(control.Status, "200 O K");
  // Stats is checked as well as Status, because an escape character left in shown text could start
  // a terminal control sequence.
  EXPECT_THAT(control.Stats, Not(HasSubstr("\x1b")));
  // A parameter index past any integer ends nothing; the name falls back.
  Result disposition = ok(get(server.url("/raw/huge-disposition")));
  EXPECT_EQ(disposition.Filename, "response.txt");
  EXPECT_EQ(disposition.Bytes, 1);
}

TEST_F(ExecuteTest, far_future_cookie_dates_are_kept) {
  SessionJar sessionJar;
  SendOptions options;
  // The options hold a plain pointer, so the jar has to outlive the send. Calling send directly
  // lets the test pass in its own jar and read it afterwards.
  options.jar = &sessionJar;
  HttpRequest request;
  request.method = "GET";
  request.url = server.url("/raw/cookie-dates");
  ASSERT_TRUE(send(std::move(request), options, CallContext(), downloads));
  // The names are asked for under another path of the same server, and they must come back in this
  // order.
  EXPECT_THAT(sessionJar.names(server.url("/raw/x")), ElementsAre("far", "late", "long", "longer"));
}

TEST_F(ExecuteTest, a_compression_bomb_stops_at_the_held_limit) {
  SendOptions options;
  // The limit is 16 MiB of unpacked data. The route's number counts MiB, as 3072 for 3 GiB does in
  // the next test, so the body is four times too large.
  options.maxHeldBytes = 16 << 20;
  HttpRequest request;
  request.method = "GET";
  request.url = server.url("/gzip-bomb/64");
  auto result = send(std::move(request), options, CallContext(), downloads);
  ASSERT_FALSE(result);
  EXPECT_EQ(errorMessage(result), "Response larger than 16 MiB, the limit for one held response");
  // The cast comes before the shift because 4 << 30 is 4294967296, which does not fit a 32-bit
  // int.
  EXPECT_EQ(heldLimitMessage(std::int64_t{4} << 30),
            "Response larger than 4.0 GiB, the limit for one held response");
}

TEST_F(ExecuteTest, a_compression_bomb_ends_with_its_call) {
  CallContext call;
  std::thread cancel([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    call.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto result = run(get(server.url("/gzip-bomb/3072")), Sessions::Off, &call);
  auto took = std::chrono::steady_clock::now() - start;
  // The join has to come before the first ASSERT: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the program.
  cancel.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(errorMessage(result), "context canceled");
  // Unpacking 3 GiB takes many seconds; the body stops at the next block.
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(ExecuteTest, a_post_without_a_payload_sends_no_content_type) {
  Request request = get(server.url("/echo"));
  request.Method = "POST";
  Result result = ok(request);
  EXPECT_THAT(result.Body, Not(HasSubstr("Content-Type")));
  // The length must be sent as an explicit zero, not left out.
  EXPECT_THAT(result.Body, HasSubstr(R"("Content-Length": "0")"));
}

}  // namespace
}  // namespace vantrel
