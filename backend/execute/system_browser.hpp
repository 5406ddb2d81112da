// The user's own browser, for signing in: the command in VANTREL_BROWSER
// when set (it gets the address as its one argument), else the desktop
// portal's OpenURI where a portal runs, else xdg-open.
#pragma once

#include <string>

#include "core/error.hpp"

namespace vantrel {

// Opens an http:// or https:// address; any other is refused, so that no
// server can have a local file or program opened.
Expected<void> openInSystemBrowser(const std::string& url);

}  // namespace vantrel
