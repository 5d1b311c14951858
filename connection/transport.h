#pragma once
// One Transport per link type carries whole frames to the controller and feeds
// what arrives to the link engine. The connection owns it (unique_ptr) and
// calls its steps at fixed points:
//   Parse    InitConnection: settings from the connection string
//   Open     OpenTransport: device or sockets, receive thread(s)
//   Send     the engine's Send (request side, under the transaction lock)
//   Wait     the engine's Wait (request side)
//   Close    CloseConnection (the connection's three locks are held)
//   Release  before the connection's memory goes; it may still be open
//
// Threads: anything a transport thread touches must be co-owned by the thread
// (the LinkCore, the transport's own shared state), because a thread that
// does not end within kThreadStopMs is detached, not killed. A receive
// thread that fails for good wakes a waiting request (OnReplyIfWaiting).
// Transports never call the transaction layer: a link that wants keep-alives
// says how often (KeepAliveMs), and the connection sends them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connection/link_core.h"

namespace korvan::connection {

// How long Close and Release give each transport thread to end.
inline constexpr uint32_t kThreadStopMs = 100;
inline constexpr size_t kMaxConnectString = 1023;

class Transport {
 public:
  explicit Transport(std::shared_ptr<LinkCore> core) : core_(std::move(core)) {}
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;

  // May rewrite the connection string (kept to kMaxConnectString characters)
  // and change the engine's attempts and base wait. 20002 refuses the string.
  virtual int32_t Parse(std::string& connect_string) = 0;
  // Closes earlier objects of this transport first; 0 or an error code.
  virtual int32_t Open() = 0;
  // One whole frame: 0, 20001 when not open, 20010 when sending fails. The
  // connection has reset the reply event just before.
  virtual int32_t Send(const uint8_t* frame, uint32_t length) = 0;
  // Default: wait on the reply event for at most ms, then 0 either way (the
  // engine looks at its own received flag).
  virtual int32_t Wait(uint32_t ms);
  // Close and Release may each run more than once and in either order
  // (Release always comes last, when the connection goes).
  virtual void Close() = 0;
  // Default: Close().
  virtual void Release();
  // How often the connection sends a keep-alive (command 0, no reply) while
  // it is open; 0 for none (the default).
  virtual uint32_t KeepAliveMs() const { return 0; }

 protected:
  LinkCore& core() { return *core_; }
  const std::shared_ptr<LinkCore>& shared_core() const { return core_; }

 private:
  std::shared_ptr<LinkCore> core_;
};

// Wakes a waiting request; for a receive thread whose link has failed.
void OnReplyIfWaiting(LinkCore& core);
// The receive path: the engine's Feed.
inline void FeedEngine(LinkCore& core, const uint8_t* bytes, uint32_t count) { core.engine.Feed(bytes, count); }

// Transport factories by link type. The real transports register here; tests
// register their own. A link type without a factory cannot be opened (20002).
using TransportFactory = std::function<std::unique_ptr<Transport>(std::shared_ptr<LinkCore> core)>;

// Replaces the factory for link_type; an empty factory removes it. Returns
// the previous one so that a test can put it back.
TransportFactory RegisterTransport(uint8_t link_type, TransportFactory factory);
// nullptr when no factory is registered or it made none.
std::unique_ptr<Transport> MakeTransport(uint8_t link_type, std::shared_ptr<LinkCore> core);

}  // namespace korvan::connection
