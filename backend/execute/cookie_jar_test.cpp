/*
 * Pins down which cookies a jar keeps and which it sends back. Most cases store Set-Cookie lines
 * for one URL and read the jar through cookieHeader() or names(), whose order is checked too.
 * Where age matters, storeAt() supplies the time of the response, while reading still uses the
 * real clock. The last case runs whole requests against the test server, with jars chosen by
 * environment and origin.
 */
#include "execute/cookie_jar.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "execute/testing/execute_testing.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;

TEST(SessionJar, matches_domains_paths_and_the_secure_flag) {
  SessionJar jar;
  // None but "scoped" names a path, so the others get "/v1" from the request URL. "other" is
  // refused because the host is not within its domain.
  jar.store("https://api.example.com/v1/login",
            {"host=1", "wide=2; Domain=.Example.com", "scoped=3; Path=/v1/admin", "safe=4; Secure",
             "other=5; Domain=elsewhere.org"});
  EXPECT_EQ(jar.cookieHeader("https://api.example.com/v1/x"), "host=1; wide=2; safe=4");
  // "scoped" leads because its path is the longest; the rest share a path and a creation time and
  // so keep their stored order.
  EXPECT_EQ(jar.cookieHeader("https://api.example.com/v1/admin/users"),
            "scoped=3; host=1; wide=2; safe=4");
  EXPECT_EQ(jar.cookieHeader("http://api.example.com/v1/x"), "host=1; wide=2");
  EXPECT_EQ(jar.cookieHeader("https://www.example.com/v1/x"), "wide=2");
  EXPECT_EQ(jar.cookieHeader("https://api.example.com/"), "");  // the default path is /v1
  EXPECT_EQ(jar.cookieHeader("https://elsewhere.org/"), "");
}

TEST(SessionJar, refuses_a_domain_that_is_a_public_suffix) {
  SessionJar jar;
  // Neither suffix equals the host, so "a" and "b" are dropped whole rather than kept as host-only
  // cookies.
  jar.store("https://shop.example.co.uk/", {"a=1; Domain=co.uk", "b=2; Domain=uk", "c=3"});
  EXPECT_EQ(jar.cookieHeader("https://shop.example.co.uk/"), "c=3");
  EXPECT_EQ(jar.cookieHeader("https://other.co.uk/"), "");
  EXPECT_TRUE(isPublicSuffix("com"));
  EXPECT_FALSE(isPublicSuffix("example.com"));
}

