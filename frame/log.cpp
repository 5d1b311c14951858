#include "frame/log.h"

// Placeholder until the configuration and log land: the log stays closed.
namespace korvan::frame {

bool LogIsOpen() { return false; }
int32_t LogLevel() { return 0; }
void WriteLog(const char*, ...) {}

}  // namespace korvan::frame
