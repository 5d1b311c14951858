// Memory access through the public interface against the simulator over
// UDP: the register-area table, read-after-write for every area and width,
// payload limits, reply lengths, float arrays, the Modbus functions, and the
// places where two roads reach the same memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "korvan.h"
#include "platform/byte_order.h"
#include "sim/controller/state.h"
#include "support/simulator_connection.h"

namespace korvan::e2e {
namespace {

using testsupport::SimulatorConnectionTest;
using Bytes = std::vector<uint8_t>;

// Coils enough for the largest bit transfer (7936).
testsupport::LoopbackSimulatorOptions MemoryOptions() {
  // 8192 coils is also the edge that the Modbus test crosses at 8191 + 2.
  testsupport::LoopbackSimulatorOptions o;
  o.controller.coil_count = 8192;
  return o;
}

class Memory : public SimulatorConnectionTest {
 protected:
  Memory() : SimulatorConnectionTest(MemoryOptions()) {}

  sim::AreaRequestRecord LastAreaRequest() {
    // With no request recorded this returns a default record whose command is 0, which is how the
    // tests see that nothing was sent.
    return State([](sim::ControllerState& s) { return s.last_area_request.value_or(sim::AreaRequestRecord{}); });
  }
  // How many requests with this Modbus function code the simulator has counted.
  uint64_t Function(uint8_t code) { return sim.stats().function(code); }
};

// Bits are rounded up to whole bytes: 17 one-bit values take (17 + 7) / 8 = 3 bytes, and 13
// sixteen-bit values take 26.
size_t PackedSize(uint8_t width, uint32_t count) { return (size_t{width} * count + 7) / 8; }

// Bytes that read back whole at every width (see the simulator's memory
// test): bit patterns valid as floats and doubles, integers within 32 bits.
Bytes Pattern(uint8_t width, uint32_t count, uint8_t seed) {
  Bytes b(PackedSize(width, count));
  if (width == 1) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed ^ (i * 29));
    // Bits past count in the last byte are cleared, since only count bits are written and read
    // back: for 13 bits the mask is (1 << 5) - 1 = 0x1F.
    if (count % 8) b.back() &= static_cast<uint8_t>((1u << (count % 8)) - 1);
  } else if (width == 16) {
    for (uint32_t i = 0; i < count; ++i) StoreLe16(&b[2 * i], static_cast<uint16_t>(seed * 100 + i));
  } else if (width == 32) {
    for (uint32_t i = 0; i < count; ++i) StoreLe32(&b[4 * i], static_cast<uint32_t>(seed) * 1000 + i);
  } else {
    // Every width other than 1, 16 and 32 is filled as 64-bit doubles; steps of 0.5 are exact in
    // binary.
    for (uint32_t i = 0; i < count; ++i) StoreLeF64(&b[8 * i], seed + i * 0.5);
  }
  return b;
}

