// How the bridge reads a call: the call's own record and its positional
// arguments, each read with the record reading rules into the type the
// bound method takes. Kept apart from the Bridge so that it can be tried on
// any input without running a method.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_reader.hpp"

namespace vantrel {

// A call's ID and method, from a first reading of its body. Its arguments
// are not read then: `arguments` marks where their value starts, so that a
// second reading of the same parse finds them where they lie.
struct CallHead {
  std::string ID;
  std::string Method;
  const char* arguments = nullptr;  // null when the call has none
};

inline Expected<void> readCallHead(JsonValue root, CallHead& head) {
  static constexpr std::array<std::string_view, 3> kMembers = {"id", "method", "args"};
  return readObject(root, {"BridgeCall", {}}, kMembers,
                    [&](std::size_t index, JsonValue value) -> Expected<void> {
                      if (index == 0) return readValue(value, head.ID, {"BridgeCall", "id"});
                      if (index == 1)
                        return readValue(value, head.Method, {"BridgeCall", "method"});
                      // Only looked at, not read: the value stays where it lies.
                      head.arguments = value.raw_json_token().data();
                      return {};
                    });
}

// Calls use(arguments) with the value that readCallHead marked, in the root
// read again; with nullopt when the call has no arguments.
template <class Use>
Expected<void> withArguments(JsonValue root, const CallHead& head, Use&& use) {
  if (head.arguments == nullptr) return use(std::optional<JsonValue>());
  return readMembers(root, {"BridgeCall", {}},
                     [&](std::string_view, JsonValue value) -> Expected<void> {
                       if (value.raw_json_token().data() != head.arguments) return {};
                       return use(std::optional<JsonValue>(value));
                     });
}

// Reads the JSON array `arguments` into `values`, one element each; no
// arguments read as an empty list.
template <class... Args>
Expected<void> readArguments(std::string_view method, std::optional<JsonValue> arguments,
                             std::tuple<Args...>& values) {
  constexpr std::size_t kCount = sizeof...(Args);
  std::string noun = kCount == 1 ? " argument" : " arguments";
  auto wrongCount = [&] {
    return Error(std::string(method) + " takes " + std::to_string(kCount) + noun);
  };
  std::size_t index = 0;
  if (arguments) {
    simdjson::ondemand::array array;
    if (arguments->get_array().get(array))
      return fail("The arguments of " + std::string(method) + " must be a list");
    for (auto element : array) {
      JsonValue value;
      if (auto code = element.get(value)) return fail(jsonError(code));
      if (index >= kCount) return fail(wrongCount());
      std::string position = "argument " + std::to_string(index + 1);
      Expected<void> read;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((index == I ? (void)(read = readValue(value, std::get<I>(values), {method, position}))
                     : void()),
         ...);
      }
      (std::index_sequence_for<Args...>{});
      TRY(read);
      ++index;
    }
  }
  if (index != kCount) return fail(wrongCount());
  return {};
}

}  // namespace vantrel
