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
  auto call = fromJson<BridgeCall>(body);
  if (!call) return 0;
  std::string_view arguments = call->Args.present ? std::string_view(call->Args.text) : "[]";
  std::tuple<std::string, Request, Environment, Authentication, bool> execute;
  (void)readArguments(call->Method, arguments, execute);
  std::tuple<std::string, std::vector<std::string>, std::vector<std::string>, bool, bool,
             std::string>
      selection;
  (void)readArguments(call->Method, arguments, selection);
  std::tuple<ImportPlan> plan;
  (void)readArguments(call->Method, arguments, plan);
  return 0;
}
