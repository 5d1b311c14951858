// Text commands through the public interface against the simulator over
// UDP: execution, the direct command and the queries built on it, lock and
// unlock, batch lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "commands/command_numbers.h"
#include "korvan.h"
#include "sim/controller/state.h"
#include "support/simulator_connection.h"

namespace korvan::e2e {
namespace {

using testsupport::SimulatorConnectionTest;

constexpr uint32_t kTimeout = 5000;

class TextCommand : public SimulatorConnectionTest {
 protected:
  std::string Run(const std::string& text, int32_t expected = 0) {
    char out[4096];
    std::memset(out, 0x7F, sizeof out);
    const int32_t rc = KVN_Execute(handle, text.c_str(), kTimeout, out, sizeof out);
    EXPECT_EQ(rc, expected) << text;
    return rc == 0 ? std::string(out) : std::string();
  }
  std::vector<sim::CommandLineEvent> Events() {
    return State([](sim::ControllerState& s) {
      return std::vector<sim::CommandLineEvent>(s.command_line.events.begin(), s.command_line.events.end());
    });
  }
};

TEST_F(TextCommand, PrintsAndAssignmentsReadBackThreeWays) {
  EXPECT_EQ(Run("?1+2*3"), "7\n");
  EXPECT_EQ(Run("GLOBAL speed : speed = 12.5 : DIM TABLE2(5) : TABLE2(3) = -0.25"), "");
  EXPECT_EQ(Run("?speed, TABLE2(3); \"mm\""), "12.5\t-0.25mm\n");
  float value = 0;
  ASSERT_EQ(KVN_GlobalVarGet(handle, "speed", &value), 0);
  EXPECT_EQ(value, 12.5f);
  ASSERT_EQ(KVN_GlobalArrayGet(handle, "TABLE2", 3, &value), 0);
  EXPECT_EQ(value, -0.25f);
  char answer[64];
  ASSERT_EQ(KVN_DirectCommand(handle, "?speed*2", answer, sizeof answer), 0);
  EXPECT_STREQ(answer, "25\n");
  // A seven-character text goes out as 8 bytes: with its zero.
  ASSERT_EQ(Run("?VR(10)"), "0\n");
  std::vector<sim::CommandLineEvent> events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, sim::CommandLineEvent::kPieceTaken);
  EXPECT_EQ(events.back().value, 8u);
  // With a line feed of its own, no zero is added: 8 bytes again.
  ASSERT_EQ(Run("?VR(10)\n"), "0\n");
  EXPECT_EQ(Events().back().value, 8u);
  // An empty text is just the line end.
  EXPECT_EQ(Run(""), "");
  EXPECT_EQ(Events().back().value, 1u);
}

TEST_F(TextCommand, ErrorsAreTheControllersStatuses) {
  // At the command line an error is printed; the direct command answers
  // with it.
  EXPECT_EQ(Run("?nosuch"), "ERROR 2033: Unknown label is met.\n");
  char answer[64];
  EXPECT_EQ(KVN_DirectCommand(handle, "?1/0", answer, sizeof answer), 2092);
  float value = 0;
  EXPECT_EQ(KVN_GlobalVarGet(handle, "nosuch", &value), 2033);
  // An answer that is not a number is no value.
  value = 3;
  EXPECT_EQ(KVN_GlobalVarGet(handle, "\"text\"", &value), 20001);
  EXPECT_EQ(value, 3.0f);
}

TEST_F(TextCommand, LongTextGoesInPiecesNoLargerThanTheSpaceReportedBeforeEach) {
  // Lines take a while, so the buffer fills and the free space varies.
  State([](sim::ControllerState& s) {
    s.command_line.settings.execute_delay_ms = 3;
    s.command_line.events.clear();
  });
  std::string text;
  for (int i = 0; i < 30; ++i) text += "v" + std::to_string(i) + " = " + std::to_string(i * 3) + "\n";
  text += "?v29 + v1";
  ASSERT_GT(text.size(), 64u * 4);
  EXPECT_EQ(Run(text), "90\n");
  std::vector<sim::CommandLineEvent> events = Events();
  uint32_t reported = 0, pieces = 0, total = 0;
  bool have_report = false;
  for (const sim::CommandLineEvent& e : events) {
    ASSERT_NE(e.kind, sim::CommandLineEvent::kPieceRefused);
    if (e.kind == sim::CommandLineEvent::kSpaceReported) {
      reported = e.value;
      have_report = true;
    } else {
      ASSERT_TRUE(have_report);
      EXPECT_LE(e.value, reported);
      EXPECT_GT(e.value, 0u);
      have_report = false;  // each piece follows its own report
      ++pieces;
      total += e.value;
    }
  }
  EXPECT_EQ(total, text.size() + 1);
  EXPECT_GE(pieces, 5u);
  float value = 0;
  ASSERT_EQ(KVN_GlobalVarGet(handle, "v17", &value), 0);
  EXPECT_EQ(value, 51.0f);
}

TEST_F(TextCommand, OutputBeyondTheCapacityKeepsWhatFitted) {
  State([](sim::ControllerState& s) { s.command_line.settings.output_piece = 16; });
  char out[40];
  std::memset(out, 0x7F, sizeof out);
  const std::string digits = "?\"" + std::string(100, '5') + "\"";
  EXPECT_EQ(KVN_Execute(handle, digits.c_str(), kTimeout, out, sizeof out), 20030);
  EXPECT_EQ(std::string(out), std::string(32, '5'));  // two whole pieces, then a zero
  // The rest of that output is discarded by the next execution's wait.
  EXPECT_EQ(Run("?2"), "2\n");
}

TEST_F(TextCommand, ACommandLineThatNeverBecomesIdleTimesOutWithTheOutputSoFar) {
  char out[64];
  EXPECT_EQ(KVN_Execute(handle, "?\"started\" : DELAY(600000)", 300, out, sizeof out), 20003);
  EXPECT_STREQ(out, "started\n");
  // Busy now: waiting for idle times out, and so does the next execution.
  EXPECT_EQ(KVN_ExecuteWaitDown(handle, 200), 20003);
  EXPECT_EQ(KVN_Execute(handle, "?1", 200, out, sizeof out), 20003);
  EXPECT_STREQ(out, "");
  // The direct command does not go through the command line.
  EXPECT_EQ(KVN_DirectCommand(handle, "?1", out, sizeof out), 0);
  uint32_t length = 99;
  uint8_t idle = 9;
  ASSERT_EQ(KVN_ExecuteGetReceive(handle, out, sizeof out, &length, &idle), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(idle, 0);
}

TEST_F(TextCommand, NoFreeSpaceSendsNothing) {
  State([](sim::ControllerState& s) { s.command_line.settings.input_space = 0; });
  EXPECT_EQ(KVN_ExecuteGetRemainBuffSpace(handle), 0u);
  EXPECT_EQ(KVN_ExecuteNoAck(handle, "?1", 200), 20003);
  EXPECT_EQ(sim.stats().command(commands::kCmdExecuteText), 0u);
}

TEST_F(TextCommand, NoAckThenReceiveCollectsTheOutputLater) {
  State([](sim::ControllerState& s) { s.command_line.settings.execute_delay_ms = 50; });
  EXPECT_EQ(KVN_ExecuteGetRemainBuffSpace(handle), 64u);
  ASSERT_EQ(KVN_ExecuteNoAck(handle, "?\"late\"", kTimeout), 0);
  ASSERT_EQ(KVN_ExecuteWaitDown(handle, kTimeout), 0);  // discards the output
  ASSERT_EQ(KVN_ExecuteNoAck(handle, "?4*4", kTimeout), 0);
  char out[64] = {};
  uint32_t length = 0;
  uint8_t idle = 0;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!idle && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(KVN_ExecuteGetReceive(handle, out, sizeof out, &length, &idle), 0);
    got.append(out, length);
  }
  EXPECT_EQ(got, "16\n");
  EXPECT_EQ(KVN_ExecuteGetReceive(handle, out, sizeof out, nullptr, &idle), 20002);
}

TEST_F(TextCommand, DirectCommandCapacities) {
  char answer[8];
  std::memset(answer, 0x7F, sizeof answer);
  // "1234567\n" is exactly 8 bytes: no room for a zero, none written.
  ASSERT_EQ(KVN_DirectCommand(handle, "?1234567", answer, 8), 0);
  EXPECT_EQ(std::string(answer, 8), "1234567\n");
  EXPECT_EQ(KVN_DirectCommand(handle, "?12345678", answer, 8), 20100);
  // Capacity 0 copies nothing.
  EXPECT_EQ(KVN_DirectCommand(handle, "?1", nullptr, 0), 0);
  EXPECT_EQ(KVN_DirectCommand(handle, "?1", nullptr, 8), 20002);
  // The text and its zero in one Ethernet message: at most 2033 characters;
  // longer ones the link refuses (3401), above 2039 the helper (20002).
  EXPECT_EQ(KVN_DirectCommand(handle, (std::string(2031, ' ') + "?1").c_str(), answer, 8), 0);
  EXPECT_EQ(KVN_DirectCommand(handle, (std::string(2032, ' ') + "?1").c_str(), answer, 8), 3401);
  EXPECT_EQ(KVN_DirectCommand(handle, std::string(2040, ' ').c_str(), answer, 8), 20002);
}

TEST_F(TextCommand, QueryNamesUpToTheQueryBuffer) {
  // "?" + name + "\n" + zero must fit 64 bytes: 61 characters of name.
  const std::string fits(61, 'A'), longer(62, 'A');
  float value = 0;
  EXPECT_EQ(Run(fits + " = 4"), "");
  EXPECT_EQ(KVN_GlobalVarGet(handle, fits.c_str(), &value), 0);
  EXPECT_EQ(value, 4.0f);
  const uint64_t before = sim.stats().command(commands::kCmdDirectCommand);
  EXPECT_EQ(KVN_GlobalVarGet(handle, longer.c_str(), &value), 20002);
  // "?NAME(12345)\n": 7 more characters than the name.
  EXPECT_EQ(KVN_GlobalArrayGet(handle, std::string(57, 'B').c_str(), 12345, &value), 20002);
  EXPECT_EQ(sim.stats().command(commands::kCmdDirectCommand), before);
  EXPECT_EQ(KVN_GlobalVarGet(handle, nullptr, &value), 20002);
  EXPECT_EQ(KVN_GlobalVarGet(handle, "x", nullptr), 20002);
}

TEST_F(TextCommand, LockAndUnlock) {
  const std::string fifteen = "pass word 12345";
  ASSERT_EQ(fifteen.size(), 15u);
  EXPECT_EQ(KVN_Lock(handle, (fifteen + "6").c_str()), 20002);
  EXPECT_EQ(KVN_Lock(nullptr, (fifteen + "6").c_str()), 20002);  // the password first
  EXPECT_EQ(KVN_UnLock(nullptr, (fifteen + "6").c_str()), 20009);  // the handle first
  EXPECT_EQ(KVN_Lock(handle, nullptr), 20002);
  ASSERT_EQ(KVN_Lock(handle, fifteen.c_str()), 0);
  ASSERT_EQ(KVN_ExecuteWaitDown(handle, kTimeout), 0);
  EXPECT_EQ(State([](sim::ControllerState& s) { return s.basic.password; }), fifteen);
  EXPECT_EQ(Run("?LOCKED"), "1\n");
  // A wrong password leaves it locked and says so at the command line.
  ASSERT_EQ(KVN_UnLock(handle, "wrong"), 0);
  char out[128] = {};
  uint32_t length = 0;
  uint8_t idle = 0;
  ASSERT_EQ(KVN_ExecuteGetReceive(handle, out, sizeof out, &length, &idle), 0);
  EXPECT_STREQ(out, "ERROR 223: Controller is Locked.\n");
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(Run("?LOCKED"), "1\n");
  ASSERT_EQ(KVN_UnLock(handle, fifteen.c_str()), 0);
  EXPECT_EQ(Run("?LOCKED"), "0\n");
}

TEST_F(TextCommand, BatchLineLayoutsAndLimits) {
  // The simulator takes a batch only when its identifiers fill whole 4-byte
  // groups (one group for none) and the values follow them.
  struct Case {
    int32_t rows, columns;
  } cases[] = {{2, 3}, {1, 4}, {3, 5}, {0, 0}, {62, 4}, {1, 248}};
  uint32_t total_rows = 0;
  for (const Case& c : cases) {
    std::vector<int32_t> ids(static_cast<size_t>(c.columns));
    for (int32_t i = 0; i < c.columns; ++i) ids[static_cast<size_t>(i)] = 0x100 + i;  // only the low byte goes
    std::vector<uint32_t> values(static_cast<size_t>(c.rows * c.columns));
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0xA0000000u + static_cast<uint32_t>(i);
    int32_t out = -1;
    const uint32_t none = 0;  // no values, but never a null pointer
    ASSERT_EQ(KVN_MultiLineN(handle, 0x1207, 0x33, c.rows, c.columns, ids.data(),
                             values.empty() ? &none : values.data(), &out),
              0)
        << c.rows << "x" << c.columns;
    total_rows += static_cast<uint32_t>(c.rows);
    EXPECT_EQ(out, static_cast<int32_t>(total_rows));
    sim::BatchLines b = State([](sim::ControllerState& s) { return *s.command_line.last_batch; });
    EXPECT_EQ(b.mode, 0x07);
    EXPECT_EQ(b.flags, 0x33);
    EXPECT_EQ(b.rows, c.rows);
    EXPECT_EQ(b.columns, c.columns);
    EXPECT_EQ(b.values, values);
    for (size_t i = 0; i < b.column_ids.size(); ++i) EXPECT_EQ(b.column_ids[i], static_cast<uint8_t>(i));
  }
  const std::vector<uint32_t> many(300, 1);
  const std::vector<int32_t> ids(255, 1);
  // 248 values fit an Ethernet message, 249 do not.
  EXPECT_EQ(KVN_MultiLineN(handle, 0, 0, 83, 3, ids.data(), many.data(), nullptr), 20035);
  EXPECT_EQ(KVN_MultiLineN(handle, 0, 0, 1, 249, ids.data(), many.data(), nullptr), 20035);
  EXPECT_EQ(KVN_MultiLineN(handle, 0, 0, 1, 1, ids.data(), nullptr, nullptr), 20002);
  EXPECT_EQ(KVN_MultiLineN(handle, 0, 0, 256, 0, ids.data(), many.data(), nullptr), 20002);
  EXPECT_EQ(KVN_MultiLineN(handle, 0, 0, -1, 1, ids.data(), many.data(), nullptr), 20002);
}

TEST_F(TextCommand, InvalidHandles) {
  char out[16];
  uint32_t length = 0;
  float value = 0;
  int garbage = 0;
  for (KVN_HANDLE h : {static_cast<KVN_HANDLE>(nullptr), static_cast<KVN_HANDLE>(&garbage)}) {
    EXPECT_EQ(KVN_Execute(h, "?1", 100, out, sizeof out), 20009);
    EXPECT_EQ(KVN_ExecuteNoAck(h, "?1", 100), 20009);
    EXPECT_EQ(KVN_ExecuteWaitDown(h, 100), 20009);
    EXPECT_EQ(KVN_ExecuteGetReceive(h, out, sizeof out, &length, nullptr), 20009);
    EXPECT_EQ(KVN_ExecuteGetRemainBuffSpace(h), 20009u);
    EXPECT_EQ(KVN_DirectCommand(h, "?1", out, sizeof out), 20009);
    EXPECT_EQ(KVN_GlobalVarGet(h, "a", &value), 20009);
    EXPECT_EQ(KVN_GlobalArrayGet(h, "a", 0, &value), 20009);
    EXPECT_EQ(KVN_Lock(h, "pw"), 20009);
    EXPECT_EQ(KVN_UnLock(h, "pw"), 20009);
    EXPECT_EQ(KVN_MultiLineN(h, 0, 0, 0, 0, nullptr, out, nullptr), 20009);
    EXPECT_EQ(KVN_Signal_BasicP(h), 20009);
    EXPECT_EQ(KVN_Signal_BasicV(h), 20009);
  }
}

}  // namespace
}  // namespace korvan::e2e
