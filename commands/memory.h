#pragma once
// Controller memory from the host: the Modbus coil and register areas
// (32-bit values as register pairs, low half first), the register areas by
// name (commands 144 and 145) and the named float arrays (146 and 147). None
// of these interprets the values it moves.
#include <cstdint>

#include "connection/connection.h"

namespace korvan::commands {

using connection::ControllerConnection;

// One entry of the register-area table: its area code and the width sent,
// or 20002 for an unknown name, a width the area does not take, or (when
// writing) a read-only area.
struct RegisterArea {
  uint8_t code = 0;
  uint8_t width = 0;
};
int32_t LookUpRegisterArea(const char* name, uint8_t width, bool write, RegisterArea* out);

// Count 0 sends nothing and returns 0.
int32_t ModbusGet0x(ControllerConnection& connection, uint16_t start, uint16_t count, uint8_t* bits);
int32_t ModbusSet0x(ControllerConnection& connection, uint16_t start, uint16_t count, const uint8_t* bits);
int32_t ModbusGet4x(ControllerConnection& connection, uint16_t start, uint16_t count, uint16_t* registers);
int32_t ModbusSet4x(ControllerConnection& connection, uint16_t start, uint16_t count, const uint16_t* registers);
// count 32-bit values in 2 x count registers from start.
int32_t ModbusGet32(ControllerConnection& connection, uint16_t start, uint16_t count, void* values);
int32_t ModbusSet32(ControllerConnection& connection, uint16_t start, uint16_t count, const void* values);

// (width x count + 7) / 8 bytes of packed values. 20035 beyond the payload
// limit; a read whose reply holds another number of bytes: 20100, nothing
// copied.
int32_t RegisterRead(ControllerConnection& connection, const char* area, uint8_t width, uint32_t start,
                     uint16_t count, uint8_t* buffer);
int32_t RegisterWrite(ControllerConnection& connection, const char* area, uint8_t width, uint32_t start,
                      uint16_t count, const uint8_t* buffer);

// count floats; 20035 beyond the payload limit; a read whose reply holds
// another number of values: 20100, nothing copied. A name that would not
// fit one message: 20002.
int32_t ArrayReadf(ControllerConnection& connection, const char* name, uint32_t first, uint32_t count, float* values);
int32_t ArrayWritef(ControllerConnection& connection, const char* name, uint32_t first, uint32_t count,
                    const float* values);

}  // namespace korvan::commands
