/*
 * Wraps an IPv4 UDP socket in a POSIX descriptor, keeping addresses and ports in host byte order
 * and converting them only at the system calls. Receives come in three forms: ReceiveFrom waits
 * with poll, ReceiveNow and Peek never block, and ReceiveWatch waits through epoll on the socket
 * plus an eventfd so that Suspend can release a waiter. Close shuts the socket down before closing
 * it.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/event.h"

namespace korvan::platform {
namespace {
sockaddr_in ToSockaddr(const Ipv4Endpoint& ep) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(ep.port);
  sa.sin_addr.s_addr = htonl(ep.address);
  return sa;
}
}  // namespace

bool ParseIpv4(const std::string& text, uint32_t* address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

std::string FormatIpv4(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Create() {
  Close();
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd_ >= 0;
}

bool UdpSocket::Bind(const Ipv4Endpoint& local) {
  sockaddr_in sa = ToSockaddr(local);
  return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool UdpSocket::SetBroadcast(bool on) {
  int v = on ? 1 : 0;
  return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0;
}

bool UdpSocket::SetReuseAddress(bool on) {
  int v = on ? 1 : 0;
  return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0;
}

bool UdpSocket::SetReceiveBuffer(uint32_t bytes) {
  // Clamped so that values above INT32_MAX do not turn negative in the int that setsockopt takes.
  int v = static_cast<int>(std::min<uint32_t>(bytes, INT32_MAX));
  return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &v, sizeof v) == 0;
}

Ipv4Endpoint UdpSocket::LocalEndpoint() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // Returns an all-zero endpoint when there is no socket or the query fails.
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

int UdpSocket::SendTo(std::span<const uint8_t> data, const Ipv4Endpoint& to) {
  if (fd_ < 0) return -1;
  sockaddr_in sa = ToSockaddr(to);
  // MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
  ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n < 0 ? -1 : static_cast<int>(n);
}

int UdpSocket::ReceiveFrom(std::span<uint8_t> buffer, Ipv4Endpoint* from, uint32_t timeout_ms) {
  if (fd_ < 0) return -1;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms == kWaitForever ? -1 : static_cast<int>(timeout_ms));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return -2;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) {
      // A datagram taken between poll and recvfrom sends the loop back to poll, which starts the
      // full timeout again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    if (from) *from = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
    return static_cast<int>(n);
  }
}

int UdpSocket::WaitReadable(uint32_t timeout_ms) {
  if (fd_ < 0) return -1;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms == kWaitForever ? -1 : static_cast<int>(timeout_ms));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Returns 1 when a datagram is readable, 0 on timeout and -1 on error; nothing is read.
    return r > 0 ? 1 : 0;
  }
}

namespace {
// Shared non-blocking receive that returns a datagram's length (0 is a valid empty datagram), -2
// when none is queued, 0 once the socket has been shut down, and -1 on error.
int ReceiveWithout(int fd, std::span<uint8_t> buffer, Ipv4Endpoint* from, int flags) {
  if (fd < 0) return -1;
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), flags | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n >= 0) {
      if (from) *from = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Nothing there; a socket that was shut down reads as ended, as a
    // blocking receive would see it.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) ? 0 : -2;
  }
}
}  // namespace

int UdpSocket::ReceiveNow(std::span<uint8_t> buffer, Ipv4Endpoint* from) {
  return ReceiveWithout(fd_, buffer, from, 0);
}

// Leaves the datagram queued and reports no sender.
int UdpSocket::Peek(std::span<uint8_t> buffer) { return ReceiveWithout(fd_, buffer, nullptr, MSG_PEEK); }

ReceiveWatch::~ReceiveWatch() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Keeps only the socket's descriptor number, so the socket has to stay open while the watch is in
// use.
bool ReceiveWatch::Create(const UdpSocket& socket) {
  if (epoll_fd_ >= 0 || socket.fd_ < 0) return false;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wake_fd_;
  if (epoll_fd_ < 0 || wake_fd_ < 0 || ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &e) != 0) return false;
  socket_fd_ = socket.fd_;
  Resume();
  return true;
}

// Returns 1 when the socket is readable, 2 when only the wake fired and 0 on timeout; the socket
// is registered level-triggered, so 1 repeats while datagrams stay queued.
int ReceiveWatch::Wait(uint32_t timeout_ms) {
  if (epoll_fd_ < 0) return -1;
  for (;;) {
    epoll_event e[2]{};
    int r = ::epoll_wait(epoll_fd_, e, 2, timeout_ms == kWaitForever ? -1 : static_cast<int>(timeout_ms));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    for (int i = 0; i < r; ++i) {
      if (e[i].data.fd == socket_fd_) return 1;
    }
    // The wake counter is drained only here, so a wake that arrives together with readable data is
    // reported by a later Wait.
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    return 2;
  }
}

// Removes the socket from the watch and wakes any blocked Wait, which returns 2; later Waits
// ignore the socket until Resume adds it back.
void ReceiveWatch::Suspend() {
  if (epoll_fd_ < 0) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, socket_fd_, nullptr);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void ReceiveWatch::Resume() {
  if (epoll_fd_ < 0) return;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = socket_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, socket_fd_, &e);
}

void UdpSocket::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void UdpSocket::Close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace korvan::platform
