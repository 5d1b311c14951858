#pragma once
// The commands that store files in the simulated controller and send them
// back (see storage.h for where each kind is kept).
#include "sim/engine/command.h"

namespace korvan::sim {

// 3Files (130 to 135).
void RegisterThreeFileCommands(CommandTable& table);
// The controller's file system (208 to 211), flash blocks (140, 141), the
// controller log (222) and the binary-prefix query (169).
void RegisterControllerFileCommands(CommandTable& table);
// RAM files (136 to 139).
void RegisterRamFileCommands(CommandTable& table);
// Firmware (114, 198 to 202, 421).
void RegisterFirmwareCommands(CommandTable& table);

}  // namespace korvan::sim
