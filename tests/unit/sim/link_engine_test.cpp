// The library's link engine against the simulated controller, in both
// framings, with no sockets: what the engine sends goes through the
// simulator's frame reader, faults and controller, and the replies are fed
// back while the engine waits.
#include <gtest/gtest.h>

#include <array>
#include <deque>

#include "link/link_engine.h"
#include "commands/command_numbers.h"
#include "sim/engine/controller.h"
#include "sim/engine/framing.h"
#include "sim/faults/fault_injector.h"
#include "support/frames.h"

using namespace korvan;
using namespace korvan::sim;
using namespace korvan::testsupport;

namespace {

// The engine returns this when no reply ever comes, as the silent-controller test expects.
constexpr int32_t kNoReply = 3402;
// A Modbus exception comes back as this base plus the exception code, for example 3422 for code 2.
constexpr int32_t kExceptionBase = 3420;

// Rig wires the engine to the simulator in-process. Send runs frames through the reader, the
// controller and the faults and queues the datagrams; Wait feeds them back into the engine. The
// frame buffers belong to the Rig and are handed to engine.Init, so they must outlive the engine.
struct Rig {
  explicit Rig(Framing kind) : framing(kind), controller(ControllerConfig{kind}), reader(MakeFrameReader(kind)) {
    uint8_t link_framing = framing == Framing::kTcp ? link::kFramingTcp : link::kFramingRtu;
    EXPECT_EQ(engine.Init(link_framing, link::kFrameCapacity, tx.data(), reply.data(), rx.data()), 0);
    link::LinkCallbacks cb;
    cb.send = &Rig::Send;
    cb.wait = &Rig::Wait;
    cb.on_push = &Rig::OnPush;
    engine.SetCallbacks(cb);
    engine.SetOwner(this);
    engine.SetRetry(20, 30);
  }

  // The callbacks are static, so the Rig is recovered from the owner pointer set in the
  // constructor.
  static Rig& Of(link::LinkEngine& e) { return *static_cast<Rig*>(e.owner()); }

  // One datagram (TCP framing) or a piece of the byte stream (RTU framing).
  static int32_t Send(link::LinkEngine& e, const uint8_t* frame, uint32_t length) {
    Rig& r = Of(e);
    // In TCP each send is one whole datagram, so any partial frame left in the reader is cleared.
    // In RTU the bytes accumulate as a stream.
    if (r.framing == Framing::kTcp) r.reader->Reset();
    r.reader->Push(std::span<const uint8_t>(frame, length));
    Bytes request;
    // One send may complete no request, one request or several.
    while (r.reader->Next(&request)) {
      Exchange exchange = r.controller.HandleFrame(request, r.faults.AdmitFn());
      std::vector<Datagram> out;
      r.faults.Shape(r.controller, exchange, &out, nullptr);
      // Datagrams are only queued here, and their delay and port are ignored; they arrive when the
      // engine calls Wait.
      for (Datagram& d : out) r.in_flight.push_back(std::move(d.bytes));
    }
    // Send always reports success; a dropped request just leaves nothing in flight.
    return 0;
  }

