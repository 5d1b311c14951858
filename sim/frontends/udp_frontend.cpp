#include "sim/frontends/udp_frontend.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/event.h"
#include "platform/tick.h"
#include "sim/engine/framing.h"

namespace korvan::sim {
namespace {

// Largest UDP payload: whatever arrives is read whole, then framed.
constexpr size_t kDatagramCapacity = 65536;
constexpr uint32_t kStopWaitMs = 5000;
constexpr uint32_t kReceiveBufferBytes = 1u << 20;
constexpr size_t kMostRiding = 256;
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
// A broadcast longer than this is no probe; it is read only to be dropped.
constexpr size_t kBroadcastCapacity = 2048;

bool IsSearchProbe(std::span<const uint8_t> d) {
  return d.size() == kSearchProbeLength && std::memcmp(d.data(), kSearchProbe, kSearchProbeLength) == 0;
}

std::string FormatEndpoint(const platform::Ipv4Endpoint& ep) {
  return platform::FormatIpv4(ep.address) + ":" + std::to_string(ep.port);
}

// A host as the controller keeps it; bit 48 tells a token from none (0).
uint64_t PeerToken(const platform::Ipv4Endpoint& ep) {
  return (uint64_t{1} << 48) | (uint64_t{ep.address} << 16) | ep.port;
}
platform::Ipv4Endpoint PeerOf(uint64_t token) {
  return {static_cast<uint32_t>(token >> 16), static_cast<uint16_t>(token)};
}

}  // namespace

struct UdpFrontEnd::Shared {
  std::shared_ptr<Controller> controller;
  std::shared_ptr<FaultInjector> faults;
  Controller::AdmitFn admit;
  std::function<void(const std::string&)> log;
  std::mutex log_mutex;
  platform::UdpSocket socket;
  platform::UdpSocket other;
  // Bound to 255.255.255.255 with the address shared: every simulator of the
  // network hears a broadcast probe.
  platform::UdpSocket broadcast;
  platform::Ipv4Endpoint local;
  platform::Ipv4Endpoint other_local;
  std::atomic<bool> running{false};
  std::atomic<bool> search_reply{true};
  std::atomic<uint32_t> search_delay_ms{0};

  std::mutex mutex;  // peer, and sockets against their closing
  std::optional<platform::Ipv4Endpoint> peer;

  struct Pending {
    uint32_t due;
    Datagram datagram;
    platform::Ipv4Endpoint to;
    bool search_answer = false;
  };
  // Each owned by the thread that reads one socket, in order of scheduling.
  std::vector<Pending> pending;
  std::vector<Pending> broadcast_pending;
  // Pushes waiting for a reply's datagram to ride in (the joined-pushes
  // fault); the receiving thread only.
  std::vector<Controller::Push> riding;

  void Log(const std::string& line) {
    if (!log) return;
    std::lock_guard<std::mutex> lock(log_mutex);
    log(line);
  }

  bool Send(const Datagram& datagram, const platform::Ipv4Endpoint& to) {
    platform::UdpSocket& from = datagram.other_port ? other : socket;
    bool sent = from.SendTo(datagram.bytes, to) == static_cast<int>(datagram.bytes.size());
    if (sent) controller->statistics().CountDatagramSent();
    return sent;
  }

  void Send(const Pending& p) {
    if (Send(p.datagram, p.to) && p.search_answer) controller->statistics().CountSearchAnswer();
  }

  // Milliseconds until the earliest held-back datagram of queue is due.
  static uint32_t NextTimeout(const std::vector<Pending>& queue) {
    if (queue.empty()) return platform::kWaitForever;
    uint32_t now = platform::Tick();
    int32_t soonest = INT32_MAX;
    for (const Pending& p : queue) soonest = std::min(soonest, static_cast<int32_t>(p.due - now));
    return soonest <= 0 ? 0 : static_cast<uint32_t>(soonest);
  }

  void SendDue(std::vector<Pending>& queue) {
    uint32_t now = platform::Tick();
    auto due = [now](const Pending& p) { return static_cast<int32_t>(p.due - now) <= 0; };
    for (const Pending& p : queue)
      if (due(p)) Send(p);
    queue.erase(std::remove_if(queue.begin(), queue.end(), due), queue.end());
  }

  // Answers d when it is a search probe (into queue when late); false when
  // it is none.
  bool AnswerProbe(std::span<const uint8_t> d, const platform::Ipv4Endpoint& from, std::vector<Pending>& queue) {
    if (!IsSearchProbe(d)) return false;
    controller->statistics().CountSearchProbe(from.address);
    // A silenced controller answers nothing at all.
    const bool answer = search_reply.load() && !(faults && faults->settings().silent);
    const uint32_t delay = search_delay_ms.load();
    Log(FormatEndpoint(from) + " search probe: " +
        (!answer ? std::string("not answered")
                 : delay ? "answered " + std::to_string(delay) + " ms late" : std::string("answered")));
    if (!answer) return true;
    const std::string text = platform::FormatIpv4(local.address);
    Pending reply{platform::Tick() + delay, Datagram{std::vector<uint8_t>(text.begin(), text.end()), 0, false}, from,
                  true};
    if (delay == 0)
      Send(reply);
    else
      queue.push_back(std::move(reply));
    return true;
  }

