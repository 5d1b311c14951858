/*
 * Simulates a controller for tests. ScriptedPeer answers command messages from registered
 * responders or built-in replies, and answers Modbus requests from its own coil and register
 * tables, recording what arrives. PeerTransportRegistration installs a factory whose
 * PeerTransport, on Open, starts a ChannelPeer thread running ReceiveLoop. There, frames the
 * library Sends are popped, unframed and handed to the peer, and the reframed replies are fed back
 * into the link engine. Tables and records sit behind one mutex and the knobs are atomics.
 */
#include "support/peer_transport.h"

#include "connection/connection.h"
#include "frame/error_codes.h"
#include "link/crc16.h"
#include "platform/byte_order.h"
#include "support/frame_channel.h"
#include "support/frames.h"

namespace korvan::testing {

// There are 65536 entries each, so any 16-bit address indexes in range.
ScriptedPeer::ScriptedPeer() : coils_(65536), registers_(65536) {}

void ScriptedPeer::SetResponder(uint16_t command, Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_[command] = std::move(responder);
}

std::vector<Bytes> ScriptedPeer::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

size_t ScriptedPeer::CountCommand(uint16_t command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  // The command number is little-endian at message offset 2. Messages shorter than 4 bytes are not
  // counted.
  for (const Bytes& m : messages_) n += m.size() >= 4 && LoadLe16(m.data() + 2) == command;
  return n;
}

std::vector<uint8_t> ScriptedPeer::Functions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return functions_;
}

bool ScriptedPeer::Coil(uint16_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return coils_[i] != 0;
}

uint16_t ScriptedPeer::Register(uint16_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_[i];
}

void ScriptedPeer::SetRegister(uint16_t i, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  registers_[i] = value;
}

std::vector<Bytes> ScriptedPeer::Handle(const Bytes& pdu) {
  if (pdu.size() < 2) return {};
  // The frame is counted and recorded before silent and drop are checked, so unanswered requests
  // are still seen.
  ++sendings_;
  uint8_t function = pdu[1];
  Bytes message;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    functions_.push_back(function);
    if (function == link::kFnCommand) {
      // The command message is the PDU without its unit and function bytes.
      message.assign(pdu.begin() + 2, pdu.end());
      messages_.push_back(message);
    }
  }
  if (silent_) return {};
  if (drop_ > 0) {
    --drop_;
    return {};
  }
  std::optional<Bytes> answer = function == link::kFnCommand ? AnswerCommand(message) : AnswerModbus(pdu);
  if (!answer) return {};
  // Command answers are bare messages and get unit and function put in front. Modbus answers
  // already carry them.
  Bytes reply{pdu[0], function};
  if (function == link::kFnCommand) {
    reply.insert(reply.end(), answer->begin(), answer->end());
  } else {
    reply = *answer;
  }
  return {reply};
}

std::optional<Bytes> ScriptedPeer::AnswerCommand(const Bytes& message) {
  // A message shorter than 6 bytes gets no answer.
  if (message.size() < 6) return std::nullopt;
  uint16_t command = LoadLe16(message.data() + 2);
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = responders_.find(command);
    if (it != responders_.end()) responder = it->second;
  }
  // The responder runs outside the lock, so it may call the peer's locking methods without
  // deadlocking on the non-recursive mutex.
  if (responder) return responder(message);
  switch (command) {
    case 109: {
      Bytes data(60);
      for (uint32_t i = 0; i < data.size(); ++i) data[i] = SpecByte(i);
      StoreLe16(data.data() + 4, kAxes);
      uint32_t length = spec_length_;
      // With the default length of 70, all 60 bytes stay. A length of 40 keeps 30, and a length of
      // 10 or less keeps none.
      data.resize(length > 10 ? length - 10 : 0);
      return MakeReply(message, 0, data);
    }
    case 148: {
      Bytes data(18);
      StoreLe16(data.data() + 16, 0xFFFF);
      return MakeReply(message, 0, data);
    }
    default:  // echo the arguments
      return MakeReply(message, 0, Bytes(message.begin() + 6, message.end()));
  }
}

