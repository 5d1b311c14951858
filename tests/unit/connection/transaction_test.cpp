// The transaction layer: auto-close after consecutive time-outs, the close
// deferred while the BASIC semaphore is held, Modbus transactions.
#include <thread>

#include "commands/envelope.h"
#include "connection/transaction.h"
#include "connection_fixture.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "platform/tick.h"

namespace korvan::testing {
namespace {

// One command exchange through the exported pass-through.
int32_t Exchange(KVN_HANDLE h) {
  Bytes request = Message(700, {1, 2});
  uint8_t reply[2048];
  return KVN_CustomCommand(h, request.data(), reply);
}

// A serial-framed request is sent twice before it gives up (base wait 3000
// against a total of 5000); the peer's silence ends each wait at once.
constexpr size_t kSendingsPerTimeout = 2;

TEST_F(ConnectionTest, ThreeConsecutiveTimeOutsCloseTheConnection) {
  KVN_HANDLE h = Open();
  peer->SetSilent(true);
  size_t before = peer->Sendings();
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_TRUE(connection::IsValidHandle(h));
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_FALSE(connection::IsValidHandle(h));
  EXPECT_EQ(peer->Sendings() - before, 3 * kSendingsPerTimeout);
  EXPECT_EQ(Exchange(h), kErrInvalidHandle);
  EXPECT_EQ(peer->Sendings() - before, 3 * kSendingsPerTimeout);
  EXPECT_EQ(stats().closed, 1);
}

TEST_F(ConnectionTest, ASuccessResetsTheTimeOutCount) {
  KVN_HANDLE h = Open();
  peer->SetSilent(true);
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  peer->SetSilent(false);
  EXPECT_EQ(Exchange(h), 0);
  peer->SetSilent(true);
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_TRUE(connection::IsValidHandle(h));
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_FALSE(connection::IsValidHandle(h));
}

TEST_F(ConnectionTest, AControllerErrorStatusResetsTheCountToo) {
  KVN_HANDLE h = Open();
  peer->SetResponder(701, [](const Bytes& m) { return MakeReply(m, 1234, {}); });
  peer->SetSilent(true);
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  peer->SetSilent(false);
  Bytes request = Message(701);
  uint8_t reply[2048];
  EXPECT_EQ(KVN_CustomCommand(h, request.data(), reply), 1234);
  peer->SetSilent(true);
  EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_TRUE(connection::IsValidHandle(h));
}

TEST_F(ConnectionTest, ThresholdZeroNeverCloses) {
  KVN_HANDLE h = Open();
  ASSERT_EQ(KVN_SetTimeOutAutoClose(h, 0), 0);
  peer->SetSilent(true);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Exchange(h), kLinkNoReply);
  EXPECT_TRUE(connection::IsValidHandle(h));
}

TEST_F(ConnectionTest, TheCloseWaitsForTheBasicSemaphoreAndFollowsItsRelease) {
  KVN_HANDLE h = Open();
  connection::ConnectionRef c = connection::AcquireConnection(h);
  ASSERT_TRUE(c);
  connection::TakeBasic(*c);  // a text-command sequence is running
  peer->SetSilent(true);
  std::thread other([h] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(h), kLinkNoReply);
  });
  other.join();
  EXPECT_TRUE(connection::IsValidHandle(h));
  EXPECT_EQ(c->core->link_fault.load(), kLinkNoReply);
  EXPECT_EQ(stats().closed, 0);

  connection::GiveBasic(*c);
  EXPECT_FALSE(connection::IsValidHandle(h));
  EXPECT_EQ(stats().closed, 1);
  EXPECT_EQ(Exchange(h), kErrInvalidHandle);
}

TEST_F(ConnectionTest, APendingFaultClosesAtTheNextExchangeWhenBasicIsFree) {
  KVN_HANDLE h = Open();
  connection::ConnectionRef c = connection::AcquireConnection(h);
  c->core->link_fault.store(kErrLocalDevice);  // as a failing transport sets it
  peer->SetResponder(702, [](const Bytes& m) { return MakeReply(m, 9, {}); });
  Bytes request = Message(702);
  uint8_t reply[2048];
  EXPECT_EQ(KVN_CustomCommand(h, request.data(), reply), 9);
  EXPECT_FALSE(connection::IsValidHandle(h));
}

