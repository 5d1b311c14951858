#pragma once
// The auto-upload switch that a close needs.
#include <cstdint>

#include "commands/envelope.h"

namespace korvan::commands {

// Switches the controller's auto-upload messages off and removes the
// connection's callback.
int32_t StopAutoUpload(ControllerConnection* connection);

}  // namespace korvan::commands