// Each case reads 5 values starting at 3 and checks what reached the simulator: the area code and
// the width sent, which need not match the caller's (D read at 32 goes out at 16, and V at width 0
// also at 16).
TEST_F(Memory, RegisterAreaTable) {
  struct Case {
    const char* name;
    uint8_t width;       // the caller's
    int32_t rc;          // of a read
    uint8_t code;        // sent
    uint8_t sent_width;  // sent
  } cases[] = {
      {"D", 32, 0, 8, 16},       {"D", 1, 0, 8, 16},        {"M", 16, 0, 6, 1},       {"V", 0, 0, 1, 16},
      {"Z", 64, 0, 2, 16},       {"S", 32, 0, 7, 1},        {"C", 1, 0, 9, 1},        {"C", 16, 0, 9, 16},
      {"C", 32, 0, 9, 32},       {"C", 8, 20002, 0, 0},     {"C", 64, 20002, 0, 0},   {"T", 16, 0, 10, 16},
      {"T", 0, 20002, 0, 0},     {"X", 16, 0, 4, 1},        {"Y", 1, 0, 5, 1},        {"VR", 16, 0, 254, 32},
      {"VR_INT", 64, 0, 253, 32}, {"DT", 64, 0, 17, 64},    {"DT", 16, 0, 17, 32},    {"DT", 32, 0, 17, 32},
      {"RTSV", 64, 0, 250, 64},  {"RTSV", 1, 0, 250, 32},   {"TABLE", 64, 0, 17, 32}, {"DA", 1, 0, 251, 32},
      {"AD", 32, 0, 252, 32},    {"d", 16, 20002, 0, 0},    {"DX", 16, 20002, 0, 0},  {"VR_", 32, 20002, 0, 0},
      {"V R", 32, 20002, 0, 0},  {"", 16, 20002, 0, 0},     {"VRX", 32, 20002, 0, 0}, {"table", 32, 20002, 0, 0},
  };
  for (const Case& c : cases) {
    // The record is cleared before each case, so a refused call cannot pass on a request left over
    // from the case before it.
    State([](sim::ControllerState& s) { s.last_area_request.reset(); });
    // 64 bytes covers the largest case: 5 values of 64 bits are 40 bytes.
    uint8_t buffer[64] = {};
    EXPECT_EQ(KVN_RegisterRead(handle, c.name, c.width, 3, 5, buffer), c.rc) << c.name << "/" << int{c.width};
    if (c.rc != 0) {
      EXPECT_EQ(LastAreaRequest().command, 0) << c.name << ": nothing sent";
      continue;
    }
    const sim::AreaRequestRecord r = LastAreaRequest();
    EXPECT_EQ(r.command, 145);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.width, c.sent_width) << c.name << "/" << int{c.width};
    EXPECT_EQ(r.count, 5);
    EXPECT_EQ(r.start, 3u);
  }
  // Writes: the read-only areas are refused before anything is sent.
  const uint8_t bits[1] = {1};
  for (const char* read_only : {"X", "AD"}) {
    State([](sim::ControllerState& s) { s.last_area_request.reset(); });
    EXPECT_EQ(KVN_RegisterWrite(handle, read_only, 32, 0, 1, bits), 20002) << read_only;
    EXPECT_EQ(LastAreaRequest().command, 0);
  }
  // Writes go out as command 144 and reads as 145.
  EXPECT_EQ(KVN_RegisterWrite(handle, "Y", 1, 0, 1, bits), 0);
  EXPECT_EQ(LastAreaRequest().command, 144);
  // A null area name is refused with 20002.
  EXPECT_EQ(KVN_RegisterRead(handle, nullptr, 16, 0, 1, const_cast<uint8_t*>(bits)), 20002);
}

TEST_F(Memory, EveryWritableAreaAndWidthReadsBackAndTheReadOnlyOnesReadTheSimulator) {
  struct AreaWidth {
    const char* name;
    uint8_t width;
  } areas[] = {{"D", 16},  {"M", 1},      {"V", 16},      {"Z", 16},   {"S", 1},     {"C", 1},
               {"C", 16},  {"C", 32},     {"T", 1},       {"T", 16},   {"T", 32},    {"Y", 1},
               {"VR", 32}, {"VR_INT", 32}, {"DT", 32},    {"DT", 64},  {"RTSV", 32}, {"RTSV", 64},
               {"TABLE", 32}, {"DA", 32}};
  // Each area gets a new seed, so data left by an earlier area cannot match by chance.
  uint8_t seed = 1;
  for (const AreaWidth& a : areas) {
    // 32-bit patterns are small integers: whole numbers for VR_INT and the
    // counters, and valid (denormal) floats for the float areas.
    const uint32_t count = 13;
    const Bytes data = Pattern(a.width, count, ++seed);
    ASSERT_EQ(KVN_RegisterWrite(handle, a.name, a.width, 20, count, data.data()), 0) << a.name;
    // Four spare bytes preset to 0xEE show whether the read wrote past the packed size.
    Bytes back(data.size() + 4, 0xEE);
    ASSERT_EQ(KVN_RegisterRead(handle, a.name, a.width, 20, count, back.data()), 0) << a.name;
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(data.size())), data) << a.name << "/" << int{a.width};
    EXPECT_EQ(back[data.size()], 0xEE) << "nothing beyond the packed bytes";
  }
  // X and AD cannot be written through the interface, so their values are set directly in the
  // simulator's state.
  State([](sim::ControllerState& s) {
    s.memory.io.set_input(5, true);
    s.memory.io.set_input(7, true);
    s.memory.io.set_ain(2, -3.5f);
  });
  uint8_t inputs = 0;
  ASSERT_EQ(KVN_RegisterRead(handle, "X", 1, 4, 4, &inputs), 0);
  // Reading 4 inputs from 4 gives inputs 4 to 7 as bits 0 to 3; inputs 5 and 7 are set, so bits 1
  // and 3 give 0x0A.
  EXPECT_EQ(inputs, 0x0A);
  uint8_t ain[4];
  ASSERT_EQ(KVN_RegisterRead(handle, "AD", 32, 2, 1, ain), 0);
  EXPECT_EQ(LoadLeF32(ain), -3.5f);
}

