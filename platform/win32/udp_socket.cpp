// UDP sockets on Winsock. Every wait is on event objects, so that Shutdown
// (and a ReceiveWatch's Suspend and Resume) can end it from another thread:
// the socket's network events set `readable_` when datagrams arrive, Shutdown
// sets `shut_`. Event selection makes the socket non-blocking, so every read
// first waits and then takes what is there.
#include "platform/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/event.h"
#include "platform/socket_layer.h"

namespace korvan::platform {
namespace {

sockaddr_in ToSockaddr(const Ipv4Endpoint& ep) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(ep.port);
  sa.sin_addr.s_addr = htonl(ep.address);
  return sa;
}

// Sockets may be made before the library's start-up has run (programs and
// tests that link the layers directly); the system counts every start.
bool SocketsStarted() {
  static const bool started = StartSocketLayer();
  return started;
}

bool Readable(SOCKET s) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval zero{0, 0};
  return select(0, &set, nullptr, nullptr, &zero) > 0;
}

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// What is left of a wait of timeout_ms begun at start (GetTickCount64).
DWORD Remaining(uint32_t timeout_ms, ULONGLONG start) {
  if (timeout_ms == kWaitForever) return INFINITE;
  ULONGLONG spent = GetTickCount64() - start;
  return spent >= timeout_ms ? 0 : static_cast<DWORD>(timeout_ms - spent);
}

// Waits until the socket is readable or shut (1), `extra` is set (2), or
// timeout_ms passes (0); -1 on error. With watch_reading false only shut and
// extra end the wait.
int WaitOn(SOCKET s, HANDLE readable, HANDLE shut, HANDLE extra, bool watch_reading, uint32_t timeout_ms) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (IsSet(shut)) return 1;
    if (watch_reading) {
      // Reset before looking: a datagram that arrives after the look sets
      // the event again. (The system posts the event for an empty socket
      // that receives; a socket with data in it is readable.)
      ResetEvent(readable);
      if (Readable(s)) return 1;
    }
    HANDLE handles[3];
    DWORD count = 0;
    handles[count++] = shut;
    const DWORD extra_at = count;
    if (extra) handles[count++] = extra;
    if (watch_reading) handles[count++] = readable;
    DWORD r = WaitForMultipleObjects(count, handles, FALSE, Remaining(timeout_ms, start));
    if (r == WAIT_TIMEOUT) return 0;
    if (r == WAIT_FAILED) return -1;
    if (extra && r == WAIT_OBJECT_0 + extra_at) return 2;
    // Shut or readable: look again.
  }
}

// Bytes, 0 for an empty datagram or a shut socket, -2 when none is there,
// -1 on error.
int ReceiveWithout(SOCKET s, HANDLE shut, std::span<uint8_t> buffer, Ipv4Endpoint* from, int flags) {
  if (s == INVALID_SOCKET) return -1;
  if (IsSet(shut)) return 0;
  for (;;) {
    sockaddr_in sa{};
    int len = sizeof sa;
    const int size = static_cast<int>(std::min<size_t>(buffer.size(), INT32_MAX));
    int n = recvfrom(s, reinterpret_cast<char*>(buffer.data()), size, flags, reinterpret_cast<sockaddr*>(&sa), &len);
    int error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    // A datagram larger than the buffer: its start, as other systems give it.
    if (error == WSAEMSGSIZE) {
      n = size;
      error = 0;
    }
    if (error == 0) {
      if (from) *from = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
      return n;
    }
    // An earlier datagram's "port unreachable" is no failure of this socket.
    if (error == WSAECONNRESET || error == WSAENETRESET || error == WSAEINTR) continue;
    if (error == WSAEWOULDBLOCK) return IsSet(shut) ? 0 : -2;
    return -1;
  }
}

}  // namespace

bool ParseIpv4(const std::string& text, uint32_t* address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

std::string FormatIpv4(uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
  return buf;
}

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Create() {
  Close();
  if (!SocketsStarted()) return false;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Otherwise an ICMP "port unreachable" for an earlier datagram fails the
  // next receive.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  HANDLE readable = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE shut = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!readable || !shut || WSAEventSelect(s, readable, FD_READ | FD_CLOSE) != 0) {
    if (readable) CloseHandle(readable);
    if (shut) CloseHandle(shut);
    closesocket(s);
    return false;
  }
  socket_ = s;
  readable_ = readable;
  shut_ = shut;
  return true;
}

