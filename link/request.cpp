// Request side: framing, the retry loop with doubling waits, evaluation of
// the accepted reply, and the command-message operations Request and Post.
// Runs on the caller's thread, one operation per engine at a time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "frame/error_codes.h"
#include "link/crc16.h"
#include "link/engine_impl.h"
#include "link/handover.h"
#include "link/link_engine.h"
#include "platform/address_wait.h"
#include "platform/byte_order.h"

namespace korvan::link {
namespace {

// A command message: length, command number, sequence number, then data.
constexpr uint16_t kMinCommandMessage = 6;

// base × 2^n ms, truncated; saturates instead of wrapping.
uint32_t WaitOf(uint32_t base, uint32_t n) {
  const double ms = std::ldexp(static_cast<double>(base), static_cast<int>(std::min<uint32_t>(n, 64)));
  if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(ms);
}

}  // namespace

uint8_t* LinkEngine::Impl::PduArea(LinkEngine& e, uint32_t pdu_length) {
  if (!e.transmit_ || pdu_length + HeaderSize(e) + TrailerSize(e) > e.capacity_) return nullptr;
  return e.transmit_ + HeaderSize(e);
}

void LinkEngine::Impl::Seal(LinkEngine& e, uint32_t pdu_length) {
  uint8_t* const f = e.transmit_;
  if (e.framing_ == kFramingTcp) {
    StoreBe16(f, 0);  // transaction identifier
    StoreBe16(f + 2, 0);  // protocol identifier
    StoreBe16(f + 4, static_cast<uint16_t>(pdu_length));
    e.transmit_length_ = pdu_length + 6;
  } else {
    const uint16_t crc = Crc16Modbus(f, pdu_length);
    StoreLe16(f + pdu_length, crc);
    e.transmit_length_ = pdu_length + 2;
  }
}

void LinkEngine::Impl::Release(LinkEngine& e) { e.handover_.store(handover::kIdle, std::memory_order_release); }

bool LinkEngine::Impl::EndWait(LinkEngine& e, uint64_t key) {
  uint64_t word = handover::With(key, handover::kWaiting);
  if (e.handover_.compare_exchange_strong(word, handover::kIdle, std::memory_order_acq_rel, std::memory_order_acquire))
    return false;
  // A reply came in time and is being copied: it belongs to this sending.
  while (handover::StateOf(word) == handover::kCopying) {
    platform::WaitWhileEqual(e.handover_, word);
    word = e.handover_.load(std::memory_order_acquire);
  }
  return handover::StateOf(word) == handover::kReceived;
}

int32_t LinkEngine::Impl::Evaluate(const LinkEngine& e, uint64_t key) {
  const uint8_t* const r = ReplyPdu(e);
  const uint8_t asked = handover::FunctionOf(key);
  if (asked < kFnExceptionFlag && r[1] == (asked | kFnExceptionFlag)) return kLinkExceptionBase + r[2];
  if (r[1] != asked) return kLinkOtherFunction;
  if (asked != kFnCommand) return kOk;
  if (LoadLe16(r + 4) != handover::CommandOf(key) || LoadLe16(r + 6) != handover::SequenceOf(key))
    return kLinkMismatch;
  return static_cast<int32_t>(LoadLe32(r + 8));
}

int32_t LinkEngine::Impl::Exchange(LinkEngine& e, uint64_t key, uint32_t total_wait) {
  if (!e.callbacks_.send) return kLinkBadArgument;
  uint64_t waited = 0;
  for (uint32_t n = 0;; ++n) {
    const uint32_t wait_ms = WaitOf(e.base_wait_, n);
    // The same frame, and so the same sequence number, every time: a late
    // reply to an earlier sending completes the request.
    e.handover_.store(handover::With(key, handover::kWaiting), std::memory_order_release);
    int32_t rc = e.callbacks_.send(e, e.transmit_, e.transmit_length_);
    if (rc != kOk) {
      EndWait(e, key);
      Release(e);
      return rc;
    }
    if (e.callbacks_.wait && e.waiting()) rc = e.callbacks_.wait(e, wait_ms);
    const bool got = EndWait(e, key);
    if (rc != kOk) {
      Release(e);
      return rc;
    }
    // A controller status of 3402 means it lost the request: same as silence.
    const int32_t result = got ? Evaluate(e, key) : kLinkNoReply;
    if (result == kOk) return kOk;
    Release(e);
    if (result != kLinkNoReply) return result;
    waited += wait_ms;
    if (waited >= total_wait || n + 1 >= e.attempts_) return kLinkNoReply;
  }
}

int32_t LinkEngine::Request(const uint8_t* message, uint8_t* reply_out, uint32_t total_wait) {
  if (!message || !reply_out) return kLinkBadArgument;
  const uint16_t length = LoadLe16(message);
  if (length < kMinCommandMessage) return kLinkBadArgument;
  uint8_t* const pdu = Impl::PduArea(*this, 2u + length);
  if (!pdu) return kLinkBadArgument;
  pdu[0] = unit_id();
  pdu[1] = kFnCommand;
  std::memcpy(pdu + 2, message, length);
  const uint16_t sequence = NextSequence();
  StoreLe16(pdu + 6, sequence);
  Impl::Seal(*this, 2u + length);

  const int32_t rc = Impl::Exchange(*this, handover::Key(kFnCommand, LoadLe16(message + 2), sequence), total_wait);
  if (rc != kOk) return rc;
  // The frame's length came from this field, so the message is all there.
  const uint8_t* const r = Impl::ReplyPdu(*this);
  std::memcpy(reply_out, r + 2, LoadLe16(r + 2));
  Impl::Release(*this);
  return kOk;
}

int32_t LinkEngine::Post(const uint8_t* message) {
  if (!message) return kLinkBadArgument;
  const uint16_t length = LoadLe16(message);
  if (length < kMinCommandMessage) return kLinkBadArgument;
  uint8_t* const pdu = Impl::PduArea(*this, 2u + length);
  if (!pdu) return kLinkBadArgument;
  if (!callbacks_.send) return kLinkBadArgument;
  pdu[0] = unit_id();
  pdu[1] = kFnCommand;
  std::memcpy(pdu + 2, message, length);
  StoreLe16(pdu + 6, NextSequence());
  Impl::Seal(*this, 2u + length);
  // Nothing waits, so the receive side drops any answer.
  return callbacks_.send(*this, transmit_, transmit_length_);
}

}  // namespace korvan::link
