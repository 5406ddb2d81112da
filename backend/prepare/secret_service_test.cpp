// Runs against a real Secret Service: secret_service_test.sh starts
// gnome-keyring-daemon in a private D-Bus session and runs these cases in
// two processes, so the second shows that items outlive the first.
#include "prepare/secret_service.hpp"

#include <gtest/gtest.h>

#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

constexpr std::string_view kAccount = "\"Dev\" https://api.example:8443";

TEST(SecretService, stores_an_item_for_a_later_process) {
  SecretServiceKeychain keychain;
  ASSERT_TRUE(keychain.write(kBearerService, kAccount, "first"));
  auto replaced = keychain.write(kBearerService, kAccount, "t\u00f6ken with spaces");
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(keychain.read(kBearerService, kAccount).value(), "t\u00f6ken with spaces");
}

TEST(SecretService, a_later_process_finds_the_item_and_removes_it) {
  SecretServiceKeychain keychain;
  auto read = keychain.read(kBearerService, kAccount);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "t\u00f6ken with spaces");
  // Another service, or another origin, is another item.
  EXPECT_EQ(errorMessage(keychain.read(kVariablesService, kAccount)),
            "secret not found in keyring");
  EXPECT_EQ(errorMessage(keychain.read(kBearerService, "\"Dev\" https://api.example")),
            "secret not found in keyring");
  ASSERT_TRUE(keychain.remove(kBearerService, kAccount));
  EXPECT_EQ(errorMessage(keychain.read(kBearerService, kAccount)), "secret not found in keyring");
  EXPECT_EQ(errorMessage(keychain.remove(kBearerService, kAccount)), "secret not found in keyring");
}

TEST(SecretService, refuses_a_write_over_the_limit_and_keeps_the_old_value) {
  SecretServiceKeychain keychain;
  ASSERT_TRUE(keychain.write(kVariablesService, kAccount, "kept"));
  auto written = keychain.write(kVariablesService, kAccount, std::string(4000, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(errorMessage(written), "data passed to Set was too big");
  EXPECT_EQ(keychain.read(kVariablesService, kAccount).value(), "kept");
  ASSERT_TRUE(keychain.remove(kVariablesService, kAccount));
}

}  // namespace
}  // namespace vantrel