TEST_F(Memory, PayloadLimitsOnBothSides) {
  // Each most fills 992 bytes at its width: 7936 bits, or 496 × 2, 248 × 4 or 124 × 8 bytes.
  struct Limit {
    const char* name;
    uint8_t width;
    uint16_t most;  // values in 992 bytes
  } limits[] = {{"M", 1, 7936}, {"D", 16, 496}, {"VR", 32, 248}, {"DT", 64, 124}};
  for (const Limit& l : limits) {
    // The buffer is sized for most + 1 values, so the over-limit calls have room and their 20035
    // comes from the count.
    Bytes buffer(PackedSize(l.width, l.most + 1u), 0);
    EXPECT_EQ(KVN_RegisterRead(handle, l.name, l.width, 0, l.most, buffer.data()), 0) << l.name;
    EXPECT_EQ(KVN_RegisterWrite(handle, l.name, l.width, 0, l.most, buffer.data()), 0) << l.name;
    EXPECT_EQ(KVN_RegisterRead(handle, l.name, l.width, 0, static_cast<uint16_t>(l.most + 1), buffer.data()), 20035)
        << l.name;
    EXPECT_EQ(KVN_RegisterWrite(handle, l.name, l.width, 0, static_cast<uint16_t>(l.most + 1), buffer.data()), 20035)
        << l.name;
  }
  std::vector<float> values(249, 1.5f);
  // Float arrays keep to the same 992 bytes: 248 four-byte floats.
  EXPECT_EQ(KVN_ArrayWritef(handle, "TABLE", 0, 248, values.data()), 0);
  EXPECT_EQ(KVN_ArrayReadf(handle, "TABLE", 0, 248, values.data()), 0);
  EXPECT_EQ(KVN_ArrayWritef(handle, "TABLE", 0, 249, values.data()), 20035);
  EXPECT_EQ(KVN_ArrayReadf(handle, "TABLE", 0, 249, values.data()), 20035);
}

