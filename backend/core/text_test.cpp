/*
 * Checks the trimming, token and JSON-string helpers with small tables and one exhaustive
 * placement loop.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(TrimSpace, removes_unicode_white_space_at_both_ends_only) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  a/b \t\n", "a/b"},
      {"\u00a0\u3000Billing / List\u2028", "Billing / List"},
      {"   ", ""},
      {"", ""},
      {"caf\u00e9", "caf\u00e9"},
      {"\u00e9 ", "\u00e9"},
      {"x\u200b", "x\u200b"},      // a zero-width space is not white space
      {"\xa0x\xa0", "\xa0x\xa0"},  // stray bytes are not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.text), c.trimmed) << c.text;
}

TEST(IsHttpToken, accepts_tchar_only) {
  for (std::string_view token : {"PATCH", "X-Api-Key", "!#$%&'*+-.^_`|~09azAZ"}) {
    EXPECT_TRUE(isHttpToken(token)) << token;
  }
  // The empty text is in this list because a token needs at least one character.
  for (std::string_view other : {"", "GET /", "X:Y", "caf\u00e9", "a\tb", "\"q\"", "(x)"}) {
    EXPECT_FALSE(isHttpToken(other)) << other;
  }
}

TEST(PlainJsonStringBytes, stops_at_a_quote_a_backslash_or_a_control_character_anywhere) {
  // The last two bytes, 0x7f and 0xff, belong to the plain text: the scan judges neither DEL nor
  // whether the text is valid UTF-8.
  const std::string plain = "abc\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ~\x7f\xff";  // 17 bytes
  EXPECT_EQ(plainJsonStringBytes(plain), plain.size());
  EXPECT_EQ(plainJsonStringBytes(""), 0u);
  // Each ending byte at every place within and after the eight-byte words.
  for (char ending : {'"', '\\', '\0', '\n', '\x1f'}) {
    // The upper bound is included, so the ending byte is also tried as the very last one. Doubling
    // the text moves the multi-byte characters across word boundaries as well.
    for (std::size_t at = 0; at <= 2 * plain.size(); ++at) {
      std::string text = plain + plain;
      text.insert(at, 1, ending);
      EXPECT_EQ(plainJsonStringBytes(text), at) << int(ending) << " at " << at;
    }
  }
}

}  // namespace
}  // namespace vantrel
