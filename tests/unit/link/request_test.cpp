// The request side: framing, doubling waits and every stopping rule, reply
// evaluation, and the Modbus operations' limits and reply checks. The wait
// callback returns at once; the controller answers inside it.
#include <gtest/gtest.h>

#include <string>

#include "frame/error_codes.h"
#include "link/bits.h"
#include "unit/link/link_rig.h"

namespace korvan::link::testing {
namespace {

// The engine's unit id when SetUnitId is never called; every hand-built reply here carries it, so
// replies differ from requests only where a test means them to.
constexpr uint8_t kUnit = kDefaultUnitId;
// Most tests loop over both framings, because the request rules are expected to hold the same way
// for RTU and TCP frames.
const uint8_t kFramings[] = {kFramingRtu, kFramingTcp};

// A command reply to the request sent in rig's sending i.
Bytes ReplyTo(Rig& r, size_t i, int32_t status = 0, const Bytes& data = {}) {
  // A sent command PDU holds unit, function, the message's two-byte length, then the command at
  // bytes 4..5 and the stamped sequence at 6..7, little-endian. Echoing both makes a reply that
  // matches sending i, and also every other sending of the same request, since retries repeat the
  // sequence.
  Bytes q = r.SentPdu(i);
  return r.Framed(CommandReplyPdu(kUnit, LoadLe16(&q[4]), LoadLe16(&q[6]), status, data));
}

// One operation of each kind, for rules that hold for all of them.
struct AnyOp {
  const char* name;
  // Runs the operation under the given total budget and returns the engine's result code, so one
  // expectation can cover all five operations.
  std::function<int32_t(LinkEngine&, uint32_t total)> run;
};
std::vector<AnyOp> AllOps() {
  return {
      {"Request",
       [](LinkEngine& e, uint32_t total) {
         Bytes m = CommandMessage(5, {1, 2});
         Bytes reply(kFrameCapacity);
         return e.Request(m.data(), reply.data(), total);
       }},
      {"ReadCoils",
       [](LinkEngine& e, uint32_t total) {
         uint8_t c[2];
         // Nine coils need (9 + 7) / 8 = 2 bytes of output.
         return e.ReadCoils(0, 9, c, total);
       }},
      {"ReadRegisters",
       [](LinkEngine& e, uint32_t total) {
         uint16_t v[3];
         return e.ReadRegisters(0, 3, v, total);
       }},
      {"WriteCoils",
       [](LinkEngine& e, uint32_t total) {
         uint8_t c[2] = {1, 1};
         // Quantity 9 takes the multiple-coil function 0x0F; quantity 1 would take function 0x05
         // instead.
         return e.WriteCoils(0, 9, c, total);
       }},
      {"WriteRegisters",
       [](LinkEngine& e, uint32_t total) {
         uint16_t v[3] = {1, 2, 3};
         return e.WriteRegisters(0, 3, v, total);
       }},
  };
}

// The cases show the rule. The first wait is base, and each later wait doubles, saturating at
// 0xFFFFFFFF. A new sending happens only while fewer than attempts sendings were made and the
// waits so far sum to less than total. With Ethernet defaults, seven waits sum to 3810 < 5000, so
// an eighth of 3840 follows, and 7650 ≥ 5000 then ends it. One sending is made even when total is
// 0.
TEST(LinkRequest, SilentPeerGetsDoublingWaitsUntilTotalOrAttempts) {
  struct {
    uint32_t base, attempts, total;
    std::vector<uint32_t> waits;
  } cases[] = {
      {30, 20, 5000, {30, 60, 120, 240, 480, 960, 1920, 3840}},  // Ethernet defaults
      {3000, 2, 5000, {3000, 6000}},                              // serial defaults
      {3000, 2, 3000, {3000}},
      {30, 3, 100000, {30, 60, 120}},
      {30, 0, 5000, {30}},  // attempts 0 taken as 1
      {0, 4, 5000, {0, 0, 0, 0}},
      {5, 20, 0, {5}},
      {0x80000000u, 3, 0xFFFFFFFFu, {0x80000000u, 0xFFFFFFFFu}},  // saturates, never wraps
  };
  for (auto& c : cases) {
    for (const AnyOp& op : AllOps()) {
      for (uint8_t framing : kFramings) {
        SCOPED_TRACE(std::string(op.name) + " base " + std::to_string(c.base) + " total " + std::to_string(c.total));
        Rig rig(framing);
        rig.engine.SetRetry(c.attempts, c.base);
        EXPECT_EQ(op.run(rig.engine, c.total), kLinkNoReply);
        EXPECT_EQ(rig.waits, c.waits);
        ASSERT_EQ(rig.sent.size(), c.waits.size());
        // Retries resend the identical frame, sequence number included, which is what lets a late
        // reply to an earlier sending still complete the request.
        for (const Bytes& f : rig.sent) EXPECT_EQ(f, rig.sent[0]);  // same frame, same sequence
        // The engine reported waiting inside each wait, and, as the next check shows, stops
        // reporting it once the request gives up.
        for (bool w : rig.waiting_seen) EXPECT_TRUE(w);
        EXPECT_FALSE(rig.engine.waiting());
      }
    }
  }
}

TEST(LinkRequest, LateReplyToAnEarlierSendingCompletes) {
  for (uint8_t framing : kFramings) {
    Rig rig(framing);
    rig.engine.SetRetry(20, 30);
    // The reply to sending 0 is fed only during the second wait. It carries the same sequence as
    // sending 1, so it is accepted and no third sending happens.
    rig.during_wait = [](Rig& r, size_t sending) {
      if (sending == 1) r.Feed(ReplyTo(r, 0, 0, {0xAB}));
    };
    Bytes m = CommandMessage(9);
    Bytes reply(kFrameCapacity, 0xEE);
    ASSERT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), 0);
    EXPECT_EQ(rig.sent.size(), 2u);
    // The reply buffer holds length at 0..1, command at 2..3, sequence at 4..5 and the status at
    // 6..9, with data from byte 10, so 0xAB is the first data byte.
    EXPECT_EQ(reply[10], 0xAB);
    EXPECT_EQ(LoadLe16(&reply[4]), rig.SentSeq(0));
  }
}

