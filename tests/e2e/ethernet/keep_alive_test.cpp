// Keep-alives while a connection is idle: command 0 about every 2 seconds,
// none once it is closed. Watches the link for several seconds.
#include <gtest/gtest.h>

#include "e2e_ethernet.h"
#include "platform/tick.h"

namespace korvan::e2e {
namespace {

TEST(EthernetKeepAlive, IdleConnectionSendsCommandZeroEveryTwoSeconds) {
  testsupport::LoopbackSimulator sim;
  StartSimulator(sim);
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &h), 0);
  const uint64_t requests_after_open = sim.stats().frames_received;

  platform::SleepMs(5000);
  sim::StatisticsSnapshot s = sim.stats();
  // Nominally two (at 2 and 4 s); a loaded machine may shift one across.
  EXPECT_GE(s.keep_alives, 1u);
  EXPECT_LE(s.keep_alives, 3u);
  EXPECT_EQ(s.frames_received - requests_after_open, s.keep_alives) << "nothing else while idle";
  EXPECT_EQ(s.replies_dropped, 0u);
  EXPECT_EQ(s.datagrams_sent, requests_after_open) << "keep-alives get no reply";

  // Requests in between do not disturb them.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Custom(h, 1).rc, 0);
  ASSERT_EQ(KVN_Close(h), 0);
  const uint64_t at_close = sim.stats().keep_alives;
  platform::SleepMs(2500);
  EXPECT_EQ(sim.stats().keep_alives, at_close) << "no keep-alive after the close";
}

}  // namespace
}  // namespace korvan::e2e
