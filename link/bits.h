#pragma once
// Bit and byte helpers of the Modbus operations: coils are one per bit, first
// coil in bit 0.
#include <cstdint>

#include "frame/error_codes.h"

namespace korvan::link {

// 3401 for k above 7 (byte unchanged).
inline int32_t SetBit(uint8_t& byte, unsigned k, bool on) {
  if (k > 7) return kLinkBadArgument;
  if (on)
    byte = static_cast<uint8_t>(byte | (1u << k));
  else
    byte = static_cast<uint8_t>(byte & ~(1u << k));
  return kOk;
}

// 1 or 0; 0xFF for k above 7.
inline uint8_t TestBit(uint8_t byte, unsigned k) { return static_cast<uint8_t>(k > 7 ? 0xFF : (byte >> k) & 1); }

inline uint16_t SwapBytes(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

}  // namespace korvan::link