  std::optional<platform::Ipv4Endpoint> Destination(uint64_t token) {
    if (token != 0) return PeerOf(token);
    std::lock_guard<std::mutex> lock(mutex);
    return peer;
  }

  // The pushes the controller has due now, each in a datagram of its own,
  // or kept for the next reply's datagram when they are to ride with
  // replies.
  void SendPushes() {
    std::vector<Controller::Push> due = controller->TakeDuePushes(platform::Tick());
    const bool ride = faults && faults->join_pushes();
    for (Controller::Push& p : due) {
      if (ride) {
        riding.push_back(std::move(p));
        // A host that sends nothing but keep-alives (no replies) gets none
        // of them; the oldest go.
        if (riding.size() > kMostRiding) riding.erase(riding.begin());
        continue;
      }
      const std::optional<platform::Ipv4Endpoint> to = Destination(p.peer);
      if (!to) continue;
      std::lock_guard<std::mutex> lock(mutex);
      if (Send(Datagram{std::move(p.frame), 0, false}, *to)) controller->statistics().CountPushSent();
    }
  }

  // Puts the riding pushes for `to` in front of the datagram's frames.
  void Board(Datagram& d, const platform::Ipv4Endpoint& to) {
    std::vector<uint8_t> bytes;
    for (auto it = riding.begin(); it != riding.end();) {
      const std::optional<platform::Ipv4Endpoint> dest = Destination(it->peer);
      if (dest && dest->address == to.address && dest->port == to.port) {
        bytes.insert(bytes.end(), it->frame.begin(), it->frame.end());
        controller->statistics().CountPushSent();
        it = riding.erase(it);
      } else {
        ++it;
      }
    }
    if (bytes.empty()) return;
    bytes.insert(bytes.end(), d.bytes.begin(), d.bytes.end());
    d.bytes = std::move(bytes);
  }

  uint32_t WaitLimit() const {
    return std::min(NextTimeout(pending), controller->NextPushDue(platform::Tick()));
  }

  void RunBroadcast() {
    std::vector<uint8_t> buffer(kBroadcastCapacity);
    while (running.load()) {
      platform::Ipv4Endpoint from;
      int n = broadcast.ReceiveFrom(buffer, &from, NextTimeout(broadcast_pending));
      if (!running.load()) break;
      if (n == -2) {
        SendDue(broadcast_pending);
        continue;
      }
      if (n < 0) {
        platform::SleepMs(1);
        continue;
      }
      controller->statistics().CountDatagramReceived();
      if (!AnswerProbe(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), from, broadcast_pending)) {
        controller->statistics().CountIgnored();
        Log(FormatEndpoint(from) + " broadcast of " + std::to_string(n) + " bytes: no search probe");
      }
      SendDue(broadcast_pending);
    }
  }

  void Run() {
    std::vector<uint8_t> buffer(kDatagramCapacity);
    std::unique_ptr<FrameReader> reader = MakeFrameReader(Framing::kTcp);
    std::vector<uint8_t> frame;
    std::vector<Datagram> out;
    std::string note;
    while (running.load()) {
      platform::Ipv4Endpoint from;
      int n = socket.ReceiveFrom(buffer, &from, WaitLimit());
      if (!running.load()) break;
      if (n == -2) {
        SendDue(pending);
        SendPushes();
        continue;
      }
      if (n < 0) {
        // A passing error (an ICMP report of an earlier peer gone away);
        // the socket itself stays usable.
        platform::SleepMs(1);
        continue;
      }
      controller->statistics().CountDatagramReceived();
      {
        std::lock_guard<std::mutex> lock(mutex);
        peer = from;
      }
      if (AnswerProbe(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), from, pending)) {
        SendDue(pending);
        continue;
      }
      reader->Reset();
      reader->Push(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
      bool any = false;
      while (reader->Next(&frame)) {
        any = true;
        Exchange exchange = controller->HandleFrame(frame, admit, PeerToken(from));
        out.clear();
        note.clear();
        if (faults)
          faults->Shape(*controller, exchange, &out, &note);
        else if (exchange.outcome == Outcome::kAnswered)
          out.push_back(Datagram{std::move(exchange.reply), 0, false});
        if (log) Log(FormatEndpoint(from) + " " + exchange.Describe() + (note.empty() ? "" : " [" + note + "]"));
        if (!out.empty() && !riding.empty()) Board(out.front(), from);
        for (Datagram& d : out) {
          if (d.delay_ms == 0)
            Send(d, from);
          else
            pending.push_back(Pending{platform::Tick() + d.delay_ms, std::move(d), from});
        }
      }
      if (reader->pending() != 0 || !any) {
        controller->statistics().CountIgnored();
        if (log)
          Log(FormatEndpoint(from) + " datagram of " + std::to_string(n) + " bytes: " +
              (any ? "a cut frame at its end" : "no whole request frame"));
      }
      SendDue(pending);
      SendPushes();
    }
  }
};

