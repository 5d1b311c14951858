// Receive side: Feed, the byte-wise framing state machine, the frame check,
// push dispatch and the hand-over of a matching reply. Runs on the
// transport's receive thread; allocates nothing.
#include <algorithm>
#include <cstring>

#include "frame/error_codes.h"
#include "link/crc16.h"
#include "link/engine_impl.h"
#include "link/handover.h"
#include "link/link_engine.h"
#include "platform/address_wait.h"
#include "platform/byte_order.h"

namespace korvan::link {
namespace {

// How the receiver finds the end of a frame from its function code.
enum class Extent { kNone, kByteCount, kFixed, kException, kMessage };

Extent ExtentOf(uint8_t function) {
  if (function >= kFnReadCoils && function <= kFnReadInputRegisters) return Extent::kByteCount;
  if (function == kFnCommand || function == kFnPush) return Extent::kMessage;
  if (function == kFnWriteSingleCoil || function == kFnWriteSingleRegister || function == kFnWriteMultipleCoils ||
      function == kFnWriteMultipleRegisters)
    return Extent::kFixed;
  if (function > kFnExceptionFlag) return Extent::kException;
  return Extent::kNone;
}

bool UnitAccepted(uint8_t unit, uint8_t own) { return unit == own || unit == kBroadcastUnitId; }

// A command reply must carry length, command, sequence and status.
constexpr uint16_t kMinCommandReply = 10;

// Whether frame r (PDU) answers the request whose key is in word. Only bytes
// the frame holds are compared: an exception frame ends after its code, so an
// exception to a command message is matched on its function code alone.
bool Matches(uint64_t word, const uint8_t* r, uint32_t length) {
  const uint8_t asked = handover::FunctionOf(word);
  const uint8_t function = r[1];
  if (asked < kFnExceptionFlag && function == (asked | kFnExceptionFlag)) return true;
  if (function != asked) return false;
  if (asked != kFnCommand) return true;
  if (length < 2u + kMinCommandReply || LoadLe16(r + 2) < kMinCommandReply) return false;
  return LoadLe16(r + 4) == handover::CommandOf(word) && LoadLe16(r + 6) == handover::SequenceOf(word);
}

}  // namespace

bool MayHoldPush(const uint8_t* bytes, size_t count) {
  // Any byte that could be a push frame's function code.
  return std::memchr(bytes, kFnPush, count) != nullptr;
}

void LinkEngine::Feed(const uint8_t* bytes, uint32_t count) {
  if (callbacks_.is_stale && callbacks_.is_stale(*this, bytes, count)) DiscardFrame();
  if (callbacks_.on_chunk) callbacks_.on_chunk(*this);
  if (!receive_ || !bytes) return;
  uint32_t i = 0;
  while (i < count) {
    if (expected_length_ > received_count_) {
      // Length known: whatever of the chunk lies inside the frame goes in one
      // piece; only headers pass through the state machine.
      const uint32_t take = std::min(count - i, expected_length_ - received_count_);
      std::memcpy(receive_ + received_count_, bytes + i, take);
      received_count_ += take;
      i += take;
      if (received_count_ == expected_length_) Impl::CheckFrame(*this);
      continue;
    }
    Impl::Step(*this, bytes[i++]);
  }
}

void LinkEngine::Impl::Discard(LinkEngine& e, int32_t code) {
  e.received_count_ = 0;
  e.expected_length_ = 0;
  if (code != kOk) e.last_rejection_ = code;
}

// One byte through the state machine. Both framings share it: TCP framing has
// a six-byte header in front of the unit byte and no CRC behind the data.
void LinkEngine::Impl::Step(LinkEngine& e, uint8_t byte) {
  const uint32_t h = HeaderSize(e);
  const uint32_t t = TrailerSize(e);
  const uint32_t c = e.received_count_;
  uint8_t* const buf = e.receive_;

  if (c < h) {  // TCP application header: not looked at
    buf[c] = byte;
    e.received_count_ = c + 1;
    e.expected_length_ = 0;
    return;
  }
  if (c == h) {  // unit: skip bytes until a plausible frame start
    if (!UnitAccepted(byte, e.unit_id())) {
      e.last_rejection_ = kLinkRejected;
      return;
    }
    buf[c] = byte;
    e.received_count_ = c + 1;
    e.expected_length_ = 0;
    return;
  }
  if (c == h + 1) {  // function
    switch (ExtentOf(byte)) {
      case Extent::kNone:
        // Not a frame; the next byte is a possible new frame start.
        Discard(e, kOk);
        return;
      case Extent::kFixed:
        e.expected_length_ = h + 2 + 4 + t;
        break;
      case Extent::kException:
        e.expected_length_ = h + 2 + 1 + t;
        break;
      case Extent::kByteCount:
      case Extent::kMessage:
        break;
    }
    buf[c] = byte;
    e.received_count_ = c + 1;
    return;
  }

  if (c >= e.capacity_) {
    Discard(e, kLinkOverlong);
    return;
  }
  buf[c] = byte;
  const uint32_t n = c + 1;
  e.received_count_ = n;
  if (n == e.expected_length_) {
    CheckFrame(e);
    return;
  }
  if (e.expected_length_ != 0) {
    if (e.expected_length_ < n) Discard(e, kLinkOverlong);
    return;
  }
  const Extent extent = ExtentOf(buf[h + 1]);
  uint32_t expected = 0;
  if (extent == Extent::kByteCount && n >= h + 3) {
    expected = buf[h + 2] + h + 3 + t;
  } else if (extent == Extent::kMessage && n >= h + 4) {
    const uint16_t message_length = LoadLe16(buf + h + 2);
    if (message_length < 2) {  // shorter than its own length field
      Discard(e, kLinkMismatch);
      return;
    }
    expected = message_length + h + 2 + t;
  }
  if (expected > e.capacity_) {
    Discard(e, kLinkMismatch);
    return;
  }
  e.expected_length_ = expected;
  // A frame may end with the byte that announced its length (no data): it is
  // complete now, not overlong at the next byte.
  if (expected == n) CheckFrame(e);
}

void LinkEngine::Impl::CheckFrame(LinkEngine& e) {
  const uint32_t h = HeaderSize(e);
  const uint32_t t = TrailerSize(e);
  const uint32_t n = e.received_count_;
  const uint8_t* const pdu = e.receive_ + h;

  // The unit may have changed since the unit byte was taken.
  if (!UnitAccepted(pdu[0], e.unit_id())) {
    Discard(e, kOk);
    return;
  }
  if (t != 0) {
    const uint16_t crc = Crc16Modbus(e.receive_, n - 2);
    if (LoadLe16(e.receive_ + n - 2) != crc) {
      Discard(e, kLinkRejected);
      return;
    }
  }
  if (pdu[1] == kFnPush) {
    // Never a reply, whatever waits.
    if (e.callbacks_.on_push) e.callbacks_.on_push(e, pdu + 2);
  } else {
    Offer(e, pdu, n - h - t);
  }
  Discard(e, kOk);
}

void LinkEngine::Impl::Offer(LinkEngine& e, const uint8_t* pdu, uint32_t length) {
  uint64_t word = e.handover_.load(std::memory_order_acquire);
  if (handover::StateOf(word) != handover::kWaiting || !Matches(word, pdu, length)) return;
  if (!e.handover_.compare_exchange_strong(word, handover::With(word, handover::kCopying), std::memory_order_acquire,
                                           std::memory_order_relaxed))
    return;  // the requester gave up or moved on meanwhile
  std::memcpy(e.reply_ + HeaderSize(e), pdu, length);
  // Signal before publishing: a requester whose wait ended meanwhile waits
  // for received, so the signal is given before it can move on, and a
  // connection that resets its reply event before each sending never sees a
  // signal meant for an earlier one.
  if (e.callbacks_.on_reply) e.callbacks_.on_reply(e);
  e.handover_.store(handover::With(word, handover::kReceived), std::memory_order_release);
  platform::WakeAllWaiters(e.handover_);
}

}  // namespace korvan::link
