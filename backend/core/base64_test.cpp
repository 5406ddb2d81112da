/*
 * Checks both directions against the same pairs, then the texts that decoding must refuse.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(Base64, encodes_and_decodes_the_rfc_4648_vectors) {
  // The last pair has bytes above 0x7f and a zero byte, whose explicit length keeps it in the
  // string.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes);
  }
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg=="})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace vantrel
