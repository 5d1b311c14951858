// The simulator's cyclic upload and its own pushes: how it reads a cycle
// text, the data copies it makes from its memory, and the pushes it has due
// with their numbering faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_numbers.h"
#include "platform/byte_order.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "sim/controller/cyclic_upload.h"
#include "sim/controller/state.h"
#include "sim/controller/statuses.h"
#include "sim/engine/controller.h"
#include "sim/engine/framing.h"
#include "support/frames.h"

using namespace korvan;
using namespace korvan::sim;
using namespace korvan::testsupport;

namespace {

// Items print as name, start, count, type and width. Names come out in upper case, and items may
// be separated by commas, blanks or a _ line continuation. A fractional index such as 1.5 is cut
// to 1, and a suffix such as u8, I64 or bit changes the type and width. Thirty-three items exceed
// the limit.
TEST(SimCycleUpload, TheControllerReadsItsCycleText) {
  std::string items33;
  for (int i = 0; i < 33; ++i) items33 += "vr,";
  struct Case {
    std::string text;
    uint32_t status;
    std::vector<std::string> items;  // "NAME start count type width"
  } cases[] = {
      {"VR(0,4),IN(0,8),MPOS(0,2)", 0, {"VR 0 4 128 32", "IN 0 8 0 1", "MPOS 0 2 128 32"}},
      {"table(70000, 2) d(3) c(1)", 0, {"TABLE 70000 2 128 64", "D 3 1 64 16", "C 1 1 0 32"}},
      {"vr(1,2,u8) table(0, 1, I64) vr(9,1,bit)", 0, {"VR 1 2 64 8", "TABLE 0 1 0 64", "VR 9 1 0 1"}},
      {"vr _\n  in", 0, {"VR 0 1 128 32", "IN 0 1 0 1"}},
      {"vr(1.5)", 0, {"VR 1 1 128 32"}},
      {"", 0, {}},
      {"nope(0)", kStatusUnknownLabel, {}},
      {"vr(0,0)", kStatusParamOverRange, {}},
      {"vr(4095,2)", kStatusIndexOverMax, {}},
      {"vr(0", kStatusRightBracket, {}},
      {"vr(x)", kStatusSyntax, {}},
      {"vr(0,1,f16)", kStatusSyntax, {}},
      {"vr(0,1,f32,4)", kStatusParamTooMany, {}},
      {"1vr", kStatusSyntax, {}},
      {items33, kStatusParamTooMany, {}},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so no parse depends on another.
    ControllerState state(8, 8);
    std::vector<CycleUploadItem> items;
    EXPECT_EQ(ParseCycleItems(state, c.text, &items), c.status) << c.text;
    // For a refused text, only the status is checked.
    if (c.status != 0) continue;
    std::vector<std::string> got;
    for (const CycleUploadItem& i : items)
      got.push_back(i.name + " " + std::to_string(i.start) + " " + std::to_string(i.count) + " " +
                    std::to_string(i.type) + " " + std::to_string(i.width));
    EXPECT_EQ(got, c.items) << c.text;
  }
}

// IN(0,10) packs ten bits into two bytes, so inputs 1 and 9 both show as 0x02. D(2) adds two
// little-endian bytes, VR(0,1,i8) writes -3 as the byte 0xFD, and VR(0) adds the four bytes of the
// float: 2+2+1+4 = 9 bytes.
TEST(SimCycleUpload, ACopyPacksItsItemsWithoutGaps) {
  ControllerState state(8, 8);
  state.memory.io.set_input(1, true);
  state.memory.io.set_input(9, true);
  state.memory.set_holding(2, 0xBEEF);
  state.memory.vr[0] = -3.0f;
  CycleUploadChannel channel;
  ASSERT_EQ(ParseCycleItems(state, "IN(0,10) D(2) VR(0,1,i8) VR(0)", &channel.items), 0u);
  // Set by hand because the channel is built here rather than by the enable command.
  channel.total_bytes = 2 + 2 + 1 + 4;
  const std::vector<uint8_t> copy = MakeCycleCopy(state, channel);
  ASSERT_EQ(copy.size(), 9u);
  EXPECT_EQ(copy[0], 0x02);  // IN(1)
  EXPECT_EQ(copy[1], 0x02);  // IN(9): bit 1 of the second byte
  EXPECT_EQ(LoadLe16(&copy[2]), 0xBEEF);
  EXPECT_EQ(copy[4], 0xFD);  // -3 in 8 bits
  EXPECT_EQ(LoadLeF32(&copy[5]), -3.0f);
  EXPECT_EQ(state.cycle_upload.copies, 1u);
}

// The message of a framed push (TCP framing).
struct PushSeen {
  uint16_t type;
  uint16_t sequence;
  std::vector<uint8_t> data;
};
// In TCP framing the message starts 8 bytes in. Its first field is its own length, which includes
// the 10-byte head, so the data runs from m+10 to m+length.
PushSeen Seen(const Controller::Push& p) {
  const uint8_t* m = p.frame.data() + 8;
  return {LoadLe16(m + 2), LoadLe16(m + 4), std::vector<uint8_t>(m + 10, m + LoadLe16(m))};
}

// The enable asks for channel 3 with a 10.0 period and D(0). The 42 passed with the frame comes
// back as the push's peer. next_due is forced to now + 10 so that the real tick value does not
// matter.
TEST(SimCycleUpload, PushesFallDueAtTheCycleWithTheirNumbering) {
  Controller c;
  const Bytes enable = Concat({{3, 1}, Le32(0x41200000) /* 10.0f */, {'D', '(', '0', ')', 0}});
  const Exchange e = c.HandleFrame(TcpFrame(CommandPdu(commands::kCmdCycleUpSet, 1, enable)), {}, 42);
  ASSERT_EQ(e.status, 0u);
  const uint32_t now = platform::Tick();
  c.WithState([now](ControllerState& s) { s.cycle_upload.channels.at(0).next_due = now + 10; });
  EXPECT_EQ(c.NextPushDue(now), 10u);
  EXPECT_TRUE(c.TakeDuePushes(now + 9).empty());
  std::vector<Controller::Push> due = c.TakeDuePushes(now + 10);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].peer, 42u);
  PushSeen p = Seen(due[0]);
  EXPECT_EQ(p.type, commands::kPushCycleData);
  EXPECT_EQ(p.data, (std::vector<uint8_t>{3, 0, 0}));
  // A front-end held up for many cycles gets one copy, not a burst.
  EXPECT_EQ(c.TakeDuePushes(now + 500).size(), 1u);
  // After the late take, the next push falls a full 10 ms cycle later rather than being due at
  // once.
  EXPECT_EQ(c.NextPushDue(now + 500), 10u);

  // Repeats and skips of the sequence numbers; auto-upload messages share
  // the numbering.
  c.WithState([](ControllerState& s) {
    s.push_numbering.repeat_every = 2;
    s.push_numbering.skip_every = 3;
    // Clearing the channels leaves only the six auto-upload messages to push.
    s.cycle_upload.channels.clear();
    s.auto_upload.enabled = true;
    for (int i = 0; i < 6; ++i) QueueAutoUpload(s, 1, "m" + std::to_string(i));
  });
  // 0 means a push is due now.
  EXPECT_EQ(c.NextPushDue(now), 0u);
  due = c.TakeDuePushes(now);
  std::vector<uint16_t> sequences;
  for (const Controller::Push& d : due) sequences.push_back(Seen(d).sequence);
  // Two were numbered before (0, 1). The 3rd and 6th skip a number, the
  // 4th, 6th and 8th go twice.
  EXPECT_EQ(sequences, (std::vector<uint16_t>{3, 4, 4, 5, 7, 7, 8, 9, 9}));
  // Nothing is left to push.
  EXPECT_EQ(c.NextPushDue(now), platform::kWaitForever);
}

