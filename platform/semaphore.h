#pragma once
// Counting semaphore with a maximum count, timed wait and try-wait.
#include <cstdint>
#if !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

#include "platform/event.h"

namespace korvan::platform {

class Semaphore {
 public:
  Semaphore(int32_t initial, int32_t maximum);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
#if defined(_WIN32)
  ~Semaphore();
#endif

  // True when a count was taken within ms.
  bool Wait(uint32_t ms = kWaitForever);
  bool TryWait() { return Wait(0); }
  // False (and no change) when the count would pass the maximum.
  bool Release(int32_t count = 1);
  // A snapshot, for tests and diagnostics.
  int32_t Count();

 private:
#if defined(_WIN32)
  void* handle_;  // the system's semaphore object
#else
  std::mutex mutex_;
  std::condition_variable cv_;
  int32_t count_;
  int32_t maximum_;
#endif
};

}  // namespace korvan::platform
