/*
 * These tests exercise the platform primitives: auto-reset and manual-reset events, a semaphore
 * with a maximum count, threads that Stop may leave running detached, a tick counter with a
 * replaceable source, and UDP sockets on loopback. Two tests combine them: a Thread sets an Event,
 * or blocks in ReceiveFrom until Shutdown wakes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/event.h"
#include "platform/semaphore.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "platform/udp_socket.h"

using namespace korvan::platform;

TEST(Event, AutoResetWakesOneWaitThenClears) {
  // From these two tests, the first argument chooses manual reset and the second the initial
  // state; a set auto-reset event lets exactly one wait through.
  Event e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(1000));
  EXPECT_FALSE(e.Wait(10));
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(true, false);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, SetFromAnotherThreadEndsAWait) {
  Event e(false, false);
  Thread t;
  ASSERT_TRUE(t.Start([&] { e.Set(); }));
  EXPECT_TRUE(e.Wait(10000));
  EXPECT_TRUE(t.Stop(kWaitForever));
}

TEST(Semaphore, RespectsMaximumAndCounts) {
  Semaphore s(1, 1);
  EXPECT_FALSE(s.Release());  // already at its maximum
  EXPECT_TRUE(s.TryWait());
  EXPECT_FALSE(s.TryWait());
  EXPECT_FALSE(s.Wait(10));
  EXPECT_TRUE(s.Release());
  EXPECT_EQ(s.Count(), 1);
  Semaphore many(0, 3);
  EXPECT_TRUE(many.Release(3));
  EXPECT_FALSE(many.Release(1));
  EXPECT_EQ(many.Count(), 3);
}

// The event and flag are held by shared_ptr because the thread outlives t: t is destroyed at the
// closing brace while its function is still waiting on gate.
TEST(Thread, StopDetachesAThreadThatDoesNotEndAndItKeepsItsState) {
  auto gate = std::make_shared<Event>(true, false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    Thread t;
    ASSERT_TRUE(t.Start([gate, finished] {
      gate->Wait(kWaitForever);
      finished->store(true);
    }));
    // Stop returns false when the thread has not ended within 20 ms.
    EXPECT_FALSE(t.Stop(20));  // detached: it still waits on the gate
  }
  gate->Set();  // the detached thread co-owns gate and flag
  for (int i = 0; i < 1000 && !finished->load(); ++i) SleepMs(10);
  EXPECT_TRUE(finished->load());
}

TEST(Tick, InjectedSourceAndUnsignedElapsedAcrossWrap) {
  // 0xFFFFFF00 plus 0x200 wraps to 0x100, and the unsigned difference 0x100 - 0xFFFFFF00 is still
  // 0x200; the source is reset to nullptr so later tests use the real clock.
  static uint32_t now = 0xFFFFFF00u;
  SetTickSourceForTesting([] { return now; });
  uint32_t then = Tick();
  now += 0x200;  // wraps
  EXPECT_EQ(TicksSince(then), 0x200u);
  SetTickSourceForTesting(nullptr);
}

TEST(UdpSocket, LoopbackRoundTripAndShutdownWakesReceiver) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Create());
  ASSERT_TRUE(b.Create());
  uint32_t lo = 0;
  ASSERT_TRUE(ParseIpv4("127.0.0.1", &lo));
  ASSERT_TRUE(a.Bind({lo, 0}));
  ASSERT_TRUE(b.Bind({lo, 0}));
  const uint8_t msg[] = {1, 2, 3};
  ASSERT_EQ(a.SendTo(msg, b.LocalEndpoint()), 3);
  uint8_t buf[16];
  Ipv4Endpoint from;
  ASSERT_EQ(b.ReceiveFrom(buf, &from, 5000), 3);
  EXPECT_EQ(from, a.LocalEndpoint());
  // -2 means the timeout passed with nothing received; after Shutdown a blocked ReceiveFrom
  // returns 0 instead.
  EXPECT_EQ(b.ReceiveFrom(buf, &from, 10), -2);

  std::atomic<int> result{99};
  Thread t;
  ASSERT_TRUE(t.Start([&] { result = b.ReceiveFrom(buf, &from, kWaitForever); }));
  SleepMs(50);
  b.Shutdown();
  EXPECT_TRUE(t.Stop(10000));
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(ParseIpv4("not.an.address", &lo));
  EXPECT_EQ(FormatIpv4(0x7F000001u), "127.0.0.1");
}
