#include "execute/desktop_proxy.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

#include "execute/gio_library.hpp"

namespace vantrel {
namespace {

// The types come from the GIO headers through decltype, which does not evaluate its operand and so
// creates no reference for the linker. A function added here also needs its own find call in
// gio().
struct Gio {
  decltype(&g_settings_schema_source_get_default) defaultSource = nullptr;
  decltype(&g_settings_schema_source_lookup) lookup = nullptr;
  decltype(&g_settings_schema_unref) unrefSchema = nullptr;
  decltype(&g_settings_new) open = nullptr;
  decltype(&g_settings_get_child) child = nullptr;
  decltype(&g_settings_get_string) string = nullptr;
  decltype(&g_settings_get_int) integer = nullptr;
  decltype(&g_settings_get_strv) strings = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_free) free = nullptr;
  decltype(&g_strfreev) freeStrings = nullptr;
};

const Gio* gio() {
  static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
    void* handle = gioLibrary();
    if (handle == nullptr) return std::nullopt;
    Gio library;
    auto find = [&](auto& function, const char* name) {
      return findSymbol(handle, function, name);
    };
    if (!find(library.defaultSource, "g_settings_schema_source_get_default") ||
        !find(library.lookup, "g_settings_schema_source_lookup") ||
        !find(library.unrefSchema, "g_settings_schema_unref") ||
        !find(library.open, "g_settings_new") || !find(library.child, "g_settings_get_child") ||
        !find(library.string, "g_settings_get_string") ||
        !find(library.integer, "g_settings_get_int") ||
        !find(library.strings, "g_settings_get_strv") || !find(library.unref, "g_object_unref") ||
        !find(library.free, "g_free") || !find(library.freeStrings, "g_strfreev")) {
      return std::nullopt;
    }
    return library;
  }();
  return loaded ? &*loaded : nullptr;
}

bool inGnomeSession() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // The variable can hold a list such as "ubuntu:GNOME", hence the substring search.
  return desktop != nullptr && std::strstr(desktop, "GNOME") != nullptr;
}

}  // namespace

std::optional<DesktopProxy> desktopProxy() { return desktopProxy(inGnomeSession()); }

std::optional<DesktopProxy> desktopProxy(bool inGnome) {
  if (!inGnome) return std::nullopt;
  const Gio* g = gio();
  if (g == nullptr) return std::nullopt;
  // g_settings_new aborts on a missing schema: look it up first.
  GSettingsSchemaSource* source = g->defaultSource();
  GSettingsSchema* schema =
      source != nullptr ? g->lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  if (schema == nullptr) return std::nullopt;
  // The schema was needed only to prove that it exists.
  g->unrefSchema(schema);
  GSettings* settings = g->open("org.gnome.system.proxy");
  // Copies the value before freeing it, since the caller owns what g_settings_get_string returns.
  auto text = [&](GSettings* from, const char* key) {
    gchar* value = g->string(from, key);
    std::string copy = value != nullptr ? value : "";
    g->free(value);
    return copy;
  };
  std::optional<DesktopProxy> proxy;
  if (text(settings, "mode") == "manual") {
    proxy.emplace();
    auto address = [&](const char* name, const char* scheme) {
      GSettings* part = g->child(settings, name);
      std::string host = text(part, "host");
      int port = g->integer(part, "port");
      g->unref(part);
      if (host.empty() || port <= 0) return std::string();
      return std::string(scheme) + "://" + host + ":" + std::to_string(port);
    };
    proxy->http = address("http", "http");
    // The proxy for https requests is itself spoken to over plain HTTP.
    proxy->https = address("https", "http");
    // With socks5h the proxy resolves host names, not this machine.
    proxy->socks = address("socks", "socks5h");
    gchar** ignored = g->strings(settings, "ignore-hosts");
    for (gchar** host = ignored; host != nullptr && *host != nullptr; ++host) {
      if (!proxy->ignoreHosts.empty()) proxy->ignoreHosts += ",";
      proxy->ignoreHosts += *host;
    }
    g->freeStrings(ignored);
  }
  // Reached in every mode, so the settings object is released also when no manual proxy is set.
  g->unref(settings);
  return proxy;
}

}  // namespace vantrel
