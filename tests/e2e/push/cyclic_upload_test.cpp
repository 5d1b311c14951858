// Cyclic upload through the C interface against the simulator over UDP:
// channels, layouts, the conversions of every type and width, data copies
// that do not fit, and layouts that lie.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "commands/command_numbers.h"
#include "korvan.h"
#include "platform/byte_order.h"
#include "sim/controller/state.h"
#include "support/simulator_connection.h"
#include "push_support.h"

namespace korvan::e2e {
namespace {

using testsupport::SimulatorConnectionTest;

class CyclicUpload : public SimulatorConnectionTest {
 protected:
  // The last command-427 request the controller received.
  sim::CycleUploadRequest LastRequest() {
    return State([](sim::ControllerState& s) {
      return s.cycle_requests.empty() ? sim::CycleUploadRequest{} : s.cycle_requests.back();
    });
  }
  size_t ControllerChannels() {
    return State([](sim::ControllerState& s) { return s.cycle_upload.channels.size(); });
  }
};

TEST_F(CyclicUpload, ValuesOfEveryTypeAndWidthAsTheControllerSetThem) {
  struct Case {
    const char* type;  // the controller's word for it
    double set;
    double real;      // KVN_CycleUpReadBuff
    int32_t integer;  // KVN_CycleUpReadBuffInt
  };
  const Case cases[] = {
      {"bit", 1, 1, 1},
      {"bit", 0, 0, 0},
      {"i8", -5, -5, -5},
      {"i8", 200, -56, -56},  // the controller's value wraps into 8 bits
      {"u8", 200, 200, 200},
      {"u8", -1, 255, 255},
      {"i16", -1234, -1234, -1234},
      {"i16", 65535, -1, -1},
      {"u16", 65535, 65535, 65535},
      {"i32", -100000, -100000, -100000},
      {"i32", 2147483647, 2147483647, 2147483647},
      {"u32", 4294967295.0, 4294967295.0, -1},
      {"u32", 3000000000.0, 3000000000.0, static_cast<int32_t>(3000000000u)},
      {"i64", -9007199254740993.0, -9007199254740992.0, 0},  // nearest double; low 32 bits 0
      {"i64", 4294967298.0, 4294967298.0, 2},                  // low 32 bits
      {"u64", 9223372036854775808.0, -9223372036854775808.0, 0},  // top bit set: negative
      {"u64", 5.0, 5.0, 5},
      {"f32", -2.7, static_cast<double>(-2.7f), -2},
      {"f32", 0.5, 0.5, 0},
      {"f64", 123456.789, 123456.789, 123456},
      {"f64", -1e20, -1e20, INT32_MIN},  // held to the 32-bit range
      {"f64", 3e9, 3e9, INT32_MAX},
  };
  // One item per case: TABLE(i, 1, type); TABLE holds doubles.
  std::string text;
  for (size_t i = 0; i < std::size(cases); ++i) text += "TABLE(" + std::to_string(i) + ",1," + cases[i].type + ") ";
  State([&](sim::ControllerState& s) {
    for (size_t i = 0; i < std::size(cases); ++i) s.memory.table[i] = cases[i].set;
  });
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, text.c_str()), 0);
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, 1), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].type) + " " + std::to_string(cases[i].set));
    double real = 0;
    int32_t integer = 0;
    ASSERT_EQ(KVN_CycleUpReadBuff(handle, 1, "table", static_cast<uint32_t>(i), &real), 0);
    ASSERT_EQ(KVN_CycleUpReadBuffInt(handle, 1, "TABLE", static_cast<uint32_t>(i), &integer), 0);
    EXPECT_EQ(real, cases[i].real);
    EXPECT_EQ(integer, cases[i].integer);
  }
}

TEST_F(CyclicUpload, ItemsInTheControllersOwnTypesAndStartsAbove16Bits) {
  State([](sim::ControllerState& s) {
    s.memory.vr[5] = 1.25f;
    s.memory.vr[6] = -3.5f;
    s.memory.set_holding(3, 65535);  // D(3)
    s.memory.io.set_input(9, true);
    s.memory.io.axis(1).mpos = 12.5;
    s.memory.table[70001] = -7.25;
    s.memory.counters[2] = -9;
  });
  ASSERT_EQ(KVN_CycleUpEnable(handle, 2, 0.0f, "vr(5,2), D(3) IN(0,16),MPOS(0,2) table(70000,2) C(2)"), 0);
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, 2), 0);
  struct Read {
    const char* name;
    uint32_t index;
    double value;
  } reads[] = {{"VR", 5, 1.25},  {"vr", 6, -3.5}, {"D", 3, 65535}, {"IN", 9, 1},  {"IN", 8, 0},
               {"MPOS", 1, 12.5}, {"MPOS", 0, 0}, {"TABLE", 70001, -7.25}, {"TABLE", 70000, 0}, {"C", 2, -9}};
  for (const Read& r : reads) {
    double v = 99;
    ASSERT_EQ(KVN_CycleUpReadBuff(handle, 2, r.name, r.index, &v), 0) << r.name << r.index;
    EXPECT_EQ(v, r.value) << r.name << r.index;
  }
  double v = 0;
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 2, "VR", 7, &v), 20039);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 2, "TABLE", 4464, &v), 20039);  // the 16-bit start it was sent as
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 2, "AIN", 0, &v), 20039);
}

