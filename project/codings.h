#pragma once
// The keyless companions of the Ksecure cipher: the string hash (content
// hashes of package members and compiled libraries), the two-minus byte
// coding (panel files, unciphered packages, PLC programs, firmware) and the
// MD5 digest of a text (package passwords).
#include <array>
#include <cstdint>
#include <span>

namespace korvan::project {

// h = 5h + b over the bytes, each taken as a signed 8-bit value, modulo 2^32.
uint32_t StringHash(const uint8_t* data, uint32_t length);
inline uint32_t StringHash(std::span<const uint8_t> data) {
  return StringHash(data.data(), static_cast<uint32_t>(data.size()));
}

// Every byte b becomes (2 - b) mod 256, in place. Its own inverse. Always 0.
int32_t TwoMinusCode(uint8_t* data, uint32_t length);
inline int32_t TwoMinusCode(std::span<uint8_t> data) {
  return TwoMinusCode(data.data(), static_cast<uint32_t>(data.size()));
}

inline constexpr std::size_t kMd5Size = 16;
using Md5Digest = std::array<uint8_t, kMd5Size>;

// MD5 of the bytes of a zero-terminated text, in the standard output order.
// 0; 3206 when the output is null (nothing computed); 20006 when the
// system's hash cannot run (Windows). A null text counts as the empty text.
int32_t Md5OfText(const char* text, uint8_t* digest);

}  // namespace korvan::project
