#pragma once
// The part of a connection that the transport's threads touch: the link
// engine with its three frame buffers, the reply event, the device lock and
// the few values a transport reads. A receive thread holds it by shared_ptr,
// so a thread that had to be detached at a close still touches live memory,
// never a freed connection.
#include <atomic>
#include <cstdint>
#include <memory>

#include "link/link_engine.h"
#include "platform/event.h"
#include "platform/semaphore.h"

namespace korvan::connection {

class ControllerConnection;
class Transport;

inline constexpr uint32_t kDefaultTimeoutMs = 3000;
// Partial frames older than this are dropped when the next chunk arrives.
inline constexpr uint32_t kStaleChunkMs = 2000;

struct LinkCore {
  LinkCore() = default;
  LinkCore(const LinkCore&) = delete;
  LinkCore& operator=(const LinkCore&) = delete;

  uint8_t transmit[link::kFrameCapacity] = {};
  uint8_t reply[link::kFrameCapacity] = {};
  uint8_t receive[link::kFrameCapacity] = {};
  link::LinkEngine engine;

  // Auto-reset; set by the engine's OnReply, waited on by Transport::Wait.
  platform::Event reply_event{false, false};
  // Serialises device access of the card and local-runtime transports; their
  // receive threads take it around each device read.
  platform::Semaphore device_lock{1, 1};

  std::atomic<uint32_t> last_chunk_tick{0};
  // The connection's time-out in ms (the card and local waits use it).
  std::atomic<uint32_t> timeout_ms{kDefaultTimeoutMs};
  // Non-zero: the link failed and the connection closes at the next chance.
  std::atomic<int32_t> link_fault{0};
  uint8_t link_type = 0;

  // Set before the transport opens and never changed afterwards. The request
  // side reaches the transport through it (the connection owns the transport
  // and outlives every request).
  Transport* transport = nullptr;
  // The owning connection, for the push handler and the keep-alive: lock()
  // it and do nothing when it is gone.
  std::weak_ptr<ControllerConnection> owner;
};

}  // namespace korvan::connection
