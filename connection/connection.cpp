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

struct Table {
  std::mutex mutex;
  std::array<ConnectionRef, kTableSize> entries;
};

Table& TheTable() {
  // Never destroyed: connections must not be torn down by static destruction
  // while transport threads may still run (unload releases them explicitly).
  static Table* table = new Table;
  return *table;
}

// Closed, and nobody but the table holds it (no call in progress, not an
// open under way).
bool Reclaimable(const ConnectionRef& c) { return c && !c->IsOpen() && c.use_count() == 1; }

}  // namespace

void SetPushHandler(PushHandler handler) { g_push_handler.store(handler, std::memory_order_release); }

ControllerConnection::ControllerConnection() : core(std::make_shared<LinkCore>()) {}

ControllerConnection::~ControllerConnection() { ReleaseConnection(*this); }

void ReleaseConnection(ControllerConnection& connection) {
  connection.marker.store(0, std::memory_order_release);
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
  if (!handle) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const ConnectionRef& c : t.entries) {
    if (c.get() == handle) return c->IsOpen() ? c : nullptr;
  }
  return nullptr;
}

void CreateConnectionTable() { (void)TheTable(); }

bool IsValidHandle(const void* handle) { return AcquireConnection(handle) != nullptr; }

ConnectionRef AllocConnection() {
  Table& t = TheTable();
  std::vector<ConnectionRef> reclaimed;  // released outside the table lock
  ConnectionRef fresh;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    uint32_t now = platform::Tick();
    reclaimed.reserve(4);
    for (ConnectionRef& c : t.entries) {
      if (Reclaimable(c) && now - c->closed_at.load() > kReclaimAfterMs) reclaimed.push_back(std::move(c));
    }
    ConnectionRef* slot = nullptr;
    for (ConnectionRef& c : t.entries) {
      if (!c) {
        slot = &c;
        break;
      }
    }
    if (!slot) {
      // Full: the connection closed longest ago gives way (first wins a tie).
      uint32_t oldest = 0;
      for (ConnectionRef& c : t.entries) {
        if (!Reclaimable(c)) continue;
        uint32_t age = now - c->closed_at.load();
        if (!slot || age > oldest) {
          slot = &c;
          oldest = age;
        }
      }
      if (!slot) return nullptr;
      reclaimed.push_back(std::move(*slot));
    }
    try {
      fresh = std::make_shared<ControllerConnection>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    fresh->closed_at.store(now);
    fresh->core->owner = fresh;
    *slot = fresh;
  }
  return fresh;
}

void FreeConnection(const ConnectionRef& connection) {
  if (!connection) return;
  connection->marker.store(0, std::memory_order_release);
  ConnectionRef out;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (ConnectionRef& c : t.entries) {
      if (c == connection) {
        out = std::move(c);
        break;
      }
    }
  }
}

void ReleaseAllConnections() {
  std::vector<ConnectionRef> all;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (ConnectionRef& c : t.entries) {
      if (c) all.push_back(std::move(c));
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
  return connection.transport->Open();
}

int32_t CloseConnection(ControllerConnection& c) {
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
  if (closing) c.families().CloseAll();
  return kOk;
}

size_t ConnectionTableUsed() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  size_t n = 0;
  for (const ConnectionRef& c : t.entries) n += c ? 1 : 0;
  return n;
}

bool ConnectionInTable(const void* handle) {
  if (!handle) return false;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const ConnectionRef& c : t.entries) {
    if (c.get() == handle) return true;
  }
  return false;
}

}  // namespace korvan::connection
