#include "platform/address_wait.h"

// WaitOnAddress came with Windows 8.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#include <windows.h>

namespace korvan::platform {

static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free);

void WaitWhileEqual(const std::atomic<uint64_t>& word, uint64_t old) {
  // The system compares the word's bytes with `old` itself, so a change
  // between the load and the wait is never slept through.
  volatile void* address = const_cast<std::atomic<uint64_t>*>(&word);
  while (word.load(std::memory_order_acquire) == old) WaitOnAddress(address, &old, sizeof old, INFINITE);
}

void WakeAllWaiters(std::atomic<uint64_t>& word) { WakeByAddressAll(&word); }

}  // namespace korvan::platform
