// How the bridge reads a call: the call's own record and its positional
// arguments, each read with the record reading rules into the type the
// bound method takes. Kept apart from the Bridge so that it can be tried on
// any input without running a method.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_reader.hpp"

namespace vantrel {

struct BridgeCall {
  std::string ID;
  std::string Method;
  RawJson Args;
};

constexpr auto recordSchema(std::type_identity<BridgeCall>) {
  return schema<BridgeCall>("BridgeCall", member("id", &BridgeCall::ID),
                            member("method", &BridgeCall::Method),
                            member("args", &BridgeCall::Args));
}

// Reads the JSON array `arguments` into `values`, one element each.
template <class... Args>
Expected<void> readArguments(std::string_view method, std::string_view arguments,
                             std::tuple<Args...>& values) {
  constexpr std::size_t kCount = sizeof...(Args);
  std::string noun = kCount == 1 ? " argument" : " arguments";
  auto wrongCount = [&] {
    return Error(std::string(method) + " takes " + std::to_string(kCount) + noun);
  };
  JsonReader reader;
  std::size_t index = 0;
  auto parsed = reader.parse(arguments, [&](JsonValue root) -> Expected<void> {
    simdjson::ondemand::array array;
    if (root.get_array().get(array))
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
    return {};
  });
  TRY(parsed);
  if (index != kCount) return fail(wrongCount());
  return {};
}

}  // namespace vantrel