TEST(LinkRequest, ReplyForAnotherCommandOrSequenceIsDropped) {
  for (uint8_t framing : kFramings) {
    Rig rig(framing);
    rig.engine.SetRetry(2, 30);
    // Each wait feeds three near misses: the right command with the next sequence, the next
    // command with the right sequence, and command 0. None matches, so both sendings time out and
    // no reply is counted.
    rig.during_wait = [](Rig& r, size_t) {
      Bytes q = r.SentPdu(0);
      const uint16_t cmd = LoadLe16(&q[4]), seq = LoadLe16(&q[6]);
      r.Feed(r.Framed(CommandReplyPdu(kUnit, cmd, static_cast<uint16_t>(seq + 1), 0)));
      r.Feed(r.Framed(CommandReplyPdu(kUnit, static_cast<uint16_t>(cmd + 1), seq, 0)));
      r.Feed(r.Framed(CommandReplyPdu(kUnit, 0, seq - 1, 0)));  // keep-alive
    };
    Bytes m = CommandMessage(9);
    Bytes reply(kFrameCapacity);
    EXPECT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), kLinkNoReply);
    EXPECT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.replies, 0);
  }
}

TEST(LinkRequest, CommandReplyWithoutStatusIsDropped) {
  Rig rig(kFramingRtu);
  rig.engine.SetRetry(1, 30);
  rig.during_wait = [](Rig& r, size_t) {
    Bytes q = r.SentPdu(0);
    // The length field says 9, one byte short of the 10 that length, command, sequence and a
    // four-byte status need, so the frame is never taken as a reply.
    Bytes pdu = {kUnit, kFnCommand, 9, 0, q[4], q[5], q[6], q[7], 0, 0, 0};  // 9 bytes: status cut short
    r.Feed(r.Framed(pdu));
  };
  Bytes m = CommandMessage(9);
  Bytes reply(kFrameCapacity);
  EXPECT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), kLinkNoReply);
}

TEST(LinkRequest, ControllerStatusIsTheResult) {
  for (uint8_t framing : kFramings) {
    Rig rig(framing);
    rig.engine.SetRetry(20, 30);
    // A non-zero status other than kLinkNoReply ends the request at once with that status as its
    // result, with no retry and nothing copied.
    rig.during_wait = [](Rig& r, size_t i) { r.Feed(ReplyTo(r, i, 20021)); };
    Bytes m = CommandMessage(109);
    Bytes reply(kFrameCapacity, 0xEE);
    EXPECT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), 20021);
    EXPECT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(reply[0], 0xEE);  // nothing delivered on failure
    EXPECT_FALSE(rig.engine.waiting());
  }
}