  // The controller's answers arrive while the engine waits.
  static int32_t Wait(link::LinkEngine& e, uint32_t) {
    Rig& r = Of(e);
    // The timeout is ignored and the queue is drained, so an empty queue returns at once and the
    // engine treats the wait as unanswered.
    while (!r.in_flight.empty()) {
      Bytes bytes = std::move(r.in_flight.front());
      r.in_flight.pop_front();
      // Each TCP datagram stands alone, so any partial frame held by the engine is discarded
      // before feeding.
      if (r.framing == Framing::kTcp) e.DiscardFrame();
      e.Feed(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return 0;
  }

  static void OnPush(link::LinkEngine& e, const uint8_t* message) {
    // The push's length is its first two bytes, little-endian, and the whole message is copied.
    Of(e).pushes.emplace_back(message, message + LoadLe16(message));
  }

  int32_t Command(uint16_t command, const Bytes& arguments, Bytes* data = nullptr, uint16_t* sequence = nullptr) {
    Bytes message = CommandMessage(command, 0, arguments);
    std::array<uint8_t, 2048> out{};
    int32_t rc = engine.Request(message.data(), out.data(), 5000);
    // The reply data is the bytes after a 10-byte header, up to the length in the first two bytes.
    if (rc == 0 && data) data->assign(out.begin() + 10, out.begin() + LoadLe16(out.data()));
    // The sequence is read from offset 4 even when the request failed.
    if (sequence) *sequence = LoadLe16(&out[4]);
    return rc;
  }

  Framing framing;
  Controller controller;
  FaultInjector faults;
  std::unique_ptr<FrameReader> reader;
  std::array<uint8_t, link::kFrameCapacity> tx{}, reply{}, rx{};
  link::LinkEngine engine;
  std::deque<Bytes> in_flight;
  std::vector<Bytes> pushes;
};

class SimWithLinkEngine : public ::testing::TestWithParam<Framing> {};

TEST_P(SimWithLinkEngine, CommandsAndModbusRoundTrip) {
  Rig rig(GetParam());
  rig.controller.WithState([](ControllerState& s) {
    // The six axes show at offset 4 of the specification data, and run state 1 reads back as {1,
    // 0}.
    s.specification.SetAxes(6);
    s.run_state = 1;
  });
  Bytes data;
  ASSERT_EQ(rig.Command(commands::kCmdGetState, {}, &data), 0);
  EXPECT_EQ(data, (Bytes{1, 0}));
  ASSERT_EQ(rig.Command(commands::kCmdGetSysSpecification, Le32(0x55), &data), 0);
  ASSERT_EQ(data.size(), 60u);
  EXPECT_EQ(LoadLe16(&data[4]), 6);
  ASSERT_EQ(rig.Command(commands::kCmdTransferState, {}, &data), 0);
  EXPECT_EQ(data.size(), 18u);
  EXPECT_EQ(rig.Command(commands::kCmdCycleUpSet, Concat({{0xFF, 0}, Le32(0), {0}})), 0);
  // An unknown command returns the controller's status as the engine's result.
  EXPECT_EQ(rig.Command(4242, {}), static_cast<int32_t>(kStatusNotSupported));
  // Post sends without waiting for a reply; the controller counts it as the one keep-alive.
  EXPECT_EQ(rig.engine.Post(CommandMessage(commands::kCmdKeepAlive, 0).data()), 0);

  const uint16_t values[3] = {0x0102, 0xA0B0, 7};
  uint16_t back[3] = {};
  EXPECT_EQ(rig.engine.WriteRegisters(4094, 2, values, 5000), 0);
  EXPECT_EQ(rig.engine.WriteRegisters(10, 1, values + 2, 5000), 0);
  EXPECT_EQ(rig.engine.ReadRegisters(4094, 2, back, 5000), 0);
  EXPECT_EQ(back[0], 0x0102);
  EXPECT_EQ(back[1], 0xA0B0);
  // Reading two registers from 4094 works but from 4095 fails with exception 2, so the area ends
  // at 4096.
  EXPECT_EQ(rig.engine.ReadRegisters(4095, 2, back, 5000), kExceptionBase + 2);
  // Nine coils are packed from bit 0, so the second byte carries only its lowest bit.
  const uint8_t coils[2] = {0b1010'0101, 0b1};
  uint8_t coils_back[2] = {};
  EXPECT_EQ(rig.engine.WriteCoils(100, 9, coils, 5000), 0);
  EXPECT_EQ(rig.engine.WriteCoils(200, 1, coils, 5000), 0);
  EXPECT_EQ(rig.engine.ReadCoils(100, 9, coils_back, 5000), 0);
  EXPECT_EQ(coils_back[0], coils[0]);
  EXPECT_EQ(coils_back[1], coils[1]);
  EXPECT_EQ(rig.engine.ReadCoils(4090, 7, coils_back, 5000), kExceptionBase + 2);

  StatisticsSnapshot s = rig.controller.statistics().Snapshot();
  EXPECT_EQ(s.keep_alives, 1u);
  // A write of several items uses 0x10 or 0x0F and a write of one uses 0x06 or 0x05, so each code
  // is counted exactly once.
  EXPECT_EQ(s.function(0x10), 1u);
  EXPECT_EQ(s.function(0x06), 1u);
  EXPECT_EQ(s.function(0x0F), 1u);
  EXPECT_EQ(s.function(0x05), 1u);
}

TEST_P(SimWithLinkEngine, TheThirdSendingIsAnsweredAfterTwoDropped) {
  Rig rig(GetParam());
  FaultSettings faults;
  // The first two sendings are dropped, so the engine must resend. All three sendings carry one
  // sequence number, which the statistics count.
  faults.drop_first = 2;
  rig.faults.Configure(faults);
  uint16_t sequence = 0;
  ASSERT_EQ(rig.Command(commands::kCmdGetState, {}, nullptr, &sequence), 0);
  EXPECT_EQ(rig.controller.statistics().Snapshot().sendings(sequence), 3u);
}

TEST_P(SimWithLinkEngine, ASilentControllerSeesEverySendingOfTheSameFrame) {
  Rig rig(GetParam());
  rig.faults.SetSilent(true);
  EXPECT_EQ(rig.Command(commands::kCmdGetState, {}), kNoReply);
  StatisticsSnapshot s = rig.controller.statistics().Snapshot();
  // The resends reuse one sequence number, so only one entry exists.
  ASSERT_EQ(s.sequences.size(), 1u);
  EXPECT_EQ(s.sequences.begin()->second, 8u);  // waits 30 .. 3840 ms add up to 5000
}

TEST_P(SimWithLinkEngine, PushesAroundAndInsideRepliesReachThePushHandler) {
  Rig rig(GetParam());
  for (PushPlacement where : {PushPlacement::kBefore, PushPlacement::kJoinedBefore, PushPlacement::kJoinedAfter}) {
    PushInjection push;
    push.placement = where;
    push.payload = {static_cast<uint8_t>('a' + static_cast<int>(where)), 0};
    rig.faults.AddPush(push);
  }
  // The settings read back include the pushes just added, so Configure keeps them.
  FaultSettings s = rig.faults.settings();
  s.duplicate_fraction = 1.0;  // and the reply twice
  rig.faults.Configure(s);
  Bytes data;
  ASSERT_EQ(rig.Command(commands::kCmdGetState, {}, &data), 0);
  EXPECT_EQ(data.size(), 2u);
  // The separate push arrives once and the two joined pushes twice each: 1 + 2 + 2 = 5. Only one
  // reply is taken as the answer.
  ASSERT_EQ(rig.pushes.size(), 5u);  // the joined ones came twice, with their reply
  // The push type sits at offset 2 of each message and its payload starts at offset 10.
  EXPECT_EQ(LoadLe16(&rig.pushes[0][2]), kPushAutoUpload);
  EXPECT_EQ(rig.pushes[0][10], 'a');
}

// Every test runs under both framings, with "Tcp" or "Rtu" added to its name.
INSTANTIATE_TEST_SUITE_P(Framings, SimWithLinkEngine, ::testing::Values(Framing::kTcp, Framing::kRtu),
                         [](const auto& test) { return test.param == Framing::kTcp ? "Tcp" : "Rtu"; });

}  // namespace
