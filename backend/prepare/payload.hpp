// Payload encoding in two stages. During preparation the payload's texts are
// expanded, text files inlined and the body text of forms and GraphQL
// operations produced; once the HTTP request exists, multipart and binary
// bodies are attached as a stream of in-memory segments and chosen files,
// each proved unchanged since it was chosen.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"
#include "prepare/expand.hpp"
#include "prepare/http_request.hpp"
#include "prepare/uploads.hpp"

namespace vantrel {

// Whether an operation runs for the request preview: secrets are masked,
// no file is opened and no keychain item is read.
enum class Preview { No, Yes };

// Replaces the payload of the prepared copy `request` by the prepared one
// and its Body by the body text. For modes other than "" and "text".
Expected<void> preparePayload(Request& request, const Values& values, Preview preview,
                              const Uploads& uploads);

// The JSON document of a GraphQL payload: query, variables, operationName.
Expected<std::string> graphBody(const Payload& payload);

// Sets body and content type for "form", "multipart" and "binary" payloads
// and describes what the body holds (for the preview).
Expected<std::string> attach(HttpRequest& request, const std::optional<Payload>& payload,
                             Preview preview, const Uploads& uploads);

// The media type for a file name's extension, "application/octet-stream"
// when the table has none.
std::string fileType(std::string_view fileName);

}  // namespace vantrel
