#pragma once
// Cyclic upload: so far switching it off (command 427 with enable 0), as
// every open does for all channels.
#include <cstdint>

#include "commands/envelope.h"

namespace korvan::commands {

inline constexpr int32_t kAllCycleChannels = -1;

// The host-side channel(s) stop at once; the message is sent even when no
// channel had that number. channel -1: every channel.
int32_t CycleUpDisable(ControllerConnection& connection, int32_t channel);

}  // namespace korvan::commands
