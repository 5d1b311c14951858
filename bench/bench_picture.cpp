// PackPicture on a 1024 x 768 24-bit picture: a flat one (longest runs),
// a user-interface-like one (blocks and text-like detail) and noise (a run
// per pixel, the largest packed record).
#include <benchmark/benchmark.h>

#include <random>

#include "frame/error_codes.h"
#include "project/picture.h"

namespace {

using korvan::project::DecodedPicture;

constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;

std::vector<uint8_t> PlainRecord(int kind) {
  DecodedPicture p;
  p.width = kWidth;
  p.height = kHeight;
  p.bitsPerPixel = 24;
  p.pixels.assign(size_t{kWidth} * 3 * kHeight, 0);
  std::mt19937 rng(1);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* px = &p.pixels[(size_t{y} * kWidth + x) * 3];
      if (kind == 0) {
        px[0] = 0x40, px[1] = 0x80, px[2] = 0xC0;
      } else if (kind == 1) {
        // Panels of 64 x 48 in a few colours, with a short stroke every 13
        // pixels along each row.
        const uint8_t panel = static_cast<uint8_t>(((x / 64) + (y / 48)) % 5 * 50);
        const bool stroke = (x + y) % 13 < 2 && (y / 6) % 2 == 0;
        px[0] = stroke ? 0 : panel;
        px[1] = stroke ? 0 : static_cast<uint8_t>(255 - panel);
        px[2] = stroke ? 0 : static_cast<uint8_t>(panel / 2);
      } else {
        const uint32_t r = static_cast<uint32_t>(rng());
        px[0] = static_cast<uint8_t>(r), px[1] = static_cast<uint8_t>(r >> 8), px[2] = static_cast<uint8_t>(r >> 16);
      }
    }
  }
  std::vector<uint8_t> record;
  if (korvan::project::MakePlainRecord(p, record) != korvan::kOk) std::abort();
  return record;
}

void BM_PackPicture(benchmark::State& state) {
  const std::vector<uint8_t> plain = PlainRecord(static_cast<int>(state.range(0)));
  size_t packedSize = 0;
  for (auto _ : state) {
    std::vector<uint8_t> packed = korvan::project::PackPicture(plain);
    packedSize = packed.size();
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
  state.SetBytesProcessed(state.iterations() * int64_t(plain.size()));
  state.counters["packed_bytes"] = static_cast<double>(packedSize);
  state.SetLabel(state.range(0) == 0 ? "flat" : state.range(0) == 1 ? "panels" : "noise");
}
BENCHMARK(BM_PackPicture)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