TEST(LinkRequest, ControllerStatus3402IsLikeNoReply) {
  Rig rig(kFramingTcp);
  rig.engine.SetRetry(20, 30);
  // The first sending is answered with status kLinkNoReply, which is handled like silence, so the
  // engine resends. The second reply, status 0 with data byte 7, then completes the request.
  rig.during_wait = [](Rig& r, size_t i) { r.Feed(ReplyTo(r, i, i == 0 ? kLinkNoReply : 0, {7})); };
  Bytes m = CommandMessage(109);
  Bytes reply(kFrameCapacity);
  EXPECT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), 0);
  EXPECT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(reply[10], 7);

  Rig always(kFramingRtu);
  always.engine.SetRetry(2, 3000);
  // When every reply carries kLinkNoReply, the attempt limit of 2 ends the request with that code,
  // just as with a silent peer.
  always.during_wait = [](Rig& r, size_t i) { r.Feed(ReplyTo(r, i, kLinkNoReply)); };
  EXPECT_EQ(always.engine.Request(m.data(), reply.data(), 5000), kLinkNoReply);
  EXPECT_EQ(always.sent.size(), 2u);
}

TEST(LinkRequest, PushesDuringAWaitAreDeliveredAndTheRequestWaitsOn) {
  for (uint8_t framing : kFramings) {
    Rig rig(framing);
    rig.engine.SetRetry(20, 30);
    // Pushes are handed to the rig while the request keeps waiting, but they never answer it. The
    // first two waits therefore time out, and the reply comes only in the third: 1 + 1 + 2 = 4
    // pushes, 3 sendings and one reply.
    rig.during_wait = [](Rig& r, size_t i) {
      r.Feed(r.Framed(PushPdu(kUnit, {0x90, 1})));
      EXPECT_TRUE(r.engine.waiting());
      if (i == 2) {
        r.Feed(r.Framed(PushPdu(kUnit, {0x8F, 1})));
        r.Feed(ReplyTo(r, i));
      }
    };
    Bytes m = CommandMessage(2, {'?'});
    Bytes reply(kFrameCapacity);
    EXPECT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), 0);
    EXPECT_EQ(rig.sent.size(), 3u);
    EXPECT_EQ(rig.pushes.size(), 4u);
    EXPECT_EQ(rig.replies, 1);
  }
}

TEST(LinkRequest, ReplyIsCopiedByItsOwnLength) {
  Rig rig(kFramingTcp);
  rig.during_wait = [](Rig& r, size_t i) { r.Feed(ReplyTo(r, i, 0, {1, 2, 3})); };
  Bytes m = CommandMessage(2);
  Bytes reply(kFrameCapacity, 0xEE);
  ASSERT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), 0);
  // 13 is the 10-byte reply header plus the three data bytes; byte 13 keeps 0xEE because only that
  // length is copied.
  EXPECT_EQ(LoadLe16(reply.data()), 13);
  EXPECT_EQ(LoadLe16(&reply[2]), 2);
  EXPECT_EQ(reply[12], 3);
  EXPECT_EQ(reply[13], 0xEE);
}

