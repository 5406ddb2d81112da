#include "core/json_reader.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel {
namespace {

std::string_view describe(simdjson::ondemand::json_type type) {
  using simdjson::ondemand::json_type;
  switch (type) {
    case json_type::array:
      return "a list";
    case json_type::object:
      return "an object";
    case json_type::number:
      return "a number";
    case json_type::string:
      return "a text";
    case json_type::boolean:
      return "true or false";
    case json_type::null:
      return "null";
  }
  return "an unknown value";
}

}  // namespace

Error jsonError(simdjson::error_code code) {
  return Error(std::string("Invalid JSON: ") + simdjson::error_message(code));
}

Error readError(simdjson::error_code code, JsonValue& value, FieldName name,
                std::string_view expected) {
  // A malformed value ("tru", a lone surrogate) is no JSON at all, not a
  // value of another type.
  if (code != simdjson::INCORRECT_TYPE && code != simdjson::NUMBER_OUT_OF_RANGE) {
    return jsonError(code);
  }
  return typeError(value, name, expected);
}

Error typeError(JsonValue& value, FieldName name, std::string_view expected) {
  std::string message = "Cannot read ";
  message += name.type;
  if (!name.field.empty()) {
    message += '.';
    message += name.field;
  }
  message += ": expected ";
  message += expected;
  simdjson::ondemand::json_type type;
  if (!value.type().get(type)) {
    message += ", found ";
    message += describe(type);
  }
  return Error(std::move(message));
}

namespace {

// The buffers of large documents, several times each document's size, kept
// by no thread but shared for a moment: calls that follow one another (a
// large import previewed twice, or previewed then applied) take them again
// instead of mapping and faulting in as much afresh; returnFreePagesSoon
// frees them when calls pause.
template <class Parts>
class LargeParts {
 public:
  std::unique_ptr<Parts> take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return std::make_unique<Parts>();
    std::unique_ptr<Parts> parts = std::move(kept_.back());
    kept_.pop_back();
    return parts;
  }
  void give(std::unique_ptr<Parts> parts) {
    std::lock_guard lock(mutex_);
    // As many as large calls run at once, at most.
    if (kept_.size() < kMostKept) kept_.push_back(std::move(parts));
  }
  void clear() {
    std::vector<std::unique_ptr<Parts>> freed;
    std::lock_guard lock(mutex_);
    freed.swap(kept_);
  }

 private:
  static constexpr std::size_t kMostKept = 2;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Parts>> kept_;
};

struct DomParts {
  simdjson::dom::parser parser;
};

// Lives as long as the process, as the threads that use them may.
LargeParts<DomParts>& largeDom() {
  static auto* parts = new LargeParts<DomParts>;
  return *parts;
}
LargeParts<JsonReader::Parts>& largeReaders() {
  static auto* parts = new LargeParts<JsonReader::Parts>;
  return *parts;
}

}  // namespace

void releaseLargeParsers() {
  largeDom().clear();
  largeReaders().clear();
}

Expected<void> validateJson(std::string_view text) {
  // The DOM parser validates the whole document, unlike the on-demand one.
  thread_local simdjson::dom::parser kept;
  simdjson::dom::element element;
  if (text.size() <= JsonReader::kKeptBytes) {
    if (auto code = kept.parse(text.data(), text.size()).get(element)) {
      return fail(jsonError(code));
    }
    return {};
  }
  std::unique_ptr<DomParts> large = largeDom().take();
  auto code = large->parser.parse(text.data(), text.size()).get(element);
  largeDom().give(std::move(large));
  if (code) return fail(jsonError(code));
  return {};
}

Expected<bool> isNull(JsonValue& value) {
  bool null = false;
  if (auto code = value.is_null().get(null)) return fail(jsonError(code));
  return null;
}

Expected<void> readValue(JsonValue value, std::string& text, FieldName name) {
  if (TRY(isNull(value))) return {};
  std::string_view view;
  if (auto code = value.get_string().get(view)) return fail(readError(code, value, name, "a text"));
  text.assign(view);
  return {};
}

Expected<void> readValue(JsonValue value, std::int64_t& number, FieldName name) {
  if (TRY(isNull(value))) return {};
  if (auto code = value.get_int64().get(number)) {
    return fail(readError(code, value, name, "a whole number"));
  }
  return {};
}

Expected<void> readValue(JsonValue value, bool& flag, FieldName name) {
  if (TRY(isNull(value))) return {};
  if (auto code = value.get_bool().get(flag)) {
    return fail(readError(code, value, name, "true or false"));
  }
  return {};
}

Expected<void> readValue(JsonValue value, TextMap& map, FieldName name) {
  return readMembers(value, name, [&](std::string_view key, JsonValue member) {
    return readValue(member, map[std::string(key)], name);
  });
}

