#pragma once
// Cyclic upload: the controller pushes a set of values again and again
// (push type 399) and the host keeps the latest copy per channel, so that a
// read costs no exchange. Enable hands the controller the cycle text and
// takes the layout it answers with (command 427); force-once asks for one
// copy now (command 428). Channel numbers are the caller's, 0 to 254; -1
// means every channel where a function says so.
#include <cstdint>
#include <span>

#include "commands/cycle_data.h"
#include "connection/connection.h"

namespace korvan::commands {

using connection::ControllerConnection;

inline constexpr int32_t kAllCycleChannels = -1;
inline constexpr int32_t kMaxCycleChannelNumber = 254;

// 0; 20002 for a channel outside 0 to 254; 20005 when four other channels
// are enabled; 20035 for a text longer than 2025 characters; 3201, 3203,
// 20037 from the text; 20038 when the controller's layout does not fit the
// text; the exchange's error. An enabled channel of the same number is
// reused, and stays stopped when the enable fails.
int32_t CycleUpEnable(ControllerConnection& connection, int32_t channel, float cycle, const char* text);
// Stops the channel (-1: all) on the host at once, then tells the
// controller, whether or not a channel had that number.
int32_t CycleUpDisable(ControllerConnection& connection, int32_t channel);
// One copy now (-1: one per enabled channel, in channel order); 20002 when
// no enabled channel has the number.
int32_t CycleUpForceOnce(ControllerConnection& connection, int32_t channel);
// Copies taken since the channel's enable; 0 when it is not enabled.
uint32_t CycleUpGetRecvTimes(ControllerConnection& connection, int32_t channel);
// The value at index of the item name (-1: the first enabled channel that
// has it): 0; 20002 when no enabled channel has the number (or none is
// enabled at all for -1); the errors of ReadCycleValue.
int32_t CycleUpRead(ControllerConnection& connection, int32_t channel, const char* name, uint32_t index,
                    CycleValue* value);

// A data copy (a type-399 push or a command-428 reply, the whole message):
// stored in the enabled channel its byte 10 names when its length fits the
// channel's layout, dropped otherwise.
void StoreCycleData(ControllerConnection& connection, std::span<const uint8_t> message);

}  // namespace korvan::commands
