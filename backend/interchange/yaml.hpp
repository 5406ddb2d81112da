// YAML documents read as JSON, so that the JSON readers serve both forms.
// yaml-cpp's event parser is used, not its node tree: the depth, the number
// of aliases and the size of what aliases expand to are bounded here, so a
// deeply nested document or one of nested aliases ("billion laughs") is
// refused quickly instead of exhausting the stack or the memory.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantrel {

inline constexpr int kMaxYamlDepth = 64;
inline constexpr std::size_t kMaxYamlAliases = 10'000;

// The first document of `text` as compact JSON. Plain scalars become null,
// true, false or numbers where the YAML 1.2 core schema reads them so, every
// other scalar a string; keys must be scalars. The JSON may be at most
// 16 times the size of `text` and 1 MiB more, and aliases may add at most
// the size of `text` and 16 MiB more.
Expected<std::string> yamlToJson(std::string_view text);

}  // namespace vantrel
