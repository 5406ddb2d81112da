// libFuzzer target: any text read as a stored record gives the record or
// an error. The first byte picks the record type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/records.hpp"

namespace {

template <class T>
void readAndWrite(std::string_view text) {
  vantrel::JsonReader reader;
  if (auto value = reader.read<T>(text)) (void)vantrel::toJson(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      readAndWrite<Request>(text);
      break;
    case 1:
      readAndWrite<Environment>(text);
      break;
    case 2:
      readAndWrite<ImportPlan>(text);
      break;
    default:
      readAndWrite<Result>(text);
  }
  (void)isValidJson(text);
  return 0;
}
