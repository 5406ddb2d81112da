/*
 * Checks that wrapping keeps the lower error reachable, and that TRY either yields a value or
 * leaves the function.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

Expected<int> parsePositive(int value) {
  if (value <= 0) return fail("Enter a positive number");
  return value;
}

// For 4, TRY yields 4 and the result is 8. For -1, it returns the error from here before anything
// is multiplied.
Expected<int> doubled(int value) { return 2 * TRY(parsePositive(value)); }

TEST(Error, wrapping_keeps_the_cause_and_what_it_is_about) {
  Error cause("context deadline exceeded", ErrorKind::DeadlineExceeded);
  Error error = Error::wrap("Cannot send: ", cause);
  EXPECT_EQ(error.message(), "Cannot send: context deadline exceeded");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->message(), "context deadline exceeded");
  EXPECT_TRUE(error.wraps(ErrorKind::DeadlineExceeded));
  EXPECT_FALSE(error.wraps(ErrorKind::Cancelled));
}

TEST(Error, try_passes_values_on_and_errors_up) {
  EXPECT_EQ(doubled(4).value(), 8);
  EXPECT_EQ(errorMessage(doubled(-1)), "Enter a positive number");
}

}  // namespace
}  // namespace vantrel
