// libFuzzer target: any stream of bytes is read as events without a fault,
// and reading it in two chunks, split anywhere, gives the same events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "execute/event_stream.hpp"

namespace {

std::vector<std::string> events(const std::vector<std::string_view>& chunks) {
  std::vector<std::string> seen;
  vantrel::EventStreamParser parser;
  for (std::string_view chunk : chunks) {
    parser.feed(chunk, [&](const vantrel::ServerEvent& event, std::string_view) {
      seen.push_back(event.Event + '\0' + event.Data + '\0' + event.ID + '\0' +
                     std::to_string(event.Retry) + '\0' + event.Comment);
    });
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = data[0] % (stream.size() + 1);
  if (events({stream}) != events({stream.substr(0, cut), stream.substr(cut)})) std::abort();
  return 0;
}
