// Records are plain structs with a schema: the ordered list of their fields,
// each a JSON member name and a pointer to the struct member. The one schema
// drives both the stored-form writer (here) and the reader (json_reader.hpp),
// so the field order of the stored form is written down once.
//
//   struct Attachment { std::string ID; std::string Name; std::int64_t Size = 0; };
//   constexpr auto recordSchema(std::type_identity<Attachment>) {
//     return schema<Attachment>("Attachment", member("ID", &Attachment::ID), ...);
//   }
//   std::string text = toJson(attachment);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_writer.hpp"

namespace vantrel {

template <class Record, class Field>
struct Member {
  std::string_view name;
  Field Record::*pointer;
  // Written only when not empty: a member added after records were kept,
  // so that a record that does not use it keeps its bytes. Such members
  // come last.
  bool omittedWhenEmpty = false;
};

template <class Record, class Field>
constexpr Member<Record, Field> member(std::string_view name, Field Record::*pointer) {
  return {name, pointer};
}

template <class Record, class Field>
constexpr Member<Record, Field> memberIfSet(std::string_view name, Field Record::*pointer) {
  return {name, pointer, true};
}

template <class Record, class... Fields>
struct Schema {
  std::string_view type;
  std::tuple<Member<Record, Fields>...> members;
  static constexpr std::size_t size = sizeof...(Fields);
};

template <class Record, class... Fields>
constexpr Schema<Record, Fields...> schema(std::string_view type,
                                           Member<Record, Fields>... members) {
  return {type, {members...}};
}

// A type with a schema, found by argument-dependent lookup of
// recordSchema(std::type_identity<T>) in the type's own namespace.
template <class T>
concept Record = requires {
  recordSchema(std::type_identity<T>{});
};

template <class T>
constexpr auto schemaOf() {
  return recordSchema(std::type_identity<T>{});
}

using TextMap = std::map<std::string, std::string>;

inline void writeValue(JsonWriter& writer, const std::string& text) { writer.string(text); }
inline void writeValue(JsonWriter& writer, std::int64_t number) { writer.integer(number); }
inline void writeValue(JsonWriter& writer, bool flag) { writer.boolean(flag); }

template <Record T>
void writeValue(JsonWriter& writer, const T& record);

template <class T>
void writeValue(JsonWriter& writer, const std::vector<T>& list) {
  writer.beginArray();
  for (const T& item : list) writeValue(writer, item);
  writer.endArray();
}

// std::map keeps its keys in ascending byte order, the order the stored form
// asks for.
inline void writeValue(JsonWriter& writer, const TextMap& map) {
  writer.beginObject();
  for (const auto& [key, value] : map) {
    writer.key(key);
    writer.string(value);
  }
  writer.endObject();
}

template <class T>
void writeValue(JsonWriter& writer, const std::optional<T>& value) {
  if (value) {
    writeValue(writer, *value);
  } else {
    writer.null();
  }
}

template <class T>
bool isEmptyValue(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else {
    return false;
  }
}

template <Record T>
void writeValue(JsonWriter& writer, const T& record) {
  constexpr auto fields = schemaOf<T>();
  writer.beginObject();
  std::apply(
      [&](const auto&... members) {
        auto write = [&](const auto& member) {
          if (member.omittedWhenEmpty && isEmptyValue(record.*member.pointer)) return;
          writer.key(member.name);
          writeValue(writer, record.*member.pointer);
        };
        (write(members), ...);
      },
      fields.members);
  writer.endObject();
}

// Calls `visit` with each text a value holds, in records, optionals, lists
// and maps (keys and values) at any depth.
template <class T, class Visit>
void forEachText(const T& value, Visit&& visit) {
  if constexpr (std::is_same_v<T, std::string>) {
    visit(std::string_view(value));
  } else if constexpr (Record<T>) {
    std::apply([&](const auto&... members) { (forEachText(value.*members.pointer, visit), ...); },
               schemaOf<T>().members);
  } else if constexpr (requires { value.has_value(); }) {
    if (value) forEachText(*value, visit);
  } else if constexpr (requires {
                         value.first;
                         value.second;
                       }) {
    forEachText(value.first, visit);
    forEachText(value.second, visit);
  } else if constexpr (requires { value.begin(); }) {
    for (const auto& item : value) forEachText(item, visit);
  }
}

template <class T>
std::string toJson(const T& value, JsonLayout layout = JsonLayout::Compact) {
  JsonWriter writer(layout);
  writeValue(writer, value);
  return std::move(writer).take();
}

}  // namespace vantrel
