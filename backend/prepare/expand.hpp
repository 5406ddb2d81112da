// The one variable-reference engine: replaces {{name}} references in a text
// with the environment's values, recursively, with a depth limit of 12
// nested levels and a 2 MiB limit on what one expansion produces. A
// backslash before a reference keeps the reference as literal text.
//
//   auto url = expand("{{base}}/users", environment.Values);  // Expected<std::string>
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"

namespace vantrel {

inline constexpr std::size_t kMaxExpandedBytes = 2'097'152;
inline constexpr int kMaxExpansionDepth = 12;

using Values = std::optional<TextMap>;

// A fresh value for a dynamic name ({{$uuid}}, {{$guid}} and {{$randomUUID}}
// a version-4 UUID, {{$timestamp}} Unix seconds, {{$isoTimestamp}}, and
// {{$randomInt}} 0 to 1000), or nothing. A variable of the same name wins.
std::optional<std::string> dynamicValue(std::string_view name);

// Expands one text typed by the user (depth 0).
Expected<std::string> expand(std::string_view text, const Values& values);

// A copy of `request` with URL, Body and Headers expanded, in that order;
// the first failure is returned.
Expected<Request> resolve(const Values& values, Request request);

}  // namespace vantrel
