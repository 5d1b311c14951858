#pragma once
// Handlers of the memory commands: register areas by area code (144 write,
// 145 read) and named float arrays (146 write, 147 read), all on the one
// memory model (sim/controller/memory.h). Float arrays are the controller's
// own (TABLE, VR, MPOS, DPOS, UNITS) and those the command line defined.
#include <cstdint>

#include "sim/engine/command.h"

namespace korvan::sim {

// The latest register-area request as it arrived (for tests and logs).
struct AreaRequestRecord {
  uint16_t command = 0;
  uint8_t code = 0;
  uint8_t width = 0;
  uint16_t count = 0;
  uint32_t start = 0;
};

void RegisterMemoryCommands(CommandTable& table);

}  // namespace korvan::sim
