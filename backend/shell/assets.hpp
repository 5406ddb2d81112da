// The embedded page: every file of the built front end, compiled into the
// program so that nothing is read from disk at run time.
#pragma once

#include <vector>

#include "shell/loopback_server.hpp"

namespace vantrel {

std::vector<Asset> embeddedAssets();

}  // namespace vantrel
