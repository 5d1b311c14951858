#include "link/link_engine.h"

#include <atomic>

#include "frame/error_codes.h"
#include "link/engine_impl.h"
#include "link/handover.h"

namespace korvan::link {
namespace {
// Large enough for every header before a frame's length is known (10 bytes in
// TCP framing) and the fixed-length replies (12).
constexpr uint32_t kMinCapacity = 16;

std::atomic<uint16_t> g_sequence{0};
}  // namespace

uint16_t NextSequence() {
  // Connections only match against their own request, so two of them
  // stamping the same number does no harm; no ordering is needed.
  return g_sequence.fetch_add(1, std::memory_order_relaxed);
}

int32_t LinkEngine::Init(uint8_t framing, uint32_t capacity, uint8_t* transmit, uint8_t* reply, uint8_t* receive) {
  // Replies are handed to callers in buffers of kFrameCapacity bytes, so no
  // frame may be larger.
  if ((framing != kFramingRtu && framing != kFramingTcp) || !transmit || !reply || !receive ||
      capacity < kMinCapacity || capacity > kFrameCapacity)
    return kLinkBadArgument;
  framing_ = framing;
  capacity_ = capacity;
  transmit_ = transmit;
  reply_ = reply;
  receive_ = receive;
  unit_id_.store(kDefaultUnitId, std::memory_order_relaxed);
  link_type_ = 0;
  transmit_length_ = 0;
  callbacks_ = LinkCallbacks{};
  owner_ = nullptr;
  received_count_ = 0;
  expected_length_ = 0;
  last_rejection_ = 0;
  handover_.store(handover::kIdle, std::memory_order_release);
  return kOk;
}

int32_t LinkEngine::SetUnitId(uint8_t unit) {
  if (unit == 0) return kLinkBadArgument;
  unit_id_.store(unit, std::memory_order_relaxed);
  return kOk;
}

void LinkEngine::SetRetry(uint32_t attempts, uint32_t base_wait_ms) {
  attempts_ = attempts == 0 ? 1 : attempts;
  base_wait_ = base_wait_ms;
}

bool LinkEngine::waiting() const {
  return handover::StateOf(handover_.load(std::memory_order_acquire)) == handover::kWaiting;
}

void LinkEngine::DiscardFrame() {
  received_count_ = 0;
  expected_length_ = 0;
}

}  // namespace korvan::link
