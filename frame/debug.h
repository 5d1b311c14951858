#pragma once
// Debug output: short printf-style messages to the system's debugger channel
// (standard error on request on POSIX, see platform/debug_out.h).
#include <cstdint>
#include <string>

namespace korvan::frame {

inline constexpr std::size_t kDebugBufferSize = 128;  // at most 127 characters a message

// Formats the message and passes it on while the debug level is not 0.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Accepted only while the current level is at most 3: writes
// "DebugSwitch to %d!\r\n" with the new level, then stores it. 0, or 3206
// (nothing changes) otherwise.
int32_t DebugSwitch(int level);

int DebugLevel();

// Start-up state: level 3, no last message.
void DebugReset();

// The last message formatted (for diagnostics and tests).
std::string LastDebugMessage();

}  // namespace korvan::frame