// kTotal reports 9 bytes instead of the true 8 of VR(0,2), and kCounts reports a count of 0xFFFF
// instead of 2. The layout runs item count, total, start, count, so offset 6 is the count.
TEST(SimCycleUpload, TheLayoutMayLie) {
  for (LayoutLie lie : {LayoutLie::kNone, LayoutLie::kTotal, LayoutLie::kCounts}) {
    Controller c;
    c.WithState([lie](ControllerState& s) { s.cycle_upload.lie = lie; });
    const Bytes enable = Concat({{0, 1}, Le32(0), {'V', 'R', '(', '0', ',', '2', ')', 0}});
    const Exchange e = c.HandleFrame(TcpFrame(CommandPdu(commands::kCmdCycleUpSet, 1, enable)));
    ASSERT_EQ(e.status, 0u);
    // The reply data starts after the 6-byte header, the unit and function bytes, and the 10-byte
    // message head.
    const uint8_t* data = e.reply.data() + 6 + 2 + 10;
    EXPECT_EQ(LoadLe16(data), 1);
    EXPECT_EQ(LoadLe16(data + 2), lie == LayoutLie::kTotal ? 9 : 8);
    EXPECT_EQ(LoadLe16(data + 6), lie == LayoutLie::kCounts ? 0xFFFF : 2);
    // The copies stay true.
    const Exchange once = c.HandleFrame(TcpFrame(CommandPdu(commands::kCmdCycleUpForceOnce, 2, {0})));
    // A forced copy is the header, unit and function, message head, one byte, and the 8 true data
    // bytes.
    EXPECT_EQ(once.reply.size(), 6u + 2 + 10 + 1 + 8);
  }
}

}  // namespace
