#include "shell/socket_frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

// Heads a page may not send, heads cut short and heads read whole.
TEST(SocketFrames, heads_are_read_refused_or_waited_for) {
  struct Case {
    const char* what;
    std::string head;
    unsigned refusal;
    std::size_t needed;
    std::uint64_t size;
  };
  const std::string key = bytes({1, 2, 3, 4});
  const std::vector<Case> cases = {
      {"one byte", bytes({0x81}), 0, 2, 0},
      {"unmasked", bytes({0x81, 0x05}) + key, 1002, 0, 0},
      {"an extension bit", bytes({0xc1, 0x85}) + key, 1002, 0, 0},
      {"a control frame over 125 bytes", bytes({0x89, 0xfe, 0x00, 0x7e}) + key, 1002, 0, 0},
      {"a fragmented control frame", bytes({0x09, 0x80}) + key, 1002, 0, 0},
      {"over the limit", bytes({0x81, 0xfe, 0x04, 0x01}) + key, 1009, 0, 0},
      {"a 64-bit size past any limit", bytes({0x82, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0}) + key, 1009,
       0, 0},
      {"a 16-bit size without its key", bytes({0x81, 0xfe, 0x00, 0x80}), 0, 8, 0},
      {"a 64-bit size cut short", bytes({0x81, 0xff, 0x00}), 0, 14, 0},
      {"a short text frame", bytes({0x81, 0x85}) + key, 0, 0, 5},
      {"a 16-bit size", bytes({0x81, 0xfe, 0x01, 0x00}) + key, 0, 0, 256},
      {"a 64-bit size", bytes({0x02, 0xff, 0, 0, 0, 0, 0, 0, 0x04, 0x00}) + key, 0, 0, 1024},
  };
  for (const Case& c : cases) {
    HeadRead read = readFrameHead(c.head, 1024);
    EXPECT_EQ(read.refusal, c.refusal) << c.what;
    EXPECT_EQ(read.needed, c.needed) << c.what;
    ASSERT_EQ(read.head.has_value(), c.refusal == 0 && c.needed == 0) << c.what;
    if (read.head) {
      EXPECT_EQ(read.head->size, c.size) << c.what;
      EXPECT_EQ(read.head->length, c.head.size()) << c.what;
      EXPECT_EQ(std::string(read.head->key, 4), key) << c.what;
    }
  }
}

TEST(SocketFrames, a_payload_is_unmasked_from_any_offset) {
  const char key[4] = {0x0f, 0x33, 0x55, 0x7a};
  std::string text = "a payload longer than one word of eight bytes";
  std::string masked = text;
  for (std::size_t i = 0; i < masked.size(); ++i) masked[i] ^= key[i % 4];
  // In two pieces, the second starting part-way through the key.
  unmask(masked.data(), 13, key);
  unmask(masked.data() + 13, masked.size() - 13, key, 13);
  EXPECT_EQ(masked, text);
}

}  // namespace
}  // namespace vantrel
