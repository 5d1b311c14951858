// The byte-wise receive machines: every frame kind in both framings, fed in
// every split, byte by byte and among garbage; what is dropped and when.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "frame/error_codes.h"
#include "chunk_gap.h"
#include "unit/link/link_rig.h"
#include "platform/tick.h"

namespace korvan::link::testing {
namespace {

// Every case addresses this unit. Frames for another unit are dropped, except 0xFE, which the
// cases below also accept.
constexpr uint8_t kUnit = kDefaultUnitId;

// kNone sends no request: the answer is fed as unsolicited bytes, so only pushes can come out of
// it.
enum class Op { kNone, kReadCoils, kReadRegisters, kWriteCoils, kWriteRegisters, kRequest };

struct Outcome {
  // Left at -1 for kNone, which runs no engine call; the kNone cases expect -1 to match.
  int32_t rc = -1;
  Bytes out;  // coil bytes, registers big-endian, or the reply message
};

// Runs op on the rig; returns its result and output.
Outcome RunOp(Rig& rig, Op op, uint16_t quantity) {
  // Output buffers start filled with 0xEE or 0x5A/0x1234 so that bytes the engine never writes
  // stay visible. For example, ExceptionToRead expects {0xEE, 0xEE} back. The 5000 ms timeouts
  // never elapse, because Rig's wait returns at once.
  Outcome o;
  switch (op) {
    case Op::kNone:
      return o;
    case Op::kReadCoils: {
      // One bit per coil, rounded up to whole bytes: 10 coils need (10 + 7) / 8 = 2 bytes.
      Bytes coils((quantity + 7) / 8, 0xEE);
      o.rc = rig.engine.ReadCoils(0x0010, quantity, coils.data(), 5000);
      o.out = coils;
      return o;
    }
    case Op::kReadRegisters: {
      std::vector<uint16_t> v(quantity, 0xEEEE);
      o.rc = rig.engine.ReadRegisters(0x0020, quantity, v.data(), 5000);
      // Each register is written high byte first, so the output compares directly with the data
      // bytes of the reply PDU; 0x1234 becomes 0x12, 0x34.
      for (uint16_t x : v) o.out.insert(o.out.end(), {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)});
      return o;
    }
    case Op::kWriteCoils: {
      Bytes coils((quantity + 7) / 8, 0x5A);
      o.rc = rig.engine.WriteCoils(0x0030, quantity, coils.data(), 5000);
      return o;
    }
    case Op::kWriteRegisters: {
      std::vector<uint16_t> v(quantity, 0x1234);
      o.rc = rig.engine.WriteRegisters(0x0040, quantity, v.data(), 5000);
      return o;
    }
    case Op::kRequest: {
      Bytes m = CommandMessage(77, {1, 2, 3});
      Bytes reply(kFrameCapacity, 0xEE);
      o.rc = rig.engine.Request(m.data(), reply.data(), 5000);
      // A reply message starts with its own little-endian length, so only that many bytes of the
      // buffer are kept.
      if (o.rc == 0) o.out.assign(reply.begin(), reply.begin() + LoadLe16(reply.data()));
      return o;
    }
  }
  // Reached only when op holds a value outside the enumerators.
  return o;
}

// One scenario, played once per feeding pattern by the LinkReceive tests.
struct Case {
  std::string name;
  uint8_t framing;
  Op op;
  uint16_t quantity;
  // The controller's answer, built from the PDU of the request it answers.
  std::function<Bytes(const Bytes& request_pdu)> answer;
  // Expected return of RunOp. Play checks it only when op is not kNone.
  int32_t rc;
  // Expected output; for kRequest the reply message is rebuilt from answer.
  Bytes out;
  // Play expects this many pushes, plus one for the sentinel it always appends.
  size_t pushes;  // pushes in the answer
};

// Each scenario is built for both framings. The message limits differ by four because a TCP frame
// adds six header bytes and an RTU frame adds two CRC bytes around the same unit, function and
// message. OversizedMessageDroppedWhenItsLengthArrives shows these limits are exact.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (uint8_t framing : {kFramingRtu, kFramingTcp}) {
    const std::string f = framing == kFramingRtu ? "Rtu" : "Tcp";
    const uint16_t max_message = framing == kFramingRtu ? 2044 : 2040;
    // Ten coils with data 0xFF in the second byte come out as 0x03: only the two bits for coils 9
    // and 10 survive, so the engine must clear the unused high bits of the last byte.
    cases.push_back({f + "ReadCoils", framing, Op::kReadCoils, 10,
                     [](const Bytes&) { return Bytes{kUnit, 0x01, 2, 0xA5, 0xFF}; }, 0, {0xA5, 0x03}, 0});
    cases.push_back({f + "ReadRegisters", framing, Op::kReadRegisters, 2,
                     [](const Bytes&) { return Bytes{kUnit, 0x03, 4, 0x12, 0x34, 0xAB, 0xCD}; }, 0,
                     {0x12, 0x34, 0xAB, 0xCD}, 0});
    // A reply from unit 0xFE is taken as the reply to a request sent to kUnit.
    cases.push_back({f + "ReadRegistersBroadcastUnit", framing, Op::kReadRegisters, 1,
                     [](const Bytes&) { return Bytes{0xFE, 0x03, 2, 0x00, 0x2A}; }, 0, {0x00, 0x2A}, 0});
    // A write reply echoes the first six bytes of the request PDU: unit, function, two address
    // bytes and two value or quantity bytes.
    cases.push_back({f + "WriteSingleCoil", framing, Op::kWriteCoils, 1,
                     [](const Bytes& q) { return Bytes(q.begin(), q.begin() + 6); }, 0, {}, 0});
    cases.push_back({f + "WriteMultipleCoils", framing, Op::kWriteCoils, 9,
                     [](const Bytes& q) { return Bytes(q.begin(), q.begin() + 6); }, 0, {}, 0});
    cases.push_back({f + "WriteSingleRegister", framing, Op::kWriteRegisters, 1,
                     [](const Bytes& q) { return Bytes(q.begin(), q.begin() + 6); }, 0, {}, 0});
    cases.push_back({f + "WriteMultipleRegisters", framing, Op::kWriteRegisters, 3,
                     [](const Bytes& q) { return Bytes(q.begin(), q.begin() + 6); }, 0, {}, 0});
    // Bytes 4 and 6 of the request PDU are the command and sequence that follow the two-byte
    // message length. The reply echoes both so that the engine matches it to the request.
    cases.push_back({f + "CommandReply", framing, Op::kRequest, 0,
                     [](const Bytes& q) { return CommandReplyPdu(kUnit, LoadLe16(&q[4]), LoadLe16(&q[6]), 0, {9, 8, 7, 6}); },
                     0, {}, 0});
    // The data is sized so the reply message reaches the framing's largest allowed length.
    cases.push_back({f + "CommandReplyLargest", framing, Op::kRequest, 0,
                     [max_message](const Bytes& q) {
                       return CommandReplyPdu(kUnit, LoadLe16(&q[4]), LoadLe16(&q[6]), 0, Pattern(max_message - 10, 3));
                     },
                     0, {}, 0});
    // 0x83 is function 3 with the high bit set, so it is an exception. Code 2 becomes
    // kLinkExceptionBase + 2, and the register keeps 0xEEEE.
    cases.push_back({f + "ExceptionToRead", framing, Op::kReadRegisters, 1,
                     [](const Bytes&) { return Bytes{kUnit, 0x83, 0x02}; }, kLinkExceptionBase + 2, {0xEE, 0xEE}, 0});
    cases.push_back({f + "ExceptionToCommand", framing, Op::kRequest, 0,
                     [](const Bytes&) { return Bytes{kUnit, 0xC8, 0x06}; }, kLinkExceptionBase + 6, {}, 0});
    cases.push_back({f + "Push", framing, Op::kNone, 0, [](const Bytes&) { return PushPdu(kUnit, {0x90, 0x01, 'h', 'i'}); },
                     -1, {}, 1});
    // Two length bytes plus max_message - 2 body bytes make a push message of exactly the largest
    // allowed length.
    cases.push_back({f + "PushLargest", framing, Op::kNone, 0,
                     [max_message](const Bytes&) { return PushPdu(kUnit, Pattern(max_message - 2, 11)); }, -1, {}, 1});
    // Never asked for, so dropped; its length must still be found.
    cases.push_back({f + "DiscreteInputsUnasked", framing, Op::kNone, 0,
                     [](const Bytes&) { return Bytes{kUnit, 0x02, 3, 1, 2, 3}; }, -1, {}, 0});
    // Its byte count must still be read so that the sentinel after it is found.
    cases.push_back({f + "InputRegistersUnasked", framing, Op::kNone, 0,
                     [](const Bytes&) { return Bytes{kUnit, 0x04, 2, 1, 2}; }, -1, {}, 0});
  }
  return cases;
}

