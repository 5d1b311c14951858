#pragma once
// The Ethernet transport (link type 2): TCP-framed link frames, one per UDP
// datagram, to port 502 of the controller's IPv4 address, from a socket bound
// to any local address and a port the system picks. A receive thread feeds
// the datagrams to the link engine (a requester waiting for its reply reads
// the socket itself, see Wait). The connection sends a keep-alive (command 0)
// every 2 seconds, never in the middle of a request.
#include <cstdint>
#include <memory>
#include <string>

#include "connection/transport.h"
#include "platform/thread.h"

namespace korvan::connection {

// Controllers listen on this port whatever the connection string says.
inline constexpr uint16_t kControllerPort = 502;
inline constexpr uint32_t kEthernetAttempts = 20;
inline constexpr uint32_t kEthernetBaseWaitMs = 30;
inline constexpr uint32_t kKeepAliveMs = 2000;
// Larger than any frame; a longer datagram is cut here.
inline constexpr uint32_t kDatagramBuffer = 4096;

// The controller address of an Ethernet connection string: the text before
// the first ":", strict dotted-decimal (no name lookup), and neither 0.0.0.0,
// multicast nor broadcast, which are no controller's address. False
// otherwise.
bool ParseControllerAddress(const std::string& connect_string, uint32_t* address, std::string* text = nullptr);

class EthernetTransport : public Transport {
 public:
  explicit EthernetTransport(std::shared_ptr<LinkCore> core);
  ~EthernetTransport() override;

  // "a.b.c.d" or "a.b.c.d:anything" (ParseControllerAddress); anything else
  // is refused with 20002 rather than sent to a made-up address.
  int32_t Parse(std::string& connect_string) override;
  int32_t Open() override;
  int32_t Send(const uint8_t* frame, uint32_t length) override;
  // Reads the socket on the requesting thread while a request waits (see the
  // .cpp); ends early when the reply is in, 0 either way.
  int32_t Wait(uint32_t ms) override;
  void Close() override;
  uint32_t KeepAliveMs() const override { return kKeepAliveMs; }

  // The controller address (host byte order) and its text, after Parse.
  uint32_t address() const { return address_; }
  const std::string& address_text() const { return address_text_; }
  // The local port the socket is bound to; 0 when not open.
  uint16_t local_port() const;

  // State shared with the receive thread (it may outlive the transport when
  // a close has to give up waiting for it).
  struct Shared;

 private:
  void StopThreads();

  uint32_t address_ = 0;
  std::string address_text_;
  std::shared_ptr<Shared> shared_;
  platform::Thread receive_thread_;
};

// The factory of link type 2; the transport table holds it from its start.
std::unique_ptr<Transport> MakeEthernetTransport(std::shared_ptr<LinkCore> core);

}  // namespace korvan::connection