TEST(SessionJar, max_age_comes_before_expires_and_expired_cookies_go) {
  SessionJar jar;
  auto now = SessionJar::Clock::now();
  // "kept" has an Expires in the past and survives only because Max-Age wins.
  jar.storeAt("http://h.example/",
              {"kept=1; Max-Age=3600; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
               "old=2; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
               "future=3; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "gone=4; Max-Age=0"},
              now);
  EXPECT_EQ(jar.cookieHeader("http://h.example/"), "kept=1; future=3");
  // The name, domain and default path match the stored cookie, so the negative age deletes it.
  jar.store("http://h.example/", {"kept=; Max-Age=-1"});
  EXPECT_EQ(jar.cookieHeader("http://h.example/"), "future=3");
  // At its own store time the cookie has a second to live, so it is accepted. By the real clock it
  // ended about four seconds ago, and reading drops it.
  jar.storeAt("http://h.example/", {"short=1; Max-Age=1"}, now - std::chrono::seconds(5));
  EXPECT_THAT(jar.names("http://h.example/"), ElementsAre("future"));
}

TEST(SessionJar, expiry_past_what_the_clock_holds_is_clamped_not_dropped) {
  SessionJar jar;
  // A 64-bit clock of nanoseconds ends in the year 2262, so both dates lie past it there. "word"
  // has an unreadable age, which is ignored, and it stays as a session cookie.
  jar.store("http://h/", {"year9999=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT",
                          "year2263=1; Expires=Wed, 01 Jan 2263 00:00:00 GMT",
                          "maxint=1; Max-Age=9223372036854775807",
                          "beyond=1; Max-Age=123456789012345678901234567890",
                          "negative=1; Max-Age=-99999999999999999999", "word=1; Max-Age=soon"});
  EXPECT_THAT(jar.names("http://h/"),
              ElementsAre("year9999", "year2263", "maxint", "beyond", "word"));
}

TEST(SessionJar, a_flood_of_cookies_is_capped_as_browsers_do) {
  SessionJar jar;
  auto now = SessionJar::Clock::now();
  std::string big(SessionJar::kMaxCookieBytes, 'v');
  // Name and value count together: "big" comes to 3 + 4096 = 4099 bytes and is ignored, while
  // "fits" comes to 4 + 4091 = 4095.
  jar.store("http://a.example/", {"big=" + big, "fits=" + big.substr(5)});
  EXPECT_THAT(jar.names("http://a.example/"), ElementsAre("fits"));
  // With "fits" this makes 201 cookies for a limit of 180, so 21 must go: c0, then "fits", stored
  // just after `now`, then c1 to c19.
  for (int i = 0; i < 200; ++i) {
    jar.storeAt("http://a.example/", {"c" + std::to_string(i) + "=1"},
                now + std::chrono::seconds(i));
  }
  auto kept = jar.names("http://a.example/");
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(SessionJar::kMaxCookiesPerDomain));
  EXPECT_EQ(kept.front(), "c20");  // the oldest went first
  EXPECT_EQ(kept.back(), "c199");
  // Subdomains count with their registrable domain; other sites keep theirs.
  jar.storeAt("http://b.a.example/", {"sub=1"}, now + std::chrono::seconds(300));
  // The cookie of b.a.example is the 181st for a.example, so c20 is pushed out even though the
  // hosts differ.
  EXPECT_THAT(jar.names("http://a.example/").front(), "c21");
  jar.store("http://other.example/", {"mine=1"});
  EXPECT_THAT(jar.names("http://other.example/"), ElementsAre("mine"));
  // 20 sites with 180 cookies each make 3600. Each site stays within its own limit, so only the
  // overall limit of 3000 can remove any.
  for (int site = 0; site < 20; ++site) {
    std::vector<std::string> lines;
    for (int i = 0; i < 180; ++i) lines.push_back("n" + std::to_string(i) + "=1");
    jar.store("http://site" + std::to_string(site) + ".test/", lines);
  }
  std::size_t total = 0;
  for (int site = 0; site < 20; ++site) {
    total += jar.names("http://site" + std::to_string(site) + ".test/").size();
  }
  EXPECT_LE(total, SessionJar::kMaxCookies);
  // "mine" was stored at the real time, before the site cookies, while those left for a.example
  // carry times at least 21 seconds ahead.
  EXPECT_TRUE(jar.names("http://other.example/").empty());  // among the oldest
}

TEST(SessionJar, replacing_a_cookie_keeps_its_place) {
  SessionJar jar;
  jar.store("http://h/", {"first=1", "second=2"});
  // A plain assignment would pass for a new cookie if the creation time were not carried over, and
  // "second" would then come first.
  jar.store("http://h/", {"first=changed"});
  EXPECT_EQ(jar.cookieHeader("http://h/"), "first=changed; second=2");
}

TEST_F(ExecuteTest, a_login_cookie_is_sent_on_later_session_executions_only) {
  CookieJars jars;
  ExecutionSources sources{
      uploads,
      keychain,
      credentials,
      downloads,
      [&](const std::string& environmentName, const std::string& origin) {
        return std::shared_ptr<CookieJar>(sessionJar(jars, environmentName, origin));
      },
      {}};
  // Each send has its own CallContext and a request without cookies, so a cookie that reaches the
  // server must come from `jars`.
  auto send = [&](std::string path, Sessions sessions, std::string environmentName) {
    CallContext call;
    auto result = execute(call, {environmentName, TextMap{}}, VaultVariables::Refused, sessions,
                          get(server.url(path)), {}, sources);
    EXPECT_TRUE(result) << result.error().message();
    return result.value_or(Result{});
  };
  send("/set-cookie?session=abc", Sessions::On, "Staging");
  EXPECT_THAT(send("/echo", Sessions::On, "Staging").Body, HasSubstr(R"("Cookie": "session=abc")"));
  EXPECT_THAT(send("/echo", Sessions::Off, "Staging").Body, Not(HasSubstr("Cookie")));
  EXPECT_THAT(send("/echo", Sessions::On, "Production").Body, Not(HasSubstr("Cookie")));
  // The key's origin holds the scheme, host and port, and must match the one that execute() passes
  // to the callback for this lookup to find the same jar.
  std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_THAT(sessionJar(jars, "Staging", origin)->names(server.url("/")), ElementsAre("session"));
  // One jar each for Staging and Production: the lookup above added none, and Production got its
  // own just by sending with sessions on.
  EXPECT_EQ(jars.size(), 2u);
}

}  // namespace
}  // namespace vantrel
