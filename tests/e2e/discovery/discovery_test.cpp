// Finding controllers by broadcast and probing one address, through the
// public interface against simulated controllers in namespaces of the
// test's own (see private_network.h).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvan.h"
#include "platform/network_interfaces.h"
#include "private_network.h"

namespace korvan::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::LoopbackSimulator;

// Search times and waits are generous: a loaded machine may start a probe
// thread late, and the test must not mistake that for silence.
constexpr uint32_t kSearchMs = 1500;
constexpr uint32_t kLongWaitMs = 20000;

uint64_t ElapsedMs(Clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct Search {
  int32_t rc = -2;
  std::string text;
  uint64_t elapsed_ms = 0;
};

Search RunSearch(uint32_t capacity = 4096, uint32_t search_ms = kSearchMs) {
  std::vector<char> buffer(std::max<uint32_t>(capacity, 1) + 16, 'x');
  Search s;
  const auto start = Clock::now();
  s.rc = KVN_SearchEth(buffer.data(), capacity, search_ms);
  s.elapsed_ms = ElapsedMs(start);
  if (capacity > 0) s.text.assign(buffer.data(), strnlen(buffer.data(), capacity));
  return s;
}

std::set<uint32_t> Senders(const LoopbackSimulator& sim) {
  std::set<uint32_t> out;
  for (const auto& [sender, count] : sim.stats().probe_senders) out.insert(sender);
  return out;
}

class Discovery : public PrivateNetwork {};

TEST_F(Discovery, InterfaceAddressesLeaveOutLoopbackAndDownInterfaces) {
  Peer("h0", {"10.77.0.1/24", "10.77.0.9/24"}, "p0", {"10.77.0.2/24"});
  Peer("h1", {"10.78.0.1/16"}, "p1", {});
  std::string why;
  ASSERT_TRUE(host().Ip({"link", "set", "h1", "down"}, &why)) << why;
  std::vector<platform::InterfaceAddress> all = platform::LocalIpv4Addresses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].interface_name, "h0");
  EXPECT_EQ(all[0].address, Address("10.77.0.1"));
  EXPECT_EQ(all[0].netmask, 0xFFFFFF00u);
  EXPECT_EQ(all[1].address, Address("10.77.0.9"));
}

TEST_F(Discovery, OneSearchFindsTwoControllersOnOneLink) {
  const auto& peer = Peer("h0", {"10.77.0.1/24"}, "p0", {"10.77.0.2/24", "10.77.0.3/24"});
  LoopbackSimulator a, b;
  StartIn(peer, a, "10.77.0.2");
  StartIn(peer, b, "10.77.0.3");

  Search s = RunSearch();
  ASSERT_EQ(s.rc, 0);
  std::vector<std::string> found = Words(s.text);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"10.77.0.2", "10.77.0.3"})) << s.text;
  EXPECT_EQ(s.text.size(), std::string("10.77.0.2 10.77.0.3 ").size()) << s.text;
  EXPECT_EQ(s.text.back(), ' ');
  EXPECT_GE(s.elapsed_ms, kSearchMs);
  for (LoopbackSimulator* sim : {&a, &b}) {
    EXPECT_EQ(sim->stats().search_probes, 1u);
    EXPECT_EQ(Senders(*sim), std::set<uint32_t>{Address("10.77.0.1")});
  }
}

TEST_F(Discovery, NobodyAnsweringGivesAnEmptyTextAfterTheSearchTime) {
  const auto& peer = Peer("h0", {"10.77.0.1/24"}, "p0", {"10.77.0.2/24"});
  LoopbackSimulator quiet;
  StartIn(peer, quiet, "10.77.0.2");
  quiet.frontend().SetSearchReply(false);

  Search s = RunSearch(64, 600);
  EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(s.text, "");
  EXPECT_GE(s.elapsed_ms, 600u);
  // It was asked, and kept quiet.
  EXPECT_TRUE(quiet.WaitForStats([](const sim::StatisticsSnapshot& st) { return st.search_probes == 1; }));
  EXPECT_EQ(quiet.stats().search_answers, 0u);
}