// A small push fed after every frame: delivered only if the frame's end was
// found exactly.
const Bytes kSentinelBody = {0x42, 0x42};

// The answer of a case to the op's request, as bytes on the wire (plus the
// sentinel push).
Bytes AnswerStream(Rig& rig, const Case& c, const Bytes& request_pdu) {
  // The sentinel is framed right behind the answer. The sentinel push arrives only if the engine
  // stopped exactly at the answer's last byte.
  Bytes stream = rig.Framed(c.answer(request_pdu));
  Bytes sentinel = rig.Framed(PushPdu(kUnit, kSentinelBody));
  stream.insert(stream.end(), sentinel.begin(), sentinel.end());
  return stream;
}

// Plays one case: the answer is fed in the pieces that split() makes of it.
void Play(const Case& c, const std::function<void(Rig&, const Bytes&)>& feed, const std::string& how) {
  // A Rig is built fresh for each play, so no receive state carries over between pieces of the
  // loops.
  SCOPED_TRACE(c.name + " " + how);
  Rig rig(c.framing);
  Bytes expected_reply;
  auto answer = [&](Rig& r, const Bytes& request_pdu) {
    Bytes stream = AnswerStream(r, c, request_pdu);
    Bytes pdu = c.answer(request_pdu);
    // An exception answer has no reply message, so expected_reply stays empty for it.
    if (c.op == Op::kRequest && pdu[1] == kFnCommand) expected_reply.assign(pdu.begin() + 2, pdu.end());
    feed(r, stream);
  };
  Outcome o;
  if (c.op == Op::kNone) {
    // kNone cases ignore the request PDU, so an empty one is passed.
    answer(rig, {});
  } else {
    // The answer is fed inside the engine's wait, against the PDU of the first frame sent, just as
    // a transport delivers bytes while a request is pending.
    rig.during_wait = [&](Rig& r, size_t) { answer(r, r.SentPdu(0)); };
    o = RunOp(rig, c.op, c.quantity);
    ASSERT_EQ(o.rc, c.rc);
    // Exactly one frame sent means the answer was taken on the first try, with no resend.
    EXPECT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.replies, 1);
    if (c.op == Op::kRequest && c.rc == 0) {
      EXPECT_EQ(o.out, expected_reply);
    } else if (!c.out.empty()) {
      EXPECT_EQ(o.out, c.out);
    }
  }
  ASSERT_EQ(rig.pushes.size(), c.pushes + 1);
  // A sentinel message is its length 4 (two length bytes plus the two body bytes), stored
  // little-endian, followed by the body.
  EXPECT_EQ(rig.pushes.back(), Bytes({4, 0, 0x42, 0x42}));
  if (c.pushes == 1) {
    // Push answers ignore the request, so they can be rebuilt here. A push message is the PDU
    // minus unit and function.
    Bytes pdu = c.answer({});
    EXPECT_EQ(rig.pushes.front(), Bytes(pdu.begin() + 2, pdu.end()));
  }
  // After every answer, nothing is left half-received, no drop has been recorded, and no request
  // is still pending.
  EXPECT_EQ(rig.engine.received_count(), 0u);
  EXPECT_EQ(rig.engine.last_rejection(), 0);
  EXPECT_FALSE(rig.engine.waiting());
}

