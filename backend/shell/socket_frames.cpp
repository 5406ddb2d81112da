#include "shell/socket_frames.hpp"

#include <cstring>

namespace vantrel {

HeadRead readFrameHead(std::string_view bytes, std::uint64_t limit) {
  if (bytes.size() < 2) return {.needed = 2};
  auto first = static_cast<unsigned char>(bytes[0]);
  auto second = static_cast<unsigned char>(bytes[1]);
  FrameHead head{.fin = (first & 0x80) != 0, .opcode = first & 0x0fu, .size = second & 0x7fu};
  // A page's frames are masked and use no extension.
  if ((first & 0x70) != 0 || (second & 0x80) == 0) return {.refusal = 1002};
  std::size_t extended = head.size == 126 ? 2 : head.size == 127 ? 8 : 0;
  head.length = 2 + extended + 4;
  if (bytes.size() < head.length) return {.needed = head.length};
  if (extended > 0) {
    head.size = 0;
    for (std::size_t i = 0; i < extended; ++i) {
      head.size = head.size << 8 | static_cast<unsigned char>(bytes[2 + i]);
    }
  }
  bool control = head.opcode >= 0x8;
  if (control && (head.size > 125 || !head.fin)) return {.refusal = 1002};
  if (head.size > limit) return {.refusal = 1009};
  std::memcpy(head.key, bytes.data() + 2 + extended, 4);
  return {.head = head};
}

void unmask(char* data, std::size_t size, const char* key, std::uint64_t offset) {
  char turned[4];
  for (std::size_t i = 0; i < 4; ++i) turned[i] = key[(offset + i) % 4];
  // Eight bytes at a time.
  std::uint32_t half;
  std::memcpy(&half, turned, 4);
  std::uint64_t word = (std::uint64_t{half} << 32) | half;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= word;
    std::memcpy(data + i, &chunk, 8);
  }
  for (; i < size; ++i) data[i] ^= turned[i % 4];
}

}  // namespace vantrel
