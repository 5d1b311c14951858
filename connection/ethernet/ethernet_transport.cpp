#include "connection/ethernet/ethernet_transport.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "frame/error_codes.h"
#include "platform/tick.h"
#include "platform/udp_socket.h"

namespace korvan::connection {

struct EthernetTransport::Shared {
  explicit Shared(std::shared_ptr<LinkCore> c) : core(std::move(c)) {}
  const std::shared_ptr<LinkCore> core;
  // Closed when the last owner lets go, so a thread that outlives its close
  // never reads from a descriptor number that has been handed out again.
  platform::UdpSocket socket;
  // The receive thread's wait on the socket; a waiting requester takes the
  // socket out of it (see Wait).
  platform::ReceiveWatch watch;
  // Held by whoever reads the socket and feeds the engine, so that calls of
  // Feed never overlap.
  std::mutex feed;
  // The socket is out of the receive thread's wait (changed under feed).
  std::atomic<bool> suspended{false};
  std::atomic<bool> running{false};
};

namespace {

// How soon after the last request the receive thread reads the socket again.
constexpr uint32_t kTakeBackMs = 2;
// How long a requester waits for the receive thread to finish feeding before
// it leaves the reading to it (its push handler may be busy for long).
constexpr uint32_t kFeedLockMs = 1;

using Shared = EthernetTransport::Shared;

// One datagram holds whole frames: what an earlier one left unfinished can
// never be completed by this one.
void FeedDatagram(LinkCore& core, const uint8_t* bytes, int n) {
  core.engine.DiscardFrame();
  FeedEngine(core, bytes, static_cast<uint32_t>(n));
}

// The feed lock within kFeedLockMs (yielding to its holder meanwhile).
bool TakeFeedLock(std::unique_lock<std::mutex>& lock) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFeedLockMs);
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

void ReceiveLoop(const std::shared_ptr<Shared>& s) {
  LinkCore& core = *s->core;
  uint8_t buffer[kDatagramBuffer];
  while (s->running.load(std::memory_order_acquire)) {
    int ready = s->watch.Wait(s->suspended.load() ? kTakeBackMs : platform::kWaitForever);
    if (ready < 0) break;
    if (ready == 2) continue;  // a requester took the socket
    if (ready == 0) {
      // No request is reading the socket (the feed lock is free): take it
      // back, so that what comes while requests pause is read at once.
      std::unique_lock<std::mutex> lock(s->feed, std::try_to_lock);
      if (lock.owns_lock() && s->suspended.load()) {
        s->watch.Resume();
        s->suspended.store(false);
      }
      continue;
    }
    int n;
    {
      std::lock_guard<std::mutex> lock(s->feed);
      n = s->socket.ReceiveNow(std::span<uint8_t>(buffer, sizeof buffer), nullptr);
      if (n > 0) FeedDatagram(core, buffer, n);
    }
    // Nothing there: a waiting requester took it.
    if (n > 0 || n == -2) continue;
    // An empty datagram from anybody must not end the connection's receive
    // path; only the close (which clears running first) or a failing socket.
    if (n == 0 && s->running.load(std::memory_order_acquire)) continue;
    break;
  }
  OnReplyIfWaiting(core);
}

}  // namespace

EthernetTransport::EthernetTransport(std::shared_ptr<LinkCore> core) : Transport(std::move(core)) {}

EthernetTransport::~EthernetTransport() { StopThreads(); }

bool ParseControllerAddress(const std::string& connect_string, uint32_t* address, std::string* text) {
  std::string head = connect_string.substr(0, connect_string.find(':'));
  uint32_t a = 0;
  if (!platform::ParseIpv4(head, &a)) return false;
  // A link reaches one controller: "any", multicast and the limited
  // broadcast address are no controller's address.
  if (a == 0 || a == 0xFFFFFFFFu || (a >> 28) == 0xE) return false;
  *address = a;
  if (text) *text = std::move(head);
  return true;
}

int32_t EthernetTransport::Parse(std::string& connect_string) {
  if (!ParseControllerAddress(connect_string, &address_, &address_text_)) return kErrBadArgument;
  core().engine.SetRetry(kEthernetAttempts, kEthernetBaseWaitMs);
  return kOk;
}

