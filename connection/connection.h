#pragma once
// ControllerConnection: everything the library holds for one link to one
// controller, and the process-wide table of 256 entries that owns them.
//
// Handles and lifetime. A KVN_HANDLE is not an address: it carries the index
// of the connection's table entry and a serial number that no other
// connection of the process ever gets. AcquireConnection decodes it, looks at
// that one entry (under the entry's own lock) and hands back the connection
// only when the entry holds the connection of that serial and it is open, as
// a ConnectionRef (shared ownership). A closed, reclaimed, random or made-up
// handle is refused without anything being read through it, and a handle
// can never come back as another connection's. A ConnectionRef keeps the
// memory alive while a call uses it, and the reclaim leaves an entry alone
// while any ref to it is held; the memory goes with the last ref.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "connection/family_state.h"
#include "connection/keep_alive.h"
#include "connection/link_core.h"
#include "connection/transport.h"
#include "platform/semaphore.h"

namespace korvan::connection {

inline constexpr uint32_t kValidMarker = 0xF1F2F3F4u;
inline constexpr size_t kTableSize = 256;
// A closed connection's entry is reclaimed this long after the close (or
// earlier when the table is full).
inline constexpr uint32_t kReclaimAfterMs = 20u * 60u * 1000u;
inline constexpr uint32_t kDefaultAutoClose = 3;

inline constexpr uint8_t kLinkSerial = 1;
inline constexpr uint8_t kLinkEthernet = 2;
inline constexpr uint8_t kLinkPci = 4;
inline constexpr uint8_t kLinkLocal = 5;

class ControllerConnection : public std::enable_shared_from_this<ControllerConnection> {
 public:
  ControllerConnection();
  ~ControllerConnection();  // releases the transport
  ControllerConnection(const ControllerConnection&) = delete;
  ControllerConnection& operator=(const ControllerConnection&) = delete;

  bool IsOpen() const { return marker.load(std::memory_order_acquire) == kValidMarker; }
  uint32_t timeout() const { return core->timeout_ms.load(std::memory_order_relaxed); }
  void set_timeout(uint32_t ms) { core->timeout_ms.store(ms, std::memory_order_relaxed); }
  link::LinkEngine& engine() { return core->engine; }
  uint8_t link_type() const { return core->link_type; }
  // The stored connection string (at most kMaxConnectString characters).
  const char* connect_string() const { return connect_string_; }
  void set_connect_string(const char* text);

  std::atomic<uint32_t> marker{0};
  std::atomic<uint32_t> closed_at{0};
  std::atomic<uint32_t> auto_close_threshold{kDefaultAutoClose};
  std::atomic<uint32_t> consecutive_timeouts{0};

  // Shared with the transport's threads; never replaced.
  const std::shared_ptr<LinkCore> core;
  std::unique_ptr<Transport> transport;
  // Runs while the transport is open, when its link wants keep-alives.
  KeepAlive keep_alive;

  // Lock order: basic, then transaction_lock, then core->device_lock.
  platform::Semaphore basic{1, 1};             // a caller's text-command sequence
  platform::Semaphore transaction_lock{1, 1};  // one exchange at a time

  // The application's handle for this connection (set when it is allocated).
  void* handle() const { return handle_; }
  void set_handle(void* handle) { handle_ = handle; }

  // The state of a command family (family_state.h), made on first use.
  template <class T>
  T& State() {
    return families_.Get<T>();
  }
  FamilyStates& families() { return families_; }

 private:
  FamilyStates families_;
  void* handle_ = nullptr;
  char connect_string_[kMaxConnectString + 1] = {};
};

using ConnectionRef = std::shared_ptr<ControllerConnection>;

// The handle an application receives for a connection.
inline void* HandleOf(const ControllerConnection& connection) { return connection.handle(); }

// The live, open connection behind a handle, or null (null, stale, random,
// closed or reclaimed handles alike). Never reads memory the table does not
// hold.
ConnectionRef AcquireConnection(const void* handle);
// Whether AcquireConnection would succeed at this moment.
bool IsValidHandle(const void* handle);

// Builds the table, 256 empty entries, unless it exists already (start-up;
// every other function builds it on first use too).
void CreateConnectionTable();

// A new entry holding a new, not yet initialised connection, or null when the
// table has no empty entry and no closed connection to reclaim (20005).
ConnectionRef AllocConnection();
// Takes the connection out of the table at once (a failed open); its memory
// goes with the last ref.
void FreeConnection(const ConnectionRef& connection);
// Every connection out of the table, released (library unload).
void ReleaseAllConnections();

// Sets up a freshly allocated connection for link_type and connect_string
// and opens its transport: 0, 20002 (unknown link type or refused string) or
// the transport's error. On an error the marker stays 0.
int32_t InitConnection(uint8_t link_type, const char* connect_string, ControllerConnection& connection);
// Opens (or reopens) the transport.
int32_t OpenTransport(ControllerConnection& connection);
// Marks the connection closed and releases its transport (threads stopped,
// device and sockets closed). Runs when the last ref goes, so no call can be
// using the connection any more: it takes none of its locks.
void ReleaseConnection(ControllerConnection& connection);
// Closes the connection (takes basic, transaction and device lock, in order),
// then lets each family state wake its waiters (FamilyState::OnClose); the
// object stays in the table. Closing a closed connection does nothing.
int32_t CloseConnection(ControllerConnection& connection);

// Receives every complete push message (the bytes after the function code) on
// the receive thread, with the owning connection kept alive for the call.
using PushHandler = void (*)(ControllerConnection& connection, const uint8_t* message);
void SetPushHandler(PushHandler handler);

// Test and diagnostic view of the table.
size_t ConnectionTableUsed();
bool ConnectionInTable(const void* handle);

}  // namespace korvan::connection
