#include "prepare/expand.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/ids.hpp"
#include "core/patterns.hpp"

namespace vantrel {
namespace {

std::string uuid4() {
  std::array<unsigned char, 16> bytes;
  secureRandom(bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

}  // namespace

std::optional<std::string> dynamicValue(std::string_view name) {
  using std::chrono::system_clock;
  if (name == "$uuid" || name == "$guid" || name == "$randomUUID") return uuid4();
  if (name == "$timestamp") {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch())
            .count());
  }
  if (name == "$isoTimestamp") {
    auto now = system_clock::now();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    std::time_t seconds = system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ",
                  static_cast<int>(millis.count() % 1000));
    return text;
  }
  if (name == "$randomInt") {
    std::array<unsigned char, 4> bytes;
    secureRandom(bytes);
    std::uint32_t number = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                           (std::uint32_t{bytes[2]} << 8) | bytes[3];
    return std::to_string(number % 1001);
  }
  return std::nullopt;
}

namespace {

Expected<std::string> expandAt(std::string_view text, const Values& values, int depth) {
  if (depth > kMaxExpansionDepth) return fail("Circular or deeply nested variables");
  if (!referencesMayStart(text)) return std::string(text);
  const RE2& reference = patterns().variableReference;
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;  // end of the previous match
  re2::StringPiece match[2];
  re2::StringPiece input(text.data(), text.size());
  std::size_t searchFrom = 0;
  while (searchFrom < text.size() &&
         reference.Match(input, searchFrom, text.size(), RE2::UNANCHORED, match, 2)) {
    std::size_t start = match[0].data() - text.data();
    std::size_t end = start + match[0].size();
    searchFrom = end;
    if (start > position && text[start - 1] == '\\') {
      out.append(text.substr(position, start - 1 - position));
      out.append(text.substr(start, end - start));
      position = end;
      continue;
    }
    std::string name(match[1].data(), match[1].size());
    const std::string* value = nullptr;
    if (values) {
      if (auto found = values->find(name); found != values->end()) value = &found->second;
    }
    std::string expanded;
    if (value != nullptr) {
      expanded = TRY(expandAt(*value, values, depth + 1));
    } else if (auto dynamic = dynamicValue(name)) {
      expanded = std::move(*dynamic);
    } else {
      return fail("Undefined variable " + name);
    }
    out.append(text.substr(position, start - position));
    out.append(expanded);
    if (out.size() > kMaxExpandedBytes) return fail("Expanded field exceeds 2 MiB");
    position = end;
  }
  out.append(text.substr(position));
  return out;
}

}  // namespace

Expected<std::string> expand(std::string_view text, const Values& values) {
  return expandAt(text, values, 0);
}

Expected<Request> resolve(const Values& values, Request request) {
  request.URL = TRY(expand(request.URL, values));
  request.Body = TRY(expand(request.Body, values));
  request.Headers = TRY(expand(request.Headers, values));
  return request;
}

}  // namespace vantrel
