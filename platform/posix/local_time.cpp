/*
 * Gives the local wall-clock time split into fields, from a clock a test has installed or else
 * from the system's real-time clock broken down by localtime_r.
 */
#include "platform/local_time.h"

#include <atomic>
#include <ctime>

namespace korvan::platform {
namespace {

std::atomic<LocalTimeFn> g_source{nullptr};

DateTime SystemLocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  // tm counts years from 1900 and months from 0; milliseconds are truncated, so 123999999 ns gives
  // 123.
  return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace

DateTime LocalTime() {
  LocalTimeFn fn = g_source.load(std::memory_order_acquire);
  return fn ? fn() : SystemLocalTime();
}

void SetLocalTimeSourceForTesting(LocalTimeFn source) { g_source.store(source, std::memory_order_release); }

}  // namespace korvan::platform