TEST_F(ConnectionTest, ModbusTransactionsReachThePeer) {
  KVN_HANDLE h = Open();
  connection::ConnectionRef c = connection::AcquireConnection(h);
  const uint16_t values[3] = {0x1234, 0xBEEF, 7};
  ASSERT_EQ(connection::TransactWriteRegisters(*c, 100, 3, values), 0);
  EXPECT_EQ(peer->Register(101), 0xBEEF);
  uint16_t back[3] = {};
  ASSERT_EQ(connection::TransactReadRegisters(*c, 100, 3, back), 0);
  EXPECT_EQ(back[0], 0x1234);
  EXPECT_EQ(back[2], 7);

  const uint8_t coils[2] = {0x05, 0x01};  // coils 0, 2 and 8 on
  ASSERT_EQ(connection::TransactWriteCoils(*c, 10, 9, coils), 0);
  EXPECT_TRUE(peer->Coil(10));
  EXPECT_FALSE(peer->Coil(11));
  EXPECT_TRUE(peer->Coil(18));
  uint8_t read[2] = {};
  ASSERT_EQ(connection::TransactReadCoils(*c, 10, 9, read), 0);
  EXPECT_EQ(read[0], 0x05);
  EXPECT_EQ(read[1], 0x01);
  EXPECT_EQ(connection::TransactReadCoils(*c, 10, 9, nullptr), kErrBadArgument);

  // Modbus time-outs are not counted towards the auto-close.
  peer->SetSilent(true);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(connection::TransactReadRegisters(*c, 0, 1, back), kLinkNoReply);
  EXPECT_TRUE(connection::IsValidHandle(h));

  ASSERT_EQ(KVN_Close(h), 0);
  EXPECT_EQ(connection::TransactReadRegisters(*c, 0, 1, back), kErrInvalidHandle);
  EXPECT_EQ(connection::TransactNoReply(*c, Message(0).data()), kErrInvalidHandle);
}

TEST_F(ConnectionTest, NoReplyMessagesAreSentOnce) {
  KVN_HANDLE h = Open();
  connection::ConnectionRef c = connection::AcquireConnection(h);
  size_t before = peer->CountCommand(0);
  EXPECT_EQ(connection::TransactNoReply(*c, Message(0).data()), 0);
  // The peer thread handles frames in order: once a later exchange is
  // answered, the keep-alive has been seen.
  EXPECT_EQ(Exchange(h), 0);
  EXPECT_EQ(peer->CountCommand(0), before + 1);
}

}  // namespace
}  // namespace korvan::testing

namespace korvan::testing {
namespace {

// A reply that arrives before the requester starts to wait leaves the reply
// event signalled; the next sending must not take that for its own reply.
TEST_F(ConnectionTest, AnEarlierSignalDoesNotEndTheNextWait) {
  PeerTransportRegistration eth(connection::kLinkEthernet, peer);
  KVN_HANDLE h = Open(connection::kLinkEthernet);
  connection::ConnectionRef c = connection::AcquireConnection(h);
  c->core->reply_event.Set();
  peer->SetDelayMs(20);
  size_t before = peer->Sendings();
  EXPECT_EQ(Exchange(h), 0);
  EXPECT_EQ(peer->Sendings() - before, 1u);
}

}  // namespace
}  // namespace korvan::testing

namespace korvan::testing {
namespace {

TEST_F(ConnectionTest, ALostRequestIsSentAgainWithTheSameSequenceNumber) {
  KVN_HANDLE h = Open();
  peer->DropNext(1);
  size_t before = peer->Messages().size();
  EXPECT_EQ(Exchange(h), 0);
  std::vector<Bytes> m = peer->Messages();
  ASSERT_EQ(m.size() - before, 2u);
  EXPECT_EQ(m[before], m[before + 1]);
  // One lost request is no time-out of the transaction.
  connection::ConnectionRef c = connection::AcquireConnection(h);
  EXPECT_EQ(c->consecutive_timeouts.load(), 0u);
}

}  // namespace
}  // namespace korvan::testing

namespace korvan::testing {
namespace {

// The connection sends keep-alives when its transport asks for them (command
// 0, no reply), only while it is open, and never otherwise.
TEST_F(ConnectionTest, KeepAlivesWhileOpenWhenTheTransportAsks) {
  KVN_HANDLE quiet = Open();
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(kPeerLink, "keep-alive", &h), 0);
  const uint32_t start = platform::Tick();
  // Generous: a loaded machine delays the timer, never hurries it.
  while (peer->CountCommand(0) < 3 && platform::TicksSince(start) < 20000) platform::SleepMs(10);
  EXPECT_GE(peer->CountCommand(0), 3u);
  ASSERT_EQ(KVN_Close(h), 0);
  const size_t at_close = peer->CountCommand(0);
  platform::SleepMs(5 * kPeerKeepAliveMs);
  EXPECT_EQ(peer->CountCommand(0), at_close) << "the other connection's transport asks for none";
  EXPECT_EQ(KVN_Close(quiet), 0);
}

}  // namespace
}  // namespace korvan::testing
