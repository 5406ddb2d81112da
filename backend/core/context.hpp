// The context of one call: cancelled when the page abandons the call, and
// optionally bounded by a deadline. Work that waits checks it, and may ask
// to be woken at once when the call is cancelled.
//
//   CallContext call;
//   CallContext exchange(call, std::chrono::seconds(30));  // a child with a deadline
//   if (auto stop = exchange.error()) return fail(*stop);
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace vantrel {

class CallContext {
 public:
  using Clock = std::chrono::steady_clock;

  CallContext();
  // A child that ends with its parent, or after `timeout`, whichever comes first.
  CallContext(const CallContext& parent, Clock::duration timeout);
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  ~CallContext();

  // Cancels this context and its children; wakes everything waiting on them.
  void cancel();

  // Why the context ended: "context canceled" or "context deadline
  // exceeded"; nothing while it runs.
  std::optional<Error> error() const;
  std::optional<Clock::time_point> deadline() const;

  // The page's ID of the call, by which its other calls name it; empty
  // for the program's own calls.
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // Calls `wake` (from the cancelling thread) when the context is cancelled,
  // until the returned registration dies. Deadlines are not announced: a
  // waiter bounds its own wait by deadline().
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept = default;
    Registration& operator=(Registration&& other) noexcept = default;
    ~Registration();

    struct State;

   private:
    friend class CallContext;
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> wake) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::optional<Clock::time_point> deadline_;
  Registration parentLink_;
  std::string name_;
};

}  // namespace vantrel