int32_t EthernetTransport::Open() {
  StopThreads();
  auto s = std::make_shared<Shared>(shared_core());
  if (!s->socket.Create()) return kErrOs;
  if (!s->socket.Bind({0, 0})) return kErrEth;
  if (!s->watch.Create(s->socket)) return kErrOs;
  s->running.store(true, std::memory_order_release);
  shared_ = s;
  if (!receive_thread_.Start([s] { ReceiveLoop(s); })) return kErrOs;
  return kOk;
}

int32_t EthernetTransport::Send(const uint8_t* frame, uint32_t length) {
  // Send and Close both run under the transaction lock.
  Shared* s = shared_.get();
  if (!s) return kErrUnknown;
  const platform::Ipv4Endpoint to{address_, kControllerPort};
  const uint32_t start = platform::Tick();
  for (;;) {
    // A datagram goes whole or not at all.
    if (s->socket.SendTo(std::span<const uint8_t>(frame, length), to) == static_cast<int>(length)) return kOk;
    if (platform::TicksSince(start) >= core().timeout_ms.load(std::memory_order_relaxed)) return kErrSendFailed;
    // The system refused it (buffers full, no route): try again shortly
    // rather than spin on a core until the time-out.
    platform::SleepMs(1);
  }
}

int32_t EthernetTransport::Wait(uint32_t ms) {
  // Handing a reply from the receive thread to a sleeping requester costs a
  // thread wake-up, about as much as the whole exchange on a local network.
  // So while a request waits, the requester reads the socket itself: it takes
  // the socket out of the receive thread's wait (which sleeps on, unwoken)
  // and feeds the engine under the feed lock. Back-to-back requests leave the
  // socket out between them; the receive thread takes it back once no
  // request has held the feed lock for kTakeBackMs.
  //
  // Push messages stay with the receive thread, where the push handler
  // expects to run: a datagram that may hold one (any 0x49 byte) is given
  // back to it, and so is the reading when the receive thread holds the lock
  // for long (its push handler may even be waiting for this connection). The
  // requester then waits on the reply event as every transport does.
  Shared* s = shared_.get();
  if (!s || receive_thread_.IsCurrent()) return Transport::Wait(ms);
  const uint32_t start = platform::Tick();
  bool leave_to_receive_thread = true;
  std::unique_lock<std::mutex> lock(s->feed, std::defer_lock);
  if (TakeFeedLock(lock)) {
    leave_to_receive_thread = false;
    uint8_t buffer[kDatagramBuffer];
    const std::span<uint8_t> span(buffer, sizeof buffer);
    if (!s->suspended.load()) {
      // Flag first: the receive thread wakes from the suspension and must
      // then find it flagged, or it would wait for good on nothing.
      s->suspended.store(true);
      s->watch.Suspend();
    }
    while (core().engine.waiting()) {
      const uint32_t spent = platform::TicksSince(start);
      if (spent >= ms || s->socket.WaitReadable(ms - spent) <= 0) break;
      int n = s->socket.Peek(span);
      if (n > 0 && link::MayHoldPush(buffer, static_cast<size_t>(n))) {
        leave_to_receive_thread = true;
        break;
      }
      n = s->socket.ReceiveNow(span, nullptr);
      if (n > 0)
        FeedDatagram(core(), buffer, n);
      else if (n == -1 || !s->running.load(std::memory_order_acquire))
        break;
    }
    if (leave_to_receive_thread) {
      s->watch.Resume();
      s->suspended.store(false);
    }
    lock.unlock();
  }
  const uint32_t spent = platform::TicksSince(start);
  if (leave_to_receive_thread && core().engine.waiting() && spent < ms) Transport::Wait(ms - spent);
  return kOk;
}

void EthernetTransport::Close() { StopThreads(); }

uint16_t EthernetTransport::local_port() const { return shared_ ? shared_->socket.LocalEndpoint().port : 0; }

void EthernetTransport::StopThreads() {
  std::shared_ptr<Shared> s = std::move(shared_);
  if (s) {
    s->running.store(false, std::memory_order_release);
    // Ends a receive in progress; the descriptor stays until the receive
    // thread has let go of it. (No request reads the socket: the close holds
    // the transaction lock; the receive thread's wait must see it at once.)
    s->socket.Shutdown();
    s->watch.Resume();
  }
  receive_thread_.Stop(kThreadStopMs);
}

std::unique_ptr<Transport> MakeEthernetTransport(std::shared_ptr<LinkCore> core) {
  return std::make_unique<EthernetTransport>(std::move(core));
}

}  // namespace korvan::connection