TEST(LinkReceive, EveryFrameInOneChunk) {
  for (const Case& c : Cases()) Play(c, [](Rig& r, const Bytes& s) { r.Feed(s); }, "whole");
}

TEST(LinkReceive, EveryFrameByteByByte) {
  for (const Case& c : Cases()) Play(c, [](Rig& r, const Bytes& s) { r.FeedBytewise(s); }, "bytewise");
}

TEST(LinkReceive, EveryFrameSplitAtEveryPoint) {
  for (const Case& c : Cases()) {
    Rig probe(c.framing);
    // Answer lengths depend only on the case, not on the request bytes, so any 16-byte request
    // yields the stream length. Cuts run from 1 to n - 1 so that both pieces are non-empty.
    const size_t n = probe.Framed(c.answer(Bytes(16, 0))).size() + probe.Framed(PushPdu(kUnit, kSentinelBody)).size();
    for (size_t cut = 1; cut < n; ++cut)
      Play(c, [cut](Rig& r, const Bytes& s) { r.FeedCut(s, {cut}); }, "cut " + std::to_string(cut));
  }
}

TEST(LinkReceive, EveryFrameInRandomPieces) {
  // A fixed seed makes the cut positions, and so any failure, repeat from run to run.
  std::mt19937 rng(1234);
  for (const Case& c : Cases()) {
    for (int round = 0; round < 20; ++round) {
      auto feed = [&rng](Rig& r, const Bytes& s) {
        std::vector<size_t> cuts;
        // The first cut falls 1 to 5 bytes in, and each later cut 1 to 40 bytes after the previous
        // one.
        for (size_t at = 1 + rng() % 5; at < s.size(); at += 1 + rng() % 40) cuts.push_back(at);
        r.FeedCut(s, cuts);
      };
      Play(c, feed, "random round " + std::to_string(round));
    }
  }
}

