// WebSocket frames as the page sends them (RFC 6455, 5.2): masked, without
// extensions, the largest payload bounded. Read here apart from the socket,
// so that the reader of untrusted bytes can be fuzzed on its own.
//
//   HeadRead read = readFrameHead(bytes, limit);
//   if (read.refusal != 0) closeWith(read.refusal);
//   else if (!read.head) waitFor(read.needed);   // bytes in all, from the start
//   else unmask(payload, read.head->size, read.head->key);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel {

struct FrameHead {
  bool fin = false;
  unsigned opcode = 0;
  std::uint64_t size = 0;  // of the payload
  std::size_t length = 0;  // of the head, its mask key included
  char key[4] = {};
};

// One of three: a whole head; else the number of bytes, counted from the
// start, that must be there before it can be read; else the close code for
// a head the page may not send (1002 for a protocol error, 1009 for a
// payload over `limit`).
struct HeadRead {
  std::optional<FrameHead> head;
  std::size_t needed = 0;
  unsigned refusal = 0;
};

HeadRead readFrameHead(std::string_view bytes, std::uint64_t limit);

// XORs `size` bytes of a payload with its key, `offset` bytes into the payload.
void unmask(char* data, std::size_t size, const char* key, std::uint64_t offset = 0);

}  // namespace vantrel
