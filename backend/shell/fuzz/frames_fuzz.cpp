// libFuzzer target: any bytes from a page read as WebSocket frames, as the
// loopback server reads them: each head is whole, refused or waits for
// more, never reads past what came, and messages stay within the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/socket_frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  constexpr std::uint64_t kLimit = 4096;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string message;
  bool continuing = false;
  for (std::size_t at = 0; at < bytes.size();) {
    HeadRead read = readFrameHead(std::string_view(bytes).substr(at), kLimit);
    if (read.refusal != 0) {
      if (read.refusal != 1002 && read.refusal != 1009) std::abort();
      return 0;
    }
    if (!read.head) {
      // More is needed than came: the reader must ask for more, not less.
      if (read.needed <= bytes.size() - at) std::abort();
      return 0;
    }
    const FrameHead& frame = *read.head;
    if (frame.size > kLimit || frame.length > 14 || frame.length < 6) std::abort();
    at += frame.length;
    if (frame.size > bytes.size() - at) return 0;
    unmask(bytes.data() + at, frame.size, frame.key);
    if (frame.opcode >= 0x8) {
      if (frame.size > 125 || !frame.fin) std::abort();
    } else {
      if ((frame.opcode == 0x0) != continuing) return 0;
      if (message.size() + frame.size > kLimit) return 0;
      message.append(bytes, at, frame.size);
      continuing = !frame.fin;
      if (frame.fin) message.clear();
    }
    at += frame.size;
  }
  return 0;
}