TEST(LinkReceive, GarbageBeforeAnRtuFrameIsSkipped) {
  Rig rig(kFramingRtu);
  // Bytes that are neither the unit nor 0xFE, then a frame.
  Bytes stream = {0x00, 0x13, 0xFD, 0x77, 0x01, 0xFF};
  Bytes push = rig.Framed(PushPdu(kUnit, {1, 2, 3}));
  stream.insert(stream.end(), push.begin(), push.end());
  rig.Feed(stream);
  ASSERT_EQ(rig.pushes.size(), 1u);
  EXPECT_EQ(rig.pushes[0], Bytes({5, 0, 1, 2, 3}));
  // Skipping the leading bytes counts as a rejection, yet it does not stop the frame after them
  // from being found.
  EXPECT_EQ(rig.engine.last_rejection(), kLinkRejected);

  Rig bytewise(kFramingRtu);
  bytewise.FeedBytewise(stream);
  EXPECT_EQ(bytewise.pushes.size(), 1u);
}

TEST(LinkReceive, FunctionThreeReplyFedBytewiseOrWhole) {
  // An RTU reply from unit 0xFE. It must be accepted whether it arrives in one piece or one byte
  // at a time.
  const Bytes frame = Frame(kFramingRtu, {0xFE, 0x03, 0x02, 0x00, 0x2A});
  for (bool bytewise : {false, true}) {
    Rig rig(kFramingRtu);
    rig.during_wait = [&](Rig& r, size_t) { bytewise ? r.FeedBytewise(frame) : r.Feed(frame); };
    uint16_t value = 0;
    EXPECT_EQ(rig.engine.ReadRegisters(0, 1, &value, 100), 0);
    EXPECT_EQ(value, 0x2A);
  }
}

