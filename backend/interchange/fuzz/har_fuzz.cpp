// libFuzzer target: any text read as a HAR log ends in a plan or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interchange/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantrel::ImportPlan plan;
  (void)vantrel::readHar(plan, std::string_view(reinterpret_cast<const char*>(data), size), "HAR");
  return 0;
}
