// A lexer for one literal bash command: plain text, single quotes, ANSI-C
// $'...' quotes, double quotes, backslash escapes, comments and line
// continuations. Every expansion, operator, redirection, assignment and
// compound form is refused rather than interpreted, so nothing is ever run
// or looked up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vantrel {

inline constexpr const char* kNotLiteralCommand =
    "Paste a single literal curl command without shell operations";

// The words after "curl" of a command that is exactly one literal simple
// command starting with the word curl.
Expected<std::vector<std::string>> words(std::string_view command);

}  // namespace vantrel