TEST(LinkRequest, ExceptionReplies) {
  for (uint8_t framing : kFramings) {
    // To a Modbus read: the exception code, at once.
    Rig rig(framing);
    rig.engine.SetRetry(20, 30);
    // 0x83 is function 3 with the Modbus exception bit 0x80 set, carrying code 4. The result is
    // kLinkExceptionBase plus the code, with no retry and no value written.
    rig.during_wait = [](Rig& r, size_t) { r.Feed(r.Framed({kUnit, 0x83, 0x04})); };
    uint16_t v = 0xEEEE;
    EXPECT_EQ(rig.engine.ReadRegisters(0, 1, &v, 5000), kLinkExceptionBase + 4);
    EXPECT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(v, 0xEEEE);

    // An exception for another function is not an answer.
    Rig other(framing);
    other.engine.SetRetry(2, 30);
    // 0x81 is an exception to function 1, not to the pending function 3, so both sendings time
    // out.
    other.during_wait = [](Rig& r, size_t) { r.Feed(r.Framed({kUnit, 0x81, 0x02})); };
    EXPECT_EQ(other.engine.ReadRegisters(0, 1, &v, 5000), kLinkNoReply);

    // To a command message: an exception frame has no command or sequence
    // number, so only its function code is compared, whatever bytes an
    // earlier frame left in the receive buffer.
    Rig command(framing);
    command.engine.SetRetry(20, 30);
    command.during_wait = [](Rig& r, size_t) {
      Bytes q = r.SentPdu(0);
      // A command reply with its sequence off by 7 arrives first and is dropped. Then 0xC8, the
      // exception form of function 0x48, ends the request with code 6.
      r.Feed(r.Framed(CommandReplyPdu(kUnit, LoadLe16(&q[4]), static_cast<uint16_t>(LoadLe16(&q[6]) + 7), 0)));
      r.Feed(r.Framed({kUnit, 0xC8, 0x06}));
    };
    Bytes m = CommandMessage(2);
    Bytes reply(kFrameCapacity);
    EXPECT_EQ(command.engine.Request(m.data(), reply.data(), 5000), kLinkExceptionBase + 6);
    EXPECT_EQ(command.sent.size(), 1u);
  }
}

TEST(LinkRequest, ReplyOfAnotherFunctionIsNotAnAnswer) {
  Rig rig(kFramingRtu);
  rig.engine.SetRetry(1, 30);
  rig.during_wait = [](Rig& r, size_t) {
    r.Feed(r.Framed({kUnit, 0x06, 0, 1, 0, 1}));  // single register echo while 16 waits
    r.Feed(r.Framed({kUnit, 0x04, 2, 0, 1}));
  };
  uint16_t v[2] = {1, 2};
  // Neither function 6 nor function 4 is the pending 0x10, so with one attempt the write ends
  // without a reply.
  EXPECT_EQ(rig.engine.WriteRegisters(1, 2, v, 5000), kLinkNoReply);
  EXPECT_EQ(rig.replies, 0);
}

TEST(LinkRequest, FramesOnTheWire) {
  Rig rtu(kFramingRtu);
  rtu.engine.SetRetry(1, 1);
  uint16_t v[2];
  // The RTU frame is the 6-byte PDU with big-endian address and quantity, followed by the 2-byte
  // CRC: 8 bytes in all.
  rtu.engine.ReadRegisters(0x0020, 2, v, 1);
  EXPECT_EQ(rtu.sent.at(0), Frame(kFramingRtu, {0xFE, 0x03, 0x00, 0x20, 0x00, 0x02}));
  EXPECT_EQ(rtu.sent.at(0).size(), 8u);

  Rig tcp(kFramingTcp);
  tcp.engine.SetRetry(1, 1);
  ASSERT_EQ(tcp.engine.SetUnitId(7), 0);
  tcp.engine.ReadRegisters(0x0102, 0x0304, v, 1);
  // The TCP frame starts with a 6-byte header: transaction 0, protocol 0 and length 6, which
  // covers the unit plus the 5-byte PDU. Unit 7 and the big-endian fields follow.
  EXPECT_EQ(tcp.sent.at(0), Bytes({0, 0, 0, 0, 0, 6, 7, 0x03, 0x01, 0x02, 0x03, 0x04}));

  // Command message: unit, 0x48, the message with the sequence stamped.
  Bytes m = CommandMessage(0x1234, {0xAA, 0xBB});
  Bytes reply(kFrameCapacity);
  tcp.engine.Request(m.data(), reply.data(), 1);
  const Bytes& f = tcp.sent.at(1);
  // After the 6-byte header and the unit and function come 8 message bytes: length, command
  // 0x1234, the stamped sequence at 12..13, and the two data bytes. The header length of 10 covers
  // unit, function and message.
  ASSERT_EQ(f.size(), 6u + 2u + 8u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), Bytes({0, 0, 0, 0, 0, 10, 7, 0x48}));
  EXPECT_EQ(LoadLe16(&f[8]), 8);
  EXPECT_EQ(LoadLe16(&f[10]), 0x1234);
  EXPECT_EQ(f[14], 0xAA);
  EXPECT_EQ(f[15], 0xBB);
}

