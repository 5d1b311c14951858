// The two threads of a connection: a scripted peer on its own receive thread
// feeds replies and pushes while the requester waits on the reply event.
// Nothing here measures time; waits are generous or irrelevant to the result.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "frame/error_codes.h"
#include "unit/link/link_rig.h"

namespace korvan::link::testing {
namespace {

constexpr uint8_t kUnit = kDefaultUnitId;
const uint8_t kFramings[] = {kFramingRtu, kFramingTcp};

// The token a command reply carries: ties the data to command and sequence.
Bytes Token(uint16_t command, uint16_t sequence) {
  const uint32_t t = command * 2654435761u ^ sequence;
  return {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t >> 16),
          static_cast<uint8_t>(t >> 24)};
}

Bytes CommandReplyFrame(const PeerRig& peer, const Bytes& frame) {
  const Bytes q = PduOf(peer.framing(), frame);
  const uint16_t command = LoadLe16(&q[4]), sequence = LoadLe16(&q[6]);
  return peer.Framed(CommandReplyPdu(kUnit, command, sequence, 0, Token(command, sequence)));
}

// The answer of a controller whose registers hold their own address and whose
// coil k is set when k % 3 == 0.
Bytes ModbusAnswer(const PeerRig& peer, const Bytes& frame) {
  const Bytes q = PduOf(peer.framing(), frame);
  const uint16_t start = LoadBe16(&q[2]), quantity = LoadBe16(&q[4]);
  Bytes pdu = {kUnit, q[1]};
  if (q[1] == kFnReadHoldingRegisters) {
    pdu.push_back(static_cast<uint8_t>(2 * quantity));
    for (uint16_t k = 0; k < quantity; ++k) {
      pdu.push_back(static_cast<uint8_t>((start + k) >> 8));
      pdu.push_back(static_cast<uint8_t>(start + k));
    }
  } else if (q[1] == kFnReadCoils) {
    Bytes coils((quantity + 7) / 8, 0);
    for (uint16_t k = 0; k < quantity; ++k)
      if ((start + k) % 3 == 0) coils[k / 8] |= static_cast<uint8_t>(1 << (k % 8));
    pdu.push_back(static_cast<uint8_t>(coils.size()));
    pdu.insert(pdu.end(), coils.begin(), coils.end());
  } else {
    pdu.insert(pdu.end(), q.begin() + 2, q.begin() + 6);
  }
  return peer.Framed(pdu);
}

TEST(LinkThreads, PeerOnItsOwnThreadAnswersEveryKind) {
  for (uint8_t framing : kFramings) {
    std::atomic<int> not_waiting{0};
    PeerRig peer(framing, [&](PeerRig& p, const Bytes& frame) {
      if (!p.engine.waiting()) not_waiting.fetch_add(1);
      const Bytes q = PduOf(p.framing(), frame);
      p.Feed(q[1] == kFnCommand ? CommandReplyFrame(p, frame) : ModbusAnswer(p, frame));
    });
    peer.engine.SetRetry(2, 20000);  // a reply always comes long before
    peer.Start();
    for (int i = 0; i < 20; ++i) {
      Bytes m = CommandMessage(static_cast<uint16_t>(100 + i), {1});
      Bytes reply(kFrameCapacity);
      ASSERT_EQ(peer.engine.Request(m.data(), reply.data(), 5000), 0);
      EXPECT_EQ(LoadLe16(&reply[2]), 100 + i);
      EXPECT_EQ(Bytes(reply.begin() + 10, reply.begin() + 14),
                Token(static_cast<uint16_t>(100 + i), LoadLe16(&reply[4])));
      uint16_t values[5];
      ASSERT_EQ(peer.engine.ReadRegisters(static_cast<uint16_t>(i), 5, values, 5000), 0);
      for (int k = 0; k < 5; ++k) EXPECT_EQ(values[k], i + k);
      uint8_t coils[2];
      ASSERT_EQ(peer.engine.ReadCoils(0, 10, coils, 5000), 0);
      EXPECT_EQ(coils[0], 0x49);
      EXPECT_EQ(coils[1], 0x02);
      ASSERT_EQ(peer.engine.WriteCoils(0, 10, coils, 5000), 0);
      ASSERT_EQ(peer.engine.WriteRegisters(0, 5, values, 5000), 0);
    }
    peer.Stop();
    EXPECT_EQ(peer.sendings(), 100);
    EXPECT_EQ(not_waiting.load(), 0);  // waiting is set before each sending
  }
}

// A reply whose copy is still in progress when the wait ends was accepted in
// time: it belongs to that request, and never to the next one.
TEST(LinkThreads, ReplyBeingCopiedWhenTheWaitEndsBelongsToThatRequest) {
  for (uint8_t framing : kFramings) {
    platform::Event copying(true, false), gate(true, false);
    Bytes first_reply;
    int frames = 0;
    PeerRig peer(framing, [&](PeerRig& p, const Bytes& frame) {
      ++frames;
      if (frames == 1) {
        first_reply = CommandReplyFrame(p, frame);
        p.Feed(first_reply);  // stops in on_reply until the gate opens
      } else if (frames == 2) {
        p.Feed(first_reply);  // a duplicate of the first reply: not the second's
      } else {
        p.Feed(CommandReplyFrame(p, frame));
      }
    });
    int on_reply_calls = 0;  // peer thread
    peer.in_on_reply = [&](PeerRig&) {
      if (++on_reply_calls == 1) {
        copying.Set();
        gate.Wait(platform::kWaitForever);
      }
    };
    // The first sending returns only once its reply is being copied, so the
    // requester meets the copy in progress at the end of its (short) wait.
    bool first_send = true;  // requester thread
    bool waiting_while_copying = true;
    peer.after_send = [&](PeerRig& p) {
      if (!first_send) return;
      first_send = false;
      ASSERT_TRUE(copying.Wait(20000));
      waiting_while_copying = p.engine.waiting();
    };
    peer.engine.SetRetry(1, 1);
    peer.Start();
    std::thread opener([&] {
      copying.Wait(20000);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.Set();
    });

    Bytes reply(kFrameCapacity);
    Bytes m = CommandMessage(31, {});
    ASSERT_EQ(peer.engine.Request(m.data(), reply.data(), 5000), 0);
    EXPECT_EQ(LoadLe16(&reply[2]), 31);
    EXPECT_FALSE(waiting_while_copying);
    opener.join();

    Bytes m2 = CommandMessage(31, {});
    EXPECT_EQ(peer.engine.Request(m2.data(), reply.data(), 5000), kLinkNoReply);
    peer.engine.SetRetry(1, 20000);
    ASSERT_EQ(peer.engine.Request(m2.data(), reply.data(), 5000), 0);
    EXPECT_EQ(Bytes(reply.begin() + 10, reply.begin() + 14), Token(31, LoadLe16(&reply[4])));
    peer.Stop();
  }
}

// Replies to request N arrive while request N+1 runs (the controller was slow,
// N gave up): N+1 takes only its own.
TEST(LinkThreads, LateReplyToThePreviousRequestNeverCompletesTheNext) {
  for (uint8_t framing : kFramings) {
    Bytes held;  // the reply to the previous request
    PeerRig peer(framing, [&](PeerRig& p, const Bytes& frame) {
      if (!held.empty()) {
        p.Feed(held);
        p.Feed(held);
      }
      const Bytes reply = CommandReplyFrame(p, frame);
      const uint16_t command = LoadLe16(&PduOf(p.framing(), frame)[4]);
      if (command % 2 == 0) {
        held = reply;  // even commands are answered only during the next request
      } else {
        held.clear();
        p.Feed(reply);
      }
    });
    peer.engine.SetRetry(1, 5);
    peer.Start();
    for (uint16_t command = 0; command < 40; ++command) {
      Bytes m = CommandMessage(command, {});
      Bytes reply(kFrameCapacity, 0);
      peer.engine.SetRetry(1, command % 2 == 0 ? 5 : 20000);
      const int32_t rc = peer.engine.Request(m.data(), reply.data(), 30000);
      if (command % 2 == 0) {
        EXPECT_EQ(rc, kLinkNoReply);
      } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(LoadLe16(&reply[2]), command);
        EXPECT_EQ(Bytes(reply.begin() + 10, reply.begin() + 14), Token(command, LoadLe16(&reply[4])));
      }
    }
    peer.Stop();
  }
}

