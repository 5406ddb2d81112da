// Reading the stored JSON form into records (simdjson's on-demand parser).
//
// Members are matched to fields without regard to ASCII letter case, an exact
// match winning over a case-folded one; members that match no field are
// skipped; a missing or null member leaves the field at its empty value; a
// value of the wrong JSON type is an error that names the field.
//
//   auto request = fromJson<Request>(text);  // Expected<Request>
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/record_schema.hpp"
#include "core/text.hpp"

namespace vantrel {

using JsonValue = simdjson::ondemand::value;

// The field being read, for error messages ("Request.TimeoutSeconds").
struct FieldName {
  std::string_view type;
  std::string_view field;
};

Error jsonError(simdjson::error_code code);

// Whether `text` is one complete, valid JSON value (white space around it
// allowed); validateJson says why not.
Expected<void> validateJson(std::string_view text);
inline bool isValidJson(std::string_view text) { return validateJson(text).has_value(); }
Error typeError(JsonValue& value, FieldName name, std::string_view expected);
// The error of a failed get_…(): a type error, or jsonError for a value
// that is not JSON at all.
Error readError(simdjson::error_code code, JsonValue& value, FieldName name,
                std::string_view expected);

Expected<void> readValue(JsonValue value, std::string& text, FieldName name);
Expected<void> readValue(JsonValue value, std::int64_t& number, FieldName name);
Expected<void> readValue(JsonValue value, bool& flag, FieldName name);
Expected<void> readValue(JsonValue value, TextMap& map, FieldName name);

// A value of any JSON type, kept as its JSON text for a later reading.
struct RawJson {
  simdjson::ondemand::json_type type = simdjson::ondemand::json_type::null;
  std::string text;
  bool present = false;

  bool is(simdjson::ondemand::json_type wanted) const { return present && type == wanted; }
};
Expected<void> readValue(JsonValue value, RawJson& raw, FieldName name);

// The members of an object in document order, each kept as JSON text.
using RawMembers = std::vector<std::pair<std::string, RawJson>>;
Expected<void> readValue(JsonValue value, RawMembers& members, FieldName name);

template <Record T>
Expected<void> readValue(JsonValue value, T& record, FieldName name);

// Whether `value` is JSON null.
Expected<bool> isNull(JsonValue& value);

template <class T>
Expected<void> readValue(JsonValue value, std::optional<T>& optional, FieldName name) {
  if (TRY(isNull(value))) {
    optional.reset();
    return {};
  }
  if (!optional) optional.emplace();
  return readValue(value, *optional, name);
}

template <class T>
Expected<void> readValue(JsonValue value, std::vector<T>& list, FieldName name) {
  if (TRY(isNull(value))) {
    list.clear();
    return {};
  }
  simdjson::ondemand::array array;
  if (auto code = value.get_array().get(array)) return fail(readError(code, value, name, "a list"));
  list.clear();
  for (auto element : array) {
    JsonValue item;
    if (auto code = element.get(item)) return fail(jsonError(code));
    TRY(readValue(item, list.emplace_back(), name));
  }
  return {};
}

// Calls onMember(key, value) for each member of an object, in document
// order. A null object reads as no members.
template <class OnMember>
Expected<void> readMembers(JsonValue value, FieldName name, OnMember&& onMember) {
  if (TRY(isNull(value))) return {};
  simdjson::ondemand::object object;
  if (auto code = value.get_object().get(object)) {
    return fail(readError(code, value, name, "an object"));
  }
  for (auto memberResult : object) {
    simdjson::ondemand::field member;
    if (auto code = std::move(memberResult).get(member)) return fail(jsonError(code));
    std::string_view key;
    if (auto code = member.unescaped_key().get(key)) return fail(jsonError(code));
    TRY(onMember(key, member.value()));
  }
  return {};
}

// Walks the members of an object and calls onField(index, value) for those
// that match one of `names`. A null object reads as no members.
template <std::size_t N, class OnField>
Expected<void> readObject(JsonValue value, FieldName name,
                          const std::array<std::string_view, N>& names, OnField&& onField) {
  enum class Matched : unsigned char { None, Folded, Exact };
  std::array<Matched, N> matched{};
  return readMembers(value, name, [&](std::string_view key, JsonValue field) -> Expected<void> {
    std::size_t index = N;
    Matched how = Matched::None;
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == key) {
        index = i;
        how = Matched::Exact;
        break;
      }
      if (index == N && equalsIgnoringAsciiCase(names[i], key)) {
        index = i;
        how = Matched::Folded;
      }
    }
    // A case-folded duplicate never overrides an exact match.
    if (index == N || (how == Matched::Folded && matched[index] == Matched::Exact)) return {};
    matched[index] = how;
    return onField(index, field);
  });
}

