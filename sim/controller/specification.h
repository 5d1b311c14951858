#pragma once
// The controller description that command 109 returns: 60 bytes, fields of
// 1, 2 and 4 bytes, little-endian. Only the axis count has a fixed meaning;
// every other field is whatever the simulated model says.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

namespace korvan::sim {

class SysSpecification {
 public:
  static constexpr size_t kSize = 60;
  static constexpr size_t kAxesOffset = 4;

  SysSpecification() { SetAxes(8); }

  uint16_t axes() const { return LoadLe16(&bytes_[kAxesOffset]); }
  void SetAxes(uint16_t axes) { StoreLe16(&bytes_[kAxesOffset], axes); }

  // Field writes by offset and width (1, 2 or 4); false when the field does
  // not lie inside the record or the width is none of those.
  bool SetField(size_t offset, size_t width, uint32_t value) {
    if ((width != 1 && width != 2 && width != 4) || offset + width > kSize) return false;
    for (size_t i = 0; i < width; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
  }

  const std::array<uint8_t, kSize>& bytes() const { return bytes_; }
  std::array<uint8_t, kSize>& bytes() { return bytes_; }

 private:
  std::array<uint8_t, kSize> bytes_{};
};

}  // namespace korvan::sim
