/*
 * Reads simdjson trees without failing on a missing or mistyped value, and writes JSON text back
 * out. Lookups go through member, items and members, which answer such a value with nothing or an
 * empty list, so callers can chain them unchecked. indentedJson parses compact text and lets
 * indent walk the tree. Elements and string views returned here point into the parser's document,
 * so the parser must outlive them and must not parse again meanwhile.
 */
#include "interchange/json_document.hpp"

namespace vantrel {
namespace {

// Objects and arrays are first flattened into one list, with empty keys for array items, so one
// loop lays out both. The caller has already written the indentation before the value; an empty
// container stays on one line as {} or [].
void indent(JsonElement value, int depth, std::string& out) {
  std::vector<std::pair<std::string_view, JsonElement>> entries;
  bool object = value.is_object();
  if (object) {
    entries = members(value);
  } else if (value.is_array()) {
    for (JsonElement item : items(value)) entries.emplace_back("", item);
  } else {
    out += simdjson::minify(value);
    return;
  }
  out += object ? '{' : '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out.append(static_cast<std::size_t>(2 * (depth + 1)), ' ');
    if (object) out += quotedJson(entries[i].first) + ": ";
    indent(entries[i].second, depth + 1, out);
  }
  if (!entries.empty()) out += "\n" + std::string(static_cast<std::size_t>(2 * depth), ' ');
  out += object ? '}' : ']';
}

}  // namespace

std::optional<JsonElement> member(JsonElement value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  JsonElement found;
  // value_unsafe skips the error check, which the is_object test above makes possible.
  if (value.get_object().value_unsafe().at_key(key).get(found) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return found;
}

std::vector<JsonElement> items(JsonElement value) {
  std::vector<JsonElement> found;
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return found;
  for (JsonElement item : array) found.push_back(item);
  return found;
}

std::vector<std::pair<std::string_view, JsonElement>> members(JsonElement value) {
  std::vector<std::pair<std::string_view, JsonElement>> found;
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return found;
  for (auto field : object) found.emplace_back(field.key, field.value);
  return found;
}

std::string textMember(JsonElement value, std::string_view key) {
  auto found = member(value, key);
  std::string_view text;
  if (!found || found->get_string().get(text) != simdjson::SUCCESS) return "";
  return std::string(text);
}

std::string valueText(JsonElement value) {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  if (value.is_null()) return "";
  return simdjson::minify(value);
}

std::string indentedJson(std::string_view compact) {
  simdjson::dom::parser parser;
  JsonElement root;
  // Text that does not parse comes back unchanged.
  if (parser.parse(compact.data(), compact.size()).get(root) != simdjson::SUCCESS) {
    return std::string(compact);
  }
  std::string out;
  indent(root, 0, out);
  return out;
}

std::string quotedJson(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace vantrel