TEST(LinkReceive, WrongCrcAndWrongUnitAreDropped) {
  for (uint8_t framing : {kFramingRtu, kFramingTcp}) {
    Rig rig(framing);
    // With these retry settings the read still ends in kLinkNoReply, because neither fed frame is
    // accepted.
    rig.engine.SetRetry(1, 10);
    Bytes bad_crc = rig.Framed({kUnit, 0x03, 2, 0, 1});
    Bytes other_unit = rig.Framed({0x05, 0x03, 2, 0, 1});
    // Flipping the low bit of the last CRC byte corrupts the check. TCP frames carry no CRC, so
    // there only the wrong-unit frame is fed.
    if (framing == kFramingRtu) bad_crc.back() ^= 0x01;
    rig.during_wait = [&](Rig& r, size_t) {
      if (framing == kFramingRtu) r.Feed(bad_crc);
      r.Feed(other_unit);
    };
    uint16_t v = 0xEEEE;
    EXPECT_EQ(rig.engine.ReadRegisters(0, 1, &v, 100), kLinkNoReply);
    EXPECT_EQ(v, 0xEEEE);
    EXPECT_EQ(rig.replies, 0);
    EXPECT_EQ(rig.engine.last_rejection(), kLinkRejected);
  }
}

TEST(LinkReceive, OtherUnitAcceptedAfterSetUnitId) {
  Rig rig(kFramingRtu);
  // A unit ID of 0 is refused, and the default unit stays in place.
  ASSERT_EQ(rig.engine.SetUnitId(0), kLinkBadArgument);
  ASSERT_EQ(rig.engine.unit_id(), kDefaultUnitId);
  ASSERT_EQ(rig.engine.SetUnitId(5), 0);
  rig.Feed(rig.Framed(PushPdu(5, {1})));
  rig.Feed(rig.Framed(PushPdu(7, {2})));
  rig.Feed(rig.Framed(PushPdu(0xFE, {3})));
  ASSERT_EQ(rig.pushes.size(), 2u);
  // Index 2 is the first body byte after the two length bytes: unit 7 was dropped, while unit 0xFE
  // still passed.
  EXPECT_EQ(rig.pushes[0][2], 1);
  EXPECT_EQ(rig.pushes[1][2], 3);
}

TEST(LinkReceive, UnknownFunctionIsDroppedAtItsByte) {
  for (uint8_t framing : {kFramingRtu, kFramingTcp}) {
    for (uint8_t function : std::initializer_list<uint8_t>{0x00, 0x07, 0x0E, 0x11, 0x47, 0x4A, 0x80}) {
      SCOPED_TRACE(int(function));
      Rig rig(framing);
      Bytes stream;
      // The TCP header's last byte is 2, covering just the unit and function bytes.
      if (framing == kFramingTcp) stream = {0, 0, 0, 0, 0, 2};
      stream.insert(stream.end(), {kUnit, function});
      rig.Feed(stream);
      // Nothing is held once the unknown function byte arrives, so the drop happens at that byte
      // rather than later.
      EXPECT_EQ(rig.engine.received_count(), 0u);
      // The very next byte starts a frame.
      rig.Feed(rig.Framed(PushPdu(kUnit, {7})));
      EXPECT_EQ(rig.pushes.size(), 1u);
    }
  }
  // In RTU the byte after the dropped function is a possible unit byte.
  Rig rig(kFramingRtu);
  Bytes stream = {kUnit, 0x07};
  Bytes push = rig.Framed(PushPdu(kUnit, {7}));
  stream.insert(stream.end(), push.begin(), push.end());
  // The push is found even though it directly follows the dropped function byte, so hunting
  // resumes on the very next byte.
  rig.Feed(stream);
  EXPECT_EQ(rig.pushes.size(), 1u);
}

