/*
 * Stops cyclic upload through a connection pointer. It clears enabled on each slot holding
 * channel, or on every slot for kAllCycleChannels. It then sends a hand-built 13-byte command-427
 * request with enable 0 and returns CmdRaw's result.
 */
#include "commands/cycle_up_disable.h"

#include "commands/command_numbers.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::commands {

int32_t CycleUpDisable(ControllerConnection* c, int32_t channel) {
  if (!c || !c->IsOpen()) return kErrInvalidHandle;
  for (connection::CycleSlot& slot : c->cycle_slots) {
    if (channel == kAllCycleChannels || (slot.enabled.load() && slot.channel.load() == channel))
      slot.enabled.store(false);
  }
  // channel, enable 0, cycle value 0.0, empty text.
  uint8_t request[13] = {};
  PutRequestHeader(request, sizeof request, kCmdCycleUpSet);
  request[6] = static_cast<uint8_t>(channel);
  request[7] = 0;
  StoreLeF32(request + 8, 0.0f);
  request[12] = 0;
  uint8_t reply[kMessageBufferSize];
  return CmdRaw(c, request, reply);
}

}  // namespace korvan::commands
