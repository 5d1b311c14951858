// Cyclic data streaming from the simulator while the application reads it
// on other threads: the receive thread stores copies, readers take them,
// enable and disable change channels meanwhile (run under ThreadSanitizer
// too). Also the push faults: pushes riding in reply datagrams, repeated
// and skipped sequence numbers, and a serial line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "korvan.h"
#include "platform/tick.h"
#include "sim/controller/state.h"
#include "support/serial_simulator.h"
#include "support/simulator_connection.h"
#include "push_support.h"

namespace korvan::e2e {
namespace {

using testsupport::SimulatorConnectionTest;

class PushStream : public SimulatorConnectionTest {
 protected:
  // Sets VR(0) to VR(3) to n in one step of the controller.
  void SetAll(float n) {
    State([n](sim::ControllerState& s) {
      for (int i = 0; i < 4; ++i) s.memory.vr[static_cast<size_t>(i)] = n;
      s.memory.io.axis(1).mpos = n;
    });
  }
  uint64_t CopiesMade() {
    return State([](sim::ControllerState& s) { return s.cycle_upload.copies; });
  }
};

TEST_F(PushStream, TenMillisecondCyclesWhileAnotherThreadReads) {
  SetAll(0);
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 10.0f, "VR(0,4),IN(0,8),MPOS(0,2)"), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<uint64_t> reads{0};
  std::atomic<int> highest{0};
  // The reader sees values only grow, and within one pass the later item
  // never older than the earlier one.
  std::thread reader([&] {
    double last = 0;
    while (!stop.load()) {
      double first = 0, fourth = 0, mpos = 0, bit = 0;
      int32_t as_int = 0;
      if (KVN_CycleUpReadBuff(handle, 1, "VR", 0, &first) != 0 || KVN_CycleUpReadBuff(handle, 1, "vr", 3, &fourth) != 0 ||
          KVN_CycleUpReadBuff(handle, 1, "MPOS", 1, &mpos) != 0 || KVN_CycleUpReadBuff(handle, 1, "IN", 7, &bit) != 0 ||
          KVN_CycleUpReadBuffInt(handle, -1, "VR", 2, &as_int) != 0)
        ++failures;
      if (first < last || fourth < first || mpos < fourth || bit != 0 || as_int < static_cast<int32_t>(first)) ++failures;
      last = first;
      highest.store(static_cast<int>(first));
      reads.fetch_add(1);
    }
  });
  const uint32_t start_count = KVN_CycleUpGetRecvTimes(handle, 1);
  const auto begin = std::chrono::steady_clock::now();
  int n = 0;
  while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(3)) {
    SetAll(static_cast<float>(++n));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  // The last value shows up in a later copy.
  EXPECT_TRUE(WaitUntil([&] { return highest.load() == n; })) << highest.load() << " of " << n;
  stop = true;
  reader.join();
  const uint32_t received = KVN_CycleUpGetRecvTimes(handle, 1) - start_count;
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reads.load(), 100u);
  // 300 cycles in 3 s; a loaded machine may skip some, never most.
  EXPECT_GE(received, 60u);
  EXPECT_LE(received, CopiesMade());
}

TEST_F(PushStream, DisableAndReenableWhilePushesStillArrive) {
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 2.0f, "VR(0,4)"), 0);
  ASSERT_TRUE(WaitUntil([&] { return KVN_CycleUpGetRecvTimes(handle, 1) >= 5; }));
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::thread reader([&] {
    while (!stop.load()) {
      double v = 0;
      const int32_t rc = KVN_CycleUpReadBuff(handle, 1, "VR", 3, &v);
      if (rc != 0 && rc != 20002 && rc != 20039) ++odd;
      KVN_CycleUpGetRecvTimes(handle, 1);
    }
  });
  // The controller does not hear the disable: it keeps pushing while the
  // host has stopped the channel.
  ASSERT_EQ(KVN_SetTimeOut(handle, 200), 0);
  sim::FaultSettings deaf;
  deaf.silent = true;
  sim.faults().Configure(deaf);
  EXPECT_EQ(KVN_CycleUpDisable(handle, 1), 3402);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 1), 0u);
  const uint64_t copies = CopiesMade();
  ASSERT_TRUE(WaitUntil([&] { return CopiesMade() >= copies + 20; }));
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 1), 0u);
  sim.faults().Configure({});
  // Enable and disable over and over while the pushes go on; the layout
  // changes length each time, so old copies are dropped.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 2.0f, i % 2 ? "VR(0,4)" : "VR(0,2) D(0)"), 0);
    ASSERT_EQ(KVN_CycleUpDisable(handle, 1), 0);
  }
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 2.0f, "VR(0,4)"), 0);
  EXPECT_TRUE(WaitUntil([&] { return KVN_CycleUpGetRecvTimes(handle, 1) >= 5; }));
  stop = true;
  reader.join();
  EXPECT_EQ(odd.load(), 0);
}

