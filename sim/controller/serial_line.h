#pragma once
// The controller's serial line as the command table sees it: the baud-rate
// change (command 226). The controller answers at its old rate and then
// moves; the serial front-end carries out the move (state.line_change).
#include "sim/engine/command.h"

namespace korvan::sim {

void RegisterSerialLineCommands(CommandTable& table);

}  // namespace korvan::sim
