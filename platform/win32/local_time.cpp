/*
 * Supplies the local date and time from the system clock, or from a function a test installs,
 * which LocalTime then calls instead until nullptr restores the system clock.
 */
#include "platform/local_time.h"

#include <windows.h>

#include <atomic>

namespace korvan::platform {
namespace {

// Null selects the system clock.
std::atomic<LocalTimeFn> g_source{nullptr};

DateTime SystemLocalTime() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return DateTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace

DateTime LocalTime() {
  LocalTimeFn fn = g_source.load(std::memory_order_acquire);
  return fn ? fn() : SystemLocalTime();
}

void SetLocalTimeSourceForTesting(LocalTimeFn source) { g_source.store(source, std::memory_order_release); }

}  // namespace korvan::platform
