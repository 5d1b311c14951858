// The controller engine frame by frame: requests in, replies (or nothing) out.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/frames.h"
#include "commands/command_numbers.h"
#include "sim/engine/controller.h"
#include "sim/engine/framing.h"

using namespace korvan;
using namespace korvan::sim;
using namespace korvan::testsupport;

namespace {

// A nonzero value, so each reply shows that the transaction number is echoed.
constexpr uint16_t kTransaction = 0x1234;

// An exception reply PDU: unit 254, the request's function with its top bit set, then the code.
Bytes Exception(uint8_t function, uint8_t code) { return {254, static_cast<uint8_t>(function | 0x80), code}; }

// A small controller whose area edges are easy to reach: 20 coils (1, 3 and
// 9 on), 10 registers holding 100 + index.
std::unique_ptr<Controller> SmallController(Framing framing = Framing::kTcp) {
  ControllerConfig config;
  config.framing = framing;
  config.coil_count = 20;
  config.register_count = 10;
  auto c = std::make_unique<Controller>(config);
  // The memory is filled through WithState after the controller is constructed.
  c->WithState([](ControllerState& s) {
    for (uint32_t i : {1u, 3u, 9u}) s.memory.set_coil(i, true);
    for (uint32_t i = 0; i < 10; ++i) s.memory.set_holding(i, static_cast<uint16_t>(100 + i));
  });
  return c;
}

// Wraps a PDU in a TCP frame that carries kTransaction.
Exchange Send(Controller& c, const Bytes& pdu) { return c.HandleFrame(TcpFrame(pdu, kTransaction)); }

struct ModbusCase {
  const char* name;
  Bytes request;
  Bytes reply;  // PDU
};

TEST(SimEngine, ModbusRequestsAnswerOrRaiseTheRightException) {
  // Coils 0..9, with 1, 3 and 9 on, read as 0x0A then 0x02. Reading 6 coils from 15 passes the 20
  // coils and raises code 2, while quantities of 0 or 2001 raise code 3. For registers, reading 2
  // from 9 passes the 10 registers and a quantity of 126 is too many. A coil value of 0x1234, or a
  // byte count or data length that disagrees with the quantity, raises code 3.
  const ModbusCase cases[] = {
      {"read 10 coils", ModbusPdu(0x01, 0, 10), {254, 0x01, 2, 0x0A, 0x02}},
      {"read the last coil", ModbusPdu(0x01, 19, 1), {254, 0x01, 1, 0x00}},
      {"read coils quantity 0", ModbusPdu(0x01, 0, 0), Exception(0x01, 3)},
      {"read coils quantity 2001", ModbusPdu(0x01, 0, 2001), Exception(0x01, 3)},
      {"read coils past the end", ModbusPdu(0x01, 15, 6), Exception(0x01, 2)},
      {"read two registers", ModbusPdu(0x03, 8, 2), {254, 0x03, 4, 0, 108, 0, 109}},
      {"read registers past the end", ModbusPdu(0x03, 9, 2), Exception(0x03, 2)},
      {"read registers quantity 126", ModbusPdu(0x03, 0, 126), Exception(0x03, 3)},
      {"read registers cut short", {254, 0x03, 0, 1}, Exception(0x03, 3)},
      {"write coil on", ModbusPdu(0x05, 5, 0xFF00), ModbusPdu(0x05, 5, 0xFF00)},
      {"write coil bad value", ModbusPdu(0x05, 5, 0x1234), Exception(0x05, 3)},
      {"write coil past the end", ModbusPdu(0x05, 20, 0xFF00), Exception(0x05, 2)},
      {"write register", ModbusPdu(0x06, 9, 0xBEEF), ModbusPdu(0x06, 9, 0xBEEF)},
      {"write register past the end", ModbusPdu(0x06, 10, 1), Exception(0x06, 2)},
      {"write 9 coils", ModbusPdu(0x0F, 10, 9, {2, 0xFF, 0x01}), ModbusPdu(0x0F, 10, 9)},
      {"write coils byte count wrong", ModbusPdu(0x0F, 0, 9, {1, 0xFF}), Exception(0x0F, 3)},
      {"write coils data missing", ModbusPdu(0x0F, 0, 9, {2, 0xFF}), Exception(0x0F, 3)},
      {"write coils quantity 1969", ModbusPdu(0x0F, 0, 1969, {247}), Exception(0x0F, 3)},
      {"write coils past the end", ModbusPdu(0x0F, 19, 2, {1, 3}), Exception(0x0F, 2)},
      {"write 2 registers", ModbusPdu(0x10, 0, 2, {4, 0x12, 0x34, 0x56, 0x78}), ModbusPdu(0x10, 0, 2)},
      {"write registers quantity 124", ModbusPdu(0x10, 0, 124, {248}), Exception(0x10, 3)},
      {"write registers byte count wrong", ModbusPdu(0x10, 0, 2, {3, 1, 2, 3}), Exception(0x10, 3)},
      {"write registers past the end", ModbusPdu(0x10, 9, 2, {4, 0, 1, 0, 2}), Exception(0x10, 2)},
      {"read discrete inputs", ModbusPdu(0x02, 0, 1), Exception(0x02, 1)},
      {"unknown function", {254, 0x41, 1, 2, 3}, Exception(0x41, 1)},
      {"any-unit address", ModbusPdu(0x03, 0, 1, {}, 0xFE), {0xFE, 0x03, 2, 0, 100}},
  };
  for (const ModbusCase& c : cases) {
    auto controller = SmallController();
    Exchange e = Send(*controller, c.request);
    // Exceptions are answers too, so every case must be answered.
    ASSERT_EQ(e.outcome, Outcome::kAnswered) << c.name;
    EXPECT_EQ(e.reply, TcpFrame(c.reply, kTransaction)) << c.name;
  }
}

// 0xA5 over coils 10..17 sets 10, 12, 15 and 17, 0x01 sets 18, and coil 3 is then cleared. Reading
// 12 coils from 8 gives 1001 0110 (coils 9, 10, 12, 15) and 0110 (coils 17, 18). The two refused
// writes leave register 9 at 109 and coils 15..19 unchanged.
TEST(SimEngine, ModbusWritesLandInMemoryAndRefusedOnesChangeNothing) {
  auto c = SmallController();
  Send(*c, ModbusPdu(0x0F, 10, 9, {2, 0xA5, 0x01}));
  Send(*c, ModbusPdu(0x10, 2, 2, {4, 0x12, 0x34, 0x56, 0x78}));
  Send(*c, ModbusPdu(0x05, 3, 0x0000));
  Send(*c, ModbusPdu(0x10, 9, 2, {4, 0xFF, 0xFF, 0xFF, 0xFF}));  // past the end: nothing written
  Send(*c, ModbusPdu(0x0F, 15, 6, {1, 0x3F}));                     // past the end
  EXPECT_EQ(Send(*c, ModbusPdu(0x01, 8, 12)).reply, TcpFrame({254, 0x01, 2, 0b1001'0110, 0b0000'0110}, kTransaction));
  EXPECT_EQ(Send(*c, ModbusPdu(0x03, 1, 3)).reply, TcpFrame({254, 0x03, 6, 0, 101, 0x12, 0x34, 0x56, 0x78}, kTransaction));
  EXPECT_EQ(Send(*c, ModbusPdu(0x01, 0, 4)).reply, TcpFrame({254, 0x01, 1, 0b0010}, kTransaction));
  c->WithState([](ControllerState& s) { EXPECT_EQ(s.memory.holding(9), 109); });
}

// Four frames are ignored: one for another unit, a command to unit 1, a header length one too
// large, and a frame with no function byte. None of them counts as received.
TEST(SimEngine, OtherUnitsAndBrokenFramesGetNothing) {
  auto c = SmallController();
  EXPECT_EQ(Send(*c, ModbusPdu(0x03, 0, 1, {}, 7)).outcome, Outcome::kIgnored);
  EXPECT_EQ(Send(*c, CommandPdu(1, 5, {}, 1)).outcome, Outcome::kIgnored);
  Bytes wrong_length = TcpFrame(ModbusPdu(0x03, 0, 1));
  // Byte 5 is the low byte of the header's length field.
  wrong_length[5] += 1;  // header says one byte more than there is
  EXPECT_EQ(c->HandleFrame(wrong_length).outcome, Outcome::kIgnored);
  EXPECT_EQ(c->HandleFrame(Bytes{0, 0, 0, 0, 0, 1, 254}).outcome, Outcome::kIgnored);
  EXPECT_EQ(c->statistics().Snapshot().frames_ignored, 4u);
  EXPECT_EQ(c->statistics().Snapshot().frames_received, 0u);
}

struct CommandCase {
  const char* name;
  Bytes request;              // PDU
  bool answered;
  uint32_t status;
  Bytes data;                 // reply data from message offset 10
};

// Each command's reply data is compared whole. The 60 specification bytes hold the axis count 6 at
// offsets 4 and 5. The specification request needs a 4-byte secure id, the cyclic text must end
// with a zero, and a keep-alive gets no reply.
TEST(SimEngine, CommandMessagesAnswerTheirLayouts) {
  Bytes spec(60, 0);
  for (size_t i = 0; i < 60; ++i) spec[i] = static_cast<uint8_t>(i + 1);
  spec[4] = 6;  // axes
  spec[5] = 0;
  Bytes transfer = Concat({Le32(0), Le32(0), Le32(0), Le32(0), Le16(0xFFFF)});
  Bytes disable_all = Concat({{0xFF, 0}, Le32(0), {0}});
  Bytes enable = Concat({{1, 1}, Le32(0x3F800000), {'v', 'r', '(', '2', ')', 0}});
  // One item of one 32-bit float value from index 2: the layout.
  Bytes layout = Concat({Le16(1), Le16(4), Le16(2), Le16(1), {0x80, 32}});
  const CommandCase cases[] = {
      {"state and task", CommandPdu(commands::kCmdGetState, 7), true, 0, {3, 5}},
      {"specification", CommandPdu(commands::kCmdGetSysSpecification, 8, Le32(0xC0FFEE)), true, 0, spec},
      {"specification without secure id", CommandPdu(commands::kCmdGetSysSpecification, 9), true, kStatusBadArgument, {}},
      {"transfer state", CommandPdu(commands::kCmdTransferState, 10), true, 0, transfer},
      {"cyclic upload off, every channel", CommandPdu(commands::kCmdCycleUpSet, 11, disable_all), true, 0, {}},
      {"cyclic upload on", CommandPdu(commands::kCmdCycleUpSet, 12, enable), true, 0, layout},
      {"cyclic upload text without zero", CommandPdu(commands::kCmdCycleUpSet, 13, Concat({{0, 0}, Le32(0), {'x'}})), true,
       kStatusBadArgument, {}},
      {"keep-alive", CommandPdu(commands::kCmdKeepAlive, 14), false, 0, {}},
      {"unknown command", CommandPdu(999, 15, {1, 2, 3}), true, kStatusNotSupported, {}},
  };
  for (const CommandCase& k : cases) {
    auto c = SmallController();
    // run_state and stopped_task supply the {3, 5} of the state reply.
    c->WithState([&](ControllerState& s) {
      s.run_state = 3;
      s.stopped_task = 5;
      std::copy(spec.begin(), spec.end(), s.specification.bytes().begin());
    });
    Exchange e = Send(*c, k.request);
    if (!k.answered) {
      EXPECT_EQ(e.outcome, Outcome::kNoReply) << k.name;
      EXPECT_TRUE(e.reply.empty()) << k.name;
      continue;
    }
    ASSERT_EQ(e.outcome, Outcome::kAnswered) << k.name;
    ParsedFrame r = ParseTcpFrame(e.reply);
    ASSERT_TRUE(r.ok) << k.name;
    EXPECT_EQ(r.transaction, kTransaction) << k.name;
    // Every command reply uses function 0x48, echoes the command and sequence found at request
    // offsets 4 and 6, and has a length of the 10-byte head plus the data.
    EXPECT_EQ(r.function, 0x48) << k.name;
    EXPECT_EQ(r.command, LoadLe16(&k.request[4])) << k.name;
    EXPECT_EQ(r.sequence, LoadLe16(&k.request[6])) << k.name;
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.message_data, k.data) << k.name;
    EXPECT_EQ(r.length, 10 + k.data.size()) << k.name;
  }
}

