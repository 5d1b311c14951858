/*
 * Implements the two keyless codings over a raw pointer and length, changing nothing beyond the
 * given bytes.
 */
#include "project/codings.h"

#include <cstring>

#include "frame/error_codes.h"

namespace korvan::project {

uint32_t StringHash(const uint8_t* data, uint32_t length) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < length; ++i) {
    // Bytes from 0x80 up count as negative, so {1, 0xFF} gives 5·1 − 1 = 4.
    h = 5u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[i])));
  }
  return h;
}

int32_t TwoMinusCode(uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(2u - data[i]);
  return 0;
}

}  // namespace korvan::project
