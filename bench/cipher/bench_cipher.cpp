// Encipher and decipher throughput of the Ksecure cipher and of libmcrypt's
// rijndael-256 in ECB mode, on the same 1 MiB buffer with the same key.
#include <benchmark/benchmark.h>
#include <mcrypt.h>

#include <random>
#include <vector>

#include "project/ksecure.h"

using namespace korvan::project;

namespace {

// The buffer must be a whole number of kKsecureBlockSize blocks, because the block count is size
// divided by block size and any remainder would be left untouched.
constexpr std::size_t kBufferSize = 1 << 20;

std::vector<uint8_t> Buffer() {
  std::vector<uint8_t> v(kBufferSize);
  // The seed is fixed at 1, so every benchmark works on the same bytes.
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Both ciphers are keyed with these same bytes, key.size() of them.
KsecureKey Key() {
  KsecureKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
  return key;
}

void Ksecure(benchmark::State& state, bool encipher, bool tables_only) {
  // Only the hardware path needs AES instructions; the tables path runs on any processor.
  if (!tables_only && !Rijndael256::HardwareAvailable()) {
    state.SkipWithError("no AES instructions on this processor");
    return;
  }
  // UseTablesOnly is set on the class, not on cipher, so it is restored to false after the loop
  // for the benchmarks that follow.
  Rijndael256::UseTablesOnly(tables_only);
  Rijndael256 cipher;
  cipher.SetKey(Key());
  std::vector<uint8_t> data = Buffer();
  for (auto _ : state) {
    if (encipher) {
      // Works in place, so each iteration enciphers the previous iteration's output.
      cipher.EncipherBlocks(data.data(), data.size() / kKsecureBlockSize);
    } else {
      cipher.DecipherBlocks(data.data(), data.size() / kKsecureBlockSize);
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
  Rijndael256::UseTablesOnly(false);
}

void Mcrypt(benchmark::State& state, bool encipher) {
  MCRYPT td = mcrypt_module_open(const_cast<char*>("rijndael-256"), nullptr, const_cast<char*>("ecb"), nullptr);
  KsecureKey key = Key();
  // ECB takes no initialisation vector, so a null one is passed to mcrypt_generic_init.
  if (td == MCRYPT_FAILED || mcrypt_generic_init(td, key.data(), static_cast<int>(key.size()), nullptr) < 0) {
    state.SkipWithError("libmcrypt rijndael-256 unavailable");
    return;
  }
  std::vector<uint8_t> data = Buffer();
  for (auto _ : state) {
    if (encipher) {
      mcrypt_generic(td, data.data(), static_cast<int>(data.size()));
    } else {
      mdecrypt_generic(td, data.data(), static_cast<int>(data.size()));
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
  mcrypt_generic_deinit(td);
  mcrypt_module_close(td);
}

}  // namespace

// Ksecure as the library runs it (AES instructions where present), Ksecure on
// its round tables alone, and libmcrypt.
BENCHMARK_CAPTURE(Ksecure, Encipher, true, false)->Unit(benchmark::kMillisecond);
// The capture arguments are the encipher flag and, for Ksecure, the tables-only flag.
BENCHMARK_CAPTURE(Ksecure, EncipherTables, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mcrypt, Encipher, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ksecure, Decipher, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ksecure, DecipherTables, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mcrypt, Decipher, false)->Unit(benchmark::kMillisecond);