TEST(LinkRequest, SuccessiveRequestsCarrySuccessiveSequenceNumbers) {
  Rig rig(kFramingTcp);
  rig.during_wait = [](Rig& r, size_t i) { r.Feed(ReplyTo(r, i)); };
  Bytes m = CommandMessage(2);
  Bytes reply(kFrameCapacity);
  ASSERT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), 0);
  ASSERT_EQ(rig.engine.Request(m.data(), reply.data(), 5000), 0);
  ASSERT_EQ(rig.engine.Post(m.data()), 0);
  // Sequence numbers advance by one for each Request and each Post, not for each resend; the cast
  // keeps the check right across a wrap.
  EXPECT_EQ(static_cast<uint16_t>(rig.SentSeq(1) - rig.SentSeq(0)), 1);
  EXPECT_EQ(static_cast<uint16_t>(rig.SentSeq(2) - rig.SentSeq(1)), 1);
}

TEST(LinkRequest, SequenceCounterWraps) {
  uint16_t prev = NextSequence();
  // 70000 calls pass 65535 at least once, so the wrap back to 0 is checked as a plain uint16
  // increment.
  for (int i = 0; i < 70000; ++i) {
    uint16_t next = NextSequence();
    ASSERT_EQ(next, static_cast<uint16_t>(prev + 1));
    prev = next;
  }
}

TEST(LinkRequest, BadArgumentsSendNothing) {
  for (uint8_t framing : kFramings) {
    Rig rig(framing);
    Bytes reply(kFrameCapacity);
    Bytes m = CommandMessage(2);
    EXPECT_EQ(rig.engine.Request(nullptr, reply.data(), 10), kLinkBadArgument);
    EXPECT_EQ(rig.engine.Request(m.data(), nullptr, 10), kLinkBadArgument);
    EXPECT_EQ(rig.engine.Post(nullptr), kLinkBadArgument);
    Bytes short_message = {5, 0, 2, 0, 0};  // no room for the sequence number
    EXPECT_EQ(rig.engine.Request(short_message.data(), reply.data(), 10), kLinkBadArgument);
    EXPECT_EQ(rig.engine.Post(short_message.data()), kLinkBadArgument);
    // The largest message that fits the frame, and one byte more.
    const size_t largest = framing == kFramingRtu ? 2044 : 2040;
    // CommandMessage adds a 6-byte head, so this message is largest + 1 bytes long.
    Bytes too_long = CommandMessage(2, Bytes(largest + 1 - 6, 0));
    EXPECT_EQ(rig.engine.Request(too_long.data(), reply.data(), 10), kLinkBadArgument);
    EXPECT_EQ(rig.engine.Post(too_long.data()), kLinkBadArgument);
    EXPECT_TRUE(rig.sent.empty());
    Bytes fits = CommandMessage(2, Bytes(largest - 6, 0));
    rig.engine.SetRetry(1, 1);
    // With no during_wait set, no reply comes, so the request ends with kLinkNoReply after one
    // sending. Post then succeeds, making two frames.
    EXPECT_EQ(rig.engine.Request(fits.data(), reply.data(), 10), kLinkNoReply);
    EXPECT_EQ(rig.engine.Post(fits.data()), 0);
    ASSERT_EQ(rig.sent.size(), 2u);
    // For RTU, 2044 plus unit, function and CRC is 2048. For TCP, 2040 plus the 6-byte header,
    // unit and function is also 2048. Either way the largest message fills kFrameCapacity exactly.
    EXPECT_EQ(rig.sent[0].size(), kFrameCapacity);
  }
}

TEST(LinkRequest, SendOrWaitFailureEndsAtOnce) {
  for (const AnyOp& op : AllOps()) {
    SCOPED_TRACE(op.name);
    Rig send_fails(kFramingTcp);
    send_fails.engine.SetRetry(20, 30);
    // The failing send is still recorded by the rig, so one frame counts, but no wait follows and
    // the send's error is the result.
    send_fails.send_result = 20010;
    EXPECT_EQ(op.run(send_fails.engine, 5000), 20010);
    EXPECT_EQ(send_fails.sent.size(), 1u);
    EXPECT_TRUE(send_fails.waits.empty());
    EXPECT_FALSE(send_fails.engine.waiting());

    Rig wait_fails(kFramingRtu);
    wait_fails.engine.SetRetry(20, 30);
    // A failing wait ends the operation with its error after the single sending, with no retry.
    wait_fails.wait_result = 20023;
    EXPECT_EQ(op.run(wait_fails.engine, 5000), 20023);
    EXPECT_EQ(wait_fails.sent.size(), 1u);
    EXPECT_FALSE(wait_fails.engine.waiting());
  }
}

