#include "commands/cyclic_upload.h"

#include "commands/command_numbers.h"
#include "commands/cycle_channels.h"

namespace korvan::commands {

int32_t CycleUpDisable(ControllerConnection& c, int32_t channel) {
  for (CycleChannel& slot : c.State<CycleChannels>().slots) {
    if (channel == kAllCycleChannels || (slot.enabled.load() && slot.channel.load() == channel))
      slot.enabled.store(false);
  }
  // channel, enable 0, cycle value 0.0, empty text.
  RequestWriter request(kCmdCycleUpSet);
  request.U8(static_cast<uint8_t>(channel)).U8(0).F32(0.0f).Text("");
  Reply reply;
  return Exchange(c, request, reply);
}

}  // namespace korvan::commands
