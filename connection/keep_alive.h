#pragma once
// The connection's keep-alive: while the connection is open, a command-0
// message without a reply every interval, sent through the transaction layer
// so that it never falls in the middle of a request. The transport says
// whether its link wants one and how often (Transport::KeepAliveMs); the
// connection owns the timer and starts it with the transport.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/thread.h"

namespace korvan::connection {

class ControllerConnection;

class KeepAlive {
 public:
  KeepAlive() = default;
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;
  ~KeepAlive() { Stop(); }

  // Stops an earlier timer first. The thread holds the connection only for
  // each sending (connection.lock()), so it never keeps a connection alive.
  bool Start(std::weak_ptr<ControllerConnection> connection, uint32_t interval_ms);
  // Tells the thread to end without waiting for it (safe under the
  // connection's locks: the thread may be waiting for one).
  void RequestStop();
  // RequestStop, then gives the thread kThreadStopMs to end. Closes on
  // several threads (a caller's, an auto-close, the keep-alive's own) may
  // stop it at once.
  void Stop();

 private:
  struct Shared;
  // Guards the two members, not the waiting: a stop takes them out first.
  std::mutex mutex_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace korvan::connection
