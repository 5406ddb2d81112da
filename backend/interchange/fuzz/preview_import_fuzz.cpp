// libFuzzer target: any document under any source ends in a plan or an
// error. The first byte picks the source.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interchange/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kSources[] = {"Postman", "Insomnia", "HTTPie", "Vantrel"};
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const vantrel::TakenNames taken{"Prefix/taken", "Shared"};
  (void)vantrel::previewImport(taken, text, "Prefix", kSources[data[0] % 4]);
  return 0;
}
