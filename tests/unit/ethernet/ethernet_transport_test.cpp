// The Ethernet transport against a plain UDP socket on a loopback address
// standing in for the controller: what goes out, what a datagram may hold,
// and closing while a request waits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "connection/connection.h"
#include "connection/ethernet/ethernet_transport.h"
#include "connection/transaction.h"
#include "platform/byte_order.h"
#include "platform/udp_socket.h"
#include "support/frames.h"
#include "support/loopback.h"

namespace korvan::connection {
namespace {

using testsupport::Bytes;

TEST(EthernetParse, TakesStrictDottedDecimalBeforeTheFirstColon) {
  struct Case {
    const char* text;
    int32_t rc;
    uint32_t address;
  } cases[] = {
      {"192.168.0.11", 0, 0xC0A8000B},
      {"192.168.0.11:5000", 0, 0xC0A8000B},
      {"127.0.0.9:", 0, 0x7F000009},
      {"127.0.0.9:abc:def", 0, 0x7F000009},
      {"", 20002, 0},
      {":502", 20002, 0},
      {"localhost", 20002, 0},  // no name lookup
      {"127.1", 20002, 0},      // shorthand forms are not dotted-decimal
      {"0x7f.0.0.1", 20002, 0},
      {"1.2.3.4.5", 20002, 0},
      {"256.1.1.1", 20002, 0},
      {" 127.0.0.1", 20002, 0},
      {"127.0.0.1 ", 20002, 0},
      {"255.255.255.255", 20002, 0},  // broadcast
      {"224.0.0.1", 20002, 0},        // multicast
      {"0.0.0.0", 20002, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto core = std::make_shared<LinkCore>();
    EthernetTransport t(core);
    std::string text = c.text;
    EXPECT_EQ(t.Parse(text), c.rc);
    EXPECT_EQ(text, c.text) << "the connection string is kept as given";
    if (c.rc == 0) {
      EXPECT_EQ(t.address(), c.address);
      EXPECT_EQ(core->engine.attempts(), kEthernetAttempts);
      EXPECT_EQ(core->engine.base_wait(), kEthernetBaseWaitMs);
    }
  }
}

TEST(EthernetParse, LinkTypeTwoIsBuiltIn) {
  auto t = MakeTransport(kLinkEthernet, std::make_shared<LinkCore>());
  ASSERT_NE(t, nullptr);
  EXPECT_NE(dynamic_cast<EthernetTransport*>(t.get()), nullptr);
}

// A controller stand-in on its own loopback address, port 502.
class Peer {
 public:
  Peer() { address_ = testsupport::BindFreeLoopback(&socket_); }
  bool ok() const { return address_ != 0; }
  std::string text() const { return testsupport::LoopbackText(address_); }

  // The next datagram within ms.
  std::optional<Bytes> Receive(uint32_t ms = 5000) {
    Bytes buffer(4096);
    int n = socket_.ReceiveFrom(buffer, &last_from_, ms);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }
  // The next command request, keep-alives skipped.
  std::optional<Bytes> ReceiveRequest(uint32_t ms = 5000) {
    for (;;) {
      std::optional<Bytes> d = Receive(ms);
      if (!d) return d;
      if (d->size() >= 14 && (*d)[7] == 0x48 && LoadLe16(&(*d)[10]) == 0) continue;
      return d;
    }
  }
  void Send(const Bytes& datagram) {
    ASSERT_EQ(socket_.SendTo(datagram, last_from_), static_cast<int>(datagram.size()));
  }
  platform::Ipv4Endpoint last_from() const { return last_from_; }

 private:
  platform::UdpSocket socket_;
  uint32_t address_ = 0;
  platform::Ipv4Endpoint last_from_;
};

// A framed push message of the given type.
Bytes PushFrame(uint16_t type, uint16_t sequence) {
  Bytes message = testsupport::CommandMessage(type, sequence, testsupport::Le32(0x1234));
  return testsupport::TcpFrame(testsupport::Concat({{254, 0x49}, message}));
}

// Records the pushes a connection hands on, with the thread they came on.
struct PushRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint16_t, std::thread::id>> pushes;
  // Run inside the handler, on whatever thread it runs.
  std::function<void(ControllerConnection&)> action;

  bool WaitFor(size_t count, uint32_t ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pushes.size() >= count; });
  }
};
std::atomic<PushRecord*> g_pushes{nullptr};

void RecordPush(ControllerConnection& c, const uint8_t* message) {
  PushRecord* record = g_pushes.load();
  if (!record) return;
  if (record->action) record->action(c);
  std::lock_guard<std::mutex> lock(record->mutex);
  record->pushes.emplace_back(LoadLe16(message + 2), std::this_thread::get_id());
  record->changed.notify_all();
}

