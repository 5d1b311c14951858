#pragma once
// The local wall-clock time with milliseconds, for log lines and file stamps.
#include <cstdint>

namespace korvan::platform {

struct DateTime {
  int year;    // four digits
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;
  int second;
  int millisecond;
};

using LocalTimeFn = DateTime (*)();

DateTime LocalTime();

// Tests fix the clock; nullptr restores the real one.
void SetLocalTimeSourceForTesting(LocalTimeFn source);

}  // namespace korvan::platform
