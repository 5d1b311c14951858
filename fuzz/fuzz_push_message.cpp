// Push messages as the link engine hands them to the push handler, on a
// connection with cyclic-upload channels enabled and an auto-upload callback
// set: the handler must take repeats, lengths and types as they come, store
// only copies that fit a channel, and hand the callback its data with a zero
// after it. Input: a layout seed byte, then messages, each two length bytes
// (the message's own length field, any value) and up to 2040 bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands/cycle_channels.h"
#include "commands/push.h"
#include "commands/push_state.h"
#include "connection/connection.h"
#include "platform/byte_order.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

uint64_t g_called = 0;

void Callback(KVN_HANDLE, uint32_t, uint32_t length, const char* data) {
  Check(length <= 2030);
  Check(data[length] == '\0');
  ++g_called;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  if (size < 1) return 0;
  connection::ConnectionRef c = connection::AllocConnection();
  if (!c) return 0;
  auto& channels = c->State<commands::CycleChannels>();
  // Two channels whose copies are a few bytes long.
  for (int i = 0; i < 2; ++i) {
    commands::CycleChannel& slot = channels.slots[static_cast<size_t>(i)];
    slot.channel.store(i);
    slot.layout.item_count = 1;
    slot.layout.total_bytes = (data[0] >> (4 * i)) & 0x0F;
    slot.enabled.store(true);
  }
  c->State<commands::PushState>().auto_upload_callback.store(Callback);

  // The engine's receive buffer: a message starts behind the framing and
  // never runs past the buffer's end.
  std::vector<uint8_t> buffer(2048, 0xAA);
  size_t at = 1;
  while (at + 2 <= size) {
    const uint16_t length = static_cast<uint16_t>(std::clamp<uint32_t>(LoadLe16(data + at), 2, 2040));
    const size_t body = std::min<size_t>(length, size - at);
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    std::memcpy(buffer.data() + 8, data + at, body);
    StoreLe16(buffer.data() + 8, length);
    commands::HandlePush(*c, buffer.data() + 8);
    at += std::max<size_t>(body, 2);
  }
  for (const commands::CycleChannel& slot : channels.slots) Check(slot.received.load() <= size);
  connection::FreeConnection(c);
  return 0;
}