// The framed reply to a framed command request: status 0 and data.
Bytes ReplyTo(const Bytes& request, const Bytes& data = {}, int16_t sequence_shift = 0) {
  const uint16_t command = LoadLe16(&request[10]);
  const uint16_t sequence = static_cast<uint16_t>(LoadLe16(&request[12]) + sequence_shift);
  Bytes message = testsupport::CommandMessage(command, sequence, testsupport::Concat({testsupport::Le32(0), data}));
  return testsupport::TcpFrame(testsupport::Concat({{254, 0x48}, message}));
}

class EthernetTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pushes = &pushes;
    SetPushHandler(RecordPush);
    ASSERT_TRUE(peer.ok());
    connection = AllocConnection();
    ASSERT_TRUE(connection);
    ASSERT_EQ(InitConnection(kLinkEthernet, (peer.text() + ":5000").c_str(), *connection), 0);
  }
  void TearDown() override {
    if (connection) {
      CloseConnection(*connection);
      FreeConnection(connection);
    }
    SetPushHandler(nullptr);
    g_pushes = nullptr;
  }
  // One command request on another thread.
  std::future<int32_t> Request(uint16_t command, Bytes* reply) {
    reply->assign(2048, 0);
    return std::async(std::launch::async, [this, command, reply] {
      Bytes request = testsupport::CommandMessage(command, 0);
      return Transact(*connection, request.data(), reply->data());
    });
  }

  Peer peer;
  ConnectionRef connection;
  PushRecord pushes;
};

TEST_F(EthernetTransportTest, RequestGoesToPort502AsOneTcpFramedDatagram) {
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  // Header (transaction 0, protocol 0, length 8), unit 254, 0x48, then the
  // six-byte message of command 1.
  ASSERT_EQ(d->size(), 6u + 2u + 6u);
  EXPECT_EQ(Bytes(d->begin(), d->begin() + 8), (Bytes{0, 0, 0, 0, 0, 8, 254, 0x48}));
  EXPECT_EQ(LoadLe16(&(*d)[8]), 6);
  EXPECT_EQ(LoadLe16(&(*d)[10]), 1);
  EXPECT_NE(peer.last_from().port, 0);
  peer.Send(ReplyTo(*d, {0x11, 0x22}));
  ASSERT_EQ(result.get(), 0);
  EXPECT_EQ(LoadLe16(&reply[0]), 12);
  EXPECT_EQ(reply[10], 0x11);
  EXPECT_EQ(reply[11], 0x22);
}

TEST_F(EthernetTransportTest, FrameCutAcrossTwoDatagramsIsNeverCompleted) {
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> first = peer.ReceiveRequest();
  ASSERT_TRUE(first);
  Bytes whole = ReplyTo(*first, {0x33});
  peer.Send(Bytes(whole.begin(), whole.begin() + 9));
  peer.Send(Bytes(whole.begin() + 9, whole.end()));
  // Not completed, so the same frame comes again.
  std::optional<Bytes> second = peer.ReceiveRequest();
  ASSERT_TRUE(second) << "the two halves must not have made a reply";
  EXPECT_EQ(*second, *first);
  peer.Send(whole);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(reply[10], 0x33);
}

TEST_F(EthernetTransportTest, SeveralFramesInOneDatagramAreTakenInOrder) {
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  // A late reply to some other request, then the right one, then a stray
  // byte: the request completes at its first sending.
  peer.Send(testsupport::Concat({ReplyTo(*d, {0x01}, -1), ReplyTo(*d, {0x02}), {0x00}}));
  ASSERT_EQ(result.get(), 0);
  EXPECT_EQ(reply[10], 0x02);
}

TEST_F(EthernetTransportTest, LeftoverReplySignalDoesNotCutTheNextWaitShort) {
  // A reply can be in before the engine starts to wait; the signal it left
  // must not end the next request's first wait.
  connection->engine().SetRetry(kEthernetAttempts, 10000);
  connection->core->reply_event.Set();
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  EXPECT_FALSE(peer.ReceiveRequest(300)) << "sent again without waiting";
  peer.Send(ReplyTo(*d, {0x77}));
  EXPECT_EQ(result.get(), 0);
}

