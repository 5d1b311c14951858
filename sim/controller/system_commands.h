#pragma once
// Handlers of the commands every connection uses: keep-alive, state,
// specification and transfer state.
#include "sim/engine/command.h"

namespace korvan::sim {

void RegisterSystemCommands(CommandTable& table);

}  // namespace korvan::sim
