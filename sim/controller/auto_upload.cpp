/*
 * Queues auto-upload push messages for the host that switched IFAUTOUP_PORT on, and drives the
 * optional timer text. A write to the port records the requesting peer and starts the timer;
 * AdvanceAutoUploadTimer queues the text when it is due, and AutoUploadTimerDue tells the caller
 * how long it may wait. Every message lands in a bounded outbox that drops its oldest entries.
 */
#include "sim/controller/auto_upload.h"

#include <algorithm>

#include "platform/event.h"
#include "platform/tick.h"
#include "sim/controller/state.h"
#include "sim/engine/protocol.h"

namespace korvan::sim {
namespace {

// A signed difference keeps the test right across the 32-bit tick wrapping: now 5 and tick
// 0xFFFFFFF0 give 21, so the tick counts as reached.
bool Reached(uint32_t now, uint32_t tick) { return static_cast<int32_t>(now - tick) >= 0; }

}  // namespace

void QueueAutoUpload(ControllerState& state, uint32_t channel, const std::string& text) {
  AutoUpload& a = state.auto_upload;
  size_t at = 0;
  // The do-while makes an empty text still queue one message with an empty payload. A 4100-byte
  // text becomes pieces of 2030, 2030 and 40 bytes.
  do {
    const size_t n = std::min(AutoUpload::kLargestText, text.size() - at);
    PendingPush push;
    push.type = kPushAutoUpload;
    push.value = channel;
    push.payload.assign(text.begin() + static_cast<std::ptrdiff_t>(at),
                        text.begin() + static_cast<std::ptrdiff_t>(at + n));
    // The peer is fixed at queue time, so a later switch-on by another host does not redirect
    // messages already queued.
    push.peer = a.peer;
    a.outbox.push_back(std::move(push));
    ++a.messages;
    at += n;
  } while (at < text.size());
  // Trimming from the front drops the oldest messages first, and each one counts in dropped.
  while (a.outbox.size() > AutoUpload::kOutboxLimit) {
    a.outbox.pop_front();
    ++a.dropped;
  }
}

uint32_t ReadAutoUploadPort(ControllerState& state, std::span<const double>, double* value) {
  *value = state.auto_upload.enabled ? 1 : 0;
  return 0;
}

uint32_t WriteAutoUploadPort(ControllerState& state, std::span<const double>, double value) {
  AutoUpload& a = state.auto_upload;
  const bool was = a.enabled;
  a.enabled = value != 0.0;
  if (!a.enabled) return 0;
  // Every non-zero write retargets the peer to the current sender. The timer restarts only on an
  // off-to-on switch, so repeated writes do not postpone it.
  a.peer = state.current_peer;
  if (!was) a.next_timer = platform::Tick() + a.timer_ms;
  return 0;
}

void AdvanceAutoUploadTimer(ControllerState& state, uint32_t now) {
  AutoUpload& a = state.auto_upload;
  if (!a.enabled || a.timer_ms == 0) return;
  if (!Reached(now, a.next_timer)) return;
  QueueAutoUpload(state, a.timer_value, a.timer_text);
  // After a pause, one message, not a burst of the ones missed.
  a.next_timer = Reached(now, a.next_timer + a.timer_ms) ? now + a.timer_ms : a.next_timer + a.timer_ms;
}

uint32_t AutoUploadTimerDue(const ControllerState& state, uint32_t now) {
  const AutoUpload& a = state.auto_upload;
  if (!a.enabled || a.timer_ms == 0) return platform::kWaitForever;
  const int32_t left = static_cast<int32_t>(a.next_timer - now);
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

}  // namespace korvan::sim
