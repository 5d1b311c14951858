#pragma once
// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final
// inversion. Sent low-order byte first.
#include <cstddef>
#include <cstdint>

namespace korvan::link {

uint16_t Crc16Modbus(const uint8_t* data, size_t length, uint16_t crc = 0xFFFF);

}  // namespace korvan::link
