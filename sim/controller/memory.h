#pragma once
// The controller's Modbus areas: coils (one bit each) and holding registers.
#include <cstdint>
#include <vector>

namespace korvan::sim {

class ModbusMemory {
 public:
  ModbusMemory(uint32_t coil_count, uint32_t register_count)
      : coils_(coil_count, 0), registers_(register_count, 0) {}

  uint32_t coil_count() const { return static_cast<uint32_t>(coils_.size()); }
  uint32_t register_count() const { return static_cast<uint32_t>(registers_.size()); }

  // True when [start, start + quantity) lies inside the area.
  bool CoilsInRange(uint32_t start, uint32_t quantity) const { return start + quantity <= coils_.size(); }
  bool RegistersInRange(uint32_t start, uint32_t quantity) const { return start + quantity <= registers_.size(); }

  bool coil(uint32_t address) const { return coils_.at(address) != 0; }
  void set_coil(uint32_t address, bool on) { coils_.at(address) = on ? 1 : 0; }
  uint16_t holding(uint32_t address) const { return registers_.at(address); }
  void set_holding(uint32_t address, uint16_t value) { registers_.at(address) = value; }

 private:
  std::vector<uint8_t> coils_;
  std::vector<uint16_t> registers_;
};

}  // namespace korvan::sim