TEST(LinkRequest, PostSendsAndIgnoresAnswers) {
  Rig rig(kFramingRtu);
  Bytes m = CommandMessage(0);
  EXPECT_EQ(rig.engine.Post(m.data()), 0);
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_FALSE(rig.engine.waiting());
  // Post never enters the waiting state, so a matching reply fed afterwards is not taken as an
  // answer.
  rig.Feed(ReplyTo(rig, 0));
  EXPECT_EQ(rig.replies, 0);
  rig.send_result = 20001;
  EXPECT_EQ(rig.engine.Post(m.data()), 20001);
}

TEST(LinkModbus, QuantityZeroSendsNothing) {
  Rig rig(kFramingTcp);
  // Quantity 0 succeeds before the buffer is looked at, so a null buffer passes. With quantity 1,
  // the null buffer is refused before anything is sent.
  EXPECT_EQ(rig.engine.ReadCoils(0, 0, nullptr, 10), 0);
  EXPECT_EQ(rig.engine.ReadRegisters(0, 0, nullptr, 10), 0);
  EXPECT_EQ(rig.engine.WriteCoils(0, 0, nullptr, 10), 0);
  EXPECT_EQ(rig.engine.WriteRegisters(0, 0, nullptr, 10), 0);
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.engine.ReadCoils(0, 1, nullptr, 10), kLinkBadArgument);
  EXPECT_EQ(rig.engine.ReadRegisters(0, 1, nullptr, 10), kLinkBadArgument);
  EXPECT_EQ(rig.engine.WriteCoils(0, 1, nullptr, 10), kLinkBadArgument);
  EXPECT_EQ(rig.engine.WriteRegisters(0, 1, nullptr, 10), kLinkBadArgument);
  EXPECT_TRUE(rig.sent.empty());
}

TEST(LinkModbus, WriteCoilsSingleOrMultiple) {
  struct {
    uint16_t quantity;
    Bytes coils;
    int32_t rc;
    Bytes pdu;  // empty: nothing sent
  } cases[] = {
      {1, {0x01}, kLinkNoReply, {kUnit, 0x05, 0x00, 0x10, 0xFF, 0x00}},
      {1, {0xFE}, kLinkNoReply, {kUnit, 0x05, 0x00, 0x10, 0x00, 0x00}},
      {2, {0x03}, kLinkNoReply, {kUnit, 0x0F, 0x00, 0x10, 0x00, 0x02, 0x01, 0x03}},
      {9, {0xFF, 0x01}, kLinkNoReply, {kUnit, 0x0F, 0x00, 0x10, 0x00, 0x09, 0x02, 0xFF, 0x01}},
      {1969, Bytes(247, 0), kLinkBadArgument, {}},
  };
  // Quantity 1 sends function 5 with FF00 when bit 0 of the first byte is set and 0000 otherwise;
  // 0xFE has bit 0 clear. Larger quantities send 0x0F with a byte count of (quantity + 7) / 8 and
  // the packed bytes. 1969 coils would need 247 bytes, so nothing is sent.
  for (auto& c : cases) {
    SCOPED_TRACE(c.quantity);
    Rig rig(kFramingRtu);
    rig.engine.SetRetry(1, 1);
    EXPECT_EQ(rig.engine.WriteCoils(0x0010, c.quantity, c.coils.data(), 10), c.rc);
    if (c.pdu.empty()) {
      EXPECT_TRUE(rig.sent.empty());
    } else {
      ASSERT_EQ(rig.sent.size(), 1u);
      EXPECT_EQ(rig.SentPdu(0), c.pdu);
    }
  }
  Rig rig(kFramingTcp);
  rig.engine.SetRetry(1, 1);
  Bytes coils(246, 0x55);
  // 1968 coils, the most accepted, take 1968 / 8 = 246 data bytes after the 7 bytes of unit,
  // function, address, quantity and byte count.
  EXPECT_EQ(rig.engine.WriteCoils(0, 1968, coils.data(), 10), kLinkNoReply);
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.SentPdu(0)[6], 246);
  EXPECT_EQ(rig.SentPdu(0).size(), 7u + 246u);
}

