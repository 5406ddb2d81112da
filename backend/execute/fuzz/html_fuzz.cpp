// libFuzzer target: any HTML document is sanitised, or left out, without a
// fault, within the parser's bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "execute/inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  std::size_t links = 0;
  (void)vantrel::sanitiseHtml(html, vantrel::CallContext(), [&](std::string_view) { ++links; });
  return 0;
}