TEST(LinkReceive, OversizedMessageDroppedWhenItsLengthArrives) {
  struct {
    uint8_t framing;
    uint16_t length;
    bool dropped;
  } cases[] = {{kFramingTcp, 2040, false}, {kFramingTcp, 2041, true}, {kFramingRtu, 2044, false},
               {kFramingRtu, 2045, true}};
  for (auto& c : cases) {
    for (uint8_t function : {kFnCommand, kFnPush}) {
      SCOPED_TRACE(std::to_string(c.length) + " fn " + std::to_string(function));
      Rig rig(c.framing);
      Bytes head;
      // 0x07FA is 2042: unit and function plus a 2040-byte message.
      if (c.framing == kFramingTcp) head = {0, 0, 0, 0, 0x07, 0xFA};
      // The message length goes low byte first.
      head.insert(head.end(), {kUnit, function, static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8)});
      rig.Feed(Bytes(head.begin(), head.end() - 1));
      // Before the second length byte arrives, the frame length is still unknown.
      EXPECT_EQ(rig.engine.expected_length(), 0u);
      rig.Feed(Bytes(head.end() - 1, head.end()));
      if (c.dropped) {
        EXPECT_EQ(rig.engine.received_count(), 0u);
        EXPECT_EQ(rig.engine.last_rejection(), kLinkMismatch);
        // What follows is hunted afresh.
        rig.Feed(rig.Framed(PushPdu(kUnit, {1})));
        EXPECT_EQ(rig.pushes.size(), 1u);
      } else {
        EXPECT_EQ(rig.engine.received_count(), head.size());
        // A frame at the largest allowed message length fills exactly kFrameCapacity bytes.
        EXPECT_EQ(rig.engine.expected_length(), kFrameCapacity);
      }
    }
  }
}

TEST(LinkReceive, MessageShorterThanItsLengthFieldIsDropped) {
  for (uint8_t framing : {kFramingRtu, kFramingTcp}) {
    for (uint8_t length : std::initializer_list<uint8_t>{0, 1}) {
      Rig rig(framing);
      Bytes head;
      if (framing == kFramingTcp) head = {0, 0, 0, 0, 0, 4};
      // A message length of 0 or 1 cannot even cover the two length bytes themselves.
      head.insert(head.end(), {kUnit, kFnPush, length, 0});
      rig.Feed(head);
      EXPECT_EQ(rig.engine.received_count(), 0u);
      rig.Feed(rig.Framed(PushPdu(kUnit, {1})));
      EXPECT_EQ(rig.pushes.size(), 1u);
    }
  }
}

TEST(LinkReceive, FrameEndingWithItsLengthByteCompletes) {
  // TCP framing: a byte count of 0, or a message of nothing but its length,
  // ends the frame at the byte that announces it.
  Rig rig(kFramingTcp);
  rig.during_wait = [](Rig& r, size_t) {
    // A byte count of 0 ends this function-3 reply at its count byte. It is taken as the reply,
    // but it is the wrong size for one register, hence kLinkMismatch.
    r.Feed({0, 0, 0, 0, 0, 3, kUnit, 0x03, 0x00});
    EXPECT_EQ(r.engine.received_count(), 0u);
    r.Feed(r.Framed(PushPdu(kUnit, {})));
  };
  uint16_t v = 0xEEEE;
  EXPECT_EQ(rig.engine.ReadRegisters(0, 1, &v, 100), kLinkMismatch);  // the empty reply was taken
  EXPECT_EQ(v, 0xEEEE);
  ASSERT_EQ(rig.pushes.size(), 1u);
  // An empty push is a message of just its own length, 2.
  EXPECT_EQ(rig.pushes[0], Bytes({2, 0}));
  EXPECT_EQ(rig.engine.last_rejection(), 0);
}

