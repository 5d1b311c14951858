#include "sim/controller/system_commands.h"

#include <algorithm>

#include "commands/command_numbers.h"
#include "sim/controller/state.h"

namespace korvan::sim {
namespace {

void KeepAlive(ControllerState&, const CommandRequest&, CommandReply& reply) { reply.NoReply(); }

void GetState(ControllerState& state, const CommandRequest&, CommandReply& reply) {
  reply.AppendU8(state.run_state);
  reply.AppendU8(state.stopped_task);
}

void GetSpecification(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint32_t secure_id = 0;
  if (!request.U32(6, &secure_id)) return reply.Fail(kStatusBadArgument);
  state.secure_id = secure_id;
  size_t n = std::min<size_t>(state.specification_length, SysSpecification::kSize);
  reply.AppendBytes(std::span<const uint8_t>(state.specification.bytes()).first(n));
}

void TransferStateQuery(ControllerState& state, const CommandRequest&, CommandReply& reply) {
  reply.AppendU32(state.transfer.bytes_held);
  reply.AppendU32(state.transfer.total_length);
  reply.AppendU32(state.transfer.command);
  reply.AppendU32(state.transfer.ram_file);
  reply.AppendU16(state.transfer.last_block);
}

// Channel, enable flag, cycle value and cycle text. Switching a channel off
// always succeeds; switching one on needs the cyclic-upload model, which this
// controller does not have yet.
void CycleUpload(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  CycleUploadRequest r;
  uint8_t enable = 0;
  if (!request.U8(6, &r.channel) || !request.U8(7, &enable) || !request.F32(8, &r.value) ||
      !request.Text(12, &r.text))
    return reply.Fail(kStatusBadArgument);
  r.enable = enable != 0;
  state.cycle_requests.push_back(r);
  while (state.cycle_requests.size() > ControllerState::kCycleHistory) state.cycle_requests.pop_front();
  if (r.enable) reply.Fail(kStatusNotSupported);
}

}  // namespace

void RegisterSystemCommands(CommandTable& table) {
  table.Register(commands::kCmdKeepAlive, KeepAlive);
  table.Register(commands::kCmdGetState, GetState);
  table.Register(commands::kCmdGetSysSpecification, GetSpecification);
  table.Register(commands::kCmdTransferState, TransferStateQuery);
  table.Register(commands::kCmdCycleUpSet, CycleUpload);
}

}  // namespace korvan::sim
