/*
 * Checks how the end of a context reaches its children, by cancellation and by deadline.
 */
#include "core/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel {
namespace {

TEST(CallContext, cancelling_reaches_children_and_wakes_waiters) {
  CallContext call;
  CallContext exchange(call, std::chrono::hours(1));
  int woken = 0;
  // The registration is kept in a variable because its death would remove the waker before the
  // cancel.
  auto registration = exchange.onCancel([&] { ++woken; });
  EXPECT_FALSE(exchange.error());
  call.cancel();
  EXPECT_EQ(woken, 1);
  ASSERT_TRUE(exchange.error());
  EXPECT_EQ(exchange.error()->message(), "context canceled");
  EXPECT_TRUE(exchange.error()->wraps(ErrorKind::Cancelled));
  // A waiter that registers late is woken at once.
  auto late = exchange.onCancel([&] { ++woken; });
  EXPECT_EQ(woken, 2);
}

TEST(CallContext, a_deadline_ends_the_context_and_a_child_keeps_the_earlier_one) {
  CallContext call;
  CallContext short_(call, std::chrono::milliseconds(20));
  // Its own hour is cut to the 20 ms of its parent, so the sleep of 30 ms outlasts both. The
  // outermost context has no deadline and keeps running.
  CallContext longer(short_, std::chrono::hours(1));
  EXPECT_EQ(longer.deadline(), short_.deadline());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(longer.error());
  EXPECT_EQ(longer.error()->message(), "context deadline exceeded");
  EXPECT_TRUE(longer.error()->wraps(ErrorKind::DeadlineExceeded));
  EXPECT_FALSE(call.error());
}

}  // namespace
}  // namespace vantrel