TEST(LinkModbus, WriteRegistersSingleOrMultiple) {
  Rig rig(kFramingRtu);
  rig.engine.SetRetry(1, 1);
  uint16_t one = 0xBEEF;
  EXPECT_EQ(rig.engine.WriteRegisters(0x0102, 1, &one, 10), kLinkNoReply);
  // A single register goes out as function 6 with the value big-endian, so 0xBEEF is sent as BE
  // EF.
  EXPECT_EQ(rig.SentPdu(0), Bytes({kUnit, 0x06, 0x01, 0x02, 0xBE, 0xEF}));
  uint16_t two[2] = {0x0A0B, 0x0C0D};
  EXPECT_EQ(rig.engine.WriteRegisters(0x0102, 2, two, 10), kLinkNoReply);
  EXPECT_EQ(rig.SentPdu(1), Bytes({kUnit, 0x10, 0x01, 0x02, 0x00, 0x02, 0x04, 0x0A, 0x0B, 0x0C, 0x0D}));

  std::vector<uint16_t> many(124, 0x1111);
  // 124 registers would need 248 data bytes and are refused; 123 take 246, the same limit as for
  // coils.
  EXPECT_EQ(rig.engine.WriteRegisters(0, 124, many.data(), 10), kLinkBadArgument);
  EXPECT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.engine.WriteRegisters(0, 123, many.data(), 10), kLinkNoReply);
  ASSERT_EQ(rig.sent.size(), 3u);
  EXPECT_EQ(rig.SentPdu(2)[6], 246);
  EXPECT_EQ(rig.SentPdu(2).size(), 7u + 246u);
}

TEST(LinkModbus, WriteSucceedsOnTheEcho) {
  Rig rig(kFramingTcp);
  rig.during_wait = [](Rig& r, size_t i) {
    Bytes q = r.SentPdu(i);
    // The peer echoes the first six PDU bytes: unit, function, address, and either the quantity
    // or, for a single write, the value. That echo is what each write accepts as success.
    r.Feed(r.Framed(Bytes(q.begin(), q.begin() + 6)));
  };
  uint16_t v[3] = {1, 2, 3};
  uint8_t c[1] = {1};
  EXPECT_EQ(rig.engine.WriteRegisters(0, 3, v, 100), 0);
  EXPECT_EQ(rig.engine.WriteRegisters(0, 1, v, 100), 0);
  EXPECT_EQ(rig.engine.WriteCoils(0, 1, c, 100), 0);
  EXPECT_EQ(rig.engine.WriteCoils(0, 5, c, 100), 0);
  EXPECT_EQ(rig.sent.size(), 4u);
}

TEST(LinkModbus, ReadCoilsChecksByteCountAndMasksTheLastByte) {
  struct {
    uint16_t quantity;
    Bytes answer;  // byte count and coil bytes
    int32_t rc;
    Bytes out;
  } cases[] = {
      {10, {2, 0xA5, 0xFF}, 0, {0xA5, 0x03}},
      {16, {2, 0xFF, 0xFF}, 0, {0xFF, 0xFF}},
      {1, {1, 0xFF}, 0, {0x01, 0xEE}},
      {10, {1, 0xFF}, kLinkMismatch, {0xEE, 0xEE}},
      {10, {3, 0xFF, 0xFF, 0xFF}, kLinkMismatch, {0xEE, 0xEE}},
  };
  // The byte count must be (quantity + 7) / 8; otherwise the result is kLinkMismatch, with nothing
  // written and no retry. Bits past the quantity in the last byte are cleared: for 10 coils 0xFF
  // becomes 0x03, and for 1 coil only out[0] is written, as 0x01.
  for (auto& c : cases) {
    for (uint8_t framing : kFramings) {
      Rig rig(framing);
      rig.during_wait = [&](Rig& r, size_t) {
        Bytes pdu = {kUnit, 0x01};
        pdu.insert(pdu.end(), c.answer.begin(), c.answer.end());
        r.Feed(r.Framed(pdu));
      };
      Bytes out(2, 0xEE);
      EXPECT_EQ(rig.engine.ReadCoils(3, c.quantity, out.data(), 100), c.rc);
      EXPECT_EQ(out, c.out);
      EXPECT_EQ(rig.sent.size(), 1u);
      EXPECT_FALSE(rig.engine.waiting());
    }
  }
}

