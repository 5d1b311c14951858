// The library against the controller simulator over real UDP on loopback:
// the public open, query, command and close path, lost datagrams, foreign
// source ports, pushes sharing a datagram with the reply, and the auto-close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "connection/connection.h"
#include "connection/transaction.h"
#include "e2e_ethernet.h"
#include "platform/udp_socket.h"
#include "support/frames.h"
#include "support/loopback.h"

namespace korvan::e2e {
namespace {

using testsupport::LoopbackSimulator;

class EthernetE2e : public ::testing::Test {
 protected:
  void SetUp() override { StartSimulator(sim); }
  LoopbackSimulator sim;
};

// Whatever follows the first ":" is ignored: the simulator listens on 502 only.
TEST_F(EthernetE2e, OpenQueryCommandCloseWithEveryConnectionStringForm) {
  sim.controller().WithState([](sim::ControllerState& s) {
    s.specification.SetAxes(5);
    s.specification.SetField(12, 4, 0x12345678);
    s.specification.SetField(59, 1, 0xAB);
  });
  for (const char* suffix : {"", ":5000", ":", ":502"}) {
    SCOPED_TRACE(suffix);
    const std::string text = sim.address_text() + suffix;
    KVN_HANDLE h = nullptr;
    ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, text.c_str(), &h), 0);
    EXPECT_EQ(KVN_GetConnectType(h), KVN_LINK_ETHERNET);
    EXPECT_STREQ(KVN_GetConnectString(h), text.c_str());

    KVN_SYS_SPECIFICATION spec{};
    ASSERT_EQ(KVN_GetSysSpecification(h, &spec), 0);
    EXPECT_EQ(spec.axes, 5);
    EXPECT_EQ(spec.word12, 0x12345678u);
    EXPECT_EQ(spec.byte59, 0xAB);

    CommandResult state = Custom(h, 1);
    ASSERT_EQ(state.rc, 0);
    EXPECT_EQ(state.command, 1);
    EXPECT_EQ(state.data.size(), 2u);
    CommandResult echo = Custom(h, kEchoCommand, {1, 2, 3, 250});
    ASSERT_EQ(echo.rc, 0);
    EXPECT_EQ(echo.data, (Bytes{1, 2, 3, 250}));
    EXPECT_EQ(Custom(h, 999).rc, 3205) << "the controller's status comes back as the error";

    EXPECT_EQ(KVN_Close(h), 0);
    EXPECT_EQ(Custom(h, 1).rc, 20009);
    EXPECT_EQ(KVN_Close(h), 20009);
  }
  EXPECT_EQ(sim.stats().command(109), 8u) << "one query at each open, one asked for";
}

TEST_F(EthernetE2e, PromptRepliesAreTakenAtTheFirstSending) {
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &h), 0);
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(Custom(h, kEchoCommand, {static_cast<uint8_t>(i)}).rc, 0);
  // A reply that slips in before the wait begins must not leave the next
  // request's wait cut short (which would send every other request twice).
  // Only a stall of more than 30 ms repeats a sending.
  EXPECT_LE(sim.stats().command(kEchoCommand), kRequests + kRequests / 10);
  EXPECT_EQ(KVN_Close(h), 0);
}

TEST_F(EthernetE2e, ControllerThatDropsTwoRequestsAnswersTheThirdSending) {
  sim::FaultSettings faults;
  faults.drop_first = 2;
  sim.faults().Configure(faults);
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &h), 0);
  sim::StatisticsSnapshot s = sim.stats();
  EXPECT_EQ(s.requests_dropped, 2u);
  // The open's first exchange is the SysSpecification query (command 109): one frame, one
  // sequence number, sent again after each loss. (A fourth sending would
  // mean the answered third one took longer than its 120 ms wait.)
  EXPECT_GE(s.command(109), 3u);
  ASSERT_FALSE(s.sequences.empty());
  EXPECT_TRUE(std::any_of(s.sequences.begin(), s.sequences.end(), [&](const auto& e) {
    return e.second == s.command(109);
  })) << "one sequence number for every sending";
  EXPECT_EQ(KVN_Close(h), 0);
}