bool UdpSocket::Bind(const Ipv4Endpoint& local) {
  sockaddr_in sa = ToSockaddr(local);
  if (!IsOpen()) return false;
  // Two sockets on one address and port would split the datagrams between
  // them; other systems refuse the second bind, and so does this one.
  BOOL exclusive = TRUE;
  setsockopt(socket_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  return bind(socket_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool UdpSocket::SetBroadcast(bool on) {
  BOOL v = on ? TRUE : FALSE;
  return IsOpen() && setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

// Windows' SO_REUSEADDR lets a second socket share the address and port, as
// the POSIX option does for UDP.
bool UdpSocket::SetReuseAddress(bool on) {
  BOOL v = on ? TRUE : FALSE;
  return IsOpen() && setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

bool UdpSocket::SetReceiveBuffer(uint32_t bytes) {
  int v = static_cast<int>(std::min<uint32_t>(bytes, INT32_MAX));
  return IsOpen() && setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

Ipv4Endpoint UdpSocket::LocalEndpoint() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (!IsOpen() || getsockname(socket_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

int UdpSocket::SendTo(std::span<const uint8_t> data, const Ipv4Endpoint& to) {
  if (!IsOpen() || IsSet(shut_) || data.size() > INT32_MAX) return -1;
  sockaddr_in sa = ToSockaddr(to);
  int n = sendto(socket_, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
                 reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n == SOCKET_ERROR ? -1 : n;
}

int UdpSocket::ReceiveFrom(std::span<uint8_t> buffer, Ipv4Endpoint* from, uint32_t timeout_ms) {
  if (!IsOpen()) return -1;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    int n = ReceiveWithout(socket_, shut_, buffer, from, 0);
    if (n != -2) return n;
    int ready = WaitOn(socket_, readable_, shut_, nullptr, true, Remaining(timeout_ms, start));
    if (ready == 0) return -2;
    if (ready < 0) return -1;
  }
}

int UdpSocket::WaitReadable(uint32_t timeout_ms) {
  if (!IsOpen()) return -1;
  return WaitOn(socket_, readable_, shut_, nullptr, true, timeout_ms);
}

int UdpSocket::ReceiveNow(std::span<uint8_t> buffer, Ipv4Endpoint* from) {
  return ReceiveWithout(socket_, shut_, buffer, from, 0);
}

int UdpSocket::Peek(std::span<uint8_t> buffer) { return ReceiveWithout(socket_, shut_, buffer, nullptr, MSG_PEEK); }

void UdpSocket::Shutdown() {
  if (!IsOpen()) return;
  shutdown(socket_, SD_BOTH);
  SetEvent(shut_);
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  closesocket(socket_);
  CloseHandle(readable_);
  CloseHandle(shut_);
  socket_ = INVALID_SOCKET;
  readable_ = nullptr;
  shut_ = nullptr;
}

ReceiveWatch::~ReceiveWatch() {
  if (wake_) CloseHandle(wake_);
}

bool ReceiveWatch::Create(const UdpSocket& socket) {
  if (wake_ || !socket.IsOpen()) return false;
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!wake_) return false;
  socket_ = &socket;
  return true;
}

int ReceiveWatch::Wait(uint32_t timeout_ms) {
  if (!wake_) return -1;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (suspend_unseen_.exchange(false)) return 2;
    int r = WaitOn(socket_->socket_, socket_->readable_, socket_->shut_, wake_, !suspended_.load(),
                   Remaining(timeout_ms, start));
    // The wake event: a Suspend to report, or a Resume after which the
    // socket is looked at again.
    if (r != 2) return r;
  }
}

void ReceiveWatch::Suspend() {
  if (!wake_) return;
  suspended_.store(true);
  suspend_unseen_.store(true);
  SetEvent(wake_);
}

void ReceiveWatch::Resume() {
  if (!wake_) return;
  suspended_.store(false);
  SetEvent(wake_);
}

}  // namespace korvan::platform
