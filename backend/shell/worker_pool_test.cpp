#include "shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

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

TEST(WorkerPool, runs_jobs_that_come_while_its_threads_are_awake_or_asleep) {
  // Gaps shorter and longer than an idle thread stays awake, single jobs
  // and bursts larger than the pool: none is left in the queue.
  for (std::size_t threads : {1, 3}) {
    for (auto gap : {0us, 50us, 400us, 2000us}) {
      std::atomic<int> done = 0;
      WorkerPool pool(threads);
      for (int i = 0; i < 20; ++i) {
        for (int burst = 0; burst < 1 + i % 5; ++burst) pool.submit([&] { ++done; });
        std::this_thread::sleep_for(gap);
      }
      EXPECT_TRUE(pool.drain(std::chrono::seconds(30)));
      EXPECT_EQ(done, 60) << threads << " threads, a gap of " << gap.count() << " us";
    }
  }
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
