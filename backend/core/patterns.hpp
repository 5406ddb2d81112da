// The regular expressions shared by the subsystems, compiled once (RE2) and
// read-only afterwards, so any thread may use them.
//
//   if (RE2::FullMatch(method, patterns().lettersOnly)) ...
#pragma once

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace vantrel {

// One shared pattern, compiled once by whichever thread uses it first; it
// stands wherever a const RE2& does. A command that needs few patterns
// compiles only those.
class Pattern {
 public:
  explicit Pattern(const char* source) : source_(source) {}
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const RE2& re() const {
    std::call_once(once_, [this] { compiled_ = std::make_unique<const RE2>(source_); });
    return *compiled_;
  }
  operator const RE2&() const { return re(); }

 private:
  const char* source_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<const RE2> compiled_;
};

struct Patterns {
  // A backslash and the character it escapes.
  Pattern backslashEscape{R"(\\(.))"};
  // A word of a name that marks a sensitive value (isSensitiveName): one of
  // auth, cookie, token, secret, key, password, signature and credential,
  // with its common endings, and after words that often stand before them
  // in one ("apikey", "accesstoken"). Matched against a whole lower-case word.
  Pattern sensitiveWord{
      "(?:x|api|access|auth|session|refresh|client|private|secret|bearer|app|user|master|"
      "security|csrf|xsrf|id)*(?:auth(?:orization|entication|enticate|orize)?|cookies?|tokens?|"
      "secrets?|keys?|passwords?|signatures?|credentials?)(?:ids?)?"};
  // A word of letters only.
  Pattern lettersOnly{"^[A-Za-z]+$"};
  // A variable reference: a name between double braces.
  Pattern variableReference{R"(\{\{\s*([^{}]+?)\s*\}\})"};
  // An Insomnia reference: "_." and a name between double braces.
  Pattern insomniaReference{R"(\{\{\s*_\.([\w-]+)\s*\}\})"};
  // A variable name.
  Pattern variableName{"^[a-zA-Z_][a-zA-Z0-9_.-]*$"};
  // A variable reference, optionally escaped by one backslash in front.
  Pattern escapableReference{R"(\\?\{\{\s*([^{}]+?)\s*\}\})"};
  // A path segment that is a colon and a name, or a name in single braces.
  Pattern pathParameter{R"(^(?::([A-Za-z_][A-Za-z0-9_.-]*)|\{([A-Za-z_][A-Za-z0-9_.-]*)\})$)"};
  // A vault variable name, at most 64 characters.
  Pattern vaultName{"^[a-zA-Z_][a-zA-Z0-9_-]{0,63}$"};
  // A vault reference: "vault." and a vault variable name between double braces.
  Pattern vaultReference{R"(\{\{\s*vault\.([a-zA-Z_][a-zA-Z0-9_-]{0,63})\s*\}\})"};
};

// Whether `text` may hold a reference between double braces: without "{{"
// none of the reference patterns can match, nor need they be compiled.
inline bool referencesMayStart(std::string_view text) {
  return text.find("{{") != std::string_view::npos;
}

// The one set, made on first use; each of its patterns compiles once, when
// it is first used.
const Patterns& patterns();

inline constexpr std::string_view kRedacted = "REDACTED";

// Whether a header, query, form or variable name marks a credential: one of
// its words is a sensitive word. Words are split at everything but letters,
// where a lower-case letter meets an upper-case one, and before the last
// capital of a run that goes on in lower case ("APIKey" is API and Key). So
// X-Auth-Token, api_key, keyId, clientSecret and Authorization are
// sensitive, and author and monkey are not.
bool isSensitiveName(std::string_view name);

}  // namespace vantrel
