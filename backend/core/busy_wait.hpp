// Waiting awake for a moment before sleeping. Waking a sleeping thread takes
// tens of microseconds, longer than a call to the local program or a local
// server often takes to answer, so the threads on that path look again for
// `kBusyWait` before they sleep:
//
//   lock.unlock();
//   waitAwake([&] { return queued.load(std::memory_order_acquire) > 0; });
//   lock.lock();
//   ready.wait(lock, [&] { return !queue.empty(); });
#pragma once

#include <chrono>

namespace vantrel {

inline constexpr std::chrono::microseconds kBusyWait{250};

// A moment's pause in a loop that waits without sleeping.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Until `ready()` or for `kBusyWait`, whichever comes first.
template <class Ready>
void waitAwake(Ready&& ready) {
  auto until = std::chrono::steady_clock::now() + kBusyWait;
  while (!ready() && std::chrono::steady_clock::now() < until) relax();
}

}  // namespace vantrel
