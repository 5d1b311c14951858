#include "connection/connection.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "platform/tick.h"

namespace korvan::connection {
namespace {

std::atomic<PushHandler> g_push_handler{nullptr};

LinkCore& CoreOf(link::LinkEngine& engine) { return *static_cast<LinkCore*>(engine.owner()); }

int32_t EngineSend(link::LinkEngine& engine, const uint8_t* frame, uint32_t length) {
  LinkCore& core = CoreOf(engine);
  if (!core.transport) return kErrUnknown;
  // On every link, Ethernet included: a signal left from an earlier sending
  // (whose reply came before its wait began, so the wait was skipped) would
  // otherwise end this sending's wait at once and cause a needless resend.
  core.reply_event.Reset();
  return core.transport->Send(frame, length);
}

int32_t EngineWait(link::LinkEngine& engine, uint32_t ms) {
  LinkCore& core = CoreOf(engine);
  return core.transport ? core.transport->Wait(ms) : kErrUnknown;
}

void EngineOnReply(link::LinkEngine& engine) { CoreOf(engine).reply_event.Set(); }

void EngineOnChunk(link::LinkEngine& engine) {
  CoreOf(engine).last_chunk_tick.store(platform::Tick(), std::memory_order_relaxed);
}

bool EngineIsStale(link::LinkEngine& engine, const uint8_t*, uint32_t) {
  uint32_t last = CoreOf(engine).last_chunk_tick.load(std::memory_order_relaxed);
  return platform::Tick() - last >= kStaleChunkMs;
}

void EngineOnPush(link::LinkEngine& engine, const uint8_t* message) {
  PushHandler handler = g_push_handler.load(std::memory_order_acquire);
  if (!handler) return;
  // Holding a ref keeps the connection alive for the handler even if the
  // application closes and reclaims it meanwhile.
  if (ConnectionRef owner = CoreOf(engine).owner.lock()) handler(*owner, message);
}

// One entry of the table. Its lock guards the two fields; a handle check
// takes only the lock of the entry the handle names.
struct Entry {
  std::mutex mutex;
  ConnectionRef connection;
  uint64_t serial = 0;  // of the connection held
};

struct Table {
  // Allocation, freeing and the release at unload, one at a time; taken
  // before an entry's lock, never while holding one.
  std::mutex changes;
  std::array<Entry, kTableSize> entries;
  uint64_t next_serial = 1;  // under `changes`
};

Table& TheTable() {
  // Never destroyed: connections must not be torn down by static destruction
  // while transport threads may still run (unload releases them explicitly).
  static Table* table = new Table;
  return *table;
}

// A handle is the entry's index in the low 8 bits and the connection's serial
// above them; serials start at 1, so no handle is null, and 56 bits of them
// never run out.
static_assert(kTableSize == 256);
void* MakeHandle(size_t index, uint64_t serial) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>((serial << 8) | index));
}
size_t IndexOf(const void* handle) { return reinterpret_cast<uintptr_t>(handle) & 0xFF; }
uint64_t SerialOf(const void* handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)) >> 8; }

// Runs fn(entry) under the lock of the entry the handle names, when that
// entry holds the handle's connection; false otherwise.
template <typename Fn>
bool WithEntryOf(const void* handle, Fn fn) {
  if (!handle || SerialOf(handle) == 0) return false;
  Entry& e = TheTable().entries[IndexOf(handle)];
  std::lock_guard<std::mutex> lock(e.mutex);
  if (!e.connection || e.serial != SerialOf(handle)) return false;
  fn(e);
  return true;
}

// Closed, and nobody but the table holds it (no call in progress, not an
// open under way). Called with the entry's lock held, so no handle check can
// be copying it meanwhile.
bool Reclaimable(const ConnectionRef& c) { return c && !c->IsOpen() && c.use_count() == 1; }

// Empties the entry; its connection goes to `out`, to be released outside
// every lock.
void Empty(Entry& e, std::vector<ConnectionRef>& out) {
  out.push_back(std::move(e.connection));
  e.connection = nullptr;
  e.serial = 0;
}

}  // namespace

void SetPushHandler(PushHandler handler) { g_push_handler.store(handler, std::memory_order_release); }

ControllerConnection::ControllerConnection() : core(std::make_shared<LinkCore>()) {}

ControllerConnection::~ControllerConnection() { ReleaseConnection(*this); }

void ReleaseConnection(ControllerConnection& connection) {
  connection.marker.store(0, std::memory_order_release);
  connection.keep_alive.Stop();
  if (connection.transport) {
    connection.transport->Release();
    connection.transport.reset();
  }
  connection.core->transport = nullptr;
}

void ControllerConnection::set_connect_string(const char* text) {
  size_t n = text ? strnlen(text, kMaxConnectString) : 0;
  std::memcpy(connect_string_, text ? text : "", n);
  connect_string_[n] = '\0';
}

ConnectionRef AcquireConnection(const void* handle) {
  ConnectionRef c;
  // A closed connection is never copied out: its use count must show only
  // calls still under way, which the reclaim waits for.
  WithEntryOf(handle, [&](Entry& e) {
    if (e.connection->IsOpen()) c = e.connection;
  });
  return c;
}

void CreateConnectionTable() { (void)TheTable(); }

bool IsValidHandle(const void* handle) { return AcquireConnection(handle) != nullptr; }

