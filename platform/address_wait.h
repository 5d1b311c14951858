#pragma once
// Waiting until an atomic word changes, and waking whoever waits on it: what
// std::atomic<T>::wait and notify_all do. Windows uses the system's
// WaitOnAddress instead: the C++ library of the mingw-w64 cross compiler (GCC
// 12's libstdc++, which has no futex there) notifies without holding the lock
// its waiters check the word under, so a wake-up can be lost and the waiter
// sleeps for good.
#include <atomic>
#include <cstdint>

namespace korvan::platform {

#if defined(_WIN32)
// Returns once the word no longer holds `old`.
void WaitWhileEqual(const std::atomic<uint64_t>& word, uint64_t old);
void WakeAllWaiters(std::atomic<uint64_t>& word);
#else
inline void WaitWhileEqual(const std::atomic<uint64_t>& word, uint64_t old) {
  word.wait(old, std::memory_order_acquire);
}
inline void WakeAllWaiters(std::atomic<uint64_t>& word) { word.notify_all(); }
#endif

}  // namespace korvan::platform
