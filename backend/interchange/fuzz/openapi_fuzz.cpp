// libFuzzer target: any text read as an OpenAPI description, JSON or YAML,
// ends in a plan or an error, without a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interchange/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantrel::ImportPlan plan;
  (void)vantrel::readOpenApi(plan, std::string_view(reinterpret_cast<const char*>(data), size),
                             "OpenAPI");
  return 0;
}
