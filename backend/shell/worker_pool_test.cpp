#include "shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantrel {
namespace {

TEST(WorkerPool, runs_more_jobs_than_threads_and_drains) {
  std::atomic<int> done = 0, running = 0, most = 0;
  {
    WorkerPool pool(4);
    for (int i = 0; i < 100; ++i) {
      pool.submit([&] {
        int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        ++done;
      });
    }
    EXPECT_TRUE(pool.drain(std::chrono::seconds(30)));
    EXPECT_EQ(done, 100);
    EXPECT_LE(most, 4);
    pool.submit([&] { ++done; });
  }  // what is queued runs before the pool stops
  EXPECT_EQ(done, 101);
}

TEST(WorkerPool, grows_to_run_every_waiting_job_at_once_up_to_its_bound) {
  // Each job waits until all of them have started: only a pool that grows
  // for each of them finishes.
  std::atomic<int> started = 0;
  WorkerPool pool(150);
  for (int i = 0; i < 150; ++i) {
    pool.submit([&] {
      ++started;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (started < 150 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  EXPECT_TRUE(pool.drain(std::chrono::seconds(30)));
  EXPECT_EQ(started, 150);
}

TEST(WorkerPool, drain_gives_up_after_its_limit) {
  WorkerPool pool(1);
  std::atomic<bool> release = false;
  pool.submit([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(pool.drain(std::chrono::milliseconds(50)));
  release = true;
  EXPECT_TRUE(pool.drain(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace vantrel
