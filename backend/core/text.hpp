// Small text helpers shared by the subsystems.
#pragma once

#include <string_view>

namespace vantrel {

// `text` without leading and trailing white space, where white space is the
// Unicode White_Space set (ASCII space, tab, line breaks, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view text);

}  // namespace vantrel
