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

namespace vantrel {

// The names a plan must not take: those of the saved requests and
// environments it is imported beside.
using TakenNames = std::set<std::string, std::less<>>;

// The preview of an import from `source` ("HTTPie", "Postman", "Insomnia",
// "Vantrel", "OpenAPI" or "HAR"), with names made unique against `taken`.
Expected<ImportPlan> previewImport(const TakenNames& taken, std::string_view text,
                                   std::string_view prefix, std::string_view source);

// The preview of an HTTPie v1 export.
Expected<ImportPlan> previewHttpie(const TakenNames& taken, std::string_view text,
                                   std::string_view prefix);

// Renames plan entries whose names are taken or that earlier entries took.
void uniquePlan(ImportPlan& plan, TakenNames taken);

}  // namespace vantrel
