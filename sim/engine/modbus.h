#pragma once
// The standard Modbus functions on the controller's coil and register areas.
#include <cstdint>
#include <span>
#include <vector>

#include "sim/controller/memory.h"

namespace korvan::sim {

// Answers the request PDU (unit, function, data) into reply (unit, function,
// data; the exception form on failure). Returns the exception code, 0 for a
// normal reply. Checks go function, then quantity and form (3), then address
// range (2), so a refused request changes nothing.
uint8_t HandleModbus(ControllerMemory& memory, std::span<const uint8_t> pdu, std::vector<uint8_t>* reply);

}  // namespace korvan::sim