TEST(LinkReceive, FrameEndAndNextStartInOneChunk) {
  for (uint8_t framing : {kFramingRtu, kFramingTcp}) {
    Rig rig(framing);
    Bytes first = rig.Framed(PushPdu(kUnit, Pattern(300, 1)));
    Bytes second = rig.Framed(PushPdu(kUnit, Pattern(200, 2)));
    rig.Feed(Bytes(first.begin(), first.begin() + 100));
    Bytes middle(first.begin() + 100, first.end());
    middle.insert(middle.end(), second.begin(), second.begin() + 50);
    rig.Feed(middle);
    ASSERT_EQ(rig.pushes.size(), 1u);
    // A 300-byte body plus the two length bytes makes a 302-byte message.
    EXPECT_EQ(rig.pushes[0].size(), 302u);
    // The 50 bytes of the second frame that arrived in the same chunk are kept toward that frame.
    EXPECT_EQ(rig.engine.received_count(), 50u);
    rig.Feed(Bytes(second.begin() + 50, second.end()));
    ASSERT_EQ(rig.pushes.size(), 2u);
    const Bytes pdu = PduOf(framing, second);
    EXPECT_EQ(rig.pushes[1], Bytes(pdu.begin() + 2, pdu.end()));
  }
}

TEST(LinkReceive, ManyFramesInOneChunk) {
  for (uint8_t framing : {kFramingRtu, kFramingTcp}) {
    Rig rig(framing);
    Bytes stream;
    for (int i = 0; i < 50; ++i) {
      Bytes f = rig.Framed(PushPdu(kUnit, Pattern(static_cast<size_t>(i * 13), static_cast<uint8_t>(i))));
      stream.insert(stream.end(), f.begin(), f.end());
    }
    rig.Feed(stream);
    ASSERT_EQ(rig.pushes.size(), 50u);
    // The loop includes i = 0, a push with an empty body.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rig.pushes[i].size(), static_cast<size_t>(2 + i * 13));
  }
}

TEST(LinkReceive, DiscardFrameDropsThePartialFrame) {
  Rig rig(kFramingTcp);
  Bytes push = rig.Framed(PushPdu(kUnit, {1, 2, 3, 4}));
  // Nine TCP bytes are the header, unit, function and one length byte. Without DiscardFrame, the
  // whole frame fed next would continue this partial one.
  rig.Feed(Bytes(push.begin(), push.begin() + 9));
  rig.engine.DiscardFrame();
  rig.Feed(push);
  ASSERT_EQ(rig.pushes.size(), 1u);
}

// The connection's staleness callback: a ChunkGap read with the tick source,
// which the test drives.
uint32_t g_fake_now = 0;

TEST(LinkReceive, StaleAfterTwoSecondsOfSilence) {
  // The tick source lambda captures nothing, so the fake time lives in the global g_fake_now.
  platform::SetTickSourceForTesting([] { return g_fake_now; });
  for (uint32_t gap : {1999u, 2000u}) {
    // Starting at 0xFFFFFF00, adding 2000 wraps around to 1744, yet the unsigned difference is
    // still 2000.
    for (uint32_t start : {1000u, 0xFFFFFF00u}) {  // also across the tick's wrap
      SCOPED_TRACE(std::to_string(gap) + " from " + std::to_string(start));
      Rig rig(kFramingRtu);
      ChunkGap chunk_gap;
      rig.is_stale = [&](const uint8_t*, uint32_t) { return chunk_gap.Stale(platform::Tick()); };
      Bytes push = rig.Framed(PushPdu(kUnit, {1, 2, 3}));
      g_fake_now = start;
      rig.Feed(Bytes(push.begin(), push.begin() + 4));
      g_fake_now = start + gap;
      rig.Feed(Bytes(push.begin() + 4, push.end()));
      // At a gap of 1999 the frame's two halves join. At 2000 the first four bytes are thrown
      // away.
      if (gap < kStaleGapMs) {
        EXPECT_EQ(rig.pushes.size(), 1u);
      } else {
        // The tail was hunted as a new frame and found none.
        EXPECT_EQ(rig.pushes.size(), 0u);
        // Another full gap makes whatever the tail left behind stale as well, so the whole frame
        // fed next is hunted from its first byte.
        g_fake_now += kStaleGapMs;
        rig.Feed(push);
        EXPECT_EQ(rig.pushes.size(), 1u);
      }
    }
  }
  // Restores the real tick source so later tests do not read the fake time.
  platform::SetTickSourceForTesting(nullptr);
}

