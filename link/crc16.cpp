#include "link/crc16.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KORVAN_CRC_FOLD 1
#endif

namespace korvan::link {
namespace {

// Eight tables: table k advances a byte that k more bytes follow, so eight
// bytes go in one step without a chain of dependent lookups.
using Tables = std::array<std::array<uint16_t, 256>, 8>;
constexpr Tables MakeTables() {
  Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
    t[0][i] = c;
  }
  for (unsigned k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}
constexpr Tables kTables = MakeTables();

uint16_t Bytewise(const uint8_t* data, size_t length, uint16_t crc) {
  const auto& t = kTables;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint8_t* p = data + i;
    const uint16_t head = static_cast<uint16_t>(crc ^ (p[0] | (p[1] << 8)));
    crc = static_cast<uint16_t>(t[7][head & 0xFF] ^ t[6][head >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                                t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
  }
  for (; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF]);
  return crc;
}

#ifdef KORVAN_CRC_FOLD
// Carry-less multiplication folds 16-byte blocks together, keeping the
// message's residue modulo the generator; the last block and the tail then go
// through the table. Blocks are loaded as they lie in memory, so the first
// message bit is the lowest register bit (the reflected order of the CRC).
//
// Folding a block over s bits multiplies its high-degree half by x^(s+64) and
// its low-degree half by x^s. A carry-less product of two reflected 64-bit
// values comes out one bit short of the reflected 128-bit product, so each
// constant is taken one degree lower: x^(s+63) and x^(s-1) mod P, reflected.
constexpr uint64_t PowerMod(unsigned e) {
  uint32_t r = 1;
  for (unsigned i = 0; i < e; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;  // x^16 + x^15 + x^2 + 1
  }
  uint64_t reflected = 0;
  for (unsigned d = 0; d < 16; ++d)
    if (r >> d & 1) reflected |= uint64_t{1} << (63 - d);
  return reflected;
}
constexpr uint64_t kFold512Low = PowerMod(512 + 63), kFold512High = PowerMod(512 - 1);
constexpr uint64_t kFold128Low = PowerMod(128 + 63), kFold128High = PowerMod(128 - 1);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint16_t Folded(const uint8_t* data, size_t length, uint16_t crc) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  // The initial register is the same as xoring it into the first two bytes.
  __m128i a0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), _mm_cvtsi32_si128(crc));
  __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
  __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
  __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
  size_t i = 64;
  for (; i + 64 <= length; i += 64) {
    a0 = _mm_xor_si128(Fold(a0, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    a1 = _mm_xor_si128(Fold(a1, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16)));
    a2 = _mm_xor_si128(Fold(a2, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 32)));
    a3 = _mm_xor_si128(Fold(a3, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 48)));
  }
  __m128i x = _mm_xor_si128(Fold(a0, k128), a1);
  x = _mm_xor_si128(Fold(x, k128), a2);
  x = _mm_xor_si128(Fold(x, k128), a3);
  for (; i + 16 <= length; i += 16)
    x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
  uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
  return Bytewise(data + i, length - i, Bytewise(last, sizeof last, 0));
}

// The same with four blocks per register and four registers: 256 bytes per
// round, folded over 2048 bits.
constexpr uint64_t kFold2048Low = PowerMod(2048 + 63), kFold2048High = PowerMod(2048 - 1);

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i Fold(__m512i x, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

__attribute__((target("avx512f,vpclmulqdq,pclmul"))) uint16_t FoldedWide(const uint8_t* data, size_t length,
                                                                        uint16_t crc) {
  const auto h2048 = static_cast<long long>(kFold2048High), l2048 = static_cast<long long>(kFold2048Low);
  const auto h512 = static_cast<long long>(kFold512High), l512 = static_cast<long long>(kFold512Low);
  const __m512i k2048 = _mm512_set_epi64(h2048, l2048, h2048, l2048, h2048, l2048, h2048, l2048);
  const __m512i k512 = _mm512_set_epi64(h512, l512, h512, l512, h512, l512, h512, l512);
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(data), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
  __m512i a1 = _mm512_loadu_si512(data + 64);
  __m512i a2 = _mm512_loadu_si512(data + 128);
  __m512i a3 = _mm512_loadu_si512(data + 192);
  size_t i = 256;
  for (; i + 256 <= length; i += 256) {
    a0 = _mm512_xor_si512(Fold(a0, k2048), _mm512_loadu_si512(data + i));
    a1 = _mm512_xor_si512(Fold(a1, k2048), _mm512_loadu_si512(data + i + 64));
    a2 = _mm512_xor_si512(Fold(a2, k2048), _mm512_loadu_si512(data + i + 128));
    a3 = _mm512_xor_si512(Fold(a3, k2048), _mm512_loadu_si512(data + i + 192));
  }
  __m512i wide = _mm512_xor_si512(Fold(a0, k512), a1);
  wide = _mm512_xor_si512(Fold(wide, k512), a2);
  wide = _mm512_xor_si512(Fold(wide, k512), a3);
  for (; i + 64 <= length; i += 64) wide = _mm512_xor_si512(Fold(wide, k512), _mm512_loadu_si512(data + i));
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, wide);
  __m128i x = _mm_xor_si128(Fold(lanes[0], k128), lanes[1]);
  x = _mm_xor_si128(Fold(x, k128), lanes[2]);
  x = _mm_xor_si128(Fold(x, k128), lanes[3]);
  for (; i + 16 <= length; i += 16)
    x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
  uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
  return Bytewise(data + i, length - i, Bytewise(last, sizeof last, 0));
}

const bool kHaveClmul = __builtin_cpu_supports("pclmul");
const bool kHaveWideClmul = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
#endif

}  // namespace

uint16_t Crc16Modbus(const uint8_t* data, size_t length, uint16_t crc) {
#ifdef KORVAN_CRC_FOLD
  if (length >= 256 && kHaveWideClmul) return FoldedWide(data, length, crc);
  if (length >= 64 && kHaveClmul) return Folded(data, length, crc);
#endif
  return Bytewise(data, length, crc);
}

}  // namespace korvan::link
