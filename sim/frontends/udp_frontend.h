#pragma once
// The simulator on UDP: TCP-framed requests in datagrams to one IPv4 address
// and port (502 by default), each answered to its sender. One thread receives,
// hands each frame to the controller (several frames in one datagram in
// order), applies the faults and sends the replies, holding back delayed ones
// until they are due. A second socket on the same address, any port, serves
// the "reply from another port" fault.
//
// Search probes ("Get IPAddr") are answered from the front-end's address
// with that address in dotted form: probes sent to the address, and, on an
// address that is not loopback, broadcasts to 255.255.255.255, which a third
// socket (shared with any other simulator of the same network) hears on a
// thread of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/thread.h"
#include "platform/udp_socket.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"

namespace korvan::sim {

struct UdpFrontEndOptions {
  uint32_t address = 0x7F000001;  // host byte order
  uint16_t port = 502;
  // One line per exchange when set; called on the front-end's threads, one
  // call at a time.
  std::function<void(const std::string&)> log;
  // Search probes are answered search_delay_ms late, or not at all when
  // search_reply is clear (SetSearchReply changes both later).
  bool search_reply = true;
  uint32_t search_delay_ms = 0;
};

class UdpFrontEnd {
 public:
  // The controller must use TCP framing. Faults may be null (none).
  UdpFrontEnd(std::shared_ptr<Controller> controller, std::shared_ptr<FaultInjector> faults);
  UdpFrontEnd(const UdpFrontEnd&) = delete;
  UdpFrontEnd& operator=(const UdpFrontEnd&) = delete;
  ~UdpFrontEnd();

  // Binds and starts the thread. False (with a reason in error) when the
  // address cannot be bound or the thread not started; nothing is left open.
  bool Start(const UdpFrontEndOptions& options, std::string* error = nullptr);
  // Ends the thread; replies still held back are dropped.
  void Stop();
  bool running() const;

  platform::Ipv4Endpoint endpoint() const;        // where requests arrive
  platform::Ipv4Endpoint other_endpoint() const;  // the second socket
  // True when broadcast search probes reach this front-end.
  bool hears_broadcasts() const;
  // How search probes are answered from now on.
  void SetSearchReply(bool answer, uint32_t delay_ms = 0);

  // The sender of the latest datagram, if any arrived.
  std::optional<platform::Ipv4Endpoint> last_peer() const;

  // Sends a push message now, unasked, to `to` or to the latest sender,
  // with the controller's next push sequence number or the given one.
  // False when there is nobody to send to or it could not be sent.
  bool SendPush(uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                std::optional<uint16_t> sequence = std::nullopt);
  bool SendPushTo(const platform::Ipv4Endpoint& to, uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                  std::optional<uint16_t> sequence = std::nullopt);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  platform::Thread thread_;
  platform::Thread broadcast_thread_;
};

}  // namespace korvan::sim