// The state keeps the secure id from the specification request and each cycle request with its
// channel, enable flag and text.
TEST(SimEngine, RemembersWhatTheOpenSequenceSent) {
  auto c = SmallController();
  Send(*c, CommandPdu(commands::kCmdGetSysSpecification, 1, Le32(0xA1B2C3D4)));
  Send(*c, CommandPdu(commands::kCmdCycleUpSet, 2, Concat({{0xFF, 0}, Le32(0), {0}})));
  c->WithState([](ControllerState& s) {
    ASSERT_TRUE(s.secure_id.has_value());
    EXPECT_EQ(*s.secure_id, 0xA1B2C3D4u);
    ASSERT_EQ(s.cycle_requests.size(), 1u);
    EXPECT_EQ(s.cycle_requests[0].channel, 0xFF);
    EXPECT_FALSE(s.cycle_requests[0].enable);
    EXPECT_EQ(s.cycle_requests[0].text, "");
  });
}

// A specification length of 58 shortens the reply to 10 + 58 = 68. The axis count sits at data
// offset 4.
TEST(SimEngine, ShortSpecificationReplyAndAxisCount) {
  auto c = SmallController();
  c->WithState([](ControllerState& s) {
    s.specification.SetAxes(0x0103);
    s.specification_length = 58;
  });
  ParsedFrame r = ParseTcpFrame(Send(*c, CommandPdu(commands::kCmdGetSysSpecification, 1, Le32(0))).reply);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.length, 68);
  EXPECT_EQ(LoadLe16(&r.message_data[4]), 0x0103);
}

