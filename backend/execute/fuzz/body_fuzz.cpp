// libFuzzer target: any response body is captured without a fault: MIME
// sniffing, the UTF-8 and NUL checks, image headers and their data URL.
// The first byte picks the Content-Type the body comes with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "execute/capture.hpp"
#include "execute/sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  if (size == 0) return 0;
  static constexpr std::string_view kTypes[] = {"", "application/octet-stream", "text/html",
                                                "image/png", "application/json; charset=utf-8"};
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::string_view type : {"image/png", "image/gif", "image/jpeg"})
    (void)imageSize(type, body);
  HttpHeaders headers;
  if (!kTypes[data[0] % 5].empty()) headers.add("Content-Type", std::string(kTypes[data[0] % 5]));
  BodySink sink;
  if (!sink.write(body)) return 0;
  Result result;
  Downloads downloads;
  (void)sink.finish(headers, result, downloads);
  return 0;
}