ConnectionRef AllocConnection() {
  Table& t = TheTable();
  std::vector<ConnectionRef> reclaimed;  // released outside the locks
  reclaimed.reserve(4);
  ConnectionRef fresh;
  std::lock_guard<std::mutex> changes(t.changes);
  {
    const uint32_t now = platform::Tick();
    Entry* free_entry = nullptr;
    Entry* oldest = nullptr;
    uint32_t oldest_age = 0;
    for (Entry& e : t.entries) {
      std::lock_guard<std::mutex> lock(e.mutex);
      if (Reclaimable(e.connection)) {
        const uint32_t age = now - e.connection->closed_at.load();
        if (age > kReclaimAfterMs) {
          Empty(e, reclaimed);
        } else if (!oldest || age > oldest_age) {
          // Full: the connection closed longest ago gives way (first wins a
          // tie).
          oldest = &e;
          oldest_age = age;
        }
      }
      if (!e.connection && !free_entry) free_entry = &e;
    }
    Entry* entry = free_entry ? free_entry : oldest;
    if (!entry) return nullptr;
    try {
      fresh = std::make_shared<ControllerConnection>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    const uint64_t serial = t.next_serial++;
    fresh->set_handle(MakeHandle(static_cast<size_t>(entry - t.entries.data()), serial));
    fresh->closed_at.store(now);
    fresh->core->owner = fresh;
    std::lock_guard<std::mutex> lock(entry->mutex);
    // The oldest closed connection may have been taken up by a call since
    // the scan; then there is no room after all.
    if (entry->connection && !Reclaimable(entry->connection)) return nullptr;
    if (entry->connection) Empty(*entry, reclaimed);
    entry->connection = fresh;
    entry->serial = serial;
  }
  return fresh;
}

void FreeConnection(const ConnectionRef& connection) {
  if (!connection) return;
  connection->marker.store(0, std::memory_order_release);
  std::vector<ConnectionRef> out;
  Table& t = TheTable();
  std::lock_guard<std::mutex> changes(t.changes);
  Entry& e = t.entries[IndexOf(connection->handle())];
  std::lock_guard<std::mutex> lock(e.mutex);
  if (e.connection == connection) Empty(e, out);
}

void ReleaseAllConnections() {
  std::vector<ConnectionRef> all;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> changes(t.changes);
    for (Entry& e : t.entries) {
      std::lock_guard<std::mutex> lock(e.mutex);
      if (e.connection) Empty(e, all);
    }
  }
  // Out of the table nobody can pin them any more. One that a call still
  // uses is closed, which waits for that call; the others go at once (a
  // BASIC semaphore the application left taken does not hold up the unload).
  for (ConnectionRef& c : all) {
    if (c.use_count() > 1) CloseConnection(*c);
    c.reset();
  }
}

int32_t InitConnection(uint8_t link_type, const char* connect_string, ControllerConnection& c) {
  if (!connect_string) return kErrBadArgument;
  LinkCore& core = *c.core;
  c.marker.store(0);
  c.auto_close_threshold.store(kDefaultAutoClose);
  c.consecutive_timeouts.store(0);
  core.link_fault.store(0);
  c.set_timeout(kDefaultTimeoutMs);

  link::LinkEngine& engine = core.engine;
  int32_t rc = engine.Init(link_type == kLinkEthernet ? link::kFramingTcp : link::kFramingRtu, link::kFrameCapacity,
                           core.transmit, core.reply, core.receive);
  if (rc != kOk) return rc;
  engine.SetOwner(&core);
  link::LinkCallbacks callbacks;
  callbacks.send = EngineSend;
  callbacks.wait = EngineWait;
  callbacks.on_reply = EngineOnReply;
  callbacks.on_chunk = EngineOnChunk;
  callbacks.is_stale = EngineIsStale;
  callbacks.on_push = EngineOnPush;
  engine.SetCallbacks(callbacks);
  engine.SetRetry(2, kDefaultTimeoutMs);
  engine.SetLinkType(link_type);
  core.link_type = link_type;
  core.last_chunk_tick.store(platform::Tick());

  c.set_connect_string(connect_string);
  if (c.transport) ReleaseConnection(c);
  c.transport = MakeTransport(link_type, c.core);
  if (!c.transport) return kErrBadArgument;
  core.transport = c.transport.get();
  std::string text = c.connect_string();
  rc = c.transport->Parse(text);
  if (rc != kOk) return rc;
  c.set_connect_string(text.c_str());

  rc = OpenTransport(c);
  if (rc != kOk) return rc;
  c.marker.store(kValidMarker, std::memory_order_release);
  return kOk;
}

int32_t OpenTransport(ControllerConnection& connection) {
  if (!connection.transport) return kErrBadArgument;
  connection.keep_alive.Stop();
  if (int32_t rc = connection.transport->Open(); rc != kOk) return rc;
  const uint32_t interval = connection.transport->KeepAliveMs();
  if (interval > 0 && !connection.keep_alive.Start(connection.core->owner, interval)) return kErrOs;
  return kOk;
}

int32_t CloseConnection(ControllerConnection& c) {
  // No keep-alive starts while the close waits for the locks; one under way
  // ends before the close can take the transaction lock.
  c.keep_alive.RequestStop();
  c.basic.Wait();
  c.transaction_lock.Wait();
  c.core->device_lock.Wait();
  const bool closing = c.IsOpen();
  if (closing) {
    c.marker.store(0, std::memory_order_release);
    c.closed_at.store(platform::Tick());
    if (c.transport) c.transport->Close();
  }
  c.transaction_lock.Release();
  c.basic.Release();
  c.core->device_lock.Release();
  c.keep_alive.Stop();
  if (closing) c.families().CloseAll();
  return kOk;
}

size_t ConnectionTableUsed() {
  size_t n = 0;
  for (Entry& e : TheTable().entries) {
    std::lock_guard<std::mutex> lock(e.mutex);
    n += e.connection ? 1 : 0;
  }
  return n;
}

bool ConnectionInTable(const void* handle) {
  return WithEntryOf(handle, [](Entry&) {});
}

}  // namespace korvan::connection