TEST_F(Discovery, EachInterfaceProbesOutOfItselfAndReportsWhatFits) {
  // Two links, each to a network of its own with one controller.
  const auto& left = Peer("h0", {"10.77.0.1/24"}, "p0", {"10.77.0.2/24"});
  const auto& right = Peer("h1", {"10.78.0.1/24"}, "p0", {"10.78.0.2/24"});
  LoopbackSimulator a, b;
  StartIn(left, a, "10.77.0.2");
  StartIn(right, b, "10.78.0.2");

  Search s = RunSearch();
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.text, "10.77.0.2 10.78.0.2 ");
  EXPECT_EQ(Senders(a), std::set<uint32_t>{Address("10.77.0.1")});
  EXPECT_EQ(Senders(b), std::set<uint32_t>{Address("10.78.0.1")});

  // Room for one interface's list: the second one, which does not fit whole,
  // is left out.
  s = RunSearch(11);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.text, "10.77.0.2 ");
  // No room at all: nothing is written.
  s = RunSearch(0, 100);
  EXPECT_EQ(s.rc, 0);
}

TEST_F(Discovery, TwentyLocalAddressesProbeOnlyTheFirstSixteen) {
  std::vector<std::string> local;
  for (int i = 1; i <= 20; ++i) local.push_back("10.77.0." + std::to_string(i) + "/24");
  const auto& peer = Peer("h0", local, "p0", {"10.77.0.100/24"});
  ASSERT_EQ(platform::LocalIpv4Addresses().size(), 20u);
  LoopbackSimulator sim;
  StartIn(peer, sim, "10.77.0.100");

  Search s = RunSearch(16 * 512);
  ASSERT_EQ(s.rc, 0);
  std::set<uint32_t> first16;
  for (int i = 1; i <= 16; ++i) first16.insert(Address("10.77.0." + std::to_string(i)));
  EXPECT_TRUE(sim.WaitForStats([](const sim::StatisticsSnapshot& st) { return st.search_probes >= 16; }));
  EXPECT_EQ(Senders(sim), first16);
  EXPECT_EQ(sim.stats().search_probes, 16u);
  // Each interface address heard the controller.
  EXPECT_EQ(Words(s.text), std::vector<std::string>(16, "10.77.0.100")) << s.text;
}

// KVN_SearchAndOpenEth, KVN_OpenEth and KVN_OpenEth2.
class ProbeAndOpen : public PrivateNetwork {
 protected:
  void SetUp() override {
    PrivateNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    peer_ = &Peer("h0", {"10.77.0.1/24"}, "p0", {"10.77.0.2/24", "10.77.0.3/24"});
    StartIn(*peer_, sim_, "10.77.0.2");
  }
  const testsupport::NetworkNamespace* peer_ = nullptr;
  LoopbackSimulator sim_;
};

struct Opened {
  int32_t rc = -2;
  KVN_HANDLE handle = nullptr;
  uint64_t elapsed_ms = 0;
};

Opened SearchAndOpen(const char* address, uint32_t wait_ms) {
  Opened o;
  const auto start = Clock::now();
  o.rc = KVN_SearchAndOpenEth(address, wait_ms, &o.handle);
  o.elapsed_ms = ElapsedMs(start);
  return o;
}

TEST_F(ProbeAndOpen, AnsweringControllerIsOpenedAtOnce) {
  Opened o = SearchAndOpen("10.77.0.2", kLongWaitMs);
  ASSERT_EQ(o.rc, 0);
  EXPECT_LT(o.elapsed_ms, kLongWaitMs / 2);
  ASSERT_NE(o.handle, nullptr);
  EXPECT_STREQ(KVN_GetConnectString(o.handle), "10.77.0.2");
  EXPECT_EQ(KVN_GetConnectType(o.handle), KVN_LINK_ETHERNET);
  KVN_SYS_SPECIFICATION spec;
  EXPECT_EQ(KVN_GetSysSpecification(o.handle, &spec), 0);
  EXPECT_EQ(KVN_Close(o.handle), 0);
  // Sent twice, to the controller only.
  EXPECT_TRUE(sim_.WaitForStats([](const sim::StatisticsSnapshot& st) { return st.search_probes == 2; }));
  EXPECT_EQ(Senders(sim_), std::set<uint32_t>{Address("10.77.0.1")});
}

TEST_F(ProbeAndOpen, OpenEthAndOpenEth2ProbeFor100Ms) {
  // 100 ms is the function's own limit, which a loaded machine may miss now
  // and then: one opening in a few tries is what is asked of each.
  auto opens = [](auto open) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      KVN_HANDLE h = nullptr;
      if (open(&h) == 0) {
        const std::string text = KVN_GetConnectString(h);
        KVN_Close(h);
        return text;
      }
    }
    return std::string("never opened");
  };
  EXPECT_EQ(opens([](KVN_HANDLE* h) { return KVN_OpenEth("10.77.0.2", h); }), "10.77.0.2");
  // Network byte order: the first number of the dotted form first in memory.
  const uint8_t bytes[4] = {10, 77, 0, 2};
  uint32_t network_order;
  std::memcpy(&network_order, bytes, 4);
  EXPECT_EQ(opens([&](KVN_HANDLE* h) { return KVN_OpenEth2(network_order, h); }), "10.77.0.2");

  // Nobody at .3 answers (an address of the peer, no simulator).
  KVN_HANDLE h = nullptr;
  const auto start = Clock::now();
  EXPECT_EQ(KVN_OpenEth("10.77.0.3", &h), 20008);
  EXPECT_EQ(h, nullptr);
  EXPECT_GE(ElapsedMs(start), 100u);
}

