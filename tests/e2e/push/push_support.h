#pragma once
// Shared by the push tests: waiting for a condition with a generous limit,
// and reading what the simulated controller's cyclic upload holds.
#include <chrono>
#include <functional>
#include <thread>

namespace korvan::e2e {

// Polls until done() holds; false after timeout_ms.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace korvan::e2e
