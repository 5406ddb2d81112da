// Helpers for the readers that walk a whole foreign JSON document (OpenAPI,
// HAR) as a simdjson tree: members that may be missing or of another type,
// values as the text of a row, and JSON laid out for a request body.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

using JsonElement = simdjson::dom::element;

// Parses a whole document into `root`. A number that fits neither 64 bits
// nor a double is still JSON, and one large example must not refuse a
// whole file: it is read as the nearest double, or as its text past the
// double's range. `kept` holds the text then parsed.
simdjson::error_code parseDocument(simdjson::dom::parser& parser, std::string_view text,
                                   std::string& kept, JsonElement& root);

// The member `key` of an object, if `value` is one and has it.
std::optional<JsonElement> member(JsonElement value, std::string_view key);
// The items of an array; none for anything else.
std::vector<JsonElement> items(JsonElement value);
// The members of an object in document order; none for anything else.
std::vector<std::pair<std::string_view, JsonElement>> members(JsonElement value);
// A member that is text; "" when missing or not text.
std::string textMember(JsonElement value, std::string_view key);
// A value as a row's text: a string as it stands, null as "", anything else
// as compact JSON.
std::string valueText(JsonElement value);
// Compact JSON text laid out with two spaces per level, as a body shows it.
std::string indentedJson(std::string_view compact);
// `text` as a quoted JSON string with only the escapes JSON needs, as
// JavaScript's JSON.stringify writes it.
std::string quotedJson(std::string_view text);

}  // namespace vantrel
