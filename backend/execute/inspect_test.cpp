#include "execute/inspect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "execute/send.hpp"
#include "execute/testing/execute_testing.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using namespace testing;

TEST_F(ExecuteTest, html_is_sanitised_and_its_anchors_are_links) {
  Result result = ok(get(server.url("/html")));
  // An anchor is written as u without its href, so its address survives only in Links.
  EXPECT_EQ(result.HTML, "<p>Hi <u>next</u> plain &amp; &#39;text&#39;</p><br>");
  EXPECT_THAT(*result.Links, ElementsAre(server.url("/next")));
}

TEST_F(ExecuteTest, json_strings_resolve_against_the_url_without_its_query) {
  Result result = ok(get(server.url("/json-links?x=1")));
  EXPECT_THAT(*result.Links, ElementsAre(server.url("/root/path"), "https://example.com/abs"));
}

TEST_F(ExecuteTest, links_from_headers_and_body_are_listed_once) {
  Result result = ok(get(server.url("/location-and-body")));
  EXPECT_THAT(*result.Links,
              ElementsAre(server.url("/same"), server.url("/linked"), "https://e.example/x"));
}

TEST(Inspect, skips_links_that_do_not_qualify_and_stops_at_100) {
  Result result;
  result.Body = R"(["#frag", "/ok#drop", "ftp://x/y", "http://u:p@h/", "/a\\b", "http:///nohost")";
  for (int i = 0; i < 120; ++i) result.Body += ",\"/p" + std::to_string(i) + "\"";
  result.Body += "]";
  HttpHeaders headers;
  headers.add("Content-Type", "application/json");
  inspect(result, headers, "https://api.example/v1/items?page=2", CallContext());
  // "/ok" takes one place, so "/p0" to "/p98" fill the other 99 and the rest are ignored.
  ASSERT_EQ(result.Links->size(), 100u);
  EXPECT_EQ(result.Links->at(0), "https://api.example/ok");
  EXPECT_EQ(result.Links->at(1), "https://api.example/p0");
  EXPECT_EQ(result.HTML, "");
}

TEST(Inspect, json_strings_are_read_with_their_escapes_and_a_broken_one_ends_the_scan) {
  struct Case {
    std::string body;
    std::vector<std::string> links;
  };
  for (const auto& [body, links] : std::vector<Case>{
           {R"(["http:\/\/e.example\/a", "\/b", "/c\u0064"])",
            {"http://e.example/a", "https://api.example/b", "https://api.example/cd"}},
           {"[\"/ok\", \"/bad\x01\", \"/after\"]", {"https://api.example/ok"}},
           {R"(["/ok", "/bad\q", "/after"])", {"https://api.example/ok"}},
           // Strings that cannot be links are checked, not decoded.
           {R"(["say \"hi\" \\", "/after", "x\u00e9\n"])", {"https://api.example/after"}},
           {"[\"/ok\", \"text\x01\", \"/after\"]", {"https://api.example/ok"}},
           {R"(["/ok", "text\q", "/after"])", {"https://api.example/ok"}},
           {R"(["/ok", "text\u12", "/after"])", {"https://api.example/ok"}},
           {"[\"/ok\", \"caf\xc3\", \"/after\"]", {"https://api.example/ok"}},
           {"[\"/ok\", \"caf\xc3\xa9, longer than a word\", \"/after\"]",
            {"https://api.example/ok", "https://api.example/after"}},
           {R"(["/ok", "never closed)", {"https://api.example/ok"}},
           {R"(["/ok", "ends in an escape\)", {"https://api.example/ok"}},
       }) {
    Result result;
    result.Body = body;
    HttpHeaders headers;
    headers.add("Content-Type", "application/json");
    inspect(result, headers, "https://api.example/v1", CallContext());
    ASSERT_TRUE(result.Links) << body;
    EXPECT_EQ(*result.Links, links) << body;
  }
}

// A link and a redirect are one reader's work: the same reference resolves
// to the same URL either way.
TEST(Inspect, a_link_resolves_as_a_location_does) {
  for (std::string_view reference : {"/a b/c?q=1 2#f", "../up", "https://Other.example:8443/x"}) {
    Result result;
    result.Body = "[\"" + std::string(reference) + "\"]";
    HttpHeaders headers;
    headers.add("Content-Type", "application/json");
    inspect(result, headers, "https://api.example/v1/items", CallContext());
    auto location = resolveLocation("https://api.example/v1/items", reference);
    ASSERT_TRUE(location && result.Links) << reference;
    EXPECT_THAT(*result.Links, ElementsAre(*location)) << reference;
  }
}

}  // namespace
}  // namespace vantrel
