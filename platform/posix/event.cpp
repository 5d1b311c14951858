/*
 * Implements the event with a mutex-guarded flag and a condition variable. Set raises the flag and
 * wakes waiters, Wait sleeps until it is raised, and an auto-reset event lowers it again for the
 * waiter that saw it.
 */
#include "platform/event.h"

#include <chrono>

namespace korvan::platform {

Event::Event(bool manual_reset, bool initially_set) : manual_(manual_reset), set_(initially_set) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  // Waking happens after the lock is dropped; a manual event stays set, so every waiter may go,
  // while an auto-reset event is taken by one.
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return set_; };
  if (ms == kWaitForever)
    cv_.wait(lock, ready);
  else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), ready))
    return false;
  // The waiter that saw the flag consumes it, so the next Wait blocks until another Set.
  if (!manual_) set_ = false;
  return true;
}

}  // namespace korvan::platform
