#pragma once
// The auto-upload switch that a close needs.
#include <cstdint>

#include "commands/envelope.h"

namespace korvan::commands {

// Removes the connection's auto-upload callback. Host side only for now:
// switching the controller's auto-upload messages off (a direct command)
// comes with push handling.
void StopAutoUpload(ControllerConnection& connection);

}  // namespace korvan::commands