TEST_F(CyclicUpload, ChannelsAreReusedByNumberAndFourAreTheMost) {
  for (int32_t ch : {3, 7, 9, 11}) ASSERT_EQ(KVN_CycleUpEnable(handle, ch, 0.0f, "vr(0)"), 0) << ch;
  EXPECT_EQ(KVN_CycleUpEnable(handle, 12, 0.0f, "vr(0)"), 20005);
  // Channel 3 again: its own record, with its new items.
  ASSERT_EQ(KVN_CycleUpEnable(handle, 3, 0.0f, "D(1)"), 0);
  double v = 0;
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, 3), 0);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 3, "VR", 0, &v), 20039);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 3, "D", 1, &v), 0);
  // A failing re-enable leaves that channel stopped on the host.
  EXPECT_EQ(KVN_CycleUpEnable(handle, 7, 0.0f, "vr(0) 1"), 3203);
  EXPECT_EQ(KVN_CycleUpForceOnce(handle, 7), 20002);
  // Its record is free again (the controller, which never heard of the
  // failed enable, is told too).
  ASSERT_EQ(KVN_CycleUpDisable(handle, 7), 0);
  EXPECT_EQ(KVN_CycleUpEnable(handle, 12, 0.0f, "vr(0)"), 0);
  // Numbers the controller cannot take.
  EXPECT_EQ(KVN_CycleUpEnable(handle, -1, 0.0f, "vr(0)"), 20002);
  EXPECT_EQ(KVN_CycleUpEnable(handle, 255, 0.0f, "vr(0)"), 20002);
  EXPECT_EQ(KVN_CycleUpEnable(handle, 3, 0.0f, nullptr), 20002);
}

TEST_F(CyclicUpload, TextLengthsAndTheItemCountTheControllerReports) {
  // 2025 characters are sent (and the controller reads them); 2026 are not.
  std::string text = "vr(0)";
  text.resize(2025, ' ');
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, text.c_str()), 0);
  EXPECT_EQ(LastRequest().text, text);
  const size_t requests = State([](sim::ControllerState& s) { return s.cycle_requests.size(); });
  text.push_back(' ');
  EXPECT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, text.c_str()), 20035);
  EXPECT_EQ(State([](sim::ControllerState& s) { return s.cycle_requests.size(); }), requests);
  // Errors of the text stop before anything is sent.
  EXPECT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, (std::string(48, 'a') + "(0)").c_str()), 3201);
  EXPECT_EQ(State([](sim::ControllerState& s) { return s.cycle_requests.size(); }), requests);
  // The library stops at the second parenthesis; a name the controller
  // cannot upload is the controller's status.
  EXPECT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "vr(1)(2)"), 3203);
  EXPECT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "nosuchname(0)"), 2033);
  // What else the parentheses hold is the controller's: both count one item.
  EXPECT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "vr(0, 2, f64)"), 0);
  double v = 0;
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, 1), 0);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 1, &v), 0);
}

TEST_F(CyclicUpload, DisableAlwaysTellsTheControllerAndStopsTheHostSideAtOnce) {
  const uint64_t before = sim.stats().command(commands::kCmdCycleUpSet);
  EXPECT_EQ(KVN_CycleUpDisable(handle, 5), 0);  // no such channel: sent all the same
  EXPECT_EQ(sim.stats().command(commands::kCmdCycleUpSet), before + 1);
  EXPECT_FALSE(LastRequest().enable);
  EXPECT_EQ(LastRequest().channel, 5);

  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "vr(0)"), 0);
  ASSERT_EQ(KVN_CycleUpEnable(handle, 2, 0.0f, "vr(1)"), 0);
  EXPECT_EQ(ControllerChannels(), 2u);
  ASSERT_EQ(KVN_CycleUpDisable(handle, 1), 0);
  EXPECT_EQ(ControllerChannels(), 1u);
  double v = 0;
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 0, &v), 20002);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 2, "vr", 1, &v), 0);
  ASSERT_EQ(KVN_CycleUpDisable(handle, -1), 0);
  EXPECT_EQ(LastRequest().channel, 0xFF);
  EXPECT_EQ(ControllerChannels(), 0u);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 2, "vr", 1, &v), 20002);
  // Numbers the controller would take for another channel (or for all).
  const uint64_t sent = sim.stats().command(commands::kCmdCycleUpSet);
  EXPECT_EQ(KVN_CycleUpDisable(handle, 255), 20002);
  EXPECT_EQ(KVN_CycleUpDisable(handle, 259), 20002);
  EXPECT_EQ(KVN_CycleUpDisable(handle, -2), 20002);
  EXPECT_EQ(sim.stats().command(commands::kCmdCycleUpSet), sent);
  // A controller that fails the disable: the host side has stopped anyway.
  ASSERT_EQ(KVN_CycleUpEnable(handle, 4, 0.0f, "vr(0)"), 0);
  sim::FaultSettings silent;
  silent.silent = true;
  sim.faults().Configure(silent);
  ASSERT_EQ(KVN_SetTimeOut(handle, 100), 0);
  EXPECT_EQ(KVN_CycleUpDisable(handle, 4), 3402);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 4, "vr", 0, &v), 20002);
}