// Many requests of every kind against a peer that loses, repeats and delays
// command replies, answers in pieces and pushes all the time. Every result is
// either right or a missing reply; every push arrives, in order.
TEST(LinkThreads, StressWithLossesRepeatsAndPushes) {
  for (uint8_t framing : kFramings) {
    SCOPED_TRACE(int(framing));
    std::mt19937 rng(framing * 77u);  // peer thread only
    std::vector<Bytes> stash;         // lost command replies, fed later
    uint32_t pushes_fed = 0;
    uint32_t pushes_seen = 0;
    bool pushes_in_order = true;
    auto feed_in_pieces = [&](PeerRig& p, const Bytes& b) {
      size_t from = 0;
      while (from < b.size()) {
        size_t n = std::min<size_t>(b.size() - from, 1 + rng() % 64);
        p.engine.Feed(b.data() + from, static_cast<uint32_t>(n));
        from += n;
      }
    };
    auto push = [&](PeerRig& p) {
      Bytes body = {0x90, 0x01};
      AppendLe16(body, static_cast<uint16_t>(pushes_fed++));
      feed_in_pieces(p, p.Framed(PushPdu(kUnit, body)));
    };
    PeerRig peer(framing, [&](PeerRig& p, const Bytes& frame) {
      const Bytes q = PduOf(p.framing(), frame);
      if (rng() % 3 == 0) push(p);
      if (!stash.empty() && rng() % 4 == 0) {
        feed_in_pieces(p, stash.back());
        stash.pop_back();
      }
      if (q[1] != kFnCommand) {
        feed_in_pieces(p, ModbusAnswer(p, frame));
        return;
      }
      const Bytes reply = CommandReplyFrame(p, frame);
      const auto r = static_cast<unsigned>(rng() % 100);
      if (r < 10) {
        stash.push_back(reply);
        if (stash.size() > 8) stash.erase(stash.begin());
      } else {
        feed_in_pieces(p, reply);
        if (r < 20) feed_in_pieces(p, reply);
      }
      if (rng() % 3 == 0) push(p);
    });
    peer.push_seen = [&](PeerRig&, const uint8_t* m) {
      if (LoadLe16(m + 4) != pushes_seen) pushes_in_order = false;
      ++pushes_seen;
    };
    peer.idle = [&](PeerRig& p) {
      if (rng() % 2 == 0) push(p);
    };
    peer.Start();

    std::mt19937 requester_rng(framing);
    int ok = 0, no_reply = 0;
    for (int i = 0; i < 1500; ++i) {
      const auto kind = static_cast<unsigned>(requester_rng() % 5);
      if (kind == 0 || kind == 1) {
        // Short doubling waits: losses cost retries, and late replies meet
        // later sendings or later requests.
        peer.engine.SetRetry(8, 1);
        const uint16_t command = static_cast<uint16_t>(i);
        Bytes m = CommandMessage(command, {static_cast<uint8_t>(i)});
        Bytes reply(kFrameCapacity, 0);
        const int32_t rc = peer.engine.Request(m.data(), reply.data(), 60000);
        if (rc == kLinkNoReply) {
          ++no_reply;
          continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(LoadLe16(&reply[2]), command);
        ASSERT_EQ(Bytes(reply.begin() + 10, reply.begin() + 14), Token(command, LoadLe16(&reply[4])));
        ++ok;
        continue;
      }
      // Modbus replies carry nothing to tell two requests of one function
      // apart, so they are never lost or repeated here.
      peer.engine.SetRetry(1, 60000);
      const uint16_t start = static_cast<uint16_t>(requester_rng() % 1000);
      const uint16_t quantity = static_cast<uint16_t>(1 + requester_rng() % 60);
      if (kind == 2) {
        std::vector<uint16_t> values(quantity);
        ASSERT_EQ(peer.engine.ReadRegisters(start, quantity, values.data(), 60000), 0);
        for (uint16_t k = 0; k < quantity; ++k) ASSERT_EQ(values[k], start + k);
      } else if (kind == 3) {
        Bytes coils((quantity + 7) / 8);
        ASSERT_EQ(peer.engine.ReadCoils(start, quantity, coils.data(), 60000), 0);
        for (uint16_t k = 0; k < quantity; ++k)
          ASSERT_EQ((coils[k / 8] >> (k % 8)) & 1, (start + k) % 3 == 0 ? 1 : 0);
      } else {
        std::vector<uint16_t> values(quantity, 7);
        ASSERT_EQ(peer.engine.WriteRegisters(start, std::min<uint16_t>(quantity, kMaxWriteRegisters), values.data(), 60000),
                  0);
      }
      ++ok;
    }
    peer.Stop();
    EXPECT_GT(ok, 1200);
    EXPECT_LT(no_reply, 100);
    EXPECT_EQ(pushes_seen, pushes_fed);
    EXPECT_TRUE(pushes_in_order);
    EXPECT_FALSE(peer.engine.waiting());
  }
}

}  // namespace
}  // namespace korvan::link::testing
