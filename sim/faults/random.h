#pragma once
// A small seeded generator whose sequence is the same on every platform and
// standard library (std distributions are not), so a seed names one run.
#include <cstdint>

namespace korvan::sim {

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed = 0) : state_(seed) {}
  // SplitMix64.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Fraction() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [0, bound]; 0 for bound 0.
  uint32_t UpTo(uint32_t bound) { return bound == 0 ? 0 : static_cast<uint32_t>(Next() % (uint64_t{bound} + 1)); }

 private:
  uint64_t state_;
};

}  // namespace korvan::sim
