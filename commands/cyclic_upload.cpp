/*
 * Drives a connection's four cyclic-upload channels from both the caller's side and the receive
 * side. CycleUpEnable reuses the slot holding the channel or takes a free one, resets it, sends
 * command 427, and enables the slot only once the reply's layout applies. StoreCycleData, fed by
 * pushes and by CycleUpForceOnce, copies data into an enabled slot, and CycleUpRead converts
 * values out of it. Enable and disable serialise on the changes mutex; layout and data are touched
 * only under the slot's lock.
 */
#include "commands/cyclic_upload.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "commands/command_numbers.h"
#include "commands/cycle_channels.h"
#include "commands/envelope.h"
#include "frame/error_codes.h"

namespace korvan::commands {
namespace {

// Channel number, then the data copy.
constexpr size_t kCycleChannelAt = 10;
constexpr size_t kCycleDataAt = 11;

// Holds a channel's lock for a scope.
class ChannelLock {
 public:
  explicit ChannelLock(CycleChannel& slot) : slot_(slot) { slot_.lock.Wait(); }
  ~ChannelLock() { slot_.lock.Release(); }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

 private:
  CycleChannel& slot_;
};

bool Holds(const CycleChannel& slot, int32_t channel) {
  return slot.enabled.load() && slot.channel.load() == channel;
}

CycleChannel* FindEnabled(CycleChannels& channels, int32_t channel) {
  for (CycleChannel& slot : channels.slots)
    if (Holds(slot, channel)) return &slot;
  return nullptr;
}

void Stop(CycleChannel& slot) {
  ChannelLock lock(slot);
  slot.enabled.store(false);
}

int32_t ReadFrom(CycleChannel& slot, int32_t channel, const char* name, uint32_t index, CycleValue* value) {
  ChannelLock lock(slot);
  if (!Holds(slot, channel)) return kErrBadArgument;  // stopped meanwhile
  return ReadCycleValue(slot.layout, slot.data, name, index, value);
}

}  // namespace

int32_t CycleUpEnable(ControllerConnection& c, int32_t channel, float cycle, const char* text) {
  if (channel < 0 || channel > kMaxCycleChannelNumber) return kErrBadArgument;
  CycleChannels& channels = c.State<CycleChannels>();
  std::lock_guard<std::mutex> changes(channels.changes);
  // A slot already holding this channel is stopped and reused, so a second enable of the same
  // channel replaces its text rather than taking another slot.
  CycleChannel* slot = FindEnabled(channels, channel);
  if (slot) {
    Stop(*slot);
  } else {
    for (CycleChannel& s : channels.slots)
      if (!s.enabled.load()) {
        slot = &s;
        break;
      }
    if (!slot) return kErrTooMany;
  }
  // strnlen looks at no more than 2026 characters, so a longer text is refused without scanning
  // all of it.
  const size_t length = strnlen(text, kMaxCycleText + 1);
  if (length > kMaxCycleText) return kErrTooManyValues;

  RequestWriter request(kCmdCycleUpSet);
  request.U8(static_cast<uint8_t>(channel)).U8(1).F32(cycle).Text(std::string_view(text, length));
  {
    ChannelLock lock(*slot);
    slot->channel.store(channel);
    slot->received.store(0);
    slot->layout = CycleLayout{};
    slot->data.fill(0);
  }
  CycleLayout layout;
  int32_t rc = ParseCycleText(std::string_view(text, length), &layout);
  if (rc != kOk) return rc;
  Reply reply;
  rc = Exchange(c, request, reply);
  if (rc != kOk) return rc;
  rc = ApplyCycleLayout(reply.message(), &layout);
  if (rc != kOk) return rc;
  // Layout and flag change under one lock, so StoreCycleData never sees the flag without its
  // layout.
  ChannelLock lock(*slot);
  slot->layout = layout;
  slot->enabled.store(true);
  return kOk;
}

int32_t CycleUpDisable(ControllerConnection& c, int32_t channel) {
  // The controller knows the low 8 bits, 0xFF meaning all: another number
  // would stop a channel the caller did not name.
  if (channel < kAllCycleChannels || channel > kMaxCycleChannelNumber) return kErrBadArgument;
  CycleChannels& channels = c.State<CycleChannels>();
  std::lock_guard<std::mutex> changes(channels.changes);
  // Local slots stop before the request goes out, so they stay stopped even when the exchange
  // fails.
  for (CycleChannel& slot : channels.slots)
    if (channel == kAllCycleChannels || Holds(slot, channel)) Stop(slot);
  // channel, enable 0, cycle value 0.0, empty text.
  RequestWriter request(kCmdCycleUpSet);
  request.U8(static_cast<uint8_t>(channel)).U8(0).F32(0.0f).Text("");
  Reply reply;
  return Exchange(c, request, reply);
}

int32_t CycleUpForceOnce(ControllerConnection& c, int32_t channel) {
  CycleChannels& channels = c.State<CycleChannels>();
  // Each enabled slot is forced in turn, and the first failure ends the loop, leaving later
  // channels unforced.
  if (channel == kAllCycleChannels) {
    for (CycleChannel& slot : channels.slots) {
      if (!slot.enabled.load()) continue;
      const int32_t rc = CycleUpForceOnce(c, slot.channel.load());
      if (rc != kOk) return rc;
    }
    return kOk;
  }
  if (!FindEnabled(channels, channel)) return kErrBadArgument;
  RequestWriter request(kCmdCycleUpForceOnce);
  request.U8(static_cast<uint8_t>(channel));
  Reply reply;
  const int32_t rc = Exchange(c, request, reply);
  if (rc != kOk) return rc;
  StoreCycleData(c, reply.message());
  return kOk;
}

uint32_t CycleUpGetRecvTimes(ControllerConnection& c, int32_t channel) {
  const CycleChannel* slot = FindEnabled(c.State<CycleChannels>(), channel);
  // Gives 0 both for a channel that is not enabled and for one that has received nothing yet.
  return slot ? slot->received.load() : 0;
}

int32_t CycleUpRead(ControllerConnection& c, int32_t channel, const char* name, uint32_t index, CycleValue* value) {
  CycleChannels& channels = c.State<CycleChannels>();
  if (channel != kAllCycleChannels) {
    CycleChannel* slot = FindEnabled(channels, channel);
    return slot ? ReadFrom(*slot, channel, name, index, value) : kErrBadArgument;
  }
  // The first enabled slot whose read succeeds wins; otherwise the last enabled slot's error comes
  // back.
  int32_t rc = kErrBadArgument;  // nothing enabled
  for (CycleChannel& slot : channels.slots) {
    if (!slot.enabled.load()) continue;
    rc = ReadFrom(slot, slot.channel.load(), name, index, value);
    if (rc == kOk) return kOk;
  }
  return rc;
}

void StoreCycleData(ControllerConnection& c, std::span<const uint8_t> message) {
  // An 11-byte message passes with an empty copy and is stored only when the announced total is 0.
  if (message.size() < kCycleDataAt) return;
  const int32_t channel = message[kCycleChannelAt];
  CycleChannel* slot = FindEnabled(c.State<CycleChannels>(), channel);
  if (!slot) return;
  const std::span<const uint8_t> copy = message.subspan(kCycleDataAt);
  ChannelLock lock(*slot);
  // Drops the copy unless its length equals the announced total and fits in 2048 bytes; for
  // example, a total of 120 needs a 131-byte message.
  if (!Holds(*slot, channel) || copy.size() != static_cast<size_t>(slot->layout.total_bytes) ||
      copy.size() > slot->data.size())
    return;
  std::memcpy(slot->data.data(), copy.data(), copy.size());
  slot->received.fetch_add(1);
}

}  // namespace korvan::commands