std::optional<Bytes> ScriptedPeer::AnswerModbus(const Bytes& pdu) {
  uint8_t unit = pdu[0];
  uint8_t function = pdu[1];
  // A PDU too short to hold start and quantity gets Modbus exception 3.
  if (pdu.size() < 6) return Bytes{unit, static_cast<uint8_t>(function | 0x80), 3};
  uint16_t start = LoadBe16(pdu.data() + 2);
  uint16_t quantity = LoadBe16(pdu.data() + 4);
  std::lock_guard<std::mutex> lock(mutex_);
  // The sum is taken in 32 bits, so start 65535 with quantity 2 gives 65537 and fails instead of
  // wrapping.
  auto in_range = [&](uint32_t q) { return uint32_t{start} + q <= 65536; };
  switch (function) {
    case link::kFnReadCoils: {
      if (!in_range(quantity)) break;
      // The byte count rounds up: 10 coils need 2 bytes. Coil i is bit i % 8 of byte i / 8.
      Bytes r{unit, function, static_cast<uint8_t>((quantity + 7) / 8)};
      r.resize(3 + r[2]);
      for (uint32_t i = 0; i < quantity; ++i)
        if (coils_[start + i]) r[3 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      return r;
    }
    case link::kFnReadHoldingRegisters: {
      if (!in_range(quantity)) break;
      Bytes r{unit, function, static_cast<uint8_t>(2 * quantity)};
      r.resize(3 + 2 * quantity);
      for (uint32_t i = 0; i < quantity; ++i) StoreBe16(r.data() + 3 + 2 * i, registers_[start + i]);
      return r;
    }
    case link::kFnWriteSingleCoil:
      // Only a value whose high byte is 0xFF turns the coil on, and the request is echoed as the
      // reply.
      coils_[start] = pdu[4] == 0xFF;
      return pdu;
    case link::kFnWriteSingleRegister:
      // For this function the second word is the value, not a quantity.
      registers_[start] = quantity;
      return pdu;
    case link::kFnWriteMultipleCoils:
      // Data starts at offset 7, after the byte count at offset 6. The reply is the request's
      // first 6 bytes.
      if (!in_range(quantity) || pdu.size() < 7u + (quantity + 7) / 8) break;
      for (uint32_t i = 0; i < quantity; ++i) coils_[start + i] = (pdu[7 + i / 8] >> (i % 8)) & 1;
      return Bytes(pdu.begin(), pdu.begin() + 6);
    case link::kFnWriteMultipleRegisters:
      if (!in_range(quantity) || pdu.size() < 7u + 2 * quantity) break;
      for (uint32_t i = 0; i < quantity; ++i) registers_[start + i] = LoadBe16(pdu.data() + 7 + 2 * i);
      return Bytes(pdu.begin(), pdu.begin() + 6);
    default:
      // An unknown function gets exception 1. A range or length failure falls out of the switch to
      // exception 2.
      return Bytes{unit, static_cast<uint8_t>(function | 0x80), 1};
  }
  return Bytes{unit, static_cast<uint8_t>(function | 0x80), 2};
}

namespace {

using testsupport::Frame;
using testsupport::Unframe;

void ReceiveLoop(const std::shared_ptr<testsupport::FrameChannel>& channel, std::shared_ptr<connection::LinkCore> core,
                 std::shared_ptr<ScriptedPeer> peer, std::shared_ptr<PeerTransportStats> stats) {
  const uint8_t framing = core->engine.framing();
  Bytes frame;
  // Runs on the ChannelPeer thread until Pop fails.
  while (channel->Pop(&frame)) {
    std::vector<Bytes> replies = peer->Handle(Unframe(framing, frame));
    if (replies.empty()) {
      // No answer is coming: end the requester's wait now instead of letting
      // it run out.
      connection::OnReplyIfWaiting(*core);
      continue;
    }
    // The delay waits on the channel, so a stop during the delay ends the loop without feeding the
    // reply.
    if (uint32_t delay = peer->delay_ms(); delay && channel->StoppedWithin(delay)) break;
    for (const Bytes& pdu : replies) {
      Bytes out = Frame(framing, pdu);
      uint32_t chunk = peer->chunk();
      if (chunk == 0) {
        if (framing == link::kFramingTcp) core->engine.DiscardFrame();
        connection::FeedEngine(*core, out.data(), static_cast<uint32_t>(out.size()));
        continue;
      }
      // A 13-byte frame with chunk 5 is fed as 5, 5 and 3 bytes.
      for (size_t i = 0; i < out.size(); i += chunk) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, out.size() - i));
        connection::FeedEngine(*core, out.data() + i, n);
      }
    }
  }
  ++stats->threads_stopped;
}

class PeerTransport : public connection::Transport {
 public:
  PeerTransport(std::shared_ptr<connection::LinkCore> core, std::shared_ptr<ScriptedPeer> peer,
                std::shared_ptr<PeerTransportStats> stats)
      : Transport(std::move(core)), peer_(std::move(peer)), stats_(std::move(stats)) {}

  // Any other text clears both earlier settings, so each Parse starts from the defaults.
  int32_t Parse(std::string& text) override {
    if (text == "refuse") return kErrBadArgument;
    fail_open_ = text == "fail-open";
    keep_alive_ms_ = text == "keep-alive" ? kPeerKeepAliveMs : 0;
    return kOk;
  }
  uint32_t KeepAliveMs() const override { return keep_alive_ms_; }

  int32_t Open() override {
    // Any earlier receive thread is stopped first, so a reopen never leaves two loops feeding one
    // core. fail-open is checked only after that stop.
    peer_thread_.Stop();
    if (fail_open_) return kErrEth;
    // The thread holds shared pointers to core, peer and stats, which keeps them alive while it
    // runs.
    if (!peer_thread_.Start([core = shared_core(), peer = peer_, stats = stats_](const auto& channel) {
          ReceiveLoop(channel, core, peer, stats);
        }))
      return kErrOs;
    ++stats_->opened;
    return kOk;
  }

  int32_t Send(const uint8_t* frame, uint32_t length) override { return peer_thread_.Send(frame, length); }

  // Counted on every call, whether or not Open succeeded.
  void Close() override {
    peer_thread_.Stop();
    ++stats_->closed;
  }

  void Release() override {
    peer_thread_.Stop();
    ++stats_->released;
  }

 private:
  std::shared_ptr<ScriptedPeer> peer_;
  std::shared_ptr<PeerTransportStats> stats_;
  testsupport::ChannelPeer peer_thread_;
  bool fail_open_ = false;
  uint32_t keep_alive_ms_ = 0;
};

}  // namespace

PeerTransportRegistration::PeerTransportRegistration(uint8_t link_type, std::shared_ptr<ScriptedPeer> peer)
    : link_type_(link_type), stats_(std::make_shared<PeerTransportStats>()) {
  // Every transport the factory makes shares this peer and these stats. The factory it replaces is
  // kept so the destructor can restore it.
  previous_ = connection::RegisterTransport(
      link_type,
      [peer, stats = stats_](std::shared_ptr<connection::LinkCore> core) -> std::unique_ptr<connection::Transport> {
        return std::make_unique<PeerTransport>(std::move(core), peer, stats);
      });
}

PeerTransportRegistration::~PeerTransportRegistration() { connection::RegisterTransport(link_type_, previous_); }

}  // namespace korvan::testing
