#include "core/json_writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

namespace vantrel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each byte below 0x80: 0 when it is copied as it is, else the letter of
// its short escape, or 'u' for \u00XX.
constexpr std::array<char, 128> kAsciiEscapes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 'u';
  table['>'] = 'u';
  table['&'] = 'u';
  return table;
}();

// Whether any of the eight bytes of `word` may need more than a copy: one
// below 0x20 or from 0x80, or one of " \\ < > &. A few plain bytes that
// follow such a byte can be flagged too; they only take the slower path.
bool mayNeedEscapes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto zeroByte = [&](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  auto equal = [&](unsigned char c) { return zeroByte(word ^ (kOnes * c)); };
  return (((word - kOnes * 0x20) & ~word) | word | equal('"') | equal('\\') | equal('<') |
          equal('>') | equal('&')) &
         kHighs;
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  char escape[6] = {'\\',
                    'u',
                    kHex[(code >> 12) & 0xf],
                    kHex[(code >> 8) & 0xf],
                    kHex[(code >> 4) & 0xf],
                    kHex[code & 0xf]};
  out.append(escape, sizeof escape);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  // A large text grows the buffer once, not by doubling as it is copied,
  // with room for what follows it (a few escapes, the closing brackets):
  // a doubling after it would hold the text three times over for a moment.
  constexpr std::size_t kRoomAfter = 64 << 10;
  if (text.size() > 4096) out.reserve(out.size() + text.size() + 2 + kRoomAfter);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of bytes not yet copied
  auto flush = [&](const unsigned char* upTo) {
    out.append(reinterpret_cast<const char*>(run), upTo - run);
  };
  while (p < end) {
    // Eight plain bytes at a time, then one at a time from the first that may not be.
    std::uint64_t word;
    while (end - p >= 8 && (std::memcpy(&word, p, 8), !mayNeedEscapes(word))) p += 8;
    if (p == end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      char escape = kAsciiEscapes[c];
      if (escape == 0) {
        ++p;
        continue;
      }
      flush(p);
      if (escape == 'u') {
        appendUnicodeEscape(out, c);
      } else {
        out.push_back('\\');
        out.push_back(escape);
      }
      run = ++p;
      continue;
    }
    std::size_t length =
        utf8SequenceLength({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)});
    if (length == 0) {
      flush(p);
      appendUnicodeEscape(out, 0xfffd);
      run = ++p;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (length == 3 && c == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9)) {
      flush(p);
      appendUnicodeEscape(out, p[2] == 0xa8 ? 0x2028 : 0x2029);
      run = p += 3;
      continue;
    }
    p += length;
  }
  flush(end);
  out.push_back('"');
}

std::string compactJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out.push_back(c);
      continue;
    }
    if (c == '\\') {
      out.push_back(c);
      if (i + 1 < json.size()) out.push_back(json[++i]);
      continue;
    }
    if (c == '"') inString = false;
    if (c == '<' || c == '>' || c == '&') {
      appendUnicodeEscape(out, static_cast<unsigned char>(c));
    } else if (c == '\xe2' && json.substr(i + 1, 2) == "\x80\xa8") {
      appendUnicodeEscape(out, 0x2028);
      i += 2;
    } else if (c == '\xe2' && json.substr(i + 1, 2) == "\x80\xa9") {
      appendUnicodeEscape(out, 0x2029);
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(2 * hasMembers_.size(), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasMembers_.empty()) return;
  if (hasMembers_.back()) out_.push_back(',');
  hasMembers_.back() = true;
  if (layout_ == JsonLayout::Indented) newline();
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  hasMembers_.push_back(false);
}

void JsonWriter::close(char bracket) {
  bool hadMembers = hasMembers_.back();
  hasMembers_.pop_back();
  if (hadMembers && layout_ == JsonLayout::Indented) newline();
  out_.push_back(bracket);
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_.push_back(':');
  if (layout_ == JsonLayout::Indented) out_.push_back(' ');
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
}

void JsonWriter::integer(std::int64_t number) {
  beforeValue();
  char digits[24];
  auto [end, _] = std::to_chars(digits, digits + sizeof digits, number);
  out_.append(digits, end);
}

void JsonWriter::boolean(bool flag) {
  beforeValue();
  out_.append(flag ? "true" : "false");
}

void JsonWriter::null() {
  beforeValue();
  out_.append("null");
}

}  // namespace vantrel
