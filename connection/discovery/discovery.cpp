/*
 * Runs the two probes that need no connection. SearchControllers gives each local interface a Slot
 * and a thread; the thread binds, broadcasts the probe and adds each answering sender to the
 * slot's FoundList until it is stopped, falls silent or the list fills. The caller sleeps for
 * search_ms, stops every thread and then joins the lists into its buffer. ProbeController instead
 * sends to one address from one process-wide socket under a process-wide lock and reads until an
 * answer comes or the wait runs out.
 */
#include "connection/discovery/discovery.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "connection/discovery/found_list.h"
#include "connection/ethernet/ethernet_transport.h"
#include "connection/transport.h"
#include "frame/error_codes.h"
#include "platform/network_interfaces.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "platform/udp_socket.h"

namespace korvan::connection {
namespace {

constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
constexpr int32_t kErrNoSocket = -1;

std::span<const uint8_t> Probe() {
  return {reinterpret_cast<const uint8_t*>(kSearchProbe), kSearchProbeLength};
}

// One interface of a search. Co-owned by its thread, which may outlive the
// search when it does not end in time.
struct Slot {
  explicit Slot(uint32_t address) : local(address), found(address) {}
  const uint32_t local;
  platform::UdpSocket socket;
  std::atomic<bool> stop{false};
  std::mutex mutex;  // found
  FoundList found;
};

void ProbeInterface(Slot& s) {
  s.socket.SetBroadcast(true);
  // Bound to the interface's address, the broadcast leaves through that
  // interface and the answers to that address come back here.
  if (!s.socket.Bind({s.local, kControllerPort}) && !s.socket.Bind({s.local, 0})) return;
  // A short or failed send ends this interface's thread with an empty list.
  if (s.socket.SendTo(Probe(), {kLimitedBroadcast, kControllerPort}) != static_cast<int>(kSearchProbeLength)) return;
  uint8_t buffer[kSearchReplyRead];
  uint32_t silences = 0;
  while (!s.stop.load(std::memory_order_acquire)) {
    platform::Ipv4Endpoint from;
    const int n = s.socket.ReceiveFrom(std::span<uint8_t>(buffer, sizeof buffer), &from, kSearchSilenceMs);
    // The search closed the socket.
    if (s.stop.load(std::memory_order_acquire)) break;
    if (n < 0) {
      // Five empty waits of 1000 ms in a row end the listening, even when search_ms is longer.
      if (++silences >= kSearchSilences) break;
      continue;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    // The slot's mutex is needed because SearchControllers reads found after StopAll, and a thread
    // that did not stop in time may still write to it; false means the list is full.
    if (!s.found.Take(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), from.address)) break;
  }
}

struct Running {
  std::shared_ptr<Slot> slot;
  platform::Thread thread;
};

// Ends every slot's thread: the socket's shut-down ends a receive in progress.
void StopAll(std::list<Running>& running) {
  for (Running& r : running) {
    r.slot->stop.store(true, std::memory_order_release);
    r.slot->socket.Shutdown();
  }
  for (Running& r : running) r.thread.Stop(kThreadStopMs);
}

struct ProbeState {
  std::mutex lock;
  platform::UdpSocket socket;
  bool answered = false;
};

ProbeState& SharedProbe() {
  static ProbeState state;
  return state;
}

}  // namespace

int32_t SearchControllers(char* buffer, uint32_t capacity, uint32_t search_ms) {
  if (!buffer) return kErrBadArgumentLocal;
  size_t length = 0;
  if (capacity > 0) buffer[0] = '\0';

  std::vector<platform::InterfaceAddress> locals = platform::LocalIpv4Addresses();
  // Interfaces after the sixteenth are not probed.
  if (locals.size() > kSearchInterfaces) locals.resize(kSearchInterfaces);

  std::list<Running> running;
  for (const platform::InterfaceAddress& local : locals) {
    auto slot = std::make_shared<Slot>(local.address);
    if (!slot->socket.Create()) {
      // Threads already started are stopped before returning, so nothing is left running; the
      // buffer stays empty.
      StopAll(running);
      return kErrNoSocket;
    }
    Running& r = running.emplace_back();
    r.slot = slot;
    if (!r.thread.Start([slot] { ProbeInterface(*slot); })) {
      // The entry whose thread never started is dropped first, so StopAll only stops threads that
      // run.
      running.pop_back();
      StopAll(running);
      return kErrOs;
    }
  }

  // A search always takes search_ms, however soon the answers come.
  platform::SleepMs(search_ms);

  StopAll(running);
  for (Running& r : running) {
    std::lock_guard<std::mutex> lock(r.slot->mutex);
    // The result is ignored: a list that does not fit is skipped, but a shorter list after it can
    // still be added.
    AppendWhole(buffer, capacity, &length, r.slot->found.text());
  }
  return kOk;
}

int32_t ProbeController(const char* address, uint32_t wait_ms) {
  if (!address) return kErrBadArgumentLocal;
  uint32_t to = 0;
  if (!ParseControllerAddress(address, &to)) return kErrBadArgument;

  ProbeState& state = SharedProbe();
  std::lock_guard<std::mutex> lock(state.lock);
  state.answered = false;
  if (!state.socket.Create()) return kErrNoSocket;
  const platform::Ipv4Endpoint controller{to, kControllerPort};
  // If either send fails, the loop does not run and the call returns 20008.
  const bool sent = state.socket.SendTo(Probe(), controller) == static_cast<int>(kSearchProbeLength) &&
                    state.socket.SendTo(Probe(), controller) == static_cast<int>(kSearchProbeLength);
  // The whole wait the caller gave, not cut to whole 20 ms steps.
  const uint32_t wait = std::max<uint32_t>(wait_ms, 1);
  const uint32_t start = platform::Tick();
  uint8_t reply[kSearchReplyRead];
  while (sent && !state.answered) {
    const uint32_t spent = platform::TicksSince(start);
    if (spent >= wait) break;
    // Each receive waits only for the time left: with a 100 ms wait and 30 ms spent, it waits 70
    // ms.
    const int n = state.socket.ReceiveFrom(std::span<uint8_t>(reply, sizeof reply), nullptr, wait - spent);
    // The sender is not asked for, so any datagram of any length counts as the answer.
    if (n >= 0)
      state.answered = true;
    else if (n == -1)
      platform::SleepMs(1);  // a passing error: keep listening until the wait is over
  }
  // The socket is closed on every path after Create, so the next call makes a fresh one.
  state.socket.Close();
  return state.answered ? kOk : kErrEth;
}

}  // namespace korvan::connection
