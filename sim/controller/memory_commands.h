#pragma once
// Handlers of the memory commands: register areas by area code (144 write,
// 145 read) and named float arrays (146 write, 147 read), all on the one
// memory model (sim/controller/memory.h). Float arrays are the controller's
// own (TABLE, VR, MPOS, DPOS, UNITS) and those the command line defined.
#include "sim/engine/command.h"

namespace korvan::sim {

void RegisterMemoryCommands(CommandTable& table);

}  // namespace korvan::sim
