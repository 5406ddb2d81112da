/*
 * Checks the quoting of text and the two layers of the keychain. MemoryKeychain is tested through
 * the public calls, while OpenKeychain exposes its stored strings so that the tests can compare
 * the stored form and plant items that write would not produce.
 */
#include "prepare/keychain.hpp"

#include <gtest/gtest.h>

#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

TEST(QuoteText, escapes_what_does_not_print) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The explicit length of 4 keeps the leading NUL, where a C string would end. In the last case
  // neither 0xff nor the unfinished 0xc3 forms a character, so both are escaped as bytes.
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
  EXPECT_EQ(errorMessage(keychain.read("s", "a")), "secret not found in keyring");
  ASSERT_TRUE(keychain.write("s", "a", "one"));
  ASSERT_TRUE(keychain.write("s", "a", "two"));
  EXPECT_EQ(keychain.read("s", "a").value(), "two");
  EXPECT_FALSE(keychain.read("other", "a"));
  ASSERT_TRUE(keychain.remove("s", "a"));
  EXPECT_EQ(errorMessage(keychain.remove("s", "a")), "secret not found in keyring");
}

// A keychain whose stored items the test can see and set.
class OpenKeychain final : public Keychain {
 public:
  // Keyed by account alone; the service is ignored.
  std::map<std::string, std::string> items;

 protected:
  Expected<std::string> readStored(std::string_view, std::string_view account) override {
    auto found = items.find(std::string(account));
    if (found == items.end()) return fail(std::string(kSecretNotFound));
    return found->second;
  }
  Expected<void> writeStored(std::string_view, std::string_view account,
                             std::string_view stored) override {
    items[std::string(account)] = stored;
    return {};
  }
  // Succeeds for a missing item too, unlike MemoryKeychain.
  Expected<void> removeStored(std::string_view, std::string_view account) override {
    items.erase(std::string(account));
    return {};
  }
};

TEST(Keychain, keeps_secrets_in_the_stored_form_and_reads_every_form) {
  OpenKeychain keychain;
  ASSERT_TRUE(keychain.write("s", "a", "p\u00e4ss word"));
  EXPECT_EQ(keychain.items["a"], "vantrel-base64:cMOkc3Mgd29yZA==");
  // The surrounding whitespace shows that trimming happens before the marker is recognised.
  keychain.items["hex"] = "  vantrel-hex:736563726574\n";
  keychain.items["plain"] = " as stored ";
  keychain.items["damaged"] = "vantrel-base64:***";
  EXPECT_EQ(keychain.read("s", "a").value(), "p\u00e4ss word");
  EXPECT_EQ(keychain.read("s", "hex").value(), "secret");
  EXPECT_EQ(keychain.read("s", "plain").value(), "as stored");
  EXPECT_EQ(errorMessage(keychain.read("s", "damaged")),
            "The keychain item is damaged. Store it again");
}

TEST(Keychain, a_write_over_4096_bytes_is_refused_and_writes_nothing) {
  OpenKeychain keychain;
  // 3 + 1 + the marker (15) + Base64 of 3,057 bytes (4,076) is 4,095.
  EXPECT_TRUE(keychain.write("svc", "a", std::string(3057, 'x')));
  // 3,060 bytes become 4,080 in Base64; with 3 + 1 + 15 that is 4,099, over the limit.
  auto written = keychain.write("svc", "b", std::string(3060, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(errorMessage(written), "data passed to Set was too big");
  EXPECT_EQ(keychain.items.count("b"), 0u);
}

}  // namespace
}  // namespace vantrel
