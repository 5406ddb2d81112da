// Imports from other API tools: Postman collections and environments,
// Insomnia v4 exports, HTTPie v1 exports and the program's own backups
// become an ImportPlan of requests, environments and warnings. Credential
// rows and variables are dropped with a warning, authentication is not
// carried over, files become placeholders. A preview writes nothing.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"
#include "interchange/import_records.hpp"
#include "store/store.hpp"

namespace vantrel {

// The preview of an import from `source` ("HTTPie", "Postman", "Insomnia",
// "Vantrel", "OpenAPI" or "HAR"), with names made unique against `store`.
Expected<ImportPlan> previewImport(Store& store, std::string_view text, std::string_view prefix,
                                   std::string_view source);

// The preview of an HTTPie v1 export.
Expected<ImportPlan> previewHttpie(Store& store, std::string_view text, std::string_view prefix);

// A cleaned path segment: "/" becomes U+2215, white space around goes, and
// an empty result gives `fallback`.
std::string label(std::string_view text, std::string_view fallback);

// Turns one foreign request into a Request of the plan under `folder`, or
// adds the warnings that say why not.
void addRequest(ImportPlan& plan, const std::string& folder, const HttpieRequest& request);

// Renames plan entries whose names the store or earlier entries took.
Expected<void> uniquePlan(ImportPlan& plan, Store& store);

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
