#pragma once
// IPv4 UDP datagram socket.
#include <cstddef>
#include <cstdint>
#if defined(_WIN32)
#include <atomic>
#endif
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

class UdpSocket;

// Waits for datagrams on one socket for one thread (the socket's reader),
// and lets another thread take the socket out of that wait for a while and
// put it back: while a request waits for its reply on the requesting thread,
// the reader sleeps on instead of waking for the reply too.
class ReceiveWatch {
 public:
  ReceiveWatch() = default;
  ReceiveWatch(const ReceiveWatch&) = delete;
  ReceiveWatch& operator=(const ReceiveWatch&) = delete;
  ~ReceiveWatch();

  // Watches socket (which must outlive the watch); false when the system
  // refuses.
  bool Create(const UdpSocket& socket);
  // 1 when a datagram is in (or the socket was shut down), 2 when Suspend
  // was called since the last Wait, 0 when timeout_ms passed, -1 on error.
  int Wait(uint32_t timeout_ms);
  // Takes the socket out of the wait; the waiting thread wakes once (2) to
  // notice. Resume puts it back (a datagram that came meanwhile then ends
  // the wait at once).
  void Suspend();
  void Resume();

 private:
#if defined(_WIN32)
  const UdpSocket* socket_ = nullptr;
  void* wake_ = nullptr;  // event: a Suspend or Resume to look at
  std::atomic<bool> suspended_{false};
  std::atomic<bool> suspend_unseen_{false};
#else
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  int socket_fd_ = -1;
#endif
};

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  bool Create();                        // false: the system refused a socket
  bool Bind(const Ipv4Endpoint& local); // port 0 picks a free one
  bool SetBroadcast(bool on);
  // Lets several sockets bind the same address and port (set before Bind on
  // each); a broadcast reaches every one of them.
  bool SetReuseAddress(bool on);
  // Room for datagrams not yet read; the system may grant less.
  bool SetReceiveBuffer(uint32_t bytes);
#if defined(_WIN32)
  bool IsOpen() const { return socket_ != ~uintptr_t{0}; }
#else
  bool IsOpen() const { return fd_ >= 0; }
#endif
  Ipv4Endpoint LocalEndpoint() const;

  // Bytes sent, or -1.
  int SendTo(std::span<const uint8_t> data, const Ipv4Endpoint& to);
  // Bytes received, 0 when shut down, -1 on error, -2 when timeout_ms passed
  // (kWaitForever blocks).
  int ReceiveFrom(std::span<uint8_t> buffer, Ipv4Endpoint* from, uint32_t timeout_ms);

  // Waits until a datagram can be received (or the socket was shut down)
  // without taking it: 1 ready, 0 when timeout_ms passed, -1 on error.
  int WaitReadable(uint32_t timeout_ms);
  // The next datagram without waiting: bytes, 0 for an empty one or a shut
  // socket, -2 when none is there, -1 on error. Peek leaves it in place.
  int ReceiveNow(std::span<uint8_t> buffer, Ipv4Endpoint* from);
  int Peek(std::span<uint8_t> buffer);

  // Wakes a thread blocked in ReceiveFrom (it returns 0) without giving the
  // descriptor back, so that it cannot be reused under that thread.
  void Shutdown();
  void Close();

 private:
  friend class ReceiveWatch;
#if defined(_WIN32)
  uintptr_t socket_ = ~uintptr_t{0};
  // Set whenever datagrams arrive (the system's network events).
  void* readable_ = nullptr;
  // Set by Shutdown: every wait on the socket ends.
  void* shut_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace korvan::platform
