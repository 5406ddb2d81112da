// The import readers, one per format (import.cpp, openapi.cpp, har.cpp,
// insomnia_v5.cpp), and the kit they share (readers.cpp): each reads its
// format into an ImportPlan and names its problems as warnings. import.hpp
// is the entry the rest of the program uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"
#include "interchange/import_records.hpp"

namespace vantrel {

// A cleaned path segment: "/" becomes U+2215, white space around goes, and
// an empty result gives `fallback`.
std::string label(std::string_view text, std::string_view fallback);

// Turns one foreign request into a Request of the plan under `folder`, or
// adds the warnings that say why not.
void addRequest(ImportPlan& plan, const std::string& folder, const HttpieRequest& request);

// Reads a backup archive into the plan, unfiltered.
Expected<void> readBackup(ImportPlan& plan, std::string_view text);

// Reads an OpenAPI 3.0 or 3.1 description, JSON or YAML, into the plan
// under `folder` (openapi.cpp): one request per operation.
Expected<void> readOpenApi(ImportPlan& plan, std::string_view text, const std::string& folder);

// Reads a HAR 1.2 log into the plan under `folder` (har.cpp): one request
// per entry.
Expected<void> readHar(ImportPlan& plan, std::string_view text, const std::string& folder);

// An Insomnia v5 YAML collection rewritten as a v4 JSON export
// (insomnia_v5.cpp); nothing for any other text.
std::optional<std::string> insomniaV5AsV4(std::string_view text);

// Adds the warning "subject — reason".
void warn(ImportPlan& plan, std::string_view subject, std::string_view reason);

}  // namespace vantrel
