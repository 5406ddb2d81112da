// libFuzzer target: any text given to ParseCurl ends in a request or an
// error, without a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interchange/curl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = vantrel::parseCurl(text);
  // What parses must export and parse again.
  if (request) (void)vantrel::parseCurl(vantrel::exportCurl(*request, {}));
  return 0;
}
