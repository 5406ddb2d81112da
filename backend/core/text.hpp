// Small text helpers shared by the subsystems.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// `text` without leading and trailing white space, where white space is the
// Unicode White_Space set (ASCII space, tab, line breaks, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view text);

// Whether `text` is entirely valid UTF-8 (RFC 3629).
bool isValidUtf8(std::string_view text);

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when
// its first byte starts none.
std::size_t utf8SequenceLength(std::string_view text);

// How many bytes at the start of `text` can sit inside a JSON string as
// they are: none is a quote, a backslash or a control character.
std::size_t plainJsonStringBytes(std::string_view text);

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t code);

// The value of a hexadecimal digit, or -1 when `c` is none.
int hexDigitValue(char c);

// Whether a and b are equal when ASCII letters are compared in one case.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// ASCII letters in lower case; other bytes unchanged.
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

// Whether `text` is an HTTP token (RFC 9110 tchar, at least one).
bool isHttpToken(std::string_view text);
// Whether `text` holds a control character (below 0x20, or DEL): not one
// line of a header.
bool hasControlCharacter(std::string_view text);

// Appends `text` with "&", "<", ">", "'" and '"' escaped for HTML or XML
// text and attribute values.
void appendMarkupEscaped(std::string& out, std::string_view text);

}  // namespace vantrel