// This PDU's message is 6 bytes long from offset 2. A length field of 7 runs past the frame, and 5
// is refused as well, so the frame is ignored both times.
TEST(SimEngine, MessageLengthMustLieInsideTheFrame) {
  auto c = SmallController();
  Bytes too_long = CommandPdu(commands::kCmdGetState, 1);
  StoreLe16(&too_long[2], 7);
  EXPECT_EQ(Send(*c, too_long).outcome, Outcome::kIgnored);
  Bytes too_short = CommandPdu(commands::kCmdGetState, 2);
  StoreLe16(&too_short[2], 5);
  EXPECT_EQ(Send(*c, too_short).outcome, Outcome::kIgnored);
  // Bytes after the message are not part of it.
  Bytes trailing = Concat({CommandPdu(commands::kCmdGetState, 3), {0xEE, 0xEE}});
  // The reply answers sequence 3 with status 0, even with the two extra bytes after the message.
  ParsedFrame r = ParseTcpFrame(Send(*c, trailing).reply);
  EXPECT_EQ(r.sequence, 3);
  EXPECT_EQ(r.status, 0u);
}

// The admit callback refuses the first two requests, yet they still count: three sendings of
// sequence 40 and three of command 109. Keep-alives count under command 0 as well as under
// keep_alives. Function 0x48 counts all 5 command messages and 0x03 the one Modbus request, 6
// frames in all. recent holds only the command messages.
TEST(SimEngine, CountsRequestsSendingsAndKeepAlivesEvenWhenDropped) {
  auto c = SmallController();
  int admitted = 0;
  auto drop_first_two = [&](const RequestInfo&) { return ++admitted > 2; };
  EXPECT_EQ(c->HandleFrame(TcpFrame(CommandPdu(109, 40, Le32(0))), drop_first_two).outcome, Outcome::kDropped);
  EXPECT_EQ(c->HandleFrame(TcpFrame(CommandPdu(109, 40, Le32(0))), drop_first_two).outcome, Outcome::kDropped);
  EXPECT_EQ(c->HandleFrame(TcpFrame(CommandPdu(109, 40, Le32(0))), drop_first_two).outcome, Outcome::kAnswered);
  Send(*c, CommandPdu(commands::kCmdKeepAlive, 41));
  Send(*c, CommandPdu(commands::kCmdKeepAlive, 42));
  Send(*c, ModbusPdu(0x03, 0, 1));
  StatisticsSnapshot s = c->statistics().Snapshot();
  EXPECT_EQ(s.sendings(40), 3u);
  EXPECT_EQ(s.command(109), 3u);
  EXPECT_EQ(s.keep_alives, 2u);
  EXPECT_EQ(s.command(0), 2u);
  EXPECT_EQ(s.function(0x03), 1u);
  EXPECT_EQ(s.function(0x48), 5u);
  EXPECT_EQ(s.requests_dropped, 2u);
  EXPECT_EQ(s.frames_received, 6u);
  ASSERT_EQ(s.recent.size(), 5u);  // command messages in arrival order
  EXPECT_EQ(s.recent[0].command, 109);
  EXPECT_EQ(s.recent[4].command, 0);
  EXPECT_EQ(s.recent[4].sequence, 42);
}

