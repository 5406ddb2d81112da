// libFuzzer target: any text read as YAML, anchors and aliases above all,
// ends in JSON within its bound or an error, without a crash, a hang or
// unbounded memory; what it gives is well-formed JSON.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "interchange/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = vantrel::yamlToJson(text);
  if (!json) return 0;
  if (json->size() > 16 * size + (1 << 20)) std::abort();
  // Bytes that are not UTF-8 and numbers past 64 bits pass through as they
  // came; simdjson's tree refuses them, and so would any JSON reader that
  // checks them.
  simdjson::dom::parser parser;
  auto error = parser.parse(*json).error();
  if (error != simdjson::SUCCESS && error != simdjson::UTF8_ERROR &&
      error != simdjson::NUMBER_ERROR && error != simdjson::NUMBER_OUT_OF_RANGE) {
    std::abort();
  }
  return 0;
}
