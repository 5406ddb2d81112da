#include "shell/worker_pool.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/busy_wait.hpp"

namespace vantrel {

WorkerPool::WorkerPool(std::size_t threads) : most_(threads) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    // A thread more when the idle ones are all spoken for.
    if (queue_.size() > waiting_ + spinning_ && threads_.size() < most_) {
      threads_.emplace_back([this] { run(); });
    }
    // A thread that is awake takes the job without being woken.
    if (queue_.size() <= spinning_) return;
  }
  work_.notify_one();
}

bool WorkerPool::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    // Calls that follow one another (a page's saves, its sends one after
    // another) find a thread awake.
    if (queue_.empty() && !stopping_) {
      ++spinning_;
      lock.unlock();
      waitAwake([&] { return queued_.load(std::memory_order_acquire) > 0; });
      lock.lock();
      --spinning_;
    }
    ++waiting_;
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return;  // stopping, with nothing left to run
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before it counts as done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

void exitLeavingCallsRunning() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vantrel
