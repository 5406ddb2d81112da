// The GNOME desktop's proxy settings (org.gnome.system.proxy), read through
// GSettings: its dconf backend reads the user's settings file, so no daemon
// is started. GIO is loaded on first use, and only in a GNOME session, so
// the command line and other desktops never load it.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

// A manual proxy of the desktop, as URLs curl takes ("" where none is set).
struct DesktopProxy {
  std::string http;
  std::string https;
  std::string socks;
  std::string ignoreHosts;  // the desktop's list, joined with commas
};

// The desktop's manual proxy; none outside GNOME, without GIO or the
// schema, or when the desktop's proxy mode is not "manual".
std::optional<DesktopProxy> desktopProxy();

// The same from a GSettings schema source of the caller's choice, for tests
// (GSETTINGS_BACKEND=memory); `inGnome` stands for the session check.
std::optional<DesktopProxy> desktopProxy(bool inGnome);

}  // namespace vantrel
