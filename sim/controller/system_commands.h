#pragma once
// Handlers of the commands every connection uses: keep-alive, state,
// specification, transfer state and cyclic-upload switching.
#include "sim/engine/command.h"

namespace korvan::sim {

void RegisterSystemCommands(CommandTable& table);

}  // namespace korvan::sim
