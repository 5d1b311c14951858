// The simulator's memory model: register areas by code and width, the named
// float arrays, and the places where two roads name the same memory.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/byte_order.h"
#include "sim/controller/memory.h"
#include "sim/controller/statuses.h"

using namespace korvan;
using namespace korvan::sim;

namespace {

using Bytes = std::vector<uint8_t>;

struct AreaCase {
  uint8_t code;
  uint8_t width;
  bool read_only;
};

// Every area at every width it takes.
const AreaCase kAreas[] = {
    {8, 16, false}, {6, 1, false},  {1, 16, false},  {2, 16, false},  {7, 1, false},   {9, 1, false},
    {9, 16, false}, {9, 32, false}, {10, 1, false},  {10, 16, false}, {10, 32, false}, {4, 1, true},
    {5, 1, false},  {254, 32, false}, {253, 32, false}, {17, 32, false}, {17, 64, false}, {250, 32, false},
    {250, 64, false}, {251, 32, false}, {252, 32, true},
};

// Distinct bytes that every width reads back whole (bit patterns that are
// valid floats and doubles, integers within 32 bits).
Bytes Pattern(uint8_t width, uint32_t count) {
  Bytes b((size_t{width} * count + 7) / 8);
  if (width == 1) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xA5 ^ (i * 17));
    if (count % 8) b.back() &= static_cast<uint8_t>((1u << (count % 8)) - 1);
  } else if (width == 16) {
    for (uint32_t i = 0; i < count; ++i) StoreLe16(&b[2 * i], static_cast<uint16_t>(40000 + 7 * i));
  } else if (width == 32) {
    for (uint32_t i = 0; i < count; ++i) StoreLeF32(&b[4 * i], -1.5f - static_cast<float>(i));
  } else {
    for (uint32_t i = 0; i < count; ++i) StoreLeF64(&b[8 * i], 0.1 + i);
  }
  return b;
}

TEST(SimMemory, EveryAreaAndWidthReadsBackWhatWasWritten) {
  for (const AreaCase& c : kAreas) {
    ControllerMemory m(4096, 4096);
    // Area 253 moves whole numbers: write integers there.
    Bytes data = Pattern(c.width, 17);
    if (c.code == 253)
      for (uint32_t i = 0; i < 17; ++i) StoreLe32(&data[4 * i], static_cast<uint32_t>(-5 - static_cast<int32_t>(i)));
    const uint32_t start = m.AreaSize(c.code) - 17;
    const uint32_t st = m.WriteArea(c.code, c.width, start, 17, data);
    if (c.read_only) {
      EXPECT_EQ(st, kStatusReadOnly) << int{c.code};
      continue;
    }
    ASSERT_EQ(st, 0u) << int{c.code} << "/" << int{c.width};
    Bytes back;
    ASSERT_EQ(m.ReadArea(c.code, c.width, start, 17, &back), 0u);
    EXPECT_EQ(back, data) << int{c.code} << "/" << int{c.width};
    // One beyond the end: refused, nothing written.
    EXPECT_EQ(m.ReadArea(c.code, c.width, start + 1, 17, &back), kStatusIndexOverMax);
    EXPECT_EQ(m.WriteArea(c.code, c.width, start + 1, 17, data), kStatusIndexOverMax);
  }
}

TEST(SimMemory, UnknownCodesAndWidthsAreRefused) {
  ControllerMemory m(64, 64);
  Bytes out;
  for (auto [code, width] : {std::pair<uint8_t, uint8_t>{8, 32}, {6, 16}, {9, 8}, {17, 16}, {254, 64}, {3, 16},
                             {0, 1}, {255, 32}})
    EXPECT_EQ(m.ReadArea(code, width, 0, 1, &out), kStatusParamOverRange) << int{code} << "/" << int{width};
}

