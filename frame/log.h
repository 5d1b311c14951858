#pragma once
// The diagnostic log, switched on by the configuration file.
#include <cstdint>

namespace korvan::frame {

bool LogIsOpen();
int32_t LogLevel();
// One log line: the time prefix, then the formatted message (no line end is
// added). Does nothing while the log is closed.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvan::frame
