/*
 * Reads and writes fixed-width integers and floating-point values at any byte address in a fixed
 * byte order. Each value is assembled from or split into single bytes with shifts, so the result
 * depends on neither the host's byte order nor the pointer's alignment. The float forms move the
 * bit pattern through an integer of the same size with memcpy.
 */
#pragma once
// Little- and big-endian field access. Wire and file fields are read and
// written through these, never through casts.
#include <cstdint>
#include <cstring>

namespace korvan {

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadLe64(const uint8_t* p) {
  // Bytes 0 to 3 form the low half and bytes 4 to 7 the high half.
  return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}
inline float LoadLeF32(const uint8_t* p) {
  uint32_t u = LoadLe32(p);
  float f;
  // memcpy copies the bits unchanged; no numeric conversion is made.
  std::memcpy(&f, &u, 4);
  return f;
}
inline double LoadLeF64(const uint8_t* p) {
  uint64_t u = LoadLe64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLeF32(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  StoreLe32(p, u);
}
inline void StoreLeF64(uint8_t* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  StoreLe64(p, u);
}
// The bytes 0x12 0x34 give 0x1234 here, where LoadLe16 would give 0x3412.
inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace korvan
