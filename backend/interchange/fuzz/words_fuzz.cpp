// libFuzzer target for the shell lexer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interchange/shell_words.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vantrel::words(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
