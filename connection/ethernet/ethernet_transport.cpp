#include "connection/ethernet/ethernet_transport.h"

#include <atomic>
#include <span>

#include "connection/connection.h"
#include "connection/transaction.h"
#include "frame/error_codes.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "platform/udp_socket.h"

namespace korvan::connection {

struct EthernetTransport::Shared {
  explicit Shared(std::shared_ptr<LinkCore> c) : core(std::move(c)) {}
  const std::shared_ptr<LinkCore> core;
  // Closed when the last owner lets go, so a thread that outlives its close
  // never reads from a descriptor number that has been handed out again.
  platform::UdpSocket socket;
  std::atomic<bool> running{false};
  // Manual reset: wakes the keep-alive thread at the close.
  platform::Event stop{true, false};
};

namespace {

using Shared = EthernetTransport::Shared;

// Command 0, no arguments; the engine writes the sequence number.
constexpr uint8_t kKeepAliveMessage[6] = {6, 0, 0, 0, 0, 0};

void ReceiveLoop(const std::shared_ptr<Shared>& s) {
  LinkCore& core = *s->core;
  uint8_t buffer[kDatagramBuffer];
  while (s->running.load(std::memory_order_acquire)) {
    int n = s->socket.ReceiveFrom(std::span<uint8_t>(buffer, sizeof buffer), nullptr, platform::kWaitForever);
    if (n > 0) {
      // One datagram carries whole frames: what an earlier one left
      // unfinished can never be completed by this one.
      core.engine.DiscardFrame();
      FeedEngine(core, buffer, static_cast<uint32_t>(n));
      continue;
    }
    // An empty datagram from anybody must not end the connection's receive
    // path; only the close (which clears running first) or a failing socket.
    if (n == 0 && s->running.load(std::memory_order_acquire)) continue;
    break;
  }
  OnReplyIfWaiting(core);
}

void KeepAliveLoop(const std::shared_ptr<Shared>& s) {
  while (s->running.load(std::memory_order_acquire)) {
    s->stop.Wait(kKeepAliveMs);
    if (!s->running.load(std::memory_order_acquire)) break;
    // The transaction lock keeps it out of a request in progress; a
    // connection that is gone or closed simply gets no keep-alive.
    if (ConnectionRef connection = s->core->owner.lock()) TransactNoReply(connection.get(), kKeepAliveMessage);
  }
}

}  // namespace

EthernetTransport::EthernetTransport(std::shared_ptr<LinkCore> core) : Transport(std::move(core)) {}

EthernetTransport::~EthernetTransport() { StopThreads(); }

int32_t EthernetTransport::Parse(std::string& connect_string) {
  std::string text = connect_string.substr(0, connect_string.find(':'));
  uint32_t address = 0;
  if (!platform::ParseIpv4(text, &address)) return kErrBadArgument;
  // A link reaches one controller: "any", multicast and the limited
  // broadcast address are no controller's address.
  if (address == 0 || address == 0xFFFFFFFFu || (address >> 28) == 0xE) return kErrBadArgument;
  address_ = address;
  address_text_ = std::move(text);
  core().engine.SetRetry(kEthernetAttempts, kEthernetBaseWaitMs);
  return kOk;
}

int32_t EthernetTransport::Open() {
  StopThreads();
  auto s = std::make_shared<Shared>(shared_core());
  if (!s->socket.Create()) return kErrOs;
  if (!s->socket.Bind({0, 0})) return kErrEth;
  s->running.store(true, std::memory_order_release);
  shared_ = s;
  if (!receive_thread_.Start([s] { ReceiveLoop(s); })) return kErrOs;
  if (!keep_alive_thread_.Start([s] { KeepAliveLoop(s); })) return kErrOs;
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

void EthernetTransport::Close() { StopThreads(); }

uint16_t EthernetTransport::local_port() const { return shared_ ? shared_->socket.LocalEndpoint().port : 0; }

void EthernetTransport::StopThreads() {
  std::shared_ptr<Shared> s = std::move(shared_);
  if (s) {
    s->running.store(false, std::memory_order_release);
    s->stop.Set();
    // Ends a receive in progress; the descriptor stays until the receive
    // thread has let go of it.
    s->socket.Shutdown();
  }
  receive_thread_.Stop(kThreadStopMs);
  keep_alive_thread_.Stop(kThreadStopMs);
}

std::unique_ptr<Transport> MakeEthernetTransport(std::shared_ptr<LinkCore> core) {
  return std::make_unique<EthernetTransport>(std::move(core));
}

}  // namespace korvan::connection