// A registered handler runs with the state, the request and the reply. Handler 500 reads its
// argument at message offset 6, just after length, command and sequence. Register 4 holds 104,
// sent as {104, 0}, then "ok" and a zero. A missing argument gives kStatusBadArgument, a throwing
// handler gives status 20001, and an oversized reply gives kStatusReplyTooLarge with no data.
TEST(SimEngine, HandlerTableTakesNewCommandsAndGuardsTheReply) {
  auto c = SmallController();
  c->RegisterCommand(500, [](ControllerState& s, const CommandRequest& request, CommandReply& reply) {
    uint16_t register_index = 0;
    if (!request.U16(6, &register_index)) return reply.Fail(kStatusBadArgument);
    reply.AppendU16(s.memory.holding(register_index));
    reply.AppendText("ok");
  });
  c->RegisterCommand(501, [](ControllerState&, const CommandRequest&, CommandReply&) {
    throw std::runtime_error("bug");
  });
  c->RegisterCommand(502, [](ControllerState&, const CommandRequest&, CommandReply& reply) {
    reply.data().assign(2031, 0x55);  // one byte more than fits behind TCP framing
  });
  ParsedFrame r = ParseTcpFrame(Send(*c, CommandPdu(500, 1, Le16(4))).reply);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.message_data, (Bytes{104, 0, 'o', 'k', 0}));
  EXPECT_EQ(ParseTcpFrame(Send(*c, CommandPdu(500, 2)).reply).status, kStatusBadArgument);
  EXPECT_EQ(ParseTcpFrame(Send(*c, CommandPdu(501, 3)).reply).status, 20001u);
  ParsedFrame big = ParseTcpFrame(Send(*c, CommandPdu(502, 4)).reply);
  EXPECT_EQ(big.status, kStatusReplyTooLarge);
  EXPECT_TRUE(big.message_data.empty());
}

