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
    c = commands::Pin(handle);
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
      {[&] { return commands::CmdPlain(c.get(), 800); }, {6, 0, 0x20, 3, 0, 0}},
      {[&] { return commands::CmdInt32(c.get(), 800, -2); }, {10, 0, 0x20, 3, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {[&] {
         const uint8_t b[3] = {7, 8, 9};
         return commands::CmdBytes(c.get(), 800, b, 3);
       },
       {9, 0, 0x20, 3, 0, 0, 7, 8, 9}},
      {[&] { return commands::CmdU16GetU32(c.get(), 800, 0x1234, &u32); }, {8, 0, 0x20, 3, 0, 0, 0x34, 0x12}},
      {[&] { return commands::CmdU8GetU32(c.get(), 800, 0x56, &u32); }, {7, 0, 0x20, 3, 0, 0, 0x56}},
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
  ASSERT_EQ(commands::CmdGetByte(c.get(), 800, &b), 0);
  ASSERT_EQ(commands::CmdGetU16(c.get(), 800, &h), 0);
  ASSERT_EQ(commands::CmdGetU32(c.get(), 800, &w), 0);
  EXPECT_EQ(b, 0x11);
  EXPECT_EQ(h, 0x2211);
  EXPECT_EQ(w, 0x44332211u);

  AnswerWith({0x99}, 4321);
  EXPECT_EQ(commands::CmdGetU32(c.get(), 800, &w), 4321);
  EXPECT_EQ(w, 0x44332211u);  // untouched on failure
  EXPECT_EQ(commands::CmdGetU32(c.get(), 800, nullptr), kErrBadArgument);

  // A reply shorter than its value reads as zeros, not as an older message.
  AnswerWith({0x7F});
  ASSERT_EQ(commands::CmdGetU32(c.get(), 800, &w), 0);
  EXPECT_EQ(w, 0x7Fu);
}

TEST_F(EnvelopeTest, GetBytesAndExchangeRespectTheCapacity) {
  AnswerWith({'a', 'b', 'c', 'd', 'e'});
  uint8_t buffer[8];
  uint16_t count = 0;
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(commands::CmdGetBytes(c.get(), 800, buffer, 4, &count), kErrReplyTooLarge);
  EXPECT_EQ(buffer[0], 0xEE);
  ASSERT_EQ(commands::CmdGetBytes(c.get(), 800, buffer, 5, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::memcmp(buffer, "abcde", 5), 0);
  EXPECT_EQ(buffer[5], 0xEE);  // GetBytes adds no terminator

  const uint8_t args[2] = {1, 2};
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(commands::CmdExchange(c.get(), 800, args, 2, buffer, 8, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(buffer[5], 0);  // shorter than the capacity: terminated
  EXPECT_EQ(buffer[6], 0xEE);
  EXPECT_EQ(commands::CmdExchange(c.get(), 800, args, 2, buffer, 4, &count), kErrReplyTooLarge);
  count = 0;
  ASSERT_EQ(commands::CmdExchange(c.get(), 800, args, 2, nullptr, 0, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(commands::CmdExchange(c.get(), 800, args, 2, nullptr, 4, &count), kErrBadArgument);
  EXPECT_EQ(commands::CmdExchange(c.get(), 800, args, 2041, buffer, 8, &count), kErrBadArgument);
  static uint8_t big[2045];
  EXPECT_EQ(commands::CmdBytes(c.get(), 800, big, 2045), kErrBadArgument);
  // Accepted by the helper, too long for the frame: the engine refuses it.
  EXPECT_EQ(commands::CmdBytes(c.get(), 800, big, 2044), kLinkBadArgument);
}

TEST_F(EnvelopeTest, TransferStateAndPayloadLimit) {
  uint8_t state[commands::kTransferStateSize];
  ASSERT_EQ(commands::QueryTransferState(c.get(), state), 0);
  EXPECT_EQ(LoadLe16(state), 28);
  EXPECT_EQ(LoadLe16(state + 2), commands::kCmdTransferState);
  EXPECT_EQ(LoadLe16(state + 26), 0xFFFF);
  EXPECT_EQ(commands::PayloadLimit(c.get()), 192u);  // serial

  PeerTransportRegistration eth(connection::kLinkEthernet, peer);
  auto other = commands::Pin(Open(connection::kLinkEthernet));
  EXPECT_EQ(commands::PayloadLimit(other.get()), 992u);
}

TEST_F(EnvelopeTest, AClosedConnectionIsRefusedBeforeAnythingIsBuilt) {
  ASSERT_EQ(KVN_Close(handle), 0);
  size_t before = peer->Sendings();
  uint32_t w = 0;
  EXPECT_EQ(commands::CmdPlain(c.get(), 800), kErrInvalidHandle);
  EXPECT_EQ(commands::CmdGetU32(c.get(), 800, &w), kErrInvalidHandle);
  EXPECT_EQ(commands::CmdPlain(nullptr, 800), kErrInvalidHandle);
  EXPECT_EQ(peer->Sendings(), before);
}

}  // namespace
}  // namespace korvan::testing
