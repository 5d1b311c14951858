#pragma once
// Loopback addresses for tests. Every test process walks its own stretch of
// 127.1.0.1 - 127.254.255.254, starting at a point derived from its process
// id, and takes an address only after binding it, so parallel test processes
// (and tests within one process) never share one.
#include <cstdint>
#include <string>

#include "platform/udp_socket.h"

namespace korvan::testsupport {

// The next address of this process's stretch (host byte order). Not yet
// bound: callers bind-probe it.
uint32_t NextLoopbackCandidate();

// Creates socket and binds it to port on a free loopback address; returns
// the address, or 0 when none of `attempts` candidates could be bound.
uint32_t BindFreeLoopback(platform::UdpSocket* socket, uint16_t port = 502, int attempts = 512);

std::string LoopbackText(uint32_t address);

// A loopback address where nothing answers on port 502: a bound socket holds
// it for the test's lifetime and never reads, so no other test takes it.
class SilentLoopback {
 public:
  SilentLoopback() { address_ = BindFreeLoopback(&socket_); }
  bool ok() const { return address_ != 0; }
  uint32_t address() const { return address_; }
  std::string text() const { return LoopbackText(address_); }

 private:
  platform::UdpSocket socket_;
  uint32_t address_ = 0;
};

}  // namespace korvan::testsupport
