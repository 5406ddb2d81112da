/*
 * Sets a manual proxy in GSettings' memory backend, checks what desktopProxy reads back, and
 * passes that result to proxyFor to see which proxy a URL gets. The backend has to be chosen
 * before the first GSettings call, and the schema checked before g_settings_new, which aborts
 * without it.
 */
#include "execute/desktop_proxy.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "execute/proxy.hpp"

namespace vantrel {
namespace {

// GSettings in memory, written here as the desktop's settings panel would.
TEST(DesktopProxy, a_manual_gnome_proxy_is_read_and_followed_in_the_system_mode) {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  ASSERT_NE(schema, nullptr) << "the desktop's proxy schema is not installed";
  g_settings_schema_unref(schema);
  // The session flag alone decides here; GSettings is not asked.
  EXPECT_FALSE(desktopProxy(false));
  EXPECT_FALSE(desktopProxy(true)) << "the desktop's default mode is none";

  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(settings, "mode", "manual");
  GSettings* http = g_settings_get_child(settings, "http");
  g_settings_set_string(http, "host", "proxy.example");
  g_settings_set_int(http, "port", 3128);
  GSettings* socks = g_settings_get_child(settings, "socks");
  g_settings_set_string(socks, "host", "socks.example");
  g_settings_set_int(socks, "port", 1080);
  const gchar* ignored[] = {"localhost", "*.internal", nullptr};
  g_settings_set_strv(settings, "ignore-hosts", ignored);

  // desktopProxy opens a settings object of its own and sees these values through the backend both
  // share.
  auto proxy = desktopProxy(true);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->http, "http://proxy.example:3128");
  // No https host was written, so the address stays empty whatever its port.
  EXPECT_EQ(proxy->https, "");
  EXPECT_EQ(proxy->socks, "socks5h://socks.example:1080");
  EXPECT_EQ(proxy->ignoreHosts, "localhost,*.internal");

  auto through = [&](std::string_view url) {
    // The lookup answers "" for every variable, which leaves the choice to the desktop's proxy.
    auto chosen = proxyFor(
        parseUrl(url).value(), {}, [](const char*) { return ""; }, proxy);
    return chosen ? chosen->url : std::string("direct");
  };
  EXPECT_EQ(through("http://api.example/"), "http://proxy.example:3128");
  // Without an https proxy the SOCKS one is used.
  EXPECT_EQ(through("https://api.example/"), "socks5h://socks.example:1080");
  // "*.internal" from the ignored hosts covers db.internal.
  EXPECT_EQ(through("https://db.internal/"), "direct");
  // The environment comes first, as for curl.
  auto environment = proxyFor(
      parseUrl("http://api.example/").value(), {},
      [](const char* name) { return std::string(name) == "http_proxy" ? "http://env:1" : ""; },
      proxy);
  // The desktop's http proxy is set as well, so this shows which of the two wins.
  EXPECT_EQ(environment->url, "http://env:1");
  g_object_unref(http);
  g_object_unref(socks);
  g_object_unref(settings);
}

}  // namespace
}  // namespace vantrel
