#pragma once
// The diagnostic log, switched on by the configuration file. One file shared
// by every connection and thread; each line is written whole under a lock, so
// lines of simultaneous callers never mix.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/local_time.h"

namespace korvan::frame {

// A message is cut to this many characters (the prefix comes on top).
inline constexpr std::size_t kLogMessageMax = 1023;

bool LogIsOpen();
// The configured level: 0 no log, 1 or more the log is open, 2 or more the
// time-out settings are logged too.
int32_t LogLevel();

// One log line: the time prefix, then the formatted message (no line end is
// added). Does nothing while the log is closed.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLogV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// The same, only when the log level is at least min_level.
void WriteLogAt(int32_t min_level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Start-up: keeps the level and, when it is not 0, opens the file for
// appending. False when the file cannot be opened (the library then runs
// without a log). Closes a log that is already open first.
bool OpenLog(int32_t level, const std::string& path);
// Unload: closes the file; the level goes back to 0.
void CloseLog();

// "dd/mm/yyyy\thh:mm:ss:mmm  " for the given time.
std::string LogPrefix(const platform::DateTime& time);

}  // namespace korvan::frame
