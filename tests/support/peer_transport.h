#pragma once
// A transport for tests that carries frames to a scripted controller in the
// same process. Its receive thread is real: it takes each frame the library
// sends, lets the peer answer, and feeds the answer to the link engine, as a
// transport's receive thread would.
//
// Knobs: silent (answer nothing), drop the next N requests, a delay before
// answering, custom replies per command number, pushes. A request that gets
// no answer wakes the waiting request at once (a fake wait), so time-outs
// cost no time: tests count sendings instead of timing them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/transport.h"
#include "support/frames.h"

namespace korvan::testing {

using Bytes = std::vector<uint8_t>;

// Builds a command reply: header (length, command, sequence, status), data.
inline Bytes MakeReply(const Bytes& request, int32_t status, const Bytes& data) {
  return testsupport::ReplyTo(request, status, data);
}

class ScriptedPeer {
 public:
  // A request message in, a reply message out (nullopt: no answer).
  using Responder = std::function<std::optional<Bytes>(const Bytes& request)>;

  ScriptedPeer();

  void SetSilent(bool silent) { silent_ = silent; }
  void DropNext(int count) { drop_ = count; }
  void SetDelayMs(uint32_t ms) { delay_ms_ = ms; }
  // Feed replies in pieces of this many bytes (0: whole frames).
  void SetChunkSize(uint32_t bytes) { chunk_ = bytes; }
  void SetResponder(uint16_t command, Responder responder);
  // Length of the SysSpecification reply (default 70: the whole record).
  void SetSpecReplyLength(uint32_t length) { spec_length_ = length; }
  // The value at reply offset 14 of the SysSpecification (number of axes).
  static constexpr uint16_t kAxes = 6;
  // Byte i of the SysSpecification data is SpecByte(i) (the axes excepted).
  static uint8_t SpecByte(uint32_t i) { return static_cast<uint8_t>(0x30 + i); }

  // Every command message received, in order (dropped ones too).
  std::vector<Bytes> Messages() const;
  size_t CountCommand(uint16_t command) const;
  // Every frame received (command and Modbus).
  size_t Sendings() const { return sendings_; }
  std::vector<uint8_t> Functions() const;

  bool Coil(uint16_t i) const;
  uint16_t Register(uint16_t i) const;
  void SetRegister(uint16_t i, uint16_t value);

  // The peer's side: one request PDU (unit onwards, no CRC) in, the reply
  // PDUs out; empty when it does not answer.
  std::vector<Bytes> Handle(const Bytes& pdu);
  uint32_t delay_ms() const { return delay_ms_; }
  uint32_t chunk() const { return chunk_; }

 private:
  std::optional<Bytes> AnswerCommand(const Bytes& message);
  std::optional<Bytes> AnswerModbus(const Bytes& pdu);

  mutable std::mutex mutex_;
  std::atomic<bool> silent_{false};
  std::atomic<int> drop_{0};
  std::atomic<uint32_t> delay_ms_{0};
  std::atomic<uint32_t> chunk_{0};
  std::atomic<uint32_t> spec_length_{70};
  std::atomic<size_t> sendings_{0};
  std::map<uint16_t, Responder> responders_;
  std::vector<Bytes> messages_;
  std::vector<uint8_t> functions_;
  std::vector<uint8_t> coils_;
  std::vector<uint16_t> registers_;
};

// Counts what happened to the transports a factory made.
struct PeerTransportStats {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> released{0};
  std::atomic<int> threads_stopped{0};
};

// Registers the peer transport for link_type while it lives, then puts the
// previous factory back. The connection string "refuse" is refused (20002),
// "fail-open" fails the open with 20008, "keep-alive" asks the connection for
// a keep-alive every kPeerKeepAliveMs.
inline constexpr uint32_t kPeerKeepAliveMs = 50;
class PeerTransportRegistration {
 public:
  PeerTransportRegistration(uint8_t link_type, std::shared_ptr<ScriptedPeer> peer);
  ~PeerTransportRegistration();
  PeerTransportRegistration(const PeerTransportRegistration&) = delete;
  PeerTransportRegistration& operator=(const PeerTransportRegistration&) = delete;

  const std::shared_ptr<PeerTransportStats>& stats() const { return stats_; }

 private:
  uint8_t link_type_;
  connection::TransportFactory previous_;
  std::shared_ptr<PeerTransportStats> stats_;
};

}  // namespace korvan::testing
