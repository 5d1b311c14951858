#pragma once
// Counting semaphore with a maximum count, timed wait and try-wait.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/event.h"

namespace korvan::platform {

class Semaphore {
 public:
  Semaphore(int32_t initial, int32_t maximum);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // True when a count was taken within ms.
  bool Wait(uint32_t ms = kWaitForever);
  bool TryWait() { return Wait(0); }
  // False (and no change) when the count would pass the maximum.
  bool Release(int32_t count = 1);
  int32_t Count();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int32_t count_;
  int32_t maximum_;
};

}  // namespace korvan::platform
