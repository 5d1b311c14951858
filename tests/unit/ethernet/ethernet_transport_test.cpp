// The Ethernet transport against a plain UDP socket on a loopback address
// standing in for the controller: what goes out, what a datagram may hold,
// and closing while a request waits.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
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
  void Send(const Bytes& datagram) { ASSERT_EQ(socket_.SendTo(datagram, last_from_), static_cast<int>(datagram.size())); }
  platform::Ipv4Endpoint last_from() const { return last_from_; }

 private:
  platform::UdpSocket socket_;
  uint32_t address_ = 0;
  platform::Ipv4Endpoint last_from_;
};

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
    ASSERT_TRUE(peer.ok());
    connection = AllocConnection();
    ASSERT_TRUE(connection);
    ASSERT_EQ(InitConnection(kLinkEthernet, (peer.text() + ":5000").c_str(), connection.get()), 0);
  }
  void TearDown() override {
    if (connection) {
      CloseConnection(connection.get());
      FreeConnection(connection);
    }
  }
  // One command request on another thread.
  std::future<int32_t> Request(uint16_t command, Bytes* reply) {
    reply->assign(2048, 0);
    return std::async(std::launch::async, [this, command, reply] {
      Bytes request = testsupport::CommandMessage(command, 0);
      return Transact(connection.get(), request.data(), reply->data());
    });
  }

  Peer peer;
  ConnectionRef connection;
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
  Bytes reply;
  std::future<int32_t> result = Request(1, &reply);
  std::optional<Bytes> d = peer.ReceiveRequest();
  ASSERT_TRUE(d);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    CloseConnection(connection.get());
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
  EXPECT_EQ(Transact(connection.get(), request.data(), reply.data()), 20009);
  // The transport itself is shut: nothing more is sent.
  EXPECT_EQ(connection->transport->Send(d->data(), static_cast<uint32_t>(d->size())), 20001);
  EXPECT_FALSE(peer.ReceiveRequest(100));
}

TEST_F(EthernetTransportTest, RepliesReachOnlyTheConnectionThatAsked) {
  // A second connection to the same controller has its own socket and port.
  ConnectionRef other = AllocConnection();
  ASSERT_TRUE(other);
  ASSERT_EQ(InitConnection(kLinkEthernet, peer.text().c_str(), other.get()), 0);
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
  CloseConnection(other.get());
  FreeConnection(other);
}

}  // namespace
}  // namespace korvan::connection
