// curl command lines: a pasted literal curl command becomes an unsaved
// Request, and a Request becomes a shareable command with the places where
// credentials usually sit masked.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"

namespace vantrel {

Expected<Request> parseCurl(std::string_view command);

// The credentials of the command's -u (with --basic, --digest, --ntlm or
// --aws-sigv4) for the tab the command opens in: never stored. Mode "none"
// without -u.
Expected<Authentication> parseCurlAuthentication(std::string_view command);

struct CurlCommand {
  Request request;
  Authentication authentication;
};
Expected<CurlCommand> readCurl(std::string_view command);

// The request as a curl command: variables unresolved, the query string,
// credentials, sensitive header and form values and file paths masked.
// Empty when a GraphQL body cannot be built.
std::string exportCurl(const Request& request, const Authentication& authentication);

// `text` as a URL query component, with every variable reference kept as
// written.
std::string encodeValue(std::string_view text);

// Whether some line of `headers` is named Content-Type (any case).
bool hasContentType(std::string_view headers);

// A file named by an import but never chosen: an empty ID, Size 0 and the
// last element of `path` (backslashes read as slashes) as its Name.
Attachment placeholderAttachment(std::string_view path);

}  // namespace vantrel