UdpFrontEnd::UdpFrontEnd(std::shared_ptr<Controller> controller, std::shared_ptr<FaultInjector> faults)
    : shared_(std::make_shared<Shared>()) {
  shared_->controller = std::move(controller);
  shared_->faults = std::move(faults);
  if (shared_->faults) shared_->admit = shared_->faults->AdmitFn();
}

UdpFrontEnd::~UdpFrontEnd() { Stop(); }

bool UdpFrontEnd::Start(const UdpFrontEndOptions& options, std::string* error) {
  if (running()) {
    if (error) *error = "already running";
    return false;
  }
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->socket.Close();
    shared_->other.Close();
    shared_->broadcast.Close();
    return false;
  };
  if (shared_->controller->framing() != Framing::kTcp) return fail("the controller does not use TCP framing");
  const std::string where = platform::FormatIpv4(options.address) + ":" + std::to_string(options.port);
  Shared& s = *shared_;
  if (!s.socket.Create() || !s.other.Create()) return fail("no socket");
  if (!s.socket.Bind({options.address, options.port})) return fail("cannot bind " + where);
  // A host may send a whole window of blocks (up to 100) without waiting.
  s.socket.SetReceiveBuffer(kReceiveBufferBytes);
  if (!s.other.Bind({options.address, 0})) return fail("cannot bind a second port on " + where);
  s.local = s.socket.LocalEndpoint();
  s.other_local = s.other.LocalEndpoint();
  // Broadcasts never reach a loopback address; on any other one the probe
  // socket is a bonus: without it (port 502 refused) probes to the address
  // are still answered.
  const uint32_t net = s.local.address >> 24;
  if (net != 127 && s.local.address != 0 && s.broadcast.Create()) {
    if (!s.broadcast.SetReuseAddress(true) || !s.broadcast.Bind({kLimitedBroadcast, options.port})) s.broadcast.Close();
  }
  s.log = options.log;
  s.search_reply.store(options.search_reply);
  s.search_delay_ms.store(options.search_delay_ms);
  s.pending.clear();
  s.broadcast_pending.clear();
  s.running.store(true);
  std::shared_ptr<Shared> keep = shared_;
  if (!thread_.Start([keep] { keep->Run(); })) {
    s.running.store(false);
    return fail("no thread");
  }
  if (s.broadcast.IsOpen() && !broadcast_thread_.Start([keep] { keep->RunBroadcast(); })) {
    Stop();
    return fail("no thread");
  }
  return true;
}

void UdpFrontEnd::Stop() {
  if (!thread_.Running()) return;
  shared_->running.store(false);
  shared_->socket.Shutdown();
  shared_->broadcast.Shutdown();
  const bool ended = thread_.Stop(kStopWaitMs);
  const bool broadcast_ended = !broadcast_thread_.Running() || broadcast_thread_.Stop(kStopWaitMs);
  if (ended && broadcast_ended) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->socket.Close();
    shared_->other.Close();
    shared_->broadcast.Close();
  } else {
    // The thread still runs with its own reference: leave it the sockets and
    // start afresh for any later Start.
    auto fresh = std::make_shared<Shared>();
    fresh->controller = shared_->controller;
    fresh->faults = shared_->faults;
    fresh->admit = shared_->admit;
    shared_ = std::move(fresh);
  }
}

bool UdpFrontEnd::running() const { return thread_.Running() && shared_->running.load(); }

bool UdpFrontEnd::hears_broadcasts() const { return shared_->broadcast.IsOpen(); }

void UdpFrontEnd::SetSearchReply(bool answer, uint32_t delay_ms) {
  shared_->search_delay_ms.store(delay_ms);
  shared_->search_reply.store(answer);
}

platform::Ipv4Endpoint UdpFrontEnd::endpoint() const { return shared_->local; }
platform::Ipv4Endpoint UdpFrontEnd::other_endpoint() const { return shared_->other_local; }

std::optional<platform::Ipv4Endpoint> UdpFrontEnd::last_peer() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->peer;
}

bool UdpFrontEnd::SendPush(uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                           std::optional<uint16_t> sequence) {
  std::optional<platform::Ipv4Endpoint> to = last_peer();
  return to && SendPushTo(*to, type, value, payload, sequence);
}

bool UdpFrontEnd::SendPushTo(const platform::Ipv4Endpoint& to, uint16_t type, uint32_t value,
                             std::span<const uint8_t> payload, std::optional<uint16_t> sequence) {
  std::vector<uint8_t> frame = sequence ? shared_->controller->MakePushFrame(type, value, payload, *sequence)
                                        : shared_->controller->MakePushFrame(type, value, payload);
  if (frame.empty()) return false;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->socket.IsOpen() || !shared_->Send(Datagram{std::move(frame), 0, false}, to)) return false;
  shared_->controller->statistics().CountPushSent();
  return true;
}

}  // namespace korvan::sim
