// Faults: what they do to requests and replies, and that a seed names a run.
#include <gtest/gtest.h>

#include <string>

#include "support/frames.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"

using namespace korvan;
using namespace korvan::sim;
using namespace korvan::testsupport;

namespace {

// Runs n command-1 requests through the injector and writes one character per
// request: 'x' dropped, else one letter per datagram sent ('r' reply alone,
// 'd' reply with a copy), plus the delay and port of the first datagram.
std::string Trace(const FaultSettings& settings, int n) {
  // Trace builds a fresh controller and injector on each call, so two calls with equal settings
  // start from the same state and differ only if the settings do.
  Controller controller;
  FaultInjector faults(settings);
  std::string trace;
  for (int i = 0; i < n; ++i) {
    // The request number i becomes the sequence number. AdmitFn lets the injector refuse the
    // request, and a refused request comes back with outcome kDropped.
    Exchange e = controller.HandleFrame(TcpFrame(CommandPdu(1, static_cast<uint16_t>(i))), faults.AdmitFn());
    std::vector<Datagram> out;
    // Shape runs even for a dropped request; the outcome is checked first, so its output never
    // reaches the trace.
    faults.Shape(controller, e, &out, nullptr);
    if (e.outcome == Outcome::kDropped) {
      trace += 'x';
    } else if (out.empty()) {
      // 'l' marks a request that was admitted but got no datagram back, as when the reply is lost.
      trace += 'l';
    } else {
      // Two datagrams means the reply went twice; for example, a 25 ms delay on another port with
      // a copy reads "d25o".
      trace += out.size() == 2 ? 'd' : 'r';
      trace += std::to_string(out[0].delay_ms);
      // Only the first datagram's port is recorded, so a copy sent on a different port would not
      // show.
      trace += out[0].other_port ? 'o' : '.';
    }
    trace += ' ';
  }
  return trace;
}

// Every random fault is switched on at once, so one seed governs many draws per request.
FaultSettings Mixed(uint64_t seed) {
  FaultSettings s;
  s.seed = seed;
  s.drop_fraction = 0.3;
  s.drop_reply_fraction = 0.1;
  s.duplicate_fraction = 0.2;
  s.delay_ms = 5;
  s.delay_jitter_ms = 20;
  s.other_port_fraction = 0.5;
  return s;
}

TEST(SimFaults, TheSameSeedGivesTheSameRunAndAnotherSeedAnother) {
  // Four hundred requests give the two seeds room to differ somewhere.
  EXPECT_EQ(Trace(Mixed(7), 400), Trace(Mixed(7), 400));
  EXPECT_NE(Trace(Mixed(7), 400), Trace(Mixed(8), 400));
}

TEST(SimFaults, FractionsHoldOverManyRequests) {
  FaultSettings s;
  s.seed = 42;
  s.drop_fraction = 0.25;
  // With 2000 requests at 0.25, about 500 drops are expected; the bounds allow 100 either way.
  std::string trace = Trace(s, 2000);
  size_t dropped = std::count(trace.begin(), trace.end(), 'x');
  EXPECT_GT(dropped, 400u);
  EXPECT_LT(dropped, 600u);
}

TEST(SimFaults, EachKindOfFaultDrawsFromItsOwnStream) {
  FaultSettings only_drop;
  only_drop.seed = 99;
  only_drop.drop_fraction = 0.3;
  // The copy keeps the seed and the drop fraction, so only the added faults differ.
  FaultSettings drop_and_more = only_drop;
  drop_and_more.duplicate_fraction = 0.5;
  drop_and_more.other_port_fraction = 0.5;
  auto drops = [](const std::string& trace) {
    std::string x;
    for (char c : trace)
      if (c == 'x' || c == ' ') x += c == 'x' ? 'x' : '-';
    return x;
  };
  std::string a = Trace(only_drop, 300), b = Trace(drop_and_more, 300);
  // Equal drop patterns show that the duplicate and port draws did not shift the drop stream.
  EXPECT_EQ(drops(a), drops(b));
  EXPECT_NE(a, b);
}

TEST(SimFaults, DropFirstAndSilenceCountRequests) {
  FaultSettings s;
  // The first two requests are dropped whatever the seed; with no other faults each reply goes
  // alone, undelayed, on the same port: "r0.".
  s.drop_first = 2;
  EXPECT_EQ(Trace(s, 4), "x x r0. r0. ");
  FaultSettings window;
  // Counting from one, the silence starts at the second request and covers three of them, so the
  // fifth and sixth are answered again.
  window.silent_from = 2;
  window.silent_requests = 3;
  EXPECT_EQ(Trace(window, 6), "r0. x x x r0. r0. ");
  FaultSettings for_good;
  for_good.silent_from = 3;
  // Without silent_requests the silence never ends once it starts at the third request.
  EXPECT_EQ(Trace(for_good, 5), "r0. r0. x x x ");
}

TEST(SimFaults, SilenceCanBeSwitchedOffAndOn) {
  Controller controller;
  // A default injector has no faults, so SetSilent is the only source of drops here.
  FaultInjector faults;
  auto admitted = [&] {
    return controller.HandleFrame(TcpFrame(CommandPdu(1, 1)), faults.AdmitFn()).outcome != Outcome::kDropped;
  };
  EXPECT_TRUE(admitted());
  faults.SetSilent(true);
  EXPECT_FALSE(admitted());
  EXPECT_FALSE(admitted());
  faults.SetSilent(false);
  EXPECT_TRUE(admitted());
  // The two requests refused during the silence are counted by the controller, not hidden from it.
  EXPECT_EQ(controller.statistics().Snapshot().requests_dropped, 2u);
}

TEST(SimFaults, DelayAndOtherPortApplyToEveryReply) {
  FaultSettings s;
  // A fraction of 1.0 sends every reply on the other port; with no jitter every delay is exactly
  // 25.
  s.delay_ms = 25;
  s.other_port_fraction = 1.0;
  EXPECT_EQ(Trace(s, 3), "r25o r25o r25o ");
  s.duplicate_fraction = 1.0;
  EXPECT_EQ(Trace(s, 1), "d25o ");
}

// The frames of each datagram, by function code: 'P' push, 'R' command reply.
std::vector<std::string> Layout(const std::vector<Datagram>& out) {
  std::vector<std::string> layout;
  for (const Datagram& d : out) {
    std::string frames;
    // One datagram may carry several TCP frames, so each is split out; function 0x49 marks a push
    // and any other code counts as a reply.
    for (const Bytes& f : SplitTcpFrames(d.bytes)) frames += ParseTcpFrame(f).function == 0x49 ? 'P' : 'R';
    layout.push_back(frames);
  }
  return layout;
}

TEST(SimFaults, PushesGoBeforeAfterOrInsideTheReplysDatagram) {
  struct Case {
    PushPlacement placement;
    std::vector<std::string> layout;
  } cases[] = {
      {PushPlacement::kBefore, {"P", "R"}},
      {PushPlacement::kAfter, {"R", "P"}},
      {PushPlacement::kJoinedBefore, {"PR"}},
      {PushPlacement::kJoinedAfter, {"RP"}},
  };
  for (const Case& c : cases) {
    Controller controller;
    FaultInjector faults;
    PushInjection push;
    push.placement = c.placement;
    // The payload ends in a zero byte.
    push.payload = {'h', 'i', 0};
    faults.AddPush(push);
    std::vector<Datagram> out;
    // Without an admit function the request is always admitted.
    faults.Shape(controller, controller.HandleFrame(TcpFrame(CommandPdu(1, 3))), &out, nullptr);
    EXPECT_EQ(Layout(out), c.layout) << static_cast<int>(c.placement);
    out.clear();  // count 1: the next reply goes alone
    faults.Shape(controller, controller.HandleFrame(TcpFrame(CommandPdu(1, 4))), &out, nullptr);
    EXPECT_EQ(Layout(out), std::vector<std::string>{"R"});
  }
}

TEST(SimFaults, PushesFollowTheirCommandAndCountAndKeepTheirPlaceWhenTheReplyIsLost) {
  Controller controller;
  FaultSettings s;
  // Every reply is lost, yet the pushes attached to them still go out.
  s.drop_reply_fraction = 1.0;
  PushInjection push;
  push.placement = PushPlacement::kJoinedBefore;
  push.command = 148;
  push.count = 0;  // every reply to 148
  push.sequence = 5;
  s.pushes.push_back(push);
  FaultInjector faults(s);
  std::vector<Datagram> out;
  std::string note;
  // Command 1 does not match the push's command, so only the lost reply is noted.
  faults.Shape(controller, controller.HandleFrame(TcpFrame(CommandPdu(1, 1))), &out, &note);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(note, "reply lost");
  for (uint16_t seq : std::initializer_list<uint16_t>{2, 3}) {
    out.clear();
    // Each 148 request gives a lone push datagram, because its joined-before reply was lost.
    faults.Shape(controller, controller.HandleFrame(TcpFrame(CommandPdu(148, seq))), &out, &note);
    ASSERT_EQ(Layout(out), std::vector<std::string>{"P"});
    // The push carries its own sequence of 5, not the request's 2 or 3.
    EXPECT_EQ(ParseTcpFrame(out[0].bytes).sequence, 5);
    EXPECT_EQ(note, "reply lost, push 400 joined-before");
  }
  EXPECT_EQ(controller.statistics().Snapshot().pushes_sent, 2u);
  // Three replies were lost: one to command 1 and two to command 148.
  EXPECT_EQ(controller.statistics().Snapshot().replies_dropped, 3u);
}

TEST(SimFaults, NothingToShapeForUnansweredRequests) {
  Controller controller;
  FaultInjector faults;
  PushInjection push;
  // A default push goes in its own datagram before the reply, as the expected layout shows.
  faults.AddPush(push);
  std::vector<Datagram> out;
  faults.Shape(controller, controller.HandleFrame(TcpFrame(CommandPdu(0, 1))), &out, nullptr);  // keep-alive
  EXPECT_TRUE(out.empty());
  faults.Shape(controller, controller.HandleFrame(TcpFrame(CommandPdu(1, 2))), &out, nullptr);
  EXPECT_EQ(Layout(out), (std::vector<std::string>{"P", "R"}));  // the push waited for a reply
}

// The serial line faults on the bytes of each sending.
TEST(LineFaults, NoiseCrcAndLostBytes) {
  // The RTU frame for command 1 with sequence 7 is the untouched reference for every case below.
  const Bytes frame = RtuFrame(CommandPdu(1, 7));
  auto shaped = [&](FaultInjector& f, std::string* note = nullptr) {
    Bytes b = frame;
    // ShapeLine changes the bytes in place and may write a note.
    f.ShapeLine(7, &b, note);
    return b;
  };

  FaultSettings noise;
  noise.noise_bytes = 500;
  FaultInjector with_noise(noise);
  std::string note;
  Bytes b = shaped(with_noise, &note);
  ASSERT_EQ(b.size(), 500 + frame.size());
  EXPECT_EQ(Bytes(b.begin() + 500, b.end()), frame) << "the frame follows whole";
  // None of the 500 noise bytes equals 7 or 0xFE.
  for (size_t i = 0; i < 500; ++i) ASSERT_TRUE(b[i] != 7 && b[i] != 0xFE) << "noise never looks like a frame start";
  EXPECT_EQ(note, "500 noise bytes first");

  FaultSettings crc;
  // Only the first two sendings get a changed last byte; the loop runs four times to show that the
  // third and fourth go whole.
  crc.corrupt_crc_first = 2;
  FaultInjector with_crc(crc);
  for (int i = 0; i < 4; ++i) {
    b = shaped(with_crc);
    ASSERT_EQ(b.size(), frame.size());
    EXPECT_EQ(Bytes(b.begin(), b.end() - 1), Bytes(frame.begin(), frame.end() - 1));
    EXPECT_EQ(b.back() != frame.back(), i < 2) << "sending " << i;
  }

  FaultSettings lose;
  // One byte is removed, on the first sending only. A second injector with seed 9 removes the same
  // byte.
  lose.lose_byte_first = 1;
  lose.seed = 9;
  FaultInjector with_loss(lose), again(lose);
  b = shaped(with_loss);
  EXPECT_EQ(b.size(), frame.size() - 1);
  EXPECT_EQ(shaped(again), b) << "the seed names the lost byte";
  EXPECT_EQ(shaped(with_loss), frame) << "only the first sending";

  FaultInjector none;
  note.clear();
  // With no faults, both the bytes and the note come back unchanged.
  EXPECT_EQ(shaped(none, &note), frame);
  EXPECT_TRUE(note.empty());
}

}  // namespace
