/*
 * Stores header fields under one canonical spelling, so a plain string comparison finds a name
 * whatever its letter case. Names are converted both when a field is stored and when one is looked
 * up.
 */
#include "prepare/http_request.hpp"

#include <algorithm>

namespace vantrel {

std::string canonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  bool upper = true;
  for (char& c : canonical) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Decides the case of the next letter: "content-TYPE" becomes "Content-Type".
    upper = c == '-';
  }
  return canonical;
}

void HttpHeaders::add(std::string_view name, std::string value) {
  fields_.push_back({canonicalHeaderName(name), std::move(value)});
}

void HttpHeaders::set(std::string_view name, std::string value) {
  std::string canonical = canonicalHeaderName(name);
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const HttpHeader& field) { return field.name == canonical; });
  if (first == fields_.end()) {
    fields_.push_back({std::move(canonical), std::move(value)});
    return;
  }
  // The first occurrence keeps its place in the order; erasing starts one past it.
  first->value = std::move(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(),
                               [&](const HttpHeader& field) { return field.name == canonical; }),
                fields_.end());
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  std::string canonical = canonicalHeaderName(name);
  for (const HttpHeader& field : fields_) {
    // The view points into the stored field, so it must not outlive a change to the headers.
    if (field.name == canonical) return field.value;
  }
  return std::nullopt;
}

}  // namespace vantrel