TEST(SimMemory, RoadsThatNameTheSameMemoryAgree) {
  ControllerMemory m(64, 64);
  // 17 bits of M are the first 17 coils, packed from bit 0.
  ASSERT_EQ(m.WriteArea(6, 1, 3, 17, Bytes{0x01, 0x80, 0x01}), 0u);
  EXPECT_TRUE(m.coil(3));
  EXPECT_TRUE(m.coil(3 + 15));
  EXPECT_TRUE(m.coil(3 + 16));
  EXPECT_FALSE(m.coil(4));
  // D is the holding registers.
  m.set_holding(10, 0xBEEF);
  Bytes d;
  ASSERT_EQ(m.ReadArea(8, 16, 10, 1, &d), 0u);
  EXPECT_EQ(d, (Bytes{0xEF, 0xBE}));
  // VR as floats, VR_INT as the same values truncated; a VR_INT write is the
  // float of the integer.
  m.vr[2] = -2.75f;
  Bytes i32;
  ASSERT_EQ(m.ReadArea(253, 32, 2, 1, &i32), 0u);
  EXPECT_EQ(static_cast<int32_t>(LoadLe32(i32.data())), -2);
  Bytes seven(4);
  StoreLe32(seven.data(), 7);
  ASSERT_EQ(m.WriteArea(253, 32, 2, 1, seven), 0u);
  EXPECT_EQ(m.vr[2], 7.0f);
  std::vector<float> f;
  uint32_t st = 1;
  ASSERT_TRUE(m.ReadSystemArray("VR", 2, 1, &f, &st));
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(f, std::vector<float>{7.0f});
  // TABLE and DT: one store of doubles, width 32 a float of it.
  Bytes dbl(8);
  StoreLeF64(dbl.data(), 1.0 / 3);
  ASSERT_EQ(m.WriteArea(17, 64, 100, 1, dbl), 0u);
  Bytes flt;
  ASSERT_EQ(m.ReadArea(17, 32, 100, 1, &flt), 0u);
  EXPECT_EQ(LoadLeF32(flt.data()), static_cast<float>(1.0 / 3));
  ASSERT_TRUE(m.ReadSystemArray("TABLE", 100, 1, &f, &st));
  EXPECT_EQ(f[0], static_cast<float>(1.0 / 3));
  // Y and DA are the outputs OP and AOUT; X and AD the inputs.
  m.io.set_input(9, true);
  m.io.set_ain(3, 1.25f);
  Bytes bit, ain;
  ASSERT_EQ(m.ReadArea(4, 1, 9, 1, &bit), 0u);
  ASSERT_EQ(m.ReadArea(252, 32, 3, 1, &ain), 0u);
  EXPECT_EQ(bit, Bytes{1});
  EXPECT_EQ(LoadLeF32(ain.data()), 1.25f);
  ASSERT_EQ(m.WriteArea(5, 1, 8, 2, Bytes{0x02}), 0u);
  EXPECT_FALSE(m.io.output(8));
  EXPECT_TRUE(m.io.output(9));
  // Counters: one value at three widths.
  Bytes c32(4);
  StoreLe32(c32.data(), 0x12345678);
  ASSERT_EQ(m.WriteArea(9, 32, 0, 1, c32), 0u);
  Bytes c16;
  ASSERT_EQ(m.ReadArea(9, 16, 0, 1, &c16), 0u);
  EXPECT_EQ(LoadLe16(c16.data()), 0x5678);
}

TEST(SimMemory, SystemArraysByName) {
  ControllerMemory m(8, 8);
  uint32_t st = 0;
  const float values[] = {1.5f, -2.0f};
  ASSERT_TRUE(m.WriteSystemArray("MPOS", 3, values, &st));
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(m.io.axis(4).mpos, -2.0);
  EXPECT_TRUE(m.WriteSystemArray("UNITS", ControllerIo::kAxisCount - 1, values, &st));
  EXPECT_EQ(st, kStatusIndexOverMax);
  EXPECT_EQ(m.io.axis(ControllerIo::kAxisCount - 1).units, 1.0);
  std::vector<float> out;
  EXPECT_FALSE(m.ReadSystemArray("NOSUCH", 0, 1, &out, &st));
}

}  // namespace