// A push frame uses function 0x49, unit 254 and transaction 0, with the push type in the command
// field and the value in the status field. Each push takes the next sequence unless one is given,
// as 0xFFFF is here. An empty payload gives length 10; a 2031-byte payload is too large, so an
// empty frame comes back.
TEST(SimEngine, PushFramesCarryTypeSequenceValueAndPayload) {
  auto c = SmallController();
  Bytes text = {'h', 'i', 0};
  ParsedFrame a = ParseTcpFrame(c->MakePushFrame(kPushAutoUpload, 77, text));
  ParsedFrame b = ParseTcpFrame(c->MakePushFrame(kPushAutoUpload, 0, {}));
  ParsedFrame fixed = ParseTcpFrame(c->MakePushFrame(kPushCycleData, 0, Bytes{2, 9}, 0xFFFF));
  ASSERT_TRUE(a.ok && b.ok && fixed.ok);
  EXPECT_EQ(a.function, 0x49);
  EXPECT_EQ(a.unit, 254);
  EXPECT_EQ(a.transaction, 0);
  EXPECT_EQ(a.command, kPushAutoUpload);
  EXPECT_EQ(a.status, 77u);
  EXPECT_EQ(a.message_data, text);
  EXPECT_EQ(b.sequence, a.sequence + 1);
  EXPECT_EQ(b.length, 10);
  EXPECT_EQ(fixed.sequence, 0xFFFF);
  EXPECT_TRUE(c->MakePushFrame(400, 0, Bytes(2031, 0)).empty());
  EXPECT_FALSE(c->MakePushFrame(400, 0, Bytes(2030, 0)).empty());
}