TEST(EthernetSilent, FastOpenGivesUpAfterFourSendingsOfOneFrame) {
  // Bound, never read until the open has failed: nothing answers there.
  platform::UdpSocket silent;
  const uint32_t address = testsupport::BindFreeLoopback(&silent);
  ASSERT_NE(address, 0u);
  KVN_HANDLE h = nullptr;
  EXPECT_EQ(KVN_FastOpen(KVN_LINK_ETHERNET, (testsupport::LoopbackText(address) + ":5000").c_str(), 300, &h), 3402);
  EXPECT_EQ(h, nullptr);

  std::vector<Bytes> got;
  Bytes buffer(4096);
  for (;;) {
    int n = silent.ReceiveFrom(buffer, nullptr, 0);
    if (n < 0) break;
    got.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  ASSERT_EQ(got.size(), 4u) << "waits of 30, 60, 120 and 240 ms";
  for (const Bytes& d : got) EXPECT_EQ(d, got[0]) << "every sending repeats the same frame";
  // Unit 254, function 0x48, a 10-byte message of command 109.
  ASSERT_EQ(got[0].size(), 18u);
  EXPECT_EQ(got[0][6], 254);
  EXPECT_EQ(got[0][7], 0x48);
  EXPECT_EQ(LoadLe16(&got[0][8]), 10);
  EXPECT_EQ(LoadLe16(&got[0][10]), 109);
}

TEST_F(EthernetE2e, ReplyFromAnotherSourcePortIsAccepted) {
  sim::FaultSettings faults;
  faults.other_port_fraction = 1.0;
  sim.faults().Configure(faults);
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &h), 0);
  CommandResult r = Custom(h, kEchoCommand, {7, 7});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.data, (Bytes{7, 7}));
  EXPECT_NE(sim.frontend().other_endpoint().port, 502);
  EXPECT_EQ(KVN_Close(h), 0);
}

TEST_F(EthernetE2e, ThreeTimeOutsInARowCloseTheConnection) {
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &h), 0);
  ASSERT_EQ(KVN_SetTimeOut(h, 100), 0);
  const uint64_t before = sim.stats().command(1);
  sim.faults().SetSilent(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Custom(h, 1).rc, 3402) << i;
  EXPECT_EQ(sim.stats().command(1) - before, 9u) << "three sendings each: waits of 30, 60 and 120 ms";
  sim.faults().SetSilent(false);
  EXPECT_EQ(Custom(h, 1).rc, 20009);
  EXPECT_EQ(KVN_GetConnectType(h), 255);
  EXPECT_EQ(KVN_Close(h), 20009);
}

// The push handler is reached through the library's internal connection
// layer (the public callback belongs to auto-upload).
struct PushLog {
  std::mutex mutex;
  std::vector<std::pair<uint16_t, uint32_t>> pushes;
};
PushLog* g_push_log = nullptr;

void RecordPush(connection::ControllerConnection&, const uint8_t* message) {
  std::lock_guard<std::mutex> lock(g_push_log->mutex);
  g_push_log->pushes.emplace_back(LoadLe16(message + 2), LoadLe32(message + 6));
}

TEST_F(EthernetE2e, DatagramWithPushFrameThenReplyCompletesTheRequest) {
  PushLog log;
  g_push_log = &log;
  connection::SetPushHandler(RecordPush);
  sim::FaultSettings faults;
  sim::PushInjection push;
  push.type = 400;
  push.value = 0xC0FFEE;
  push.payload = {'h', 'i'};
  push.placement = sim::PushPlacement::kJoinedBefore;
  push.command = kEchoCommand;
  push.count = 0;  // with every echo reply
  faults.pushes.push_back(push);
  sim.faults().Configure(faults);

  connection::ConnectionRef c = connection::AllocConnection();
  ASSERT_TRUE(c);
  ASSERT_EQ(connection::InitConnection(connection::kLinkEthernet, sim.address_text().c_str(), *c), 0);
  for (uint8_t i = 0; i < 3; ++i) {
    Bytes request = {8, 0, kEchoCommand & 0xFF, kEchoCommand >> 8, 0, 0, i, 42};
    Bytes reply(2048);
    ASSERT_EQ(connection::Transact(*c, request.data(), reply.data()), 0);
    EXPECT_EQ(LoadLe16(&reply[0]), 12);
    EXPECT_EQ(reply[10], i);
    EXPECT_EQ(reply[11], 42);
  }
  connection::CloseConnection(*c);
  connection::FreeConnection(c);
  connection::SetPushHandler(nullptr);
  // Every reply datagram began with a push frame (a late reply to a repeated
  // sending brings one more).
  sim::StatisticsSnapshot s = sim.stats();
  EXPECT_EQ(s.pushes_sent, s.command(kEchoCommand));
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_GE(log.pushes.size(), 3u);
  EXPECT_LE(log.pushes.size(), s.pushes_sent);
  for (auto& p : log.pushes) EXPECT_EQ(p, (std::pair<uint16_t, uint32_t>{400, 0xC0FFEE}));
  g_push_log = nullptr;
}

}  // namespace
}  // namespace korvan::e2e
