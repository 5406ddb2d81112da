// libFuzzer target: any bridge call body is read, as a call and as the
// arguments of methods of several shapes, without a fault. No method runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/records.hpp"
#include "shell/bridge_arguments.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (!isValidJson(body)) return 0;
  // Read as the bridge reads a call, as the arguments of methods of
  // several shapes.
  JsonReader reader;
  auto readAs = [&](auto values) {
    CallHead head;
    (void)reader.parseTwice(
        body, [&](JsonValue root) { return readCallHead(root, head); },
        [&](JsonValue root) {
          return withArguments(root, head, [&](std::optional<JsonValue> arguments) {
            return readArguments(head.Method, arguments, values);
          });
        });
  };
  readAs(std::tuple<std::string, Request, Environment, Authentication, bool>());
  readAs(std::tuple<std::string, std::vector<std::string>, std::vector<std::string>, bool, bool,
                    std::string>());
  readAs(std::tuple<ImportPlan>());
  return 0;
}
