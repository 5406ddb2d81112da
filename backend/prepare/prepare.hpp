// Request preparation: from a Request as the user edited it to a prepared
// request (final URL, expanded headers, prepared body), and from that to the
// HTTP request handed to execution. Execution, the preview and the
// credential operations all read a request through these steps.
//
//   Request prepared = TRY(prepare(environment, Preview::No, VaultVariables::Refused,
//                                  request, {uploads, keychain}));
//   HttpRequest http = TRY(buildRequest(prepared));
//   TRY(attach(http, prepared.Payload, Preview::No, uploads));
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"
#include "prepare/http_request.hpp"
#include "prepare/keychain.hpp"
#include "prepare/payload.hpp"
#include "prepare/uploads.hpp"

namespace vantrel {

// Whether {{vault.name}} references in header values may be filled from the
// keychain.
enum class VaultVariables { Refused, Allowed };

// What preparation may reach besides the request: the chosen files and the
// keychain of vault variables.
struct Sources {
  const Uploads& uploads;
  Keychain& keychain;
};

// One header line with its references expanded and vault references filled
// (or masked in the preview).
Expected<std::string> expandHeader(std::string_view line, std::string_view url,
                                   const Environment& environment, Preview preview,
                                   VaultVariables vault, Keychain& keychain);

// The prepared copy of `request`: errors come in the order URL, body,
// headers (top to bottom).
Expected<Request> prepare(const Environment& environment, Preview preview, VaultVariables vault,
                          Request request, Sources sources);

// The HTTP request of a prepared request: method, URL and header syntax
// checked, header names canonical, the default content type set.
Expected<HttpRequest> buildRequest(const Request& prepared);

// The default content type of a request's body; empty for none.
std::string textType(const Request& request);

}  // namespace vantrel