TEST_F(ProbeAndOpen, WaitBelowTwentyMsGivesUpBeforeALateAnswer) {
  sim_.frontend().SetSearchReply(true, 2000);
  Opened o = SearchAndOpen("10.77.0.2", 10);
  EXPECT_EQ(o.rc, 20008);
  EXPECT_EQ(o.handle, nullptr);
  EXPECT_GE(o.elapsed_ms, 10u);
  EXPECT_LT(o.elapsed_ms, 1500u);
  // Not even a connection was tried.
  EXPECT_EQ(sim_.stats().frames_received, 0u);
}

TEST_F(ProbeAndOpen, LateAnswerCountsOnlyWithinTheWait) {
  sim_.frontend().SetSearchReply(true, 500);
  Opened early = SearchAndOpen("10.77.0.2", 100);
  EXPECT_EQ(early.rc, 20008);
  EXPECT_EQ(early.handle, nullptr);
  // Its answers have gone out before the next probe, so that they cannot be
  // taken for that one's.
  EXPECT_TRUE(sim_.WaitForStats([](const sim::StatisticsSnapshot& st) { return st.search_answers == 2; }));

  Opened patient = SearchAndOpen("10.77.0.2", kLongWaitMs);
  ASSERT_EQ(patient.rc, 0);
  EXPECT_GE(patient.elapsed_ms, 500u);
  EXPECT_LT(patient.elapsed_ms, kLongWaitMs / 2);
  EXPECT_EQ(KVN_Close(patient.handle), 0);
}

TEST_F(ProbeAndOpen, MissingOrBadArgumentsSendNothing) {
  KVN_HANDLE h = nullptr;
  char text[64];
  EXPECT_EQ(KVN_SearchAndOpenEth(nullptr, 100, &h), 3206);
  EXPECT_EQ(KVN_SearchAndOpenEth("10.77.0.2", 100, nullptr), 3206);
  EXPECT_EQ(KVN_OpenEth(nullptr, &h), 3206);
  EXPECT_EQ(KVN_SearchEth(nullptr, sizeof text, 100), 3206);
  // Texts that are no controller's address are never sent to (a broadcast
  // address would reach every controller).
  for (const char* bad : {"", "controller", "10.77.0", "255.255.255.255", "10.77.0.255x", "0.0.0.0", "224.0.0.1"})
    EXPECT_EQ(KVN_SearchAndOpenEth(bad, 100, &h), 20002) << bad;
  EXPECT_EQ(KVN_OpenEth2(0xFFFFFFFFu, &h), 20002);
  EXPECT_EQ(h, nullptr);

  // A good probe afterwards is the first thing the controller hears.
  Opened o = SearchAndOpen("10.77.0.2:5000", kLongWaitMs);
  ASSERT_EQ(o.rc, 0);
  EXPECT_STREQ(KVN_GetConnectString(o.handle), "10.77.0.2:5000");
  KVN_Close(o.handle);
  EXPECT_EQ(sim_.stats().search_probes, 2u);
}

TEST_F(ProbeAndOpen, ConcurrentCallsProbeOneAfterAnother) {
  LoopbackSimulator other;
  StartIn(*peer_, other, "10.77.0.3");
  sim_.frontend().SetSearchReply(true, 400);
  other.frontend().SetSearchReply(true, 400);
  Opened a, b;
  const auto start = Clock::now();
  std::thread first([&] { a = SearchAndOpen("10.77.0.2", kLongWaitMs); });
  std::thread second([&] { b = SearchAndOpen("10.77.0.3", kLongWaitMs); });
  first.join();
  second.join();
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  // Each probe waits out its 400 ms alone.
  EXPECT_GE(ElapsedMs(start), 800u);
  EXPECT_STREQ(KVN_GetConnectString(a.handle), "10.77.0.2");
  EXPECT_STREQ(KVN_GetConnectString(b.handle), "10.77.0.3");
  KVN_Close(a.handle);
  KVN_Close(b.handle);
}

}  // namespace
}  // namespace korvan::e2e
