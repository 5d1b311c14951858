#pragma once
// The running process's place among processes.
#include <cstdint>

namespace korvan::platform {

uint32_t ProcessId();
// The parent's id; it changes when the parent ends (the child is handed on).
uint32_t ParentProcessId();
// Whether a process of that id is running now.
bool ProcessRunning(uint32_t id);

}  // namespace korvan::platform
