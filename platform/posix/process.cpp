#include "platform/process.h"

#include <unistd.h>

namespace korvan::platform {

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }
uint32_t ParentProcessId() { return static_cast<uint32_t>(::getppid()); }

}  // namespace korvan::platform
