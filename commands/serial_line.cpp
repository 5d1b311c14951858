/*
 * Serial-port services built on the general open: a port number becomes a connect string that both
 * opens share, a search walks port numbers with fast opens until one answers, and two
 * per-connection settings change the link engine's unit identifier and, once the controller
 * agrees, the local port's baud rate.
 */
#include "commands/serial_line.h"

#include <algorithm>
#include <cstdio>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "commands/session.h"
#include "connection/serial/serial_settings.h"
#include "connection/serial/serial_transport.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::commands {

std::string ComConnectString(uint32_t port) {
  char text[32];
  // The width is only a minimum, so port 12345 gives "COM12345".
  std::snprintf(text, sizeof text, "%s%4d", "COM", static_cast<int32_t>(port));
  return text;
}

int32_t OpenComPort(uint32_t port, void** handle_out) {
  return OpenController(connection::kLinkSerial, ComConnectString(port).c_str(), handle_out);
}

int32_t PeakComPort(uint32_t port, uint32_t timeout_ms, void** handle_out) {
  return FastOpenController(connection::kLinkSerial, ComConnectString(port).c_str(), timeout_ms, handle_out);
}

int32_t SearchComPorts(uint32_t first, uint32_t last, uint32_t* port_out, void** handle_out) {
  if (!port_out || !handle_out) return kErrBadArgument;
  // Counting in 64 bits with the end clamped keeps port <= end from wrapping when last is the
  // largest uint32; first > last skips the loop and gives kErrCom.
  const uint64_t end = std::min<uint64_t>(last, static_cast<uint64_t>(connection::kMaxComPort));
  for (uint64_t port = first; port <= end; ++port) {
    if (PeakComPort(static_cast<uint32_t>(port), kPortSearchTimeoutMs, handle_out) == kOk) {
      *port_out = static_cast<uint32_t>(port);
      return kOk;
    }
  }
  return kErrCom;
}

int32_t SetCurrentUnit(connection::ControllerConnection& connection, uint32_t unit) {
  // Only the low byte counts: unit 0x105 gives 5, and unit 0x100 gives 0 and so the default.
  const uint8_t low = static_cast<uint8_t>(unit & 0xFF);
  connection.engine().SetUnitId(low == 0 ? link::kDefaultUnitId : low);
  return kOk;
}

int32_t TempModBaud(connection::ControllerConnection& connection, uint32_t baud) {
  if (connection.link_type() != connection::kLinkSerial) return kErrBadArgument;
  uint8_t argument[4];
  StoreLe32(argument, baud);
  // Sent at the old rate; the local port is retuned only after the controller's answer, which a
  // retuned port could no longer hear.
  int32_t rc = CmdBytes(connection, kCmdTempModBaud, argument, sizeof argument);
  if (rc != kOk) return rc;
  // The controller has moved; a port that cannot follow shows in the next
  // request's time-out.
  const connection::SerialDefaults defaults = connection::GetSerialDefaults();
  if (auto* serial = dynamic_cast<connection::SerialTransport*>(connection.transport.get()))
    serial->SetLine(baud, defaults.parity, defaults.stop_bits);
  return kOk;
}

}  // namespace korvan::commands