TEST(LinkModbus, ReadRegistersNeverWritesPastTheQuantity) {
  struct {
    Bytes answer;
    int32_t rc;
  } cases[] = {
      {{4, 0x01, 0x02, 0x03, 0x04}, 0},
      {{6, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, kLinkMismatch},  // one register more
      {{2, 0x01, 0x02}, kLinkMismatch},                           // one fewer
      {{3, 0x01, 0x02, 0x03}, kLinkMismatch},                     // half a register
      {{250, 0}, kLinkMismatch},
  };
  for (auto& c : cases) {
    for (uint8_t framing : kFramings) {
      Rig rig(framing);
      rig.during_wait = [&](Rig& r, size_t) {
        Bytes pdu = {kUnit, 0x03};
        pdu.insert(pdu.end(), c.answer.begin(), c.answer.end());
        // Pads the PDU up to the byte count it claims, so each frame is complete at its stated
        // length; the 250 case gets 249 bytes of 0x77 after its single 0.
        if (pdu[2] > pdu.size() - 3) pdu.resize(pdu[2] + 3, 0x77);
        r.Feed(r.Framed(pdu));
      };
      uint16_t values[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};  // 2 asked, 2 guards
      // Only a byte count of exactly 2 * 2 = 4 is accepted, and registers are read big-endian, so
      // 01 02 becomes 0x0102. Any other count leaves the output alone.
      EXPECT_EQ(rig.engine.ReadRegisters(0, 2, values, 100), c.rc);
      if (c.rc == 0) {
        EXPECT_EQ(values[0], 0x0102);
        EXPECT_EQ(values[1], 0x0304);
      } else {
        EXPECT_EQ(values[0], 0xEEEE);
      }
      EXPECT_EQ(values[2], 0xEEEE);
      EXPECT_EQ(values[3], 0xEEEE);
    }
  }
}

TEST(LinkBits, Helpers) {
  uint8_t b = 0;
  EXPECT_EQ(SetBit(b, 0, true), 0);
  EXPECT_EQ(SetBit(b, 7, true), 0);
  EXPECT_EQ(b, 0x81);
  EXPECT_EQ(SetBit(b, 0, false), 0);
  EXPECT_EQ(b, 0x80);
  // Bit indices run from 0 to 7. Index 8 is refused and leaves the byte unchanged, while TestBit
  // returns 0xFF for it.
  EXPECT_EQ(SetBit(b, 8, true), kLinkBadArgument);
  EXPECT_EQ(b, 0x80);
  EXPECT_EQ(TestBit(b, 7), 1);
  EXPECT_EQ(TestBit(b, 6), 0);
  EXPECT_EQ(TestBit(b, 8), 0xFF);
  EXPECT_EQ(SwapBytes(0x1234), 0x3412);
}

TEST(LinkCrc, CheckValue) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0x4B37 is the CRC-16/MODBUS check value for these nine digits; an RTU frame appends it low
  // byte first.
  EXPECT_EQ(Crc16Modbus(digits, sizeof digits), 0x4B37);
  Bytes f = Frame(kFramingRtu, Bytes(digits, digits + 9));
  EXPECT_EQ(f[9], 0x37);
  EXPECT_EQ(f[10], 0x4B);
}

// The long-message path must agree with the bit-by-bit definition at every
// length and alignment, with any starting register.
TEST(LinkCrc, AgreesWithTheBitwiseDefinition) {
  // A reference CRC: each byte is XORed into the low end, then eight right shifts follow, each
  // XORing 0xA001 whenever a 1 bit falls out.
  auto bitwise = [](const uint8_t* p, size_t n, uint16_t crc) {
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
  };
  Bytes data = Pattern(2100, 5);
  // XORs in a term that grows with i squared, varying the data further.
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= static_cast<uint8_t>(i * i >> 3);
  // Offsets 0, 1 and 7 start the data at different alignments.
  for (size_t offset : {0, 1, 7}) {
    // Covers every length below 300, then steps of 37 up to the end of the data.
    for (size_t n = 0; n + offset <= data.size(); n += (n < 300 ? 1 : 37)) {
      // Three starting registers, since Crc16Modbus takes its initial value as an argument.
      for (uint16_t init : {uint16_t{0xFFFF}, uint16_t{0}, uint16_t{0x1D0F}}) {
        ASSERT_EQ(Crc16Modbus(data.data() + offset, n, init), bitwise(data.data() + offset, n, init))
            << n << " at " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace korvan::link::testing
