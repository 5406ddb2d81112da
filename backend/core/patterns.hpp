// The regular expressions shared by the subsystems, compiled once (RE2) and
// read-only afterwards, so any thread may use them.
//
//   if (RE2::PartialMatch(name, patterns().sensitiveName)) value = kRedacted;
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace vantrel {

struct Patterns {
  // A backslash and the character it escapes.
  RE2 backslashEscape{R"(\\(.))"};
  // A name that marks a sensitive value.
  RE2 sensitiveName{"(?i)auth|cookie|token|secret|key|password|signature|credential"};
  // A word of letters only.
  RE2 lettersOnly{"^[A-Za-z]+$"};
  // A variable reference: a name between double braces.
  RE2 variableReference{R"(\{\{\s*([^{}]+?)\s*\}\})"};
  // An Insomnia reference: "_." and a name between double braces.
  RE2 insomniaReference{R"(\{\{\s*_\.([\w-]+)\s*\}\})"};
  // A variable name.
  RE2 variableName{"^[a-zA-Z_][a-zA-Z0-9_.-]*$"};
  // A variable reference, optionally escaped by one backslash in front.
  RE2 escapableReference{R"(\\?\{\{\s*([^{}]+?)\s*\}\})"};
  // A path segment that is a colon and a name, or a name in single braces.
  RE2 pathParameter{R"(^(?::([A-Za-z_][A-Za-z0-9_.-]*)|\{([A-Za-z_][A-Za-z0-9_.-]*)\})$)"};
  // An HTTP token (RFC 9110 tchar).
  RE2 httpToken{"^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"};
  // A vault variable name, at most 64 characters.
  RE2 vaultName{"^[a-zA-Z_][a-zA-Z0-9_-]{0,63}$"};
  // A vault reference: "vault." and a vault variable name between double braces.
  RE2 vaultReference{R"(\{\{\s*vault\.([a-zA-Z_][a-zA-Z0-9_-]{0,63})\s*\}\})"};
};

// The one set, compiled on first use; start-up calls it before serving.
const Patterns& patterns();

inline constexpr std::string_view kRedacted = "REDACTED";

}  // namespace vantrel
