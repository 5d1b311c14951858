#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace korvan::platform {

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }
uint32_t ParentProcessId() { return static_cast<uint32_t>(::getppid()); }

// A process we may not signal is running all the same.
bool ProcessRunning(uint32_t id) {
  return id != 0 && (::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM);
}

}  // namespace korvan::platform
