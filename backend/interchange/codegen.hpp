// Code in other languages (the HTTPie command line, Python with requests,
// JavaScript with fetch), generated from the request that the exported curl
// command parses back into, so whatever the curl export masks stays masked.
// The page's export dialog makes the same text for the same request.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/records.hpp"

namespace vantrel {

enum class CodeLanguage { HTTPie, Python, JavaScript };

inline constexpr const char* kCodeFallback =
    "Use cURL for file uploads, forms, repeated headers or unsupported request types.";

// `request` as code; fails with kCodeFallback for what the language cannot
// carry (a structured payload, a header given twice, a body on GET or HEAD
// in JavaScript).
Expected<std::string> generateCode(const Request& request, CodeLanguage language);

// The curl export of `request`, or, with a language, that command parsed
// back and generated in it; a GraphQL body that cannot be built fails.
Expected<std::string> exportCode(const Request& request, const Authentication& authentication,
                                 std::optional<CodeLanguage> language);

}  // namespace vantrel
