#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantrel {
namespace {

// Takes decoded code points, not bytes: 0x85 and 0xa0 stand for U+0085 and U+00A0, which take two
// bytes each in UTF-8. U+200B lies just past the range in the default case and is not white space.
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
  // The cast matters where char is signed, as bytes from 0x80 would otherwise be negative. byte(0)
  // is read without a check, so callers must pass at least one byte.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(0) < 0x80) return {byte(0), 1};
  if ((byte(0) & 0xe0) == 0xc0 && text.size() >= 2 && (byte(1) & 0xc0) == 0x80) {
    return {char32_t(byte(0) & 0x1f) << 6 | (byte(1) & 0x3f), 2};
  }
  if ((byte(0) & 0xf0) == 0xe0 && text.size() >= 3 && (byte(1) & 0xc0) == 0x80 &&
      (byte(2) & 0xc0) == 0x80) {
    // For example, e3 80 80 gives 3 << 12, which is U+3000.
    return {char32_t(byte(0) & 0x0f) << 12 | char32_t(byte(1) & 0x3f) << 6 | (byte(2) & 0x3f), 3};
  }
  return {0xfffd, 0};
}

// Length of the white space that ends `text`, if its last code point is one.
std::size_t trailingSpace(std::string_view text) {
  // Tries the last one, two and three bytes, and accepts only a code point that fills the whole
  // tail. For e2 80 a8 the two shorter tails give length 0 and the third gives U+2028. An "x"
  // before a stray a0 decodes with size 1 in a longer tail, so nothing is cut.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    auto [code, size] = firstCodePoint(tail);
    if (size == length) return isSpace(code) ? length : 0;
  }
  return 0;
}

}  // namespace

std::size_t plainJsonStringBytes(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto zero = [&](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // A word that may hold a byte below 0x20, a quote or a backslash (a byte
  // after one may be flagged too) is looked at byte by byte.
  auto mayEnd = [&](std::uint64_t word) {
    // XOR with a repeated quote or backslash turns that character into a zero byte for zero() to
    // find. The "& ~word" drops bytes from 0x80 up, so UTF-8 text does not slow the scan.
    return (((word - kOnes * 0x20) & ~word) | zero(word ^ (kOnes * '"')) |
            zero(word ^ (kOnes * '\\'))) &
           kHighs;
  };
  std::size_t at = 0;
  while (true) {
    for (std::uint64_t word; text.size() - at >= 8; at += 8) {
      // Copied because the text need not be aligned for a 64-bit read.
      std::memcpy(&word, text.data() + at, 8);
      if (mayEnd(word)) break;
    }
    // Finds the exact byte within a flagged word, or walks the last bytes when fewer than eight
    // remain.
    for (std::size_t stop = std::min(text.size(), at + 8); at < stop; ++at) {
      unsigned char c = static_cast<unsigned char>(text[at]);
      if (c < 0x20 || c == '"' || c == '\\') return at;
    }
    if (at == text.size()) return at;
  }
}

std::size_t utf8SequenceLength(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  if (size == 0) return 0;
  unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  // The bound is tested first, so a sequence cut off by the end of the text gives 0 instead of a
  // read past it.
  auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xbf) {
    return i < size && p[i] >= low && p[i] <= high;
  };
  // The leads c0 and c1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xc2 && lead <= 0xdf) return continuation(1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    // After e0 a second byte below a0 would be overlong; after ed one above 9f would encode a
    // surrogate, as ed a0 80 does for U+D800.
    unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    // f0 90 begins at U+10000 and f4 8f ends at U+10FFFF; anything outside is overlong or beyond
    // Unicode.
    unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are the common case: eight bytes at a time.
    for (std::uint64_t word; text.size() - i >= 8; i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080) != 0) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == text.size()) break;
    std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool isHttpToken(std::string_view text) {
  auto tchar = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  };
  return !text.empty() && std::all_of(text.begin(), text.end(), tchar);
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// `text` must not view `out` itself, since appending may move its storage.
void appendMarkupEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string toUpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The result points into the storage of `text` and is valid only as long as that is.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    auto [code, size] = firstCodePoint(text);
    if (size == 0 || !isSpace(code)) break;
    text.remove_prefix(size);
  }
  while (std::size_t size = trailingSpace(text)) text.remove_suffix(size);
  return text;
}

// U+20AC, for instance, becomes e2 82 ac. Surrogates are not checked here, so a caller decoding
// UTF-16 escapes has to join or refuse them first.
void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vantrel
