#include "core/text.hpp"

#include <cstdint>

namespace vantrel {
namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

// The code point that starts at `text[0]` and its length, for the one- to
// three-byte forms that white space uses; length 0 for anything else.
std::pair<char32_t, std::size_t> firstCodePoint(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(0) < 0x80) return {byte(0), 1};
  if ((byte(0) & 0xe0) == 0xc0 && text.size() >= 2 && (byte(1) & 0xc0) == 0x80) {
    return {char32_t(byte(0) & 0x1f) << 6 | (byte(1) & 0x3f), 2};
  }
  if ((byte(0) & 0xf0) == 0xe0 && text.size() >= 3 && (byte(1) & 0xc0) == 0x80 &&
      (byte(2) & 0xc0) == 0x80) {
    return {char32_t(byte(0) & 0x0f) << 12 | char32_t(byte(1) & 0x3f) << 6 | (byte(2) & 0x3f), 3};
  }
  return {0xfffd, 0};
}

// Length of the white space that ends `text`, if its last code point is one.
std::size_t trailingSpace(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    auto [code, size] = firstCodePoint(tail);
    if (size == length) return isSpace(code) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    auto [code, size] = firstCodePoint(text);
    if (size == 0 || !isSpace(code)) break;
    text.remove_prefix(size);
  }
  while (std::size_t size = trailingSpace(text)) text.remove_suffix(size);
  return text;
}

}  // namespace vantrel
