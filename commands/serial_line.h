#pragma once
// The serial family's services: opening by port number, the port search,
// the unit identifier of a connection and the temporary baud-rate change.
#include <cstdint>
#include <string>

#include "connection/connection.h"

namespace korvan::commands {

// What a port search gives each port to answer the specification query.
inline constexpr uint32_t kPortSearchTimeoutMs = 300;

// "COM" and the number right-aligned in four places ("COM   3"), as the
// port-number helpers name a port.
std::string ComConnectString(uint32_t port);

// The normal open of COMn.
int32_t OpenComPort(uint32_t port, void** handle_out);
// The fast open of COMn: timeout_ms governs the first exchange.
int32_t PeakComPort(uint32_t port, uint32_t timeout_ms, void** handle_out);
// Ports first to last in increasing order, each with a fast open of
// kPortSearchTimeoutMs; the first that answers is opened and its number
// written. 20007 when first > last or none answers. Numbers above 1024 can
// name no port, so the search ends there.
int32_t SearchComPorts(uint32_t first, uint32_t last, uint32_t* port_out, void** handle_out);

// The link engine's unit identifier for this connection (low byte, 0 gives
// 254); any link type.
int32_t SetCurrentUnit(connection::ControllerConnection& connection, uint32_t unit);
// Command 226 with the new rate; when the controller agrees, this port moves
// to it (the process defaults for parity and stop bits). 20002 on a link
// that is not serial, before anything is sent.
int32_t TempModBaud(connection::ControllerConnection& connection, uint32_t baud);

}  // namespace korvan::commands
