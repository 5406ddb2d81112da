/*
 * Converts bytes to padded Base64 and back, taking three bytes to four characters at a time. The
 * decoding table is computed from the encoding alphabet, so the two directions cannot disagree.
 * Decoding gives up on the whole text at the first character it cannot place.
 */
#include "core/base64.hpp"

#include <array>

namespace vantrel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> kValues = [] {
  std::array<signed char, 256> values{};
  // -1 marks every character outside the alphabet, "=" included.
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Unsigned, so that a byte such as 0xff does not spread its sign over the other bits of the
  // triple.
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned triple = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kAlphabet[triple >> 18]);
    out.push_back(kAlphabet[(triple >> 12) & 63]);
    out.push_back(kAlphabet[(triple >> 6) & 63]);
    out.push_back(kAlphabet[triple & 63]);
  }
  if (std::size_t rest = bytes.size() - i) {
    unsigned triple = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[triple >> 18]);
    out.push_back(kAlphabet[(triple >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(triple >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Padding counts only in the last group. Elsewhere "=" goes to the table and is refused, as in
    // "Zg==Zg==". "Z===" counts as two, and its second character is then refused.
    int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    unsigned quad = 0;
    for (int j = 0; j < 4 - padding; ++j) {
      signed char value = kValues[static_cast<unsigned char>(text[i + j])];
      if (value < 0) return std::nullopt;
      quad |= static_cast<unsigned>(value) << (18 - 6 * j);
    }
    out.push_back(static_cast<char>(quad >> 16));
    if (padding < 2) out.push_back(static_cast<char>((quad >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(quad & 0xff));
  }
  return out;
}

}  // namespace vantrel
