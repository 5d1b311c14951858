// The simulated command line through the engine: text pieces against the
// free space, lines run after the execution delay, output read in pieces
// with its state byte, the direct command and batch lines. The clock is the
// test's own.
#include <gtest/gtest.h>

#include <atomic>

#include "commands/command_numbers.h"
#include "platform/tick.h"
#include "sim/controller/statuses.h"
#include "sim/engine/controller.h"
#include "support/frames.h"

using namespace korvan;
using namespace korvan::sim;
using namespace korvan::testsupport;

namespace {

std::atomic<uint32_t> g_now{1000};
uint32_t TestTick() { return g_now.load(); }

class SimCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    platform::SetTickSourceForTesting(TestTick);
  }
  void TearDown() override { platform::SetTickSourceForTesting(nullptr); }

  ParsedFrame Command(uint16_t command, const Bytes& args = {}) {
    return ParseTcpFrame(controller_.HandleFrame(TcpFrame(CommandPdu(command, ++sequence_, args))).reply);
  }
  ParsedFrame Text(const std::string& text) {
    return Command(commands::kCmdExecuteText, Bytes(text.begin(), text.end()));
  }
  uint32_t Space() { return LoadLe32(Command(commands::kCmdExecuteRemainSpace).message_data.data()); }
  // State byte and output of one read.
  std::pair<uint8_t, std::string> Read() {
    ParsedFrame r = Command(commands::kCmdExecuteReceive);
    EXPECT_GE(r.message_data.size(), 1u);
    return {r.message_data[0], std::string(r.message_data.begin() + 1, r.message_data.end())};
  }
  CommandLine Line() { return controller_.WithState([](ControllerState& s) { return s.command_line; }); }

  Controller controller_;
  uint16_t sequence_ = 0;
};

TEST_F(SimCommandLine, PiecesBeyondTheFreeSpaceAreRefusedAndPartialLinesFreeTheirSpace) {
  EXPECT_EQ(Space(), 64u);
  EXPECT_EQ(Text(std::string(65, 'a')).status, kStatusOverBuffer);
  // A line longer than the buffer goes in pieces: what is not yet a whole
  // line leaves the buffer at once.
  const std::string line = "?" + std::string(100, '1');
  EXPECT_EQ(Text(line.substr(0, 64)).status, 0u);
  EXPECT_EQ(Space(), 64u);
  EXPECT_EQ(Text(line.substr(64) + std::string(1, '\0')).status, 0u);
  auto [state, output] = Read();
  EXPECT_EQ(state, kOutputIdle);
  EXPECT_EQ(output.size(), 101u);  // the number, printed in fixed notation, and the line end
  EXPECT_EQ(Line().counts.pieces_refused, 1u);
}

TEST_F(SimCommandLine, LinesRunAfterTheDelayAndHoldTheirSpaceUntilTaken) {
  controller_.WithState([](ControllerState& s) { s.command_line.settings.execute_delay_ms = 100; });
  ASSERT_EQ(Text(std::string("?1\n?2\n?3", 8) + '\0').status, 0u);
  // The first line is taken (running), the other two wait in the buffer.
  EXPECT_EQ(Space(), 64u - 6u);
  EXPECT_EQ(Read(), std::make_pair(kOutputBusy, std::string()));
  g_now += 100;
  EXPECT_EQ(Read(), std::make_pair(kOutputBusy, std::string("1\n")));
  EXPECT_EQ(Space(), 64u - 3u);
  g_now += 200;
  EXPECT_EQ(Read(), std::make_pair(kOutputIdle, std::string("2\n3\n")));
  EXPECT_EQ(Space(), 64u);
}

TEST_F(SimCommandLine, OutputComesInPiecesAndDelayKeepsTheLineBusy) {
  controller_.WithState([](ControllerState& s) { s.command_line.settings.output_piece = 4; });
  ASSERT_EQ(Text(std::string("?123456 : DELAY(50)") + '\0').status, 0u);
  EXPECT_EQ(Read(), std::make_pair(kOutputMore, std::string("1234")));
  EXPECT_EQ(Read(), std::make_pair(kOutputBusy, std::string("56\n")));
  g_now += 49;
  EXPECT_EQ(Read(), std::make_pair(kOutputBusy, std::string()));
  g_now += 1;
  EXPECT_EQ(Read(), std::make_pair(kOutputIdle, std::string()));
  controller_.WithState([](ControllerState& s) { s.command_line.settings.output_piece = 512; });
  ASSERT_EQ(Text(std::string("?nope") + '\0').status, 0u);
  EXPECT_EQ(Read(), std::make_pair(kOutputIdle, std::string("ERROR 2033: Unknown label is met.\n")));
}

TEST_F(SimCommandLine, DirectCommandAnswersWithItsOutputOrItsStatus) {
  const std::string ok = "VR(1)=2.5\n?VR(1)\n";
  ParsedFrame r = Command(commands::kCmdDirectCommand, Concat({Bytes(ok.begin(), ok.end()), Bytes{0}}));
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(std::string(r.message_data.begin(), r.message_data.end()), "2.5\n");
  const std::string bad = "?1:?nothing";
  r = Command(commands::kCmdDirectCommand, Concat({Bytes(bad.begin(), bad.end()), Bytes{0}}));
  EXPECT_EQ(r.status, kStatusUnknownLabel);
  EXPECT_EQ(Command(commands::kCmdDirectCommand, Bytes{'?', '1'}).status, kStatusBadArgument);  // no zero
}

TEST_F(SimCommandLine, BatchLinesKeepTheLayout) {
  // 2 rows of 5 columns: identifiers in 8 bytes, values from offset 18.
  Bytes args = {2, 5, 0x11, 0x22, 1, 2, 3, 4, 5, 0, 0, 0};
  for (uint32_t v = 0; v < 10; ++v) args = Concat({args, Le32(100 + v)});
  ParsedFrame r = Command(commands::kCmdMultiLine, args);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(LoadLe32(&r.message_data[4]), 2u);
  const BatchLines b = *Line().last_batch;
  EXPECT_EQ(b.mode, 0x22);
  EXPECT_EQ(b.flags, 0x11);
  EXPECT_EQ(b.column_ids, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(b.values.back(), 109u);
  args.pop_back();
  EXPECT_EQ(Command(commands::kCmdMultiLine, args).status, kStatusBadArgument);
  EXPECT_EQ(Command(commands::kCmdMultiLine, Bytes{0, 0, 0, 0, 0, 0, 0, 0}).status, 0u);  // no columns: 4-byte block
}

}  // namespace
