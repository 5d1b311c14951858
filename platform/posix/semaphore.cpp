/*
 * A counting semaphore built on a mutex and a condition variable: Wait takes one unit, blocking up
 * to ms or forever, and Release adds units without passing maximum.
 */
#include "platform/semaphore.h"

#include <chrono>

namespace korvan::platform {

Semaphore::Semaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}

bool Semaphore::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return count_ > 0; };
  if (ms == kWaitForever)
    cv_.wait(lock, ready);
  else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), ready))
    return false;
  --count_;
  return true;
}

bool Semaphore::Release(int32_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The test is arranged so the sum never overflows: with count_ 3 and maximum_ 4, Release(2)
    // fails because 3 > 2.
    if (count <= 0 || count_ > maximum_ - count) return false;
    count_ += count;
  }
  if (count == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
  return true;
}

int32_t Semaphore::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace korvan::platform
