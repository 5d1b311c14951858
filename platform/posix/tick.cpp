/*
 * Provides a millisecond tick from the monotonic clock, or from a function installed for tests,
 * plus a millisecond sleep.
 */
#include "platform/tick.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace korvan::platform {
namespace {
std::atomic<TickFn> g_source{nullptr};

uint32_t MonotonicTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Wraps modulo 2^32 ms, about every 49.7 days.
  return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t Tick() {
  // The acquire load pairs with the release store in SetTickSourceForTesting.
  TickFn fn = g_source.load(std::memory_order_acquire);
  return fn ? fn() : MonotonicTick();
}

void SetTickSourceForTesting(TickFn source) { g_source.store(source, std::memory_order_release); }

void SleepMs(uint32_t ms) {
  // Zero yields the processor instead of sleeping.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace korvan::platform
