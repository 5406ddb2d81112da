/*
 * Wraps secrets in a marked Base64 form before they reach a keychain backend and unwraps them on
 * reading, so a backend handles stored text alone. The public read, write and remove calls go
 * through the virtual readStored, writeStored and removeStored; MemoryKeychain implements these
 * with a map behind a mutex. quoteText is independent of that path: it walks UTF-8 text and
 * escapes what does not print.
 */
#include "prepare/keychain.hpp"

#include "core/base64.hpp"
#include "core/text.hpp"

namespace vantrel {
namespace {

// Characters that print, apart from ASCII: everything but the Unicode
// separators, format characters, private-use areas and non-characters in
// the ranges below. Unassigned code points count as printable.
bool printsAsItself(char32_t c) {
  // Control characters: those below the space, DEL, and the block from 0x80 to 0x9f.
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return false;
  if (c == 0xa0 || c == 0xad || c == 0x61c || c == 0x1680 || c == 0x180e || c == 0x3000 ||
      c == 0xfeff) {
    return false;
  }
  if ((c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) ||
      (c >= 0x205f && c <= 0x206f)) {
    return false;
  }
  if ((c >= 0xe000 && c <= 0xf8ff) || (c >= 0xfff9 && c <= 0xfffb) || c == 0xfffe || c == 0xffff) {
    return false;
  }
  if (c >= 0xf0000) return false;  // supplementary private-use planes
  return true;
}

// Expects one complete, valid sequence of two to four bytes and checks nothing itself; quoteText
// handles ASCII and invalid bytes first. The lead byte gives the high bits and every later byte
// adds six: C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
char32_t decode(std::string_view sequence) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  switch (sequence.size()) {
    case 2:
      return char32_t(byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
    case 3:
      return char32_t(byte(0) & 0x0f) << 12 | char32_t(byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
    default:
      return char32_t(byte(0) & 0x07) << 18 | char32_t(byte(1) & 0x3f) << 12 |
             char32_t(byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
  }
}

// Writes exactly `digits` digits, highest first, padding with zeros: 0xa0 with four digits starts
// at shift 12 and gives "00a0".
void appendHex(std::string& out, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xf]);
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      // Inside the switch, `continue` moves on to the next byte of the text; `break` leads to the
      // check for the remaining controls.
      switch (c) {
        case '"':
        case '\\':
          out.push_back('\\');
          out.push_back(static_cast<char>(c));
          continue;
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        appendHex(out, c, 2);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    std::size_t length = utf8SequenceLength(text.substr(i));
    // No valid sequence starts here. Escaping one byte and resuming at the next lets valid text
    // after a stray byte survive.
    if (length == 0) {
      out += "\\x";
      appendHex(out, c, 2);
      ++i;
      continue;
    }
    char32_t code = decode(text.substr(i, length));
    if (printsAsItself(code)) {
      out.append(text.substr(i, length));
    } else if (code < 0x10000) {
      out += "\\u";
      appendHex(out, code, 4);
    } else {
      out += "\\U";
      appendHex(out, code, 8);
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

namespace {

constexpr std::string_view kBase64Marker = "vantrel-base64:";
constexpr std::string_view kHexMarker = "vantrel-hex:";
constexpr std::size_t kMaxWriteBytes = 4096;

std::optional<std::string> hexDecode(std::string_view text) {
  // Two digits make one byte, so an odd length cannot be decoded.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigitValue(text[i]), low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

}  // namespace

Expected<std::string> Keychain::read(std::string_view service, std::string_view account) {
  // TRY passes a failure on to the caller, so a missing item keeps its own message.
  std::string stored = TRY(readStored(service, account));
  // Whitespace around the stored text is dropped before the marker is looked for, and so also from
  // a value stored without a marker.
  std::string_view text = trimSpace(stored);
  std::optional<std::string> decoded;
  if (text.starts_with(kBase64Marker)) {
    decoded = base64Decode(text.substr(kBase64Marker.size()));
  } else if (text.starts_with(kHexMarker)) {
    decoded = hexDecode(text.substr(kHexMarker.size()));
  } else {
    return std::string(text);
  }
  // Reached with a marker present but undecodable content after it. Text without a marker has
  // already been returned as it is.
  if (!decoded) return fail("The keychain item is damaged. Store it again");
  return std::move(*decoded);
}

Expected<void> Keychain::write(std::string_view service, std::string_view account,
                               std::string_view secret) {
  std::string stored = std::string(kBase64Marker) + base64Encode(secret);
  // Base64 turns every 3 bytes into 4, so the limit is measured on the stored form. The check
  // comes before writeStored, so a refused write leaves an earlier item in place.
  if (service.size() + account.size() + stored.size() > kMaxWriteBytes) {
    return fail(std::string(kSecretTooBig));
  }
  return writeStored(service, account, stored);
}

Expected<void> Keychain::remove(std::string_view service, std::string_view account) {
  return removeStored(service, account);
}

Expected<std::string> MemoryKeychain::readStored(std::string_view service,
                                                 std::string_view account) {
  std::lock_guard lock(mutex_);
  // Service and account together form the key, so equal accounts under different services stay
  // apart.
  auto found = items_.find(std::pair(std::string(service), std::string(account)));
  if (found == items_.end()) return fail(std::string(kSecretNotFound));
  return found->second;
}

Expected<void> MemoryKeychain::writeStored(std::string_view service, std::string_view account,
                                           std::string_view stored) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(std::pair(std::string(service), std::string(account)),
                          std::string(stored));
  return {};
}

Expected<void> MemoryKeychain::removeStored(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  // erase returns the number of items removed; zero means there was none under this key.
  if (items_.erase(std::pair(std::string(service), std::string(account))) == 0) {
    return fail(std::string(kSecretNotFound));
  }
  return {};
}

}  // namespace vantrel
