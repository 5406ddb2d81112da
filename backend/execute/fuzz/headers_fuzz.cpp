// libFuzzer target: any response header block is read without a fault.
// Each line "Name: value" becomes a header; the block then goes through
// everything that reads headers: media types, Content-Disposition names
// (RFC 2231 and RFC 5987 forms), Location and Link links, and Set-Cookie
// with its dates, stored in a jar and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "execute/capture.hpp"
#include "execute/cookie_jar.hpp"
#include "execute/inspect.hpp"
#include "execute/send.hpp"
#include "execute/sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  HttpHeaders headers;
  std::vector<std::string> setCookie;
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = canonicalHeaderName(line.substr(0, colon));
    std::string value(line.substr(colon + 1));
    if (name == "Set-Cookie") setCookie.push_back(value);
    headers.add(name, value);
  }
  constexpr std::string_view kUrl = "https://api.example.co.uk/v1/items?page=2";
  std::string media = mediaTypeOf(headers.get("Content-Type").value_or(""));
  (void)filename(headers, media);
  (void)parseMediaType(headers.get("Content-Disposition").value_or(""));
  if (auto location = headers.get("Location")) (void)resolveLocation(kUrl, *location);
  Result result;
  inspect(result, headers, kUrl, CallContext());
  SessionJar jar;
  jar.store(kUrl, setCookie);
  (void)jar.cookieHeader(kUrl);
  (void)jar.names("http://api.example.co.uk/");
  return 0;
}