// In RTU framing a flipped CRC bit gets the frame ignored. The state reply carries length 12, the
// echoed command, sequence 9, status 0 and two zero bytes of state and task, then its CRC.
TEST(SimEngine, RtuFramingChecksTheCrcAndAnswersWithOne) {
  auto c = SmallController(Framing::kRtu);
  Exchange e = c->HandleFrame(RtuFrame(ModbusPdu(0x03, 0, 1)));
  ASSERT_EQ(e.outcome, Outcome::kAnswered);
  EXPECT_EQ(e.reply, RtuFrame({254, 0x03, 2, 0, 100}));
  Bytes bad = RtuFrame(ModbusPdu(0x03, 0, 1));
  bad.back() ^= 1;
  EXPECT_EQ(c->HandleFrame(bad).outcome, Outcome::kIgnored);
  Exchange cmd = c->HandleFrame(RtuFrame(CommandPdu(commands::kCmdGetState, 9)));
  ASSERT_EQ(cmd.outcome, Outcome::kAnswered);
  EXPECT_EQ(cmd.reply, RtuFrame(Concat({{254, 0x48}, Le16(12), Le16(1), Le16(9), Le32(0), {0, 0}})));
}

// Frames a and b come out whole. The cut frame stays pending, one byte short, until more bytes
// arrive or Reset clears it.
TEST(SimFraming, TcpReaderTakesFramesInOrderAndDropsACutOne) {
  auto reader = MakeFrameReader(Framing::kTcp);
  Bytes a = TcpFrame(CommandPdu(1, 1)), b = TcpFrame(ModbusPdu(0x03, 0, 1)), cut = TcpFrame(CommandPdu(1, 2));
  cut.resize(cut.size() - 1);
  reader->Push(Concat({a, b, cut}));
  Bytes frame;
  ASSERT_TRUE(reader->Next(&frame));
  EXPECT_EQ(frame, a);
  ASSERT_TRUE(reader->Next(&frame));
  EXPECT_EQ(frame, b);
  EXPECT_FALSE(reader->Next(&frame));
  EXPECT_EQ(reader->pending(), cut.size());
  reader->Reset();
  EXPECT_EQ(reader->pending(), 0u);
}

// The RTU reader must skip the noise and find the frames whether the bytes come in one push or one
// at a time.
TEST(SimFraming, RtuReaderHuntsThroughNoiseAndBytewiseArrival) {
  const Bytes noise = {0x00, 0x13, 0xFE};
  const Bytes modbus = RtuFrame(ModbusPdu(0x10, 1, 2, {4, 1, 2, 3, 4}));
  const Bytes command = RtuFrame(CommandPdu(109, 3, Le32(0)));
  const Bytes unknown = RtuFrame({254, 0x2B, 0x0E, 0x01, 0x00});
  const Bytes all = Concat({noise, modbus, command, unknown});
  for (bool bytewise : {false, true}) {
    auto reader = MakeFrameReader(Framing::kRtu);
    std::vector<Bytes> frames;
    Bytes frame;
    if (bytewise) {
      for (uint8_t byte : all) {
        reader->Push(std::span<const uint8_t>(&byte, 1));
        while (reader->Next(&frame)) frames.push_back(frame);
      }
    } else {
      reader->Push(all);
      while (reader->Next(&frame)) frames.push_back(frame);
    }
    // A request of unknown length is recognised only when it arrives whole.
    ASSERT_EQ(frames.size(), bytewise ? 2u : 3u) << bytewise;
    EXPECT_EQ(frames[0], modbus);
    EXPECT_EQ(frames[1], command);
    if (!bytewise) {
      EXPECT_EQ(frames[2], unknown);
    }
  }
  // The unknown function is answered "illegal function".
  auto c = SmallController(Framing::kRtu);
  // Function 0x2B is not served, so the reply is exception code 1.
  EXPECT_EQ(c->HandleFrame(unknown).reply, RtuFrame(Exception(0x2B, 1)));
}

}  // namespace
