#pragma once
// The Ksecure cipher: Rijndael with a 256-bit block and a 256-bit key (not the
// 128-bit-block AES), keyed once at start-up with the library key and used one
// 32-byte block at a time (electronic code book, no chaining, no padding).
// Program packages, compiled libraries, PLC programs and firmware images are
// enciphered with it; controllers hold the same key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvan::project {

inline constexpr std::size_t kKsecureBlockSize = 32;
inline constexpr std::size_t kKsecureKeySize = 32;

using KsecureKey = std::array<uint8_t, kKsecureKeySize>;

// Rijndael, Nb = 8 and Nk = 8 (14 rounds), with its own round keys. The library
// uses one keyed instance; tests and tools may key others.
class Rijndael256 {
 public:
  void SetKey(const KsecureKey& key);
  // One 32-byte block in place.
  void Encipher(uint8_t* block) const { EncipherBlocks(block, 1); }
  void Decipher(uint8_t* block) const { DecipherBlocks(block, 1); }
  // Consecutive 32-byte blocks in place, each on its own (no chaining).
  void EncipherBlocks(uint8_t* data, std::size_t blocks) const;
  void DecipherBlocks(uint8_t* data, std::size_t blocks) const;

  // Where the processor has AES round instructions they do the rounds (same
  // results, several times faster); otherwise the round tables do.
  static bool HardwareAvailable();
  // Process-wide: true makes every instance use the round tables (tests and
  // benchmarks compare both ways).
  static void UseTablesOnly(bool tables_only);

 private:
  uint32_t forward_[120] = {};
  uint32_t inverse_[120] = {};
};

// Builds the field tables and keys the library's cipher. 0, or 3212 when the
// stored key text holds a character that is not a hexadecimal digit (the
// cipher then stays unkeyed). Start-up calls it once; later calls re-key with
// the same key and are harmless.
int32_t KsecureInit();
bool KsecureReady();

// One 32-byte block in place with the library key: 0. Keys the cipher first
// if start-up has not (unit tests); 3212 if that fails, the block untouched.
int32_t KsecureEncipher(uint8_t* block);
int32_t KsecureDecipher(uint8_t* block);

// Every whole 32-byte block of the buffer in place; a trailing partial block
// is left untouched. Callers round their formats up to whole blocks. Same
// results as the block operations.
int32_t KsecureEncipherBlocks(std::span<uint8_t> data);
int32_t KsecureDecipherBlocks(std::span<uint8_t> data);

// Key assembly from the four stored pieces of hexadecimal text (the first
// piece stored with every character one code higher). Only the first 64
// characters of the joined text count. 0, or 3212 on a non-hexadecimal
// character among them. Exposed for tests.
int32_t AssembleKey(std::string_view piece1_shifted, std::string_view piece2, std::string_view piece3,
                    std::string_view piece4, KsecureKey& key);

}  // namespace korvan::project
