// The embedded page: every file of the built front end, compiled into the
// program so that nothing is read from disk at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One file of the embedded page.
struct Asset {
  std::string path;  // "/index.html", "/assets/app.js"
  std::string contentType;
  std::string_view bytes;
};

std::vector<Asset> embeddedAssets();

// The page may reach nothing outside its own origin (data: images aside).
inline constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

}  // namespace vantrel
