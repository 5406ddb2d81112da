// The request preview: what a request would send, close to an HTTP/1.1
// message, without sending anything, reading a keychain item or opening a
// chosen file, and with everything that looks sensitive masked.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/records.hpp"
#include "prepare/auth.hpp"
#include "prepare/uploads.hpp"

namespace vantrel {

Expected<std::string> preview(const Request& request, const Environment& environment,
                              const Authentication& authentication, const Uploads& uploads,
                              const Credentials& credentials);

}  // namespace vantrel