TEST(LinkReceive, MoreBytesThanTheFixedLengthCannotArrive) {
  // A fixed-length frame completes at its length; the bytes after it start
  // the next frame (here rejected as a unit byte).
  Rig rig(kFramingRtu);
  // Function 6 has a fixed six-byte PDU, so the frame ends at its CRC no matter what follows it.
  Bytes f = rig.Framed({kUnit, 0x06, 0, 1, 0, 2});
  f.push_back(0x33);
  rig.Feed(f);
  EXPECT_EQ(rig.engine.received_count(), 0u);
  EXPECT_EQ(rig.engine.last_rejection(), kLinkRejected);
}

TEST(LinkReceive, SmallCapacityBoundsEveryFrame) {
  // With a capacity of 64, each frame must fit in 64 bytes, whatever its length fields say.
  Rig rig(kFramingTcp, 64);
  // A byte count that would run past the buffer is refused at once.
  rig.Feed({0, 0, 0, 0, 0, 0, kUnit, 0x03, 200});
  EXPECT_EQ(rig.engine.received_count(), 0u);
  EXPECT_EQ(rig.engine.last_rejection(), kLinkMismatch);
  // Six plus two plus a 57-byte message is 65 bytes, one more than the capacity.
  rig.Feed({0, 0, 0, 0, 0, 0, kUnit, kFnPush, 57, 0});
  EXPECT_EQ(rig.engine.received_count(), 0u);
  // A 54-byte body makes a 56-byte message, and 6 + 2 + 56 = 64 fits exactly.
  rig.Feed(rig.Framed(PushPdu(kUnit, Pattern(54, 0))));  // 64 bytes framed
  EXPECT_EQ(rig.pushes.size(), 1u);
}

TEST(LinkEngineInit, RejectsBadArguments) {
  LinkEngine e;
  uint8_t a[64], b[64], c[64];
  // Framings 0 and 3 are refused, as are null buffers, a capacity of 8 and one above
  // kFrameCapacity.
  EXPECT_EQ(e.Init(0, 64, a, b, c), kLinkBadArgument);
  EXPECT_EQ(e.Init(3, 64, a, b, c), kLinkBadArgument);
  EXPECT_EQ(e.Init(kFramingRtu, 64, nullptr, b, c), kLinkBadArgument);
  EXPECT_EQ(e.Init(kFramingRtu, 64, a, nullptr, c), kLinkBadArgument);
  EXPECT_EQ(e.Init(kFramingRtu, 64, a, b, nullptr), kLinkBadArgument);
  EXPECT_EQ(e.Init(kFramingRtu, 8, a, b, c), kLinkBadArgument);
  EXPECT_EQ(e.Init(kFramingRtu, kFrameCapacity + 1, a, b, c), kLinkBadArgument);
  EXPECT_EQ(e.Init(kFramingTcp, 64, a, b, c), 0);
  EXPECT_EQ(e.framing(), kFramingTcp);
  EXPECT_EQ(e.unit_id(), kDefaultUnitId);
  EXPECT_FALSE(e.waiting());
  // Feeding an engine without callbacks is harmless.
  const uint8_t push[] = {0, 0, 0, 0, 0, 4, kUnit, kFnPush, 2, 0};
  e.Feed(push, sizeof push);
  EXPECT_EQ(e.received_count(), 0u);
}

}  // namespace
}  // namespace korvan::link::testing
