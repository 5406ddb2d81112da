/*
 * Pins down which hosts a no-proxy list exempts, which proxy a URL gets from settings and
 * environment, and which settings are refused. The environment is a map behind a lambda, so the
 * outcome does not depend on the machine's own variables.
 */
#include "execute/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

TEST(BypassesProxy, matches_names_domains_addresses_and_ranges) {
  struct Case {
    std::string_view host;
    std::string_view noProxy;
    bool direct;
  };
  const Case cases[] = {
      {"api.example", "api.example", true},
      {"API.Example", "api.example", true},
      {"a.api.example", ".api.example", true},
      {"a.api.example", "api.example", true},
      {"badapi.example", "api.example", false},
      {"api.example", "other.example, api.example:8080", true},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"[::1]", "::1", true},
      {"anything", "*", true},
      {"a.internal", "*.internal", true},
      {"anything", "", false},
      {"anything", " , ,", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypassesProxy(c.host, c.noProxy), c.direct) << c.host << " / " << c.noProxy;
  }
}

TEST(ProxyFor, reads_the_environment_as_curl_does_and_keeps_manual_and_none_apart) {
  std::map<std::string, std::string> set;
  // Captures the map by reference, so a later change to it shows in the next call.
  auto variable = [&](const char* name) {
    auto found = set.find(name);
    return found == set.end() ? std::string() : found->second;
  };
  auto chosen = [&](std::string_view url, ProxySettings settings = {}) {
    auto proxy = proxyFor(parseUrl(url).value(), settings, variable);
    return proxy ? proxy->url : std::string("direct");
  };
  EXPECT_EQ(chosen("http://h/"), "direct");
  set = {{"HTTP_PROXY", "http://upper:1"}, {"ALL_PROXY", "socks5h://all:2"}};
  EXPECT_EQ(chosen("http://h/"), "socks5h://all:2");  // the upper-case HTTP_PROXY is not read
  // Variables add up from step to step: ALL_PROXY is still set here and loses to the scheme's own
  // variable.
  set["http_proxy"] = "http://lower:3";
  set["HTTPS_PROXY"] = "http://secure:4";
  EXPECT_EQ(chosen("http://h/"), "http://lower:3");
  EXPECT_EQ(chosen("https://h/"), "http://secure:4");
  set["NO_PROXY"] = "h";
  EXPECT_EQ(chosen("https://h/"), "direct");
  EXPECT_EQ(chosen("https://h/", {.Mode = "none"}), "direct");
  // NO_PROXY still lists h, yet h gets the manual proxy: manual mode goes by its own list. The
  // blanks around the URL must be trimmed.
  ProxySettings manual{.Mode = "manual", .URL = " http://manual:5 ", .NoProxy = "inside.example"};
  EXPECT_EQ(chosen("https://h/", manual), "http://manual:5");
  EXPECT_EQ(chosen("https://a.inside.example/", manual), "direct");
}

TEST(CheckProxySettings, refuses_what_names_no_proxy) {
  EXPECT_TRUE(checkProxySettings({}));
  // The URL is not checked unless the mode is manual.
  EXPECT_TRUE(checkProxySettings({.Mode = "none", .URL = "ignored"}));
  EXPECT_TRUE(checkProxySettings({.Mode = "manual", .URL = "socks5h://127.0.0.1:1080"}));
  // In turn: nothing, a foreign scheme, no host, credentials inside the URL, and a path.
  for (std::string_view url : {"", "ftp://p:1", "http://", "http://u:p@p:1", "http://p:1/x"}) {
    EXPECT_EQ(errorMessage(checkProxySettings({.Mode = "manual", .URL = std::string(url)})),
              "Enter a proxy as http://, https:// or socks5h:// with a host and port")
        << url;
  }
  EXPECT_EQ(
      errorMessage(checkProxySettings({.Mode = "manual", .URL = "http://p:1", .User = "a:b"})),
      "A proxy user name cannot contain a colon or a line break");
  EXPECT_EQ(errorMessage(checkProxySettings({.Mode = "pac"})),
            "Choose system, none or manual for the proxy");
}

}  // namespace
}  // namespace vantrel