template <Record T>
Expected<void> readValue(JsonValue value, T& record, FieldName) {
  constexpr auto fields = schemaOf<T>();
  constexpr auto names = std::apply(
      [](const auto&... members) {
        return std::array<std::string_view, sizeof...(members)>{members.name...};
      },
      fields.members);
  return readObject(
      value, {fields.type, {}}, names, [&](std::size_t index, JsonValue field) -> Expected<void> {
        Expected<void> result;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          ((index == I
                ? (void)(result = readValue(field, record.*std::get<I>(fields.members).pointer,
                                            {fields.type, names[I]}))
                : void()),
           ...);
        }
        (std::make_index_sequence<fields.size>{});
        return result;
      });
}

// Whether a document is exactly what toJson would write for a T: compact,
// with the writer's own escapes and no character it would escape, every
// member of each record present, in schema order and with its own type,
// nothing else, and map keys ascending. Such text is handed on as it
// stands, without being read and written again.
class StoredFormCheck {
 public:
  template <Record T>
  bool matches(std::string_view text) {
    simdjson::dom::element root;
    if (parser_.parse(text.data(), text.size()).get(root)) return false;
    return writtenAsStored(text) && inForm(root, std::type_identity<T>{});
  }

 private:
  using Element = simdjson::dom::element;
  using Type = simdjson::dom::element_type;
  static bool inForm(Element e, std::type_identity<std::string>) {
    return e.type() == Type::STRING;
  }
  static bool inForm(Element e, std::type_identity<bool>) { return e.type() == Type::BOOL; }
  static bool inForm(Element e, std::type_identity<std::int64_t>) {
    return e.type() == Type::INT64;
  }
  static bool inForm(Element e, std::type_identity<TextMap>) {
    simdjson::dom::object object;
    if (e.get(object)) return false;
    std::string_view last;
    bool first = true;
    for (auto [key, value] : object) {
      if ((!first && key <= last) || value.type() != Type::STRING) return false;
      last = key;
      first = false;
    }
    return true;
  }
  template <class T>
  static bool inForm(Element e, std::type_identity<std::optional<T>>) {
    return e.type() == Type::NULL_VALUE || inForm(e, std::type_identity<T>{});
  }
  template <class T>
  static bool inForm(Element e, std::type_identity<std::vector<T>>) {
    simdjson::dom::array array;
    if (e.get(array)) return false;
    for (Element item : array)
      if (!inForm(item, std::type_identity<T>{})) return false;
    return true;
  }
  template <Record T>
  static bool inForm(Element e, std::type_identity<T>) {
    constexpr auto fields = schemaOf<T>();
    simdjson::dom::object object;
    if (e.get(object) || object.size() > fields.size) return false;
    auto member = object.begin();
    return std::apply(
        [&](const auto&... field) {
          auto next = [&](const auto& schemaField) {
            using Field = std::remove_cvref_t<decltype(std::declval<T>().*schemaField.pointer)>;
            // A member written only when set is absent when empty, never
            // present and empty.
            if (schemaField.omittedWhenEmpty) {
              if (member == object.end()) return true;
              std::string_view text;
              bool set =
                  member.key() == schemaField.name && !member.value().get(text) && !text.empty();
              ++member;
              return set;
            }
            if (member == object.end()) return false;
            bool same = member.key() == schemaField.name &&
                        inForm(member.value(), std::type_identity<Field>{});
            ++member;
            return same;
          };
          return (next(field) && ...);
        },
        fields.members);
  }

