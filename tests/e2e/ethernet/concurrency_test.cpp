// Many callers on one connection and many connections at once: every request
// gets its own reply, none is lost and none crosses over.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "e2e_ethernet.h"

namespace korvan::e2e {
namespace {

using testsupport::LoopbackSimulator;

Bytes Tag(uint16_t connection, uint16_t thread, uint32_t iteration) {
  Bytes b(8);
  StoreLe16(&b[0], connection);
  StoreLe16(&b[2], thread);
  StoreLe32(&b[4], iteration);
  return b;
}

// Runs `threads` callers on h, each sending `rounds` echo commands tagged with
// its own numbers; counts the replies that are not exactly its own.
void Hammer(KVN_HANDLE h, uint16_t connection, int threads, int rounds, std::atomic<int>* ok,
            std::atomic<int>* wrong) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([=] {
      for (int i = 0; i < rounds; ++i) {
        Bytes tag = Tag(connection, static_cast<uint16_t>(t), static_cast<uint32_t>(i));
        CommandResult r = Custom(h, kEchoCommand, tag);
        if (r.rc == 0 && r.command == kEchoCommand && r.status == 0 && r.data == tag)
          ok->fetch_add(1);
        else
          wrong->fetch_add(1);
      }
    });
  }
  for (std::thread& w : workers) w.join();
}

TEST(EthernetConcurrency, TwentyThreadsOnOneConnection) {
  LoopbackSimulator sim;
  StartSimulator(sim);
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &h), 0);
  constexpr int kThreads = 20, kRounds = 40;
  std::atomic<int> ok{0}, wrong{0};
  Hammer(h, 0, kThreads, kRounds, &ok, &wrong);
  EXPECT_EQ(ok.load(), kThreads * kRounds);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(KVN_Close(h), 0);
}

TEST(EthernetConcurrency, EightConnectionsAtOnce) {
  constexpr int kConnections = 8, kThreads = 4, kRounds = 25;
  std::vector<std::unique_ptr<LoopbackSimulator>> sims;
  for (int i = 0; i < kConnections; ++i) {
    sims.push_back(std::make_unique<LoopbackSimulator>());
    StartSimulator(*sims.back());
    // Each controller tells itself apart by its axis count.
    sims.back()->controller().WithState(
        [i](sim::ControllerState& s) { s.specification.SetAxes(static_cast<uint16_t>(10 + i)); });
  }
  std::atomic<int> ok{0}, wrong{0};
  std::vector<std::thread> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.emplace_back([&, i] {
      KVN_HANDLE h = nullptr;
      if (KVN_Open(KVN_LINK_ETHERNET, sims[i]->address_text().c_str(), &h) != 0) {
        wrong.fetch_add(kThreads * kRounds);
        return;
      }
      KVN_SYS_SPECIFICATION spec{};
      if (KVN_GetSysSpecification(h, &spec) != 0 || spec.axes != 10 + i) wrong.fetch_add(1);
      Hammer(h, static_cast<uint16_t>(i), kThreads, kRounds, &ok, &wrong);
      if (KVN_Close(h) != 0) wrong.fetch_add(1);
    });
  }
  for (std::thread& c : connections) c.join();
  EXPECT_EQ(ok.load(), kConnections * kThreads * kRounds);
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < kConnections; ++i)
    EXPECT_GE(sims[i]->stats().command(kEchoCommand), static_cast<uint64_t>(kThreads * kRounds)) << i;
}

}  // namespace
}  // namespace korvan::e2e