TEST_F(Memory, RepliesOfAnotherLengthAreRefusedAndCopyNothing) {
  // A controller that answers one byte short or one byte long of what was
  // asked.
  std::atomic<int32_t> skew{0};
  // The handler works out the length of a correct reply and adds skew: for command 145 from the
  // width at offset 7 and the count at 8, otherwise from the 32-bit array count at 10, at four
  // bytes per float.
  auto skewed = [&skew](sim::ControllerState&, const sim::CommandRequest& request, sim::CommandReply& reply) {
    uint8_t width = 0;
    uint16_t count = 0;
    uint32_t array_count = 0;
    size_t bytes = 0;
    if (request.command() == 145 && request.U8(7, &width) && request.U16(8, &count))
      bytes = (size_t{width} * count + 7) / 8;
    else if (request.U32(10, &array_count))
      bytes = 4 * size_t{array_count};
    // With skew -1 the reply is one byte short and with 1 one byte long; it is filled with 0x44 so
    // that any copy shows.
    reply.data().assign(static_cast<size_t>(static_cast<int64_t>(bytes) + skew.load()), 0x44);
  };
  sim.controller().RegisterCommand(145, skewed);
  sim.controller().RegisterCommand(147, skewed);
  for (int32_t s : {-1, 1, 0}) {
    skew = s;
    uint8_t bits[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // 17 bits of M take 3 bytes: 2 or 4 are refused.
    EXPECT_EQ(KVN_RegisterRead(handle, "M", 1, 0, 17, bits), s == 0 ? 0 : 20100) << s;
    // A refused reply leaves the caller's buffer at 0xEE; an exact one copies 0x44.
    EXPECT_EQ(bits[0], s == 0 ? 0x44 : 0xEE);
    float values[3] = {9, 9, 9};
    EXPECT_EQ(KVN_ArrayReadf(handle, "TABLE", 0, 2, values), s == 0 ? 0 : 20100) << s;
    EXPECT_EQ(values[0] == 9.0f, s != 0);
    // values[2] lies past the two requested and stays 9 in every case.
    EXPECT_EQ(values[2], 9.0f);
  }
}

TEST_F(Memory, FloatArraysByName) {
  // The controller's own arrays and one a program defined.
  char out[16];
  // Defines a global array of 10 elements, which the array functions below find by name in either
  // letter case.
  ASSERT_EQ(KVN_Execute(handle, "GLOBAL DIM speeds(10)", 5000, out, sizeof out), 0);
  const float in[3] = {1.25f, -2.5f, 1e6f};
  for (const char* name : {"TABLE", "VR", "speeds", "SPEEDS", "MPOS"}) {
    // Writing 3 values from 7 fills elements 7 to 9, the last three of speeds.
    ASSERT_EQ(KVN_ArrayWritef(handle, name, 7, 3, in), 0) << name;
    float back[3] = {};
    ASSERT_EQ(KVN_ArrayReadf(handle, name, 7, 3, back), 0) << name;
    EXPECT_EQ(std::memcmp(back, in, sizeof in), 0) << name;
  }
  float value = 0;
  ASSERT_EQ(KVN_GlobalArrayGet(handle, "speeds", 8, &value), 0);
  // Element 8 holds in[1], written at 7 + 1.
  EXPECT_EQ(value, -2.5f);
  float back[3];
  EXPECT_EQ(KVN_ArrayReadf(handle, "speeds", 8, 3, back), 2024);  // beyond its 10 elements
  EXPECT_EQ(KVN_ArrayReadf(handle, "nosuch", 0, 1, back), 2033);
  EXPECT_EQ(KVN_ArrayReadf(handle, "TABLE", 0, 1, nullptr), 20002);
  EXPECT_EQ(KVN_ArrayWritef(handle, nullptr, 0, 1, in), 20002);
  // A name that would not fit one message is refused, not cut.
  const std::string huge(2100, 'N');
  EXPECT_EQ(KVN_ArrayReadf(handle, huge.c_str(), 0, 1, back), 20002);
  EXPECT_EQ(KVN_ArrayWritef(handle, huge.c_str(), 0, 1, in), 20002);
}

TEST_F(Memory, ModbusCountsLimitsAndFunctions) {
  uint8_t bits[256] = {};
  uint16_t regs[256] = {};
  // Count 0 sends nothing.
  const uint64_t frames = sim.stats().frames_received;
  EXPECT_EQ(KVN_Modbus_Get0x(handle, 0, 0, nullptr), 0);
  EXPECT_EQ(KVN_Modbus_Set0x(handle, 0, 0, nullptr), 0);
  EXPECT_EQ(KVN_Modbus_Get4x(handle, 0, 0, nullptr), 0);
  EXPECT_EQ(KVN_Modbus_Set4x(handle, 0, 0, nullptr), 0);
  EXPECT_EQ(KVN_Modbus_GetLong(handle, 0, 0, nullptr), 0);
  EXPECT_EQ(KVN_Modbus_SetIEEE(handle, 0, 0, nullptr), 0);
  EXPECT_EQ(sim.stats().frames_received, frames);

  // One coil with function 5, two with 15; one register with 6, two with 16.
  bits[0] = 0x01;
  ASSERT_EQ(KVN_Modbus_Set0x(handle, 10, 1, bits), 0);
  EXPECT_EQ(Function(0x05), 1u);
  bits[0] = 0x02;
  ASSERT_EQ(KVN_Modbus_Set0x(handle, 11, 2, bits), 0);
  EXPECT_EQ(Function(0x0F), 1u);
  // Coil 10 was set alone, then coils 11 and 12 came from 0x02, so 11 is off and 12 is on; reading
  // 3 from 10 gives bits 1, 0, 1 = 0x05.
  ASSERT_EQ(KVN_Modbus_Get0x(handle, 10, 3, bits), 0);
  EXPECT_EQ(bits[0], 0x05);
  regs[0] = 0x1234;
  ASSERT_EQ(KVN_Modbus_Set4x(handle, 50, 1, regs), 0);
  EXPECT_EQ(Function(0x06), 1u);
  regs[0] = 0xAAAA;
  regs[1] = 0x5555;
  ASSERT_EQ(KVN_Modbus_Set4x(handle, 51, 2, regs), 0);
  EXPECT_EQ(Function(0x10), 1u);
  // Registers 50 to 52 hold 0x1234, 0xAAAA and 0x5555 from the two writes.
  ASSERT_EQ(KVN_Modbus_Get4x(handle, 50, 3, regs), 0);
  EXPECT_EQ(regs[0], 0x1234);
  EXPECT_EQ(regs[2], 0x5555);

  // Writes beyond 1968 coils or 123 registers the link refuses (3401); reads
  // beyond 2000 coils or 125 registers the controller refuses with its
  // exception 3 (3423). 32-bit values go in pairs within them.
  std::vector<uint8_t> many_bits(300, 0xFF);
  std::vector<uint16_t> many_regs(300, 7);
  std::vector<int32_t> longs(100, -1);
  EXPECT_EQ(KVN_Modbus_Get0x(handle, 0, 2000, many_bits.data()), 0);
  EXPECT_EQ(KVN_Modbus_Get0x(handle, 0, 2001, many_bits.data()), 3423);
  EXPECT_EQ(KVN_Modbus_Set0x(handle, 0, 1968, many_bits.data()), 0);
  EXPECT_EQ(KVN_Modbus_Set0x(handle, 0, 1969, many_bits.data()), 3401);
  EXPECT_EQ(KVN_Modbus_Get4x(handle, 0, 125, many_regs.data()), 0);
  EXPECT_EQ(KVN_Modbus_Get4x(handle, 0, 126, many_regs.data()), 3423);
  EXPECT_EQ(KVN_Modbus_Set4x(handle, 0, 123, many_regs.data()), 0);
  EXPECT_EQ(KVN_Modbus_Set4x(handle, 0, 124, many_regs.data()), 3401);
  // Each 32-bit value takes two registers: 62 values are read as 124 registers and 63 as 126, one
  // past 125; 61 are written as 122 and 62 as 124, one past 123.
  EXPECT_EQ(KVN_Modbus_GetLong(handle, 0, 62, longs.data()), 0);
  EXPECT_EQ(KVN_Modbus_GetLong(handle, 0, 63, longs.data()), 3423);
  EXPECT_EQ(KVN_Modbus_SetLong(handle, 0, 61, longs.data()), 0);
  EXPECT_EQ(KVN_Modbus_SetLong(handle, 0, 62, longs.data()), 3401);
  EXPECT_EQ(KVN_Modbus_GetLong(handle, 0, 40000, longs.data()), 3401);  // twice that is no register count
  EXPECT_EQ(KVN_Modbus_Get4x(handle, 0, 1, nullptr), 20002);

  // Beyond the simulator's 4096 registers and 8192 coils: its exception 2
  // comes back as 3422.
  EXPECT_EQ(KVN_Modbus_Get4x(handle, 4095, 2, regs), 3422);
  EXPECT_EQ(KVN_Modbus_Set0x(handle, 8191, 2, bits), 3422);
}

TEST_F(Memory, ThirtyTwoBitValuesAreRegisterPairsLowHalfFirst) {
  const int32_t longs[3] = {0x11112222, -2, 70000};
  ASSERT_EQ(KVN_Modbus_SetLong(handle, 100, 3, longs), 0);
  uint16_t regs[6];
  ASSERT_EQ(KVN_Modbus_Get4x(handle, 100, 6, regs), 0);
  // 0x11112222 is sent low half first, 0x2222 then 0x1111; -2 is 0xFFFFFFFE, so 0xFFFE then
  // 0xFFFF.
  EXPECT_EQ(regs[0], 0x2222);
  EXPECT_EQ(regs[1], 0x1111);
  EXPECT_EQ(regs[2], 0xFFFE);
  EXPECT_EQ(regs[3], 0xFFFF);
  int32_t back[3];
  ASSERT_EQ(KVN_Modbus_GetLong(handle, 100, 3, back), 0);
  EXPECT_EQ(std::memcmp(back, longs, sizeof longs), 0);
  const float floats[2] = {-1.5f, 3.25f};
  ASSERT_EQ(KVN_Modbus_SetIEEE(handle, 200, 2, floats), 0);
  float fback[2];
  ASSERT_EQ(KVN_Modbus_GetIEEE(handle, 200, 2, fback), 0);
  EXPECT_EQ(fback[1], 3.25f);
  // The controller sees them as its own 32-bit views of the registers.
  char out[64];
  // MODBUS_LONG(102) reads registers 102 and 103, the pair holding -2, and MODBUS_IEEE(200) the
  // pair holding -1.5; the reply separates them with a tab.
  ASSERT_EQ(KVN_DirectCommand(handle, "?MODBUS_LONG(102), MODBUS_IEEE(200)", out, sizeof out), 0);
  EXPECT_STREQ(out, "-2\t-1.5\n");
}

TEST_F(Memory, RoadsThatNameTheSameMemoryAgree) {
  // Modbus registers are D, coils are M.
  const uint16_t reg = 0xBEEF;
  // 0xBEEF written as Modbus register 30 reads back as D(30), and the command line below prints it
  // in decimal as 48879.
  ASSERT_EQ(KVN_Modbus_Set4x(handle, 30, 1, &reg), 0);
  uint8_t d[2];
  ASSERT_EQ(KVN_RegisterRead(handle, "D", 16, 30, 1, d), 0);
  EXPECT_EQ(LoadLe16(d), 0xBEEF);
  const uint8_t m = 0x05;
  // 0x05 writes M40 = 1, M41 = 0 and M42 = 1, which is why M(42) prints 1.
  ASSERT_EQ(KVN_RegisterWrite(handle, "M", 1, 40, 3, &m), 0);
  uint8_t coils = 0;
  ASSERT_EQ(KVN_Modbus_Get0x(handle, 40, 3, &coils), 0);
  EXPECT_EQ(coils, 0x05);
  // VR at the command line, as a float array and as integers.
  char out[64];
  ASSERT_EQ(KVN_Execute(handle, "VR(9) = 7.75 : TABLE(4) = 0.5 : OP(6, 1)", 5000, out, sizeof out), 0);
  float vr = 0;
  ASSERT_EQ(KVN_ArrayReadf(handle, "VR", 9, 1, &vr), 0);
  EXPECT_EQ(vr, 7.75f);
  uint8_t vr_int[4];
  ASSERT_EQ(KVN_RegisterRead(handle, "VR_INT", 32, 9, 1, vr_int), 0);
  // The integer view of VR(9) gives 7 for the 7.75 that the command line stored.
  EXPECT_EQ(LoadLe32(vr_int), 7u);
  uint8_t dt[8];
  // TABLE(4), set on the command line, reads back as DT element 4 at 64 bits, and OP(6, 1) reads
  // back as Y bit 6.
  ASSERT_EQ(KVN_RegisterRead(handle, "DT", 64, 4, 1, dt), 0);
  EXPECT_EQ(LoadLeF64(dt), 0.5);
  uint8_t y = 0;
  ASSERT_EQ(KVN_RegisterRead(handle, "Y", 1, 6, 1, &y), 0);
  EXPECT_EQ(y, 1);
  ASSERT_EQ(KVN_Execute(handle, "?D(30), M(42)", 5000, out, sizeof out), 0);
  EXPECT_STREQ(out, "48879\t1\n");
}

TEST_F(Memory, InvalidHandles) {
  uint8_t b[8] = {};
  float f[2] = {};
  int32_t l[2] = {};
  uint16_t r[2] = {};
  // The second handle is the address of a local array, not one returned by an open; every function
  // returns 20009 for it, as it does for null.
  for (KVN_HANDLE h : {static_cast<KVN_HANDLE>(nullptr), static_cast<KVN_HANDLE>(b)}) {
    EXPECT_EQ(KVN_Modbus_Get0x(h, 0, 1, b), 20009);
    EXPECT_EQ(KVN_Modbus_Set0x(h, 0, 1, b), 20009);
    EXPECT_EQ(KVN_Modbus_Get4x(h, 0, 1, r), 20009);
    EXPECT_EQ(KVN_Modbus_Set4x(h, 0, 1, r), 20009);
    EXPECT_EQ(KVN_Modbus_GetLong(h, 0, 1, l), 20009);
    EXPECT_EQ(KVN_Modbus_GetIEEE(h, 0, 1, f), 20009);
    EXPECT_EQ(KVN_Modbus_SetLong(h, 0, 1, l), 20009);
    EXPECT_EQ(KVN_Modbus_SetIEEE(h, 0, 1, f), 20009);
    EXPECT_EQ(KVN_RegisterRead(h, "D", 16, 0, 1, b), 20009);
    EXPECT_EQ(KVN_RegisterWrite(h, "D", 16, 0, 1, b), 20009);
    EXPECT_EQ(KVN_ArrayReadf(h, "TABLE", 0, 1, f), 20009);
    EXPECT_EQ(KVN_ArrayWritef(h, "TABLE", 0, 1, f), 20009);
  }
}

}  // namespace
}  // namespace korvan::e2e
