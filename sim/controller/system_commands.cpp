/*
 * Answers the commands every connection uses, each straight from ControllerState: keep-alive sends
 * nothing back, the state command sends run state and stopped task as one byte each, the
 * specification command records the secure id it carries, and the transfer-state query returns
 * whatever the block transfers last published.
 */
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
  // specification_length is capped at the 60-byte record, so a setting of 40 returns only the
  // first 40 bytes and a setting of 100 returns all 60.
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

}  // namespace

void RegisterSystemCommands(CommandTable& table) {
  table.Register(commands::kCmdKeepAlive, KeepAlive);
  table.Register(commands::kCmdGetState, GetState);
  table.Register(commands::kCmdGetSysSpecification, GetSpecification);
  table.Register(commands::kCmdTransferState, TransferStateQuery);
}

}  // namespace korvan::sim
