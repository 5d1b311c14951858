#pragma once
// The controller's memory: one model behind every road the host takes to
// it, so that a value written one way reads back the others where they name
// the same memory.
//
//   Modbus coils (functions 1, 5, 15)    = area M (code 6), coil i = M(i) = MODBUS_BIT(i)
//   Modbus registers (functions 3, 6, 16) = area D (code 8), register i = D(i) = MODBUS_REG(i);
//                                          MODBUS_LONG(i) and MODBUS_IEEE(i) are registers i
//                                          (low half) and i + 1 (high half) as an integer and
//                                          as a float, the pair order of the host's 32-bit calls
//   area VR (254, float bits)             = VR(i) = float array "VR"
//   area VR_INT (253, 32-bit integer)     = VR(i) as an integer: read truncated towards zero,
//                                          written as the float of the integer
//   areas TABLE and DT (17)               = TABLE(i) = float array "TABLE"; width 32 moves a
//                                          float, width 64 a double (the values are doubles)
//   area RTSV (250)                       = RTSV(i); width 32 a float, width 64 a double
//   area X (4, read only)                 = digital inputs IN(i)
//   area Y (5)                            = digital outputs OP(i)
//   area DA (251, float)                  = analog outputs AOUT(i)
//   area AD (252, float, read only)       = analog inputs AIN(i)
//   areas V (1) and Z (2)                 = 16-bit values V(i), Z(i); S (7): bits S(i)
//   areas C (9) and T (10)                = counters and timers C(i), T(i): width 1 their
//                                          state bit, 32 their value, 16 its low half
//   float arrays "MPOS", "DPOS", "UNITS"  = the axis parameters of axes 0, 1, ...
//
// 16-bit values are unsigned. Bits are packed eight to a byte from bit 0,
// wider values little-endian without gaps.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/controller/io.h"

namespace korvan::sim {

// How one value of an area at one width reads as a number.
enum class AreaValue : uint8_t { kBit, kU16, kI32, kF32, kF64 };

class ControllerMemory {
 public:
  static constexpr uint32_t kVrCount = 4096;
  static constexpr uint32_t kTableCount = 131072;
  static constexpr uint32_t kSmallAreaCount = 1024;  // V, Z, S, C, T, RTSV

  ControllerMemory(uint32_t coil_count, uint32_t register_count);

  // Modbus areas.
  uint32_t coil_count() const { return static_cast<uint32_t>(coils_.size()); }
  uint32_t register_count() const { return static_cast<uint32_t>(registers_.size()); }
  // True when [start, start + quantity) lies inside the area.
  bool CoilsInRange(uint32_t start, uint32_t quantity) const {
    return uint64_t{start} + quantity <= coils_.size();
  }
  bool RegistersInRange(uint32_t start, uint32_t quantity) const {
    return uint64_t{start} + quantity <= registers_.size();
  }
  bool coil(uint32_t address) const { return coils_.at(address) != 0; }
  void set_coil(uint32_t address, bool on) { coils_.at(address) = on ? 1 : 0; }
  uint16_t holding(uint32_t address) const { return registers_.at(address); }
  void set_holding(uint32_t address, uint16_t value) { registers_.at(address) = value; }

  // Register areas by area code (commands 144 and 145). Each returns 0 or a
  // controller status: 2062 for an unknown code or a width the area does
  // not have, 2024 for values beyond the area's end, 2023 for a write to a
  // read-only area. A refused write changes nothing.
  uint32_t ReadArea(uint8_t code, uint8_t width, uint32_t start, uint32_t count, std::vector<uint8_t>* packed) const;
  uint32_t WriteArea(uint8_t code, uint8_t width, uint32_t start, uint32_t count, std::span<const uint8_t> packed);
  // One value as a number, for the interpreter; the same checks.
  uint32_t GetAreaValue(uint8_t code, uint8_t width, uint32_t index, double* value) const;
  uint32_t SetAreaValue(uint8_t code, uint8_t width, uint32_t index, double value);
  // Number of values in the area, 0 for an unknown code.
  uint32_t AreaSize(uint8_t code) const;

  // The named float arrays of the controller's own ("TABLE", "VR", "MPOS",
  // "DPOS", "UNITS"; upper-case names). False when the name is none of them;
  // otherwise *status is 0 or 2024 (beyond the end; nothing moved).
  bool ReadSystemArray(const std::string& name, uint32_t first, uint32_t count, std::vector<float>* values,
                       uint32_t* status) const;
  bool WriteSystemArray(const std::string& name, uint32_t first, std::span<const float> values, uint32_t* status);

  ControllerIo io;
  std::vector<float> vr;
  std::vector<double> table;
  std::vector<uint16_t> v, z;
  std::vector<uint8_t> s;
  std::vector<uint8_t> counter_bits, timer_bits;
  std::vector<int32_t> counters, timers;
  std::vector<double> rtsv;

 private:
  std::vector<uint8_t> coils_;
  std::vector<uint16_t> registers_;
};

}  // namespace korvan::sim
