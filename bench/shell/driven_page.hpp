// The embedded page with a driver script run after the page's own, for
// benchmarks that work the desktop window through its buttons and fields.
#pragma once

#include <string>

#include "shell/assets.hpp"
#include "shell/desktop.hpp"

namespace vantrel {

// The page's assets are views, so the changed index and the driver are kept
// here for as long as the options are used.
struct DrivenPage {
  std::string index;
  std::string driver;
  DesktopOptions options;

  explicit DrivenPage(std::string script) : driver(std::move(script)) {
    for (const Asset& asset : embeddedAssets()) {
      if (asset.path == "/index.html") {
        index = std::string(asset.bytes);
        index.insert(index.find("</head>"), "<script type=module src=/assets/driver.js></script>");
        options.page.push_back({asset.path, asset.contentType, index});
      } else {
        options.page.push_back(asset);
      }
    }
    options.page.push_back({"/assets/driver.js", "text/javascript", driver});
  }
  DrivenPage(const DrivenPage&) = delete;
  DrivenPage& operator=(const DrivenPage&) = delete;
};

}  // namespace vantrel
