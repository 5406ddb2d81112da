/*
 * Checks the length and alphabet of 1000 new IDs, and through a set that no two of them are equal.
 */
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vantrel {
namespace {

TEST(NewId, is_26_base32_characters_and_never_repeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = newId();
    ASSERT_EQ(id.size(), 26u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
}  // namespace vantrel
