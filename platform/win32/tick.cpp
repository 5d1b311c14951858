#include "platform/tick.h"

#include <windows.h>

#include <atomic>

namespace korvan::platform {
namespace {
std::atomic<TickFn> g_source{nullptr};
}  // namespace

uint32_t Tick() {
  TickFn fn = g_source.load(std::memory_order_acquire);
  // The system's own 32-bit counter, wrapping every 49.7 days.
  return fn ? fn() : static_cast<uint32_t>(GetTickCount());
}

void SetTickSourceForTesting(TickFn source) { g_source.store(source, std::memory_order_release); }

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace korvan::platform
