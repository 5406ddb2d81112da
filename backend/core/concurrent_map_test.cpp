/*
 * Checks that the map holds up under parallel writers and that its combined operations report what
 * they found.
 */
#include "core/concurrent_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

TEST(ConcurrentMap, threads_store_and_load_without_losing_entries) {
  ConcurrentMap<std::string, int> map;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread writes keys under its own number, so no other thread can change what it loads
    // back.
    threads.emplace_back([&map, t] {
      for (int i = 0; i < 500; ++i) {
        map.store(std::to_string(t) + ":" + std::to_string(i), i);
        EXPECT_EQ(map.load(std::to_string(t) + ":" + std::to_string(i)), i);
      }
    });
  }
  // Destroying the jthreads joins them, so all 8 * 500 stores are done before the count.
  threads.clear();
  EXPECT_EQ(map.size(), 4000u);
}

TEST(ConcurrentMap, load_or_store_keeps_the_first_value) {
  ConcurrentMap<std::string, int> map;
  EXPECT_EQ(map.loadOrStore("a", 1), std::make_pair(1, false));
  EXPECT_EQ(map.loadOrStore("a", 2), std::make_pair(1, true));
  EXPECT_EQ(map.loadAndDelete("a"), 1);
  EXPECT_EQ(map.load("a"), std::nullopt);
  EXPECT_FALSE(map.erase("a"));
}

}  // namespace
}  // namespace vantrel
