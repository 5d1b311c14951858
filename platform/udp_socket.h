#pragma once
// IPv4 UDP datagram socket.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korvan::platform {

struct Ipv4Endpoint {
  uint32_t address = 0;  // host byte order
  uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

// Dotted-decimal text to address; false for anything else (no name lookup).
bool ParseIpv4(const std::string& text, uint32_t* address);
std::string FormatIpv4(uint32_t address);

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  bool Create();                        // false: the system refused a socket
  bool Bind(const Ipv4Endpoint& local); // port 0 picks a free one
  bool SetBroadcast(bool on);
  // Room for datagrams not yet read; the system may grant less.
  bool SetReceiveBuffer(uint32_t bytes);
  bool IsOpen() const { return fd_ >= 0; }
  Ipv4Endpoint LocalEndpoint() const;

  // Bytes sent, or -1.
  int SendTo(std::span<const uint8_t> data, const Ipv4Endpoint& to);
  // Bytes received, 0 when shut down, -1 on error, -2 when timeout_ms passed
  // (kWaitForever blocks).
  int ReceiveFrom(std::span<uint8_t> buffer, Ipv4Endpoint* from, uint32_t timeout_ms);

  // Wakes a thread blocked in ReceiveFrom (it returns 0) without giving the
  // descriptor back, so that it cannot be reused under that thread.
  void Shutdown();
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace korvan::platform
