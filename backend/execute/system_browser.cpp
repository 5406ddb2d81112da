#include "execute/system_browser.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "execute/gio_library.hpp"

extern char** environ;

namespace vantrel {
namespace {

struct Portal {
  decltype(&g_bus_get_sync) bus = nullptr;
  decltype(&g_dbus_connection_call_sync) call = nullptr;
  decltype(&g_variant_new) variant = nullptr;
  decltype(&g_variant_unref) unrefVariant = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_error_free) freeError = nullptr;
};

const Portal* portal() {
  static const std::optional<Portal> loaded = []() -> std::optional<Portal> {
    void* handle = gioLibrary();
    if (handle == nullptr) return std::nullopt;
    Portal library;
    auto find = [&](auto& function, const char* name) {
      return findSymbol(handle, function, name);
    };
    if (!find(library.bus, "g_bus_get_sync") ||
        !find(library.call, "g_dbus_connection_call_sync") ||
        !find(library.variant, "g_variant_new") || !find(library.unrefVariant, "g_variant_unref") ||
        !find(library.unref, "g_object_unref") || !find(library.freeError, "g_error_free")) {
      return std::nullopt;
    }
    return library;
  }();
  return loaded ? &*loaded : nullptr;
}

bool openWithPortal(const std::string& url) {
  const Portal* p = portal();
  if (p == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
  GError* error = nullptr;
  GDBusConnection* bus = p->bus(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    p->freeError(error);
    return false;
  }
  GVariant* answer = p->call(bus, "org.freedesktop.portal.Desktop",
                             "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
                             "OpenURI", p->variant("(ssa{sv})", "", url.c_str(), nullptr), nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
  p->unref(bus);
  if (answer == nullptr) {
    p->freeError(error);
    return false;
  }
  p->unrefVariant(answer);
  return true;
}

// Runs `program` with the address, without a shell; reaped when it ends.
Expected<void> run(const char* program, const std::string& url) {
  std::string name = program;
  std::string argument = url;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t child = -1;
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) {
    return fail("Could not open the browser with " + name);
  }
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return {};
}

}  // namespace

Expected<void> openInSystemBrowser(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return fail("Only http:// and https:// addresses are opened in the browser");
  }
  if (const char* chosen = std::getenv("VANTREL_BROWSER"); chosen != nullptr && *chosen != '\0') {
    return run(chosen, url);
  }
  if (openWithPortal(url)) return {};
  return run("xdg-open", url);
}

}  // namespace vantrel
