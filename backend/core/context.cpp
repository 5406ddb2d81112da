/*
 * Carries cancellation from a context to its children through one list of wakers per context. A
 * child registers a waker with its parent that cancels the child's own state, so a cancel runs
 * down the tree with each parent's lock held. Deadlines wake nobody; they are compared with the
 * clock when error() is called.
 */
#include "core/context.hpp"

namespace vantrel {

struct CallContext::Registration::State {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void()>> wakers;
};

struct CallContext::Shared {
  std::shared_ptr<Registration::State> state = std::make_shared<Registration::State>();
};

namespace {

// Wakers run under the lock, so a registration that is being dropped waits
// until its waker has returned and is never called afterwards.
void cancelState(CallContext::Registration::State& state) {
  // The mutex is not recursive: a waker must not call back into this context or drop its own
  // registration.
  std::lock_guard lock(state.mutex);
  if (state.cancelled) return;
  state.cancelled = true;
  for (auto& [id, wake] : state.wakers) wake();
}

}  // namespace

CallContext::CallContext() : shared_(std::make_shared<Shared>()) {}

CallContext::CallContext(const CallContext& parent, Clock::duration timeout)
    : shared_(std::make_shared<Shared>()), deadline_(Clock::now() + timeout) {
  // A child asking for an hour under a parent with 20 ms left gets the parent's deadline.
  if (parent.deadline_ && *parent.deadline_ < *deadline_) deadline_ = parent.deadline_;
  std::weak_ptr<Shared> self = shared_;
  // If the parent is already cancelled, this wakes at once and the child starts out cancelled.
  parentLink_ = parent.onCancel([self] {
    if (auto shared = self.lock()) cancelState(*shared->state);
  });
}

CallContext::~CallContext() = default;

void CallContext::cancel() { cancelState(*shared_->state); }

std::optional<Error> CallContext::error() const {
  {
    std::lock_guard lock(shared_->state->mutex);
    if (shared_->state->cancelled) return Error("context canceled", ErrorKind::Cancelled);
  }
  if (deadline_ && Clock::now() >= *deadline_) {
    return Error("context deadline exceeded", ErrorKind::DeadlineExceeded);
  }
  return std::nullopt;
}

std::optional<CallContext::Clock::time_point> CallContext::deadline() const { return deadline_; }

CallContext::Registration CallContext::onCancel(std::function<void()> wake) const {
  // Declared before the lock, so that if `wake` throws, the lock is released before the destructor
  // takes it.
  Registration registration;
  std::lock_guard lock(shared_->state->mutex);
  registration.state_ = shared_->state;
  registration.id_ = shared_->state->next++;
  if (shared_->state->cancelled) wake();
  shared_->state->wakers.emplace(registration.id_, std::move(wake));
  return registration;
}

CallContext::Registration::~Registration() {
  // Empty when default-constructed or moved from.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->wakers.erase(id_);
}

}  // namespace vantrel