TEST_F(CyclicUpload, ForceOnceAndReadsOverEveryChannel) {
  double v = 0;
  int32_t i = 0;
  EXPECT_EQ(KVN_CycleUpForceOnce(handle, -1), 0);  // nothing enabled: nothing to do
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, -1, "vr", 0, &v), 20002);
  EXPECT_EQ(KVN_CycleUpReadBuffInt(handle, -1, "vr", 0, &i), 20002);
  EXPECT_EQ(KVN_CycleUpForceOnce(handle, 6), 20002);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 6), 0u);

  State([](sim::ControllerState& s) {
    s.memory.vr[0] = 4.5f;
    s.memory.vr[1] = 8.0f;
  });
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "vr(0)"), 0);
  ASSERT_EQ(KVN_CycleUpEnable(handle, 2, 0.0f, "vr(1) D(0)"), 0);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 1), 0u);
  // Before any copy the values read as zero.
  ASSERT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 0, &v), 0);
  EXPECT_EQ(v, 0.0);
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, -1), 0);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 1), 1u);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 2), 1u);
  // -1: the first enabled channel that has the item.
  ASSERT_EQ(KVN_CycleUpReadBuff(handle, -1, "VR", 1, &v), 0);
  EXPECT_EQ(v, 8.0);
  ASSERT_EQ(KVN_CycleUpReadBuff(handle, -1, "VR", 0, &v), 0);
  EXPECT_EQ(v, 4.5);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, -1, "VR", 2, &v), 20039);
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, 2), 0);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 2), 2u);
  // Re-enabling counts from 0 again.
  ASSERT_EQ(KVN_CycleUpEnable(handle, 2, 0.0f, "vr(1)"), 0);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 2), 0u);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(nullptr, 2), 20009u);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 1, nullptr, 0, &v), 20002);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 0, nullptr), 20002);
  EXPECT_EQ(KVN_CycleUpReadBuff(nullptr, 1, "vr", 0, &v), 20009);
}

TEST_F(CyclicUpload, ACopyOfAnotherLengthThanTheLayoutIsDropped) {
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "vr(0,2)"), 0);  // 8 bytes
  // Pushes of 7, 9 and 8 bytes, then one for a channel nobody enabled.
  std::vector<uint8_t> payload(1 + 8, 0);
  payload[0] = 1;
  StoreLeF32(&payload[1], 2.5f);
  StoreLeF32(&payload[5], 6.5f);
  std::vector<uint8_t> short_one(payload.begin(), payload.end() - 1);
  std::vector<uint8_t> long_one = payload;
  long_one.push_back(0);
  ASSERT_TRUE(sim.frontend().SendPush(commands::kPushCycleData, 0, short_one));
  ASSERT_TRUE(sim.frontend().SendPush(commands::kPushCycleData, 0, long_one));
  ASSERT_TRUE(sim.frontend().SendPush(commands::kPushCycleData, 0, payload));
  payload[0] = 2;
  ASSERT_TRUE(sim.frontend().SendPush(commands::kPushCycleData, 0, payload));
  ASSERT_TRUE(WaitUntil([&] { return KVN_CycleUpGetRecvTimes(handle, 1) >= 1; }));
  // A request behind the pushes: all of them have been handled once it is answered.
  char answer[16];
  ASSERT_EQ(KVN_DirectCommand(handle, "?1", answer, sizeof answer), 0);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 1), 1u);
  double v = 0;
  ASSERT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 1, &v), 0);
  EXPECT_EQ(v, 6.5);
}

TEST_F(CyclicUpload, LayoutsThatLieAreNeverReadBeyondTheCopy) {
  State([](sim::ControllerState& s) {
    s.memory.vr[0] = 1.5f;
    s.cycle_upload.lie = sim::LayoutLie::kCounts;  // every item 65535 values
  });
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "vr(0), D(0)"), 0);
  double v = 0;
  // The copy is 6 bytes; the layout claims 65535 floats and words. Pushes
  // of the true length are dropped (the announced total is what counts).
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, 1), 0);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 1), 1u);  // the total is true
  ASSERT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 0, &v), 0);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 511, &v), 0);  // inside the 2048 bytes: zero
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 512, &v), 20038);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 65534, &v), 20038);
  EXPECT_EQ(KVN_CycleUpReadBuff(handle, 1, "D", 0, &v), 20038);  // behind 262140 bytes of floats

  State([](sim::ControllerState& s) { s.cycle_upload.lie = sim::LayoutLie::kTotal; });
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "vr(0)"), 0);
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, 1), 0);  // a copy one byte short of the total: dropped
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 1), 0u);
  ASSERT_EQ(KVN_CycleUpReadBuff(handle, 1, "vr", 0, &v), 0);
  EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace korvan::e2e