Expected<void> readValue(JsonValue value, RawJson& raw, FieldName) {
  using simdjson::ondemand::json_type;
  if (auto code = value.type().get(raw.type)) return fail(jsonError(code));
  raw.present = true;
  std::string_view text;
  if (raw.type == json_type::object) {
    simdjson::ondemand::object object;
    if (auto code = value.get_object().get(object)) return fail(jsonError(code));
    if (auto code = object.raw_json().get(text)) return fail(jsonError(code));
  } else if (raw.type == json_type::array) {
    simdjson::ondemand::array array;
    if (auto code = value.get_array().get(array)) return fail(jsonError(code));
    if (auto code = array.raw_json().get(text)) return fail(jsonError(code));
  } else {
    text = value.raw_json_token();
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  raw.text.assign(text);
  return {};
}

Expected<void> readValue(JsonValue value, RawMembers& members, FieldName name) {
  return readMembers(value, name, [&](std::string_view key, JsonValue member) {
    return readValue(member, members.emplace_back(std::string(key), RawJson{}).second, name);
  });
}

namespace {

// Just past the string whose opening quote is at `open`, or npos when it
// does not end: the closing quote is the next one after an even run of
// backslashes. memchr keeps long texts fast.
std::size_t afterString(std::string_view text, std::size_t open) {
  std::size_t from = open + 1;
  while (true) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (found == nullptr) return std::string_view::npos;
    std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t slashes = 0;
    while (quote - slashes > open + 1 && text[quote - slashes - 1] == '\\') ++slashes;
    from = quote + 1;
    if (slashes % 2 == 0) return from;
  }
}

// The on-demand parser indexes its state by depth without a check of its
// own, so documents nested deeper than it allows are refused beforehand.
bool withinDepth(std::string_view text) {
  constexpr int kMaxDepth = 1000;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      std::size_t after = afterString(text, i);
      if (after == std::string_view::npos) return true;  // unterminated: the parser says so
      i = after - 1;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Expected<void> JsonReader::start(std::string_view text, simdjson::ondemand::document& document,
                                 simdjson::ondemand::array& wrapper) {
  if (!withinDepth(text)) return fail(jsonError(simdjson::DEPTH_ERROR));
  if (text.size() > kKeptBytes && !large_) large_ = largeReaders().take();
  Parts& parts = large_ ? *large_ : kept_;
  // simdjson reads up to SIMDJSON_PADDING bytes past the end of the input.
  std::string& buffer = parts.buffer;
  buffer.clear();
  buffer.reserve(text.size() + 2 + simdjson::SIMDJSON_PADDING);
  buffer.push_back('[');
  buffer.append(text);
  buffer.push_back(']');
  simdjson::padded_string_view padded(buffer.data(), buffer.size(), buffer.capacity());
  if (auto code = parts.parser.iterate(padded).get(document)) return fail(jsonError(code));
  if (auto code = document.get_array().get(wrapper)) return fail(jsonError(code));
  return {};
}

Expected<void> JsonReader::finish(simdjson::ondemand::document& document) {
  // Past the last token the document has no current location.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return fail(jsonError(simdjson::TRAILING_CONTENT));
  }
  return {};
}

void JsonReader::releaseLarge() {
  if (large_) largeReaders().give(std::move(large_));
}

bool StoredFormCheck::writtenAsStored(std::string_view text) {
  // The writer escapes these for HTML and JavaScript.
  for (char c : {'<', '>', '&'})
    if (text.find(c) != std::string_view::npos) return false;
  if (text.find("\xe2\x80\xa8") != std::string_view::npos ||
      text.find("\xe2\x80\xa9") != std::string_view::npos)
    return false;
  // Only escapes the writer makes: the short ones, those of "<", ">", "&",
  // U+2028 and U+2029, and \u00XX in lower case for a control character
  // without a short one.
  auto hex = [](char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
  };
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    char kind = at + 1 < text.size() ? text[at + 1] : '\0';
    if (std::string_view("\"\\bfnrt").find(kind) != std::string_view::npos) {
      at += 2;
      continue;
    }
    if (kind != 'u' || at + 6 > text.size()) return false;
    std::string_view code = text.substr(at + 2, 4);
    at += 6;
    if (code == "003c" || code == "003e" || code == "0026" || code == "2028" || code == "2029")
      continue;
    if (!code.starts_with("00")) return false;
    int high = hex(code[2]), low = hex(code[3]);
    if (high < 0 || high > 1 || low < 0) return false;
    if (std::string_view("\b\f\n\r\t").find(static_cast<char>(high * 16 + low)) !=
        std::string_view::npos)
      return false;
  }
  // Compact: nothing between the tokens.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
    if (c == '"') i = afterString(text, i) - 1;
  }
  return true;
}

}  // namespace vantrel