TEST_F(PushStream, PushesRidingInReplyDatagrams) {
  sim::FaultSettings joined;
  joined.join_pushes = true;
  sim.faults().Configure(joined);
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 5.0f, "VR(0)"), 0);
  char answer[32];
  for (int i = 1; i <= 30; ++i) {
    SetAll(static_cast<float>(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    // Every reply carries the pushes due since the last one, in front of it.
    ASSERT_EQ(KVN_DirectCommand(handle, "?1", answer, sizeof answer), 0) << i;
    EXPECT_STREQ(answer, "1\n");
  }
  EXPECT_GE(KVN_CycleUpGetRecvTimes(handle, 1), 20u);
  double v = 0;
  ASSERT_EQ(KVN_CycleUpReadBuff(handle, 1, "VR", 0, &v), 0);
  EXPECT_GE(v, 29.0);
}

TEST_F(PushStream, RepeatedAndSkippedSequenceNumbers) {
  // Every push goes out twice under one number; every third skips one.
  State([](sim::ControllerState& s) {
    s.push_numbering.repeat_every = 1;
    s.push_numbering.skip_every = 3;
  });
  // On demand at first, so that the host has the channel before the first
  // push leaves; then every 5 ms.
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "VR(0)"), 0);
  State([](sim::ControllerState& s) {
    s.cycle_upload.channels.at(0).period_ms = 5;
    s.cycle_upload.channels.at(0).next_due = platform::Tick();
  });
  char answer[8];
  ASSERT_EQ(KVN_DirectCommand(handle, "?1", answer, sizeof answer), 0);  // wakes the controller's front-end
  ASSERT_TRUE(WaitUntil([&] { return KVN_CycleUpGetRecvTimes(handle, 1) >= 40; }));
  // Stop the controller's side alone, then let everything in flight land.
  State([](sim::ControllerState& s) { s.cycle_upload.channels.clear(); });
  ASSERT_EQ(KVN_DirectCommand(handle, "?1", answer, sizeof answer), 0);
  const uint64_t copies = CopiesMade();
  EXPECT_EQ(sim.stats().pushes_sent, 2 * copies);
  EXPECT_EQ(KVN_CycleUpGetRecvTimes(handle, 1), copies);
}

TEST(PushStreamSerial, CyclesOverASerialLine) {
  testsupport::SerialSimulator sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, sim.device().c_str(), &h), 0);
  sim.controller().WithState([](sim::ControllerState& s) { s.memory.vr[7] = 3.25f; });
  ASSERT_EQ(KVN_CycleUpEnable(h, 2, 10.0f, "VR(7) IN(0,3)"), 0);
  EXPECT_TRUE(WaitUntil([&] { return KVN_CycleUpGetRecvTimes(h, 2) >= 10; }));
  double v = 0;
  ASSERT_EQ(KVN_CycleUpReadBuff(h, 2, "VR", 7, &v), 0);
  EXPECT_EQ(v, 3.25);
  sim.controller().WithState([](sim::ControllerState& s) { s.memory.vr[7] = -1.0f; });
  EXPECT_TRUE(WaitUntil([&] { return KVN_CycleUpReadBuff(h, 2, "VR", 7, &v) == 0 && v == -1.0; }));
  // Requests go on between the pushes.
  char answer[16];
  for (int i = 0; i < 10; ++i) ASSERT_EQ(KVN_DirectCommand(h, "?2*3", answer, sizeof answer), 0);
  EXPECT_STREQ(answer, "6\n");
  EXPECT_EQ(KVN_CycleUpDisable(h, 2), 0);
  EXPECT_EQ(KVN_Close(h), 0);
  sim.Stop();
}

}  // namespace
}  // namespace korvan::e2e
