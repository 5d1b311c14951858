// Text commands from several threads on one connection: executions never
// mix, and the application's hold on the BASIC semaphore keeps the others
// out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_numbers.h"
#include "korvan.h"
#include "sim/controller/state.h"
#include "support/simulator_connection.h"

namespace korvan::e2e {
namespace {

using testsupport::SimulatorConnectionTest;

class TextCommandThreads : public SimulatorConnectionTest {};

TEST_F(TextCommandThreads, TwoThreadsExecutingNeverMixTheirOutputs) {
  // Lines take a moment and output comes in small pieces, so that another
  // thread's exchanges would land in between if nothing kept them apart.
  State([](sim::ControllerState& s) {
    s.command_line.settings.execute_delay_ms = 1;
    s.command_line.settings.output_piece = 5;
  });
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  auto worker = [&](char mark) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string expected = std::string(1, mark) + std::to_string(i) + std::string(20, mark) + "\n";
      const std::string text = "?\"" + expected.substr(0, expected.size() - 1) + "\"";
      char out[256];
      if (KVN_Execute(handle, text.c_str(), 10000, out, sizeof out) != 0 || expected != out) ++failures;
    }
  };
  std::thread a(worker, 'a'), b(worker, 'b');
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(TextCommandThreads, HoldingTheBasicSemaphoreKeepsOtherExecutionsOut) {
  ASSERT_EQ(KVN_Signal_BasicP(handle), 0);
  std::atomic<bool> done{false};
  std::string result;
  std::thread other([&] {
    char out[64] = {};
    if (KVN_Execute(handle, "?6*7", 10000, out, sizeof out) == 0) result = out;
    done = true;
  });
  // The holder's own exchanges go on meanwhile; the other thread's do not.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  char answer[16];
  EXPECT_EQ(KVN_DirectCommand(handle, "?1", answer, sizeof answer), 0);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(sim.stats().command(commands::kCmdExecuteReceive), 0u);
  EXPECT_EQ(sim.stats().command(commands::kCmdExecuteText), 0u);
  ASSERT_EQ(KVN_Signal_BasicV(handle), 0);
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(result, "42\n");
}

TEST_F(TextCommandThreads, AnAutoCloseWhileTheSemaphoreIsHeldWaitsForItsRelease) {
  ASSERT_EQ(KVN_SetTimeOut(handle, 100), 0);
  ASSERT_EQ(KVN_Signal_BasicP(handle), 0);
  sim::FaultSettings silence;
  silence.silent = true;
  sim.faults().Configure(silence);
  char answer[16];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KVN_DirectCommand(handle, "?1", answer, sizeof answer), 3402);
  // The third time-out would close the connection; the holder keeps it open.
  EXPECT_EQ(KVN_GetConnectType(handle), KVN_LINK_ETHERNET);
  ASSERT_EQ(KVN_Signal_BasicV(handle), 0);
  EXPECT_EQ(KVN_GetConnectType(handle), 255);
  EXPECT_EQ(KVN_Execute(handle, "?1", 100, answer, sizeof answer), 20009);
}

}  // namespace
}  // namespace korvan::e2e
