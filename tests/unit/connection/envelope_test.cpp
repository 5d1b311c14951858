// The envelope helpers: request layouts as the controller receives them and
// how reply data reaches the caller.
#include <cstring>
#include <functional>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "connection_fixture.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::testing {
namespace {

class EnvelopeTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    handle = Open();
    c = connection::AcquireConnection(handle);
    ASSERT_TRUE(c);
  }
  // Data that command 800 answers with.
  void AnswerWith(const Bytes& data, int32_t status = 0) {
    peer->SetResponder(800, [data, status](const Bytes& m) { return MakeReply(m, status, data); });
  }
  Bytes LastMessage() const { return peer->Messages().back(); }

  KVN_HANDLE handle = nullptr;
  connection::ConnectionRef c;
};

TEST_F(EnvelopeTest, RequestLayouts) {
  AnswerWith({1, 2, 3, 4});
  uint32_t u32 = 0;
  struct Case {
    std::function<int32_t()> call;
    Bytes expected;  // the whole message, sequence field zeroed
  } cases[] = {
      {[&] { return commands::CmdPlain(*c, 800); }, {6, 0, 0x20, 3, 0, 0}},
      {[&] { return commands::CmdInt32(*c, 800, -2); }, {10, 0, 0x20, 3, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {[&] {
         const uint8_t b[3] = {7, 8, 9};
         return commands::CmdBytes(*c, 800, b, 3);
       },
       {9, 0, 0x20, 3, 0, 0, 7, 8, 9}},
      {[&] { return commands::CmdU16GetU32(*c, 800, 0x1234, &u32); }, {8, 0, 0x20, 3, 0, 0, 0x34, 0x12}},
      {[&] { return commands::CmdU8GetU32(*c, 800, 0x56, &u32); }, {7, 0, 0x20, 3, 0, 0, 0x56}},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(k.call(), 0);
    Bytes m = LastMessage();
    m[4] = m[5] = 0;
    EXPECT_EQ(m, k.expected);
  }
  EXPECT_EQ(u32, 0x04030201u);
}

TEST_F(EnvelopeTest, ReplyValuesAndStatus) {
  AnswerWith({0x11, 0x22, 0x33, 0x44});
  uint8_t b = 0;
  uint16_t h = 0;
  uint32_t w = 0;
  ASSERT_EQ(commands::CmdGetByte(*c, 800, &b), 0);
  ASSERT_EQ(commands::CmdGetU16(*c, 800, &h), 0);
  ASSERT_EQ(commands::CmdGetU32(*c, 800, &w), 0);
  EXPECT_EQ(b, 0x11);
  EXPECT_EQ(h, 0x2211);
  EXPECT_EQ(w, 0x44332211u);

  AnswerWith({0x99}, 4321);
  EXPECT_EQ(commands::CmdGetU32(*c, 800, &w), 4321);
  EXPECT_EQ(w, 0x44332211u);  // untouched on failure
  EXPECT_EQ(commands::CmdGetU32(*c, 800, nullptr), kErrBadArgument);

  // A reply shorter than its value reads as zeros, not as an older message.
  AnswerWith({0x7F});
  ASSERT_EQ(commands::CmdGetU32(*c, 800, &w), 0);
  EXPECT_EQ(w, 0x7Fu);
}

TEST_F(EnvelopeTest, GetBytesAndExchangeRespectTheCapacity) {
  AnswerWith({'a', 'b', 'c', 'd', 'e'});
  uint8_t buffer[8];
  uint16_t count = 0;
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(commands::CmdGetBytes(*c, 800, buffer, 4, &count), kErrReplyTooLarge);
  EXPECT_EQ(buffer[0], 0xEE);
  ASSERT_EQ(commands::CmdGetBytes(*c, 800, buffer, 5, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::memcmp(buffer, "abcde", 5), 0);
  EXPECT_EQ(buffer[5], 0xEE);  // GetBytes adds no terminator

  const uint8_t args[2] = {1, 2};
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(commands::CmdExchange(*c, 800, args, 2, buffer, 8, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(buffer[5], 0);  // shorter than the capacity: terminated
  EXPECT_EQ(buffer[6], 0xEE);
  EXPECT_EQ(commands::CmdExchange(*c, 800, args, 2, buffer, 4, &count), kErrReplyTooLarge);
  count = 0;
  ASSERT_EQ(commands::CmdExchange(*c, 800, args, 2, nullptr, 0, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(commands::CmdExchange(*c, 800, args, 2, nullptr, 4, &count), kErrBadArgument);
  EXPECT_EQ(commands::CmdExchange(*c, 800, args, 2041, buffer, 8, &count), kErrBadArgument);
  static uint8_t big[2045];
  EXPECT_EQ(commands::CmdBytes(*c, 800, big, 2045), kErrBadArgument);
  // Accepted by the helper, too long for the frame: the engine refuses it.
  EXPECT_EQ(commands::CmdBytes(*c, 800, big, 2044), kLinkBadArgument);
}

TEST_F(EnvelopeTest, TransferStateAndPayloadLimit) {
  commands::TransferStateReport state;
  ASSERT_EQ(commands::QueryTransferState(*c, &state), 0);
  EXPECT_EQ(state.last_block, 0xFFFF);
  // Field by field from the reply's data; a short reply reads as zeros.
  peer->SetResponder(commands::kCmdTransferState, [](const Bytes& m) {
    return MakeReply(m, 0, {100, 0, 0, 0, 0xC8, 0, 0, 0, 110, 0, 0, 0, 7, 0, 0, 0, 3, 0});
  });
  ASSERT_EQ(commands::QueryTransferState(*c, &state), 0);
  EXPECT_EQ(state.held, 100u);
  EXPECT_EQ(state.total, 200u);
  EXPECT_EQ(state.command, 110u);
  EXPECT_EQ(state.ram_file, 7u);
  EXPECT_EQ(state.last_block, 3);
  peer->SetResponder(commands::kCmdTransferState, [](const Bytes& m) { return MakeReply(m, 0, {9, 0, 0, 0}); });
  ASSERT_EQ(commands::QueryTransferState(*c, &state), 0);
  EXPECT_EQ(state.held, 9u);
  EXPECT_EQ(state.total, 0u);
  EXPECT_EQ(state.last_block, 0);
  EXPECT_EQ(commands::PayloadLimit(*c), 192u);  // serial

  PeerTransportRegistration eth(connection::kLinkEthernet, peer);
  auto other = connection::AcquireConnection(Open(connection::kLinkEthernet));
  EXPECT_EQ(commands::PayloadLimit(*other), 992u);
}

TEST_F(EnvelopeTest, AClosedConnectionIsRefusedBeforeAnythingIsBuilt) {
  ASSERT_EQ(KVN_Close(handle), 0);
  size_t before = peer->Sendings();
  uint32_t w = 0;
  EXPECT_EQ(commands::CmdPlain(*c, 800), kErrInvalidHandle);
  EXPECT_EQ(commands::CmdGetU32(*c, 800, &w), kErrInvalidHandle);
  uint8_t reply[2048];
  EXPECT_EQ(KVN_CustomCommand(handle, Message(800).data(), reply), kErrInvalidHandle);
  EXPECT_EQ(KVN_CustomCommand(nullptr, Message(800).data(), reply), kErrInvalidHandle);
  EXPECT_EQ(peer->Sendings(), before);
}

}  // namespace
}  // namespace korvan::testing

namespace korvan::testing {
namespace {

// The codec on its own: what a writer puts where, and reads that stop at the
// message's end.
TEST(MessageCodec, WriterLaysOutFieldsAndKeepsTheTrueLength) {
  commands::RequestWriter w(0x1234);
  w.U8(1).U16(0x0302).U32(0x07060504).F32(1.0f).Text("ab");
  const Bytes expected = {20, 0, 0x34, 0x12, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0x80, 0x3F, 'a', 'b', 0};
  ASSERT_EQ(w.length(), expected.size());
  EXPECT_EQ(Bytes(w.data(), w.data() + w.length()), expected);

  // More than the buffer holds: cut, but the length field says the truth, so
  // the engine refuses the message instead of sending a shorter one.
  static const uint8_t big[3000] = {};
  commands::RequestWriter over(5);
  over.Bytes({big, sizeof big}).U32(9);
  EXPECT_EQ(over.length(), 6u + 3000u + 4u);
  EXPECT_EQ(LoadLe16(over.data()), 3010);
}

TEST(MessageCodec, ReaderStopsAtTheMessagesEnd) {
  const Bytes m = {1, 2, 3, 4, 5, 'x', 0, 'y'};
  commands::MessageReader r(m);
  uint8_t b = 0;
  uint16_t h = 0;
  uint32_t w = 0xAAAAAAAA;
  std::string text;
  EXPECT_TRUE(r.U8(7, &b));
  EXPECT_FALSE(r.U8(8, &b));
  EXPECT_TRUE(r.U16(6, &h));
  EXPECT_FALSE(r.U16(7, &h));
  EXPECT_TRUE(r.U32(4, &w));
  EXPECT_FALSE(r.U32(5, &w));
  EXPECT_FALSE(r.U32(SIZE_MAX - 1, &w));
  EXPECT_EQ(w, LoadLe32(&m[4]));
  EXPECT_TRUE(r.Text(5, &text));
  EXPECT_EQ(text, "x");
  EXPECT_FALSE(r.Text(7, &text));  // no zero before the end
  EXPECT_EQ(r.From(6).size(), 2u);
  EXPECT_TRUE(r.From(9).empty());
}

TEST(MessageCodec, ReplyDataIsBoundedByItsLengthAndTheBuffer) {
  commands::Reply reply;
  StoreLe16(reply.buffer(), 13);
  StoreLe32(reply.buffer() + 6, 77);
  reply.buffer()[10] = 9;
  EXPECT_EQ(reply.status(), 77);
  EXPECT_EQ(reply.data().size(), 3u);
  EXPECT_EQ(reply.U32At(10), 9u);  // bytes past the reply read as zero
  StoreLe16(reply.buffer(), 0xFFFF);
  EXPECT_EQ(reply.length(), commands::kMessageBufferSize);
  EXPECT_EQ(reply.data().size(), commands::kMessageBufferSize - 10);
  StoreLe16(reply.buffer(), 4);
  EXPECT_TRUE(reply.data().empty());
  EXPECT_FALSE(reply.reader().U32(6, nullptr));
}

}  // namespace
}  // namespace korvan::testing
