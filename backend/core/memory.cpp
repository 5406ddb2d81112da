#include "core/memory.hpp"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json_reader.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// How long the heaps keep what a large call freed, for the next one.
constexpr auto kKeptFor = std::chrono::seconds(2);

// Trims the heaps once no large call has ended for `kKeptFor`.
class Trimmer {
 public:
  void due() {
    std::lock_guard lock(mutex_);
    at_ = Clock::now() + kKeptFor;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return at_.has_value(); });
      if (changed_.wait_until(lock, *at_,
                              [&] { return at_.has_value() && Clock::now() >= *at_; })) {
        at_.reset();
        lock.unlock();
        releaseLargeParsers();
        malloc_trim(0);
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> at_;
  std::thread thread_;
};

}  // namespace

void returnLargeBlocks() {
  // A fixed threshold also stops glibc from raising it after each large free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

void returnFreePagesSoon() {
  // Lives as long as the process: its thread may be waiting at exit.
  static Trimmer* trimmer = new Trimmer;
  trimmer->due();
}

}  // namespace vantrel
