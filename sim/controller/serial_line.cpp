#include "sim/controller/serial_line.h"

#include "commands/command_numbers.h"
#include "sim/controller/state.h"

namespace korvan::sim {
namespace {

// Rates a UART divides down to within a few per cent from common clocks;
// anything outside is refused rather than leaving the line unusable.
constexpr uint32_t kLowestBaud = 300;
constexpr uint32_t kHighestBaud = 4000000;

void TempModBaud(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint32_t baud = 0;
  if (!request.U32(6, &baud) || baud < kLowestBaud || baud > kHighestBaud) return reply.Fail(kStatusBadArgument);
  state.line_change = baud;
  ++state.line_changes;
}

}  // namespace

void RegisterSerialLineCommands(CommandTable& table) { table.Register(commands::kCmdTempModBaud, TempModBaud); }

}  // namespace korvan::sim
