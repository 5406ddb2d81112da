#include "prepare/keychain.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(QuoteText, escapes_what_does_not_print) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"Dev", R"("Dev")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"tab\tline\nbell\a", R"("tab\tline\nbell\a")"},
      {std::string("\0x\x1f\x7f", 4), R"("\x00x\x1f\x7f")"},
      {"caf\u00e9 \u65e5\u672c \U0001F600", "\"caf\u00e9 \u65e5\u672c \U0001F600\""},
      {"nb\u00a0sp\u2028", R"("nb\u00a0sp\u2028")"},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.text), c.quoted);
}

TEST(MemoryKeychain, keeps_items_by_service_and_account) {
  MemoryKeychain keychain;
  EXPECT_EQ(keychain.read("s", "a").error().message(), "secret not found in keyring");
  ASSERT_TRUE(keychain.write("s", "a", "one"));
  ASSERT_TRUE(keychain.write("s", "a", "two"));
  EXPECT_EQ(keychain.read("s", "a").value(), "two");
  EXPECT_FALSE(keychain.read("other", "a"));
  ASSERT_TRUE(keychain.remove("s", "a"));
  EXPECT_EQ(keychain.remove("s", "a").error().message(), "secret not found in keyring");
}

}  // namespace
}  // namespace vantrel