  // The text of a valid document: compact, and its strings escaped as the
  // writer escapes them.
  static bool writtenAsStored(std::string_view text);

  simdjson::dom::parser parser_;
};

// Parses whole documents. Keeps its parser and a padded copy of the input
// between documents, so reading many rows allocates little; a document of
// over kKeptBytes is read with a parser shared for a moment between all
// readers instead, so that no thread holds on to the memory of its largest
// document. One document at a time; not shared between threads.
class JsonReader {
 public:
  static constexpr std::size_t kKeptBytes = 1 << 20;

  // Reads a whole document as a T; `name` names it in errors (records name
  // themselves).
  template <class T>
  Expected<T> read(std::string_view text, FieldName name = {}) {
    T value{};
    TRY(parse(text, [&](JsonValue root) { return readValue(root, value, name); }));
    return value;
  }

  // Calls `visit` with the document's root value and checks that nothing
  // but white space follows it.
  template <class Visit>
  Expected<void> parse(std::string_view text, Visit&& visit) {
    return parseTwice(text, visit, nullptr);
  }

  // Calls `first` with the root value, then `second` with the root read
  // again from its start, from the one parse of the text; with a null
  // `second`, only `first`.
  template <class First, class Second>
  Expected<void> parseTwice(std::string_view text, First&& first, Second&& second) {
    simdjson::ondemand::document document;
    simdjson::ondemand::array wrapper;
    Released released(*this);
    TRY(start(text, document, wrapper));
    TRY(visitRoot(wrapper, first));
    if constexpr (!std::is_null_pointer_v<std::remove_cvref_t<Second>>) {
      document.rewind();
      if (auto code = document.get_array().get(wrapper)) return fail(jsonError(code));
      TRY(visitRoot(wrapper, second));
    }
    return finish(document);
  }

 private:
  // Frees the buffers of a large document when its reading ends.
  struct Released {
    JsonReader& reader;
    ~Released() { reader.releaseLarge(); }
  };

  template <class Visit>
  static Expected<void> visitRoot(simdjson::ondemand::array& wrapper, Visit& visit) {
    std::size_t count = 0;
    for (auto element : wrapper) {
      // A second element means the text held more than one value ("1, 2").
      if (++count > 1) return fail(jsonError(simdjson::TRAILING_CONTENT));
      JsonValue root;
      if (auto code = element.get(root)) return fail(jsonError(code));
      TRY(visit(root));
    }
    if (count == 0) return fail(jsonError(simdjson::EMPTY));
    return {};
  }

  // The text is read as the one element of an array around it, since the
  // on-demand parser treats a document's root apart from nested values.
  Expected<void> start(std::string_view text, simdjson::ondemand::document& document,
                       simdjson::ondemand::array& wrapper);
  Expected<void> finish(simdjson::ondemand::document& document);
  void releaseLarge();

 public:
  // A parser and the padded copy of the input it reads.
  struct Parts {
    simdjson::ondemand::parser parser;
    std::string buffer;
  };

 private:
  Parts kept_;
  // A large document's, taken from those shared (releaseLargeParsers).
  std::unique_ptr<Parts> large_;
};

// Frees the parsers of large documents kept for the next one.
void releaseLargeParsers();

template <class T>
Expected<T> fromJson(std::string_view text) {
  thread_local JsonReader reader;
  return reader.read<T>(text);
}

}  // namespace vantrel
