// Threads that run bridge calls, started as calls need them up to a bound,
// so that a flood of calls queues instead of starting a thread each. Both
// shells use one.
//
//   WorkerPool pool(64);
//   pool.submit([&] { answer(bridge.handleCall(body)); });
//   ...
//   bridge.cancelAll();
//   if (!pool.drain(std::chrono::seconds(3))) exitLeavingCallsRunning();
//   // before what the calls use goes
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class WorkerPool {
 public:
  // Calls mostly wait on the network or a dialog, so a pool may be much
  // larger than the number of cores; its threads start only when needed.
  static constexpr std::size_t kDefaultThreads = 256;

  // At most `threads` run at once.
  explicit WorkerPool(std::size_t threads = kDefaultThreads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs what is queued, then stops the threads.
  ~WorkerPool();

  // Queues `job`; it runs on one of the threads. A job must not throw.
  void submit(std::function<void()> job);
  // Waits until nothing is queued or running, at most `limit`; true when
  // everything has finished.
  bool drain(std::chrono::milliseconds limit);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;              // threads asleep with nothing to run
  std::size_t spinning_ = 0;             // threads looking for the next job awake
  std::atomic<std::size_t> queued_ = 0;  // the queue's size, read while spinning
  std::size_t most_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Ends the process at once, for a shell whose drain found calls that
// ignored their cancel: waiting for them could take for ever, and what they
// use must not be destroyed under them. Saved work is on disk already.
[[noreturn]] void exitLeavingCallsRunning();

}  // namespace vantrel