// Push messages are handed on by the receive thread whenever they come: while
// a request waits (alone or in the reply's datagram) and between requests.
TEST_F(EthernetTransportTest, PushesReachTheHandlerOnTheReceiveThread) {
  // One sending per request, so that the peer answers them in step.
  connection->engine().SetRetry(kEthernetAttempts, 10000);
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  peer.Send(PushFrame(400, 1));
  peer.Send(testsupport::Concat({PushFrame(401, 2), ReplyTo(*d, {0x12})}));
  ASSERT_EQ(result.get(), 0);
  EXPECT_EQ(reply[10], 0x12);
  ASSERT_TRUE(pushes.WaitFor(2));

  // Several requests in a row, then quiet: a push must still come through.
  for (int i = 0; i < 5; ++i) {
    std::future<int32_t> next = Request(1, &reply);
    std::optional<Bytes> r = peer.ReceiveRequest();
    ASSERT_TRUE(r);
    peer.Send(ReplyTo(*r, {static_cast<uint8_t>(i)}));
    ASSERT_EQ(next.get(), 0);
  }
  peer.Send(PushFrame(402, 3));
  ASSERT_TRUE(pushes.WaitFor(3));

  std::lock_guard<std::mutex> lock(pushes.mutex);
  EXPECT_EQ(pushes.pushes[0].first, 400);
  EXPECT_EQ(pushes.pushes[1].first, 401);
  EXPECT_EQ(pushes.pushes[2].first, 402);
  for (auto& p : pushes.pushes) EXPECT_NE(p.second, std::this_thread::get_id());
}

TEST_F(EthernetTransportTest, ReplyHoldingTheByte0x49IsTakenAtItsFirstSending) {
  connection->engine().SetRetry(kEthernetAttempts, 10000);
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  peer.Send(ReplyTo(*d, {0x49, 0x49}));
  ASSERT_EQ(result.get(), 0);
  EXPECT_EQ(reply[10], 0x49);
  EXPECT_FALSE(peer.ReceiveRequest(100)) << "answered at the first sending";
}

// A push handler that asks the same connection something while a request
// waits must not lock the connection up: both calls end (without a reply,
// as the only reader of their replies is busy in the handler).
TEST_F(EthernetTransportTest, PushHandlerUsingTheConnectionEndsWithTheRequest) {
  ASSERT_EQ(connection->engine().base_wait(), kEthernetBaseWaitMs);
  connection->set_timeout(200);
  std::promise<int32_t> nested;
  pushes.action = [&nested, fired = false](ControllerConnection& c) mutable {
    if (fired) return;
    fired = true;
    Bytes request = testsupport::CommandMessage(1, 0);
    Bytes reply(2048);
    nested.set_value(Transact(c, request.data(), reply.data()));
  };
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  peer.Send(PushFrame(400, 9));
  std::future<int32_t> inner = nested.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(result.get(), 3402);
  ASSERT_EQ(inner.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(inner.get(), 3402);
  // The handler has returned before the connection goes.
  EXPECT_TRUE(pushes.WaitFor(1));
}

TEST_F(EthernetTransportTest, EmptyDatagramDoesNotStopReceiving) {
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  peer.Send({});
  peer.Send(ReplyTo(*d, {0x44}));
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(reply[10], 0x44);
}

TEST_F(EthernetTransportTest, CloseWaitsForTheRequestInProgress) {
  // One sending only, however slow the machine: nothing may come after the close.
  connection->engine().SetRetry(kEthernetAttempts, 10000);
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    CloseConnection(*connection);
    closed = true;
  });
  // However long the closer has had, it cannot have passed the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed.load());
  peer.Send(ReplyTo(*d, {0x55}));
  EXPECT_EQ(result.get(), 0);
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_FALSE(connection->IsOpen());
  Bytes request = testsupport::CommandMessage(1, 0);
  EXPECT_EQ(Transact(*connection, request.data(), reply.data()), 20009);
  // The transport itself is shut: nothing more is sent.
  EXPECT_EQ(connection->transport->Send(d->data(), static_cast<uint32_t>(d->size())), 20001);
  EXPECT_FALSE(peer.ReceiveRequest(100));
}

TEST_F(EthernetTransportTest, RepliesReachOnlyTheConnectionThatAsked) {
  // A second connection to the same controller has its own socket and port.
  ConnectionRef other = AllocConnection();
  ASSERT_TRUE(other);
  ASSERT_EQ(InitConnection(kLinkEthernet, peer.text().c_str(), *other), 0);
  auto* mine = dynamic_cast<EthernetTransport*>(connection->transport.get());
  auto* theirs = dynamic_cast<EthernetTransport*>(other->transport.get());
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(mine->local_port(), 0);
  EXPECT_NE(mine->local_port(), theirs->local_port());

  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  EXPECT_EQ(peer.last_from().port, mine->local_port());
  peer.Send(ReplyTo(*d, {0x66}));
  EXPECT_EQ(result.get(), 0);
  CloseConnection(*other);
  FreeConnection(other);
}

}  // namespace
}  // namespace korvan::connection
