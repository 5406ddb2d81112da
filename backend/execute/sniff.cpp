/*
 * Guesses a content type from the first bytes of a body, parses a media type with its parameters,
 * and reads the dimensions of PNG, GIF and JPEG images from their headers. The sniffer runs a
 * fixed sequence of tests in which the first match wins, and falls back to plain text or binary.
 * The parser moves a string_view forward through its `consume` helpers and settles continued and
 * extended parameters after the last one is read. Nothing is kept between calls; input that cannot
 * be parsed gives an empty optional.
 */
#include "execute/sniff.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "core/text.hpp"

namespace vantrel {
namespace {

// The vertical tab (0x0b) is left out; `hasBinaryDataByte` counts it as binary.
bool isWhitespaceByte(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A pattern with a mask (section 4.2); an empty mask means all bits count.
struct MaskedSignature {
  // Must hold 0 wherever the mask clears bits, because only the input byte is masked before the
  // comparison.
  std::string_view pattern;
  // Either empty or as long as the pattern, since both are read with the same index.
  std::string_view mask;
  bool skipWhitespace;
  std::string_view type;
};

bool matchesMasked(std::string_view bytes, const MaskedSignature& signature) {
  std::size_t start = 0;
  if (signature.skipWhitespace) {
    while (start < bytes.size() && isWhitespaceByte(bytes[start])) ++start;
  }
  // `start` never exceeds the size, so the subtraction cannot wrap. Masked-out bytes count towards
  // the length too: a UTF-8 mark needs a fourth byte after it to match.
  if (bytes.size() - start < signature.pattern.size()) return false;
  for (std::size_t i = 0; i < signature.pattern.size(); ++i) {
    unsigned char mask = signature.mask.empty() ? 0xff : signature.mask[i];
    // For "RIFF....WEBPVP" the four size bytes have mask 0x00, so whatever they hold becomes 0 and
    // equals the 0 in the pattern.
    if ((static_cast<unsigned char>(bytes[start + i]) & mask) !=
        static_cast<unsigned char>(signature.pattern[i])) {
      return false;
    }
  }
  return true;
}

using namespace std::string_view_literals;

// Section 7.1 step 1: the scriptable HTML and XML types, matched case
// insensitively after white space, each followed by a tag-terminating byte.
constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                        "<HTML",
                                                        "<HEAD",
                                                        "<SCRIPT",
                                                        "<IFRAME",
                                                        "<H1",
                                                        "<DIV",
                                                        "<FONT",
                                                        "<TABLE",
                                                        "<A",
                                                        "<STYLE",
                                                        "<TITLE",
                                                        "<B",
                                                        "<BODY",
                                                        "<BR",
                                                        "<P",
                                                        "<!--"};

bool matchesHtml(std::string_view bytes) {
  std::size_t start = 0;
  while (start < bytes.size() && isWhitespaceByte(bytes[start])) ++start;
  for (std::string_view tag : kHtmlTags) {
    // One more byte than the tag is needed, for the terminator. A later tag may be shorter, so the
    // search goes on.
    if (bytes.size() - start < tag.size() + 1) continue;
    if (!equalsIgnoringAsciiCase(bytes.substr(start, tag.size()), tag)) continue;
    // The terminator tells tags with a common beginning apart: for "<body>", "<B" matches but is
    // followed by "o", so the loop continues and "<BODY" matches with ">".
    char next = bytes[start + tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

// Tried from top to bottom. Patterns with zero bytes need the `sv` suffix, as a plain literal
// would end at the first zero. Some literals are split because a hex escape takes in every hex
// digit that follows: "\x00" directly before "asm" would swallow the "a".
const MaskedSignature kSignatures[] = {
    {"<?xml", "", true, "text/xml; charset=utf-8"},
    {"%PDF-", "", false, "application/pdf"},
    {"%!PS-Adobe-", "", false, "application/postscript"},
    {"\xfe\xff\x00\x00"sv, "\xff\xff\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xff\xfe\x00\x00"sv, "\xff\xff\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {"\xef\xbb\xbf\x00"sv, "\xff\xff\xff\x00"sv, false, "text/plain; charset=utf-8"},
    // Images (section 6.1).
    {"\x00\x00\x01\x00"sv, "", false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "", false, "image/x-icon"},
    {"BM", "", false, "image/bmp"},
    {"GIF87a", "", false, "image/gif"},
    {"GIF89a", "", false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"sv,
     false, "image/webp"},
    {"\x89PNG\r\n\x1a\n", "", false, "image/png"},
    {"\xff\xd8\xff", "", false, "image/jpeg"},
    // Audio and video (section 6.2).
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv, false, "audio/aiff"},
    {"ID3", "", false, "audio/mpeg"},
    {"OggS\x00"sv, "", false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "", false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv, false,
     "audio/wave"},
    // Fonts (section 6.3).
    {"\x00\x01\x00\x00"sv, "", false, "font/ttf"},
    {"OTTO", "", false, "font/otf"},
    {"ttcf", "", false, "font/collection"},
    {"wOFF", "", false, "font/woff"},
    {"wOF2", "", false, "font/woff2"},
    // Archives (section 6.4).
    {"\x1f\x8b\x08", "", false, "application/x-gzip"},
    {"PK\x03\x04", "", false, "application/zip"},
    {"Rar!\x1a\x07\x00"sv, "", false, "application/x-rar-compressed"},
    {"Rar!\x1a\x07\x01\x00"sv, "", false, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     "", false, "application/wasm"},
};

// Section 6.2.1: an MP4 file type box naming an "mp4" brand.
bool matchesMp4(std::string_view bytes) {
  // The smallest useful box: four bytes of size, "ftyp", and one brand of four bytes.
  if (bytes.size() < 12) return false;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // A box that reaches beyond the sniffed bytes is not recognised, even if the file itself is long
  // enough.
  if (boxSize > bytes.size() || boxSize % 4 != 0 || bytes.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes long but three are compared, so "mp41" and "mp42" both count. The main
  // brand is at 8 and the compatible ones start at 16.
  for (std::size_t i = 8; i + 3 <= boxSize && i + 3 <= bytes.size(); i += 4) {
    if (i == 12) continue;  // the minor version
    if (bytes.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// True for control bytes that text does not use. Tab, line feed, form feed, carriage return and
// escape (0x1b) are allowed, and so are bytes from 0x7f up, which leaves UTF-8 as text.
bool hasBinaryDataByte(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x08 || byte == 0x0b || (byte >= 0x0e && byte <= 0x1a) ||
           (byte >= 0x1c && byte <= 0x1f);
  });
}

bool isTokenByte(unsigned char c) {
  // "*", "'" and "%" are not in this list, so `filename*` is read as one name and an unquoted
  // `utf-8''a%20b` as one value.
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return c > 0x20 && c < 0x7f && kSpecials.find(static_cast<char>(c)) == std::string_view::npos;
}

// Works on a copy of the view, so the caller has to assign the result.
std::string_view skipSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Moves the caller's view past the token. When no token byte comes first, the result is empty and
// the view stays where it was.
std::string_view consumeToken(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && isTokenByte(text[length])) ++length;
  std::string_view token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

// A token or a quoted string; nothing when neither stands at the start.
std::optional<std::string> consumeValue(std::string_view& text) {
  if (text.empty() || text.front() != '"') {
    std::string_view token = consumeToken(text);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // `i` is the index of the closing quote, so this removes it together with everything before
      // it.
      text.remove_prefix(i + 1);
      return value;
    }
    // A backslash makes the next character literal: "a\"b" in quotes gives a"b. The bound keeps a
    // backslash at the very end from reading past the text.
    if (c == '\\' && i + 1 < text.size()) c = text[++i];
    value.push_back(c);
  }
  // The closing quote is missing; the caller's view has not been moved.
  return std::nullopt;
}

// One malformed escape rejects the whole text; it is not passed through as it stands.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: in "%4" the second would lie at index 2, which equals the size, so
    // it is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 << 4 | 15 = 47, the slash.
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return out;
}

// RFC 2231 section 4: charset'language'percent-encoded value.
std::optional<std::string> decodeExtended(std::string_view value) {
  std::size_t first = value.find('\'');
  // Without a first quote the second search is skipped, so one check covers both missing quotes.
  std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string charset = toLowerAscii(value.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  // The language between the quotes is ignored: utf-8'en'a%20b gives "a b".
  return percentDecode(value.substr(second + 1));
}

// Does no bounds check; the caller must make sure that `at + 1` is inside the bytes.
long bigEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}

std::optional<ImageSize> jpegSize(std::string_view bytes) {
  // Skips the two-byte start-of-image marker. From here on, `i` stands at the beginning of a
  // marker on each pass.
  std::size_t i = 2;
  // Two bytes of marker and two of length, so the length read below stays in range.
  while (i + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) != 0xff) return std::nullopt;
    unsigned char marker = static_cast<unsigned char>(bytes[i + 1]);
    if (marker == 0xff) {  // fill byte
      // Moves by one byte only, as the second 0xff may itself begin the marker.
      ++i;
      continue;
    }
    i += 2;
    // These markers stand alone, with no length field, so the next marker follows directly.
    if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) continue;
    long length = bigEndian16(bytes, i);
    // The length includes its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    // Baseline, extended sequential and progressive frames.
    if (marker >= 0xc0 && marker <= 0xc2) {
      // `i` is at the length field: two bytes of length, one of precision, then the height at i +
      // 3 and the width at i + 5, seven bytes in all. ImageSize takes the width first.
      if (i + 7 > bytes.size()) return std::nullopt;
      return ImageSize{bigEndian16(bytes, i + 5), bigEndian16(bytes, i + 3)};
    }
    // The image ends or its compressed data begins; that data is not made of segments, so the walk
    // cannot go on.
    if (marker == 0xd9 || marker == 0xda) return std::nullopt;
    i += static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

}  // namespace

std::string sniffContentType(std::string_view bytes) {
  // Limits the cost for large bodies. A shorter body is taken whole, and an empty one passes
  // through every test to end as plain text.
  bytes = bytes.substr(0, 512);
  if (matchesHtml(bytes)) return "text/html; charset=utf-8";
  for (const MaskedSignature& signature : kSignatures) {
    if (matchesMasked(bytes, signature)) return std::string(signature.type);
  }
  if (matchesMp4(bytes)) return "video/mp4";
  if (bytes.substr(0, 4) == "\x1a\x45\xdf\xa3") return "video/webm";
  return hasBinaryDataByte(bytes) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

std::optional<MediaType> parseMediaType(std::string_view text) {
  MediaType media;
  text = skipSpaces(text);
  std::string_view main = consumeToken(text);
  if (main.empty()) return std::nullopt;
  media.type = toLowerAscii(main);
  // The subtype is optional, so a single word such as "attachment" is accepted as the type, but a
  // slash with nothing after it is not.
  if (!text.empty() && text.front() == '/') {
    text.remove_prefix(1);
    std::string_view subtype = consumeToken(text);
    if (subtype.empty()) return std::nullopt;
    media.type += "/" + toLowerAscii(subtype);
  }
  std::map<std::string, std::string> extended;  // name* values, decoded
  // Base name, then piece number, then the raw text and whether it is percent-encoded. The inner
  // map sorts by number, so pieces may arrive in any order.
  std::map<std::string, std::map<int, std::pair<std::string, bool>>> continued;
  while (true) {
    text = skipSpaces(text);
    if (text.empty()) break;
    if (text.front() != ';') return std::nullopt;
    text = skipSpaces(text.substr(1));
    if (text.empty()) break;  // a trailing semicolon
    std::string name = toLowerAscii(consumeToken(text));
    // No spaces are skipped before or after "=", so "a =b" and "a= b" are both refused.
    if (name.empty() || text.empty() || text.front() != '=') return std::nullopt;
    text.remove_prefix(1);
    auto value = consumeValue(text);
    if (!value) return std::nullopt;
    // name*N or name*N* are pieces of one continued value (RFC 2231 section 3).
    std::size_t star = name.find('*');
    if (star != std::string::npos && star + 1 < name.size()) {
      std::string base = name.substr(0, star);
      std::string index = name.substr(star + 1);
      // For `filename*1*` the base is "filename" and the index "1*"; the final star marks the
      // piece as encoded and is removed before the number is read.
      bool encoded = index.ends_with('*');
      if (encoded) index.pop_back();
      // RFC 2231 section 3: decimal indices; a hundred pieces is far beyond any real name.
      int position = 0;
      auto [end, problem] = std::from_chars(index.data(), index.data() + index.size(), position);
      // `from_chars` stops at the first character that does not fit, so comparing `end` refuses an
      // index such as "1x".
      if (index.empty() || problem != std::errc() || end != index.data() + index.size() ||
          index.front() == '+' || position > 100) {
        return std::nullopt;
      }
      continued[base][position] = {*value, encoded};
      continue;
    }
    // The star is the last character here. The value is kept aside, so a plain parameter of the
    // same name is no duplicate, whichever comes first.
    if (star != std::string::npos) {
      auto decoded = decodeExtended(*value);
      if (!decoded) return std::nullopt;
      extended[name.substr(0, star)] = *decoded;
      continue;
    }
    // Names are in lower case by now, so "Name=a; name=b" is a duplicate too.
    if (media.params.contains(name)) return std::nullopt;  // a duplicate
    media.params[name] = *value;
  }
  for (auto& [name, pieces] : continued) {
    std::string joined;
    int expected = 0;
    for (auto& [index, piece] : pieces) {
      // Joining stops at the first gap: pieces 0, 1 and 3 give 0 and 1.
      if (index != expected++) break;
      if (!piece.second) {
        joined += piece.first;
      } else if (index == 0) {
        // Only piece 0 carries the charset and language; the later encoded pieces are plain
        // percent-encoding.
        auto decoded = decodeExtended(piece.first);
        if (!decoded) return std::nullopt;
        joined += *decoded;
      } else {
        auto decoded = percentDecode(piece.first);
        if (!decoded) return std::nullopt;
        joined += *decoded;
      }
    }
    // Replaces a plain parameter of the same name.
    media.params[name] = joined;
  }
  // The extended form wins over the plain one.
  for (auto& [name, value] : extended) media.params[name] = value;
  return media;
}

std::optional<ImageSize> imageSize(std::string_view type, std::string_view bytes) {
  if (type == "image/png") {
    // Eight bytes of signature and four of chunk length come before "IHDR" at 12; the width at 16
    // and the height at 20 end at byte 24.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    auto word = [&](std::size_t at) {
      return static_cast<long>(bigEndian16(bytes, at) << 16 | bigEndian16(bytes, at + 2));
    };
    return ImageSize{word(16), word(20)};
  }
  if (type == "image/gif") {
    if (bytes.size() < 10) return std::nullopt;
    // GIF stores the low byte first: 0x80 0x02 is 0x0280, or 640. The width and height follow the
    // six-byte signature.
    auto little = [&](std::size_t at) {
      return static_cast<long>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    return ImageSize{little(6), little(8)};
  }
  if (type == "image/jpeg") return jpegSize(bytes);
  return std::nullopt;
}

}  // namespace vantrel
