// The command-line and memory families through the exported functions to the
// controller simulator over loopback UDP, each beside its floor: a bare UDP
// ping-pong between two threads with the datagram sizes of that function's
// exchanges, measured in alternating batches in the same run.
//
//   KVN_DirectCommand "?1"        one exchange: 17-byte request, 20-byte reply
//   KVN_ArrayReadf 248 values     one exchange: 28-byte request, 1010-byte reply
//   KVN_Execute "?1"              several exchanges (counted at the simulator):
//                                 wait for idle (4), free space (3), the text
//                                 (2), its output (4); the floor is that many
//                                 small ping-pongs
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "korvan.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"
#include "sim/engine/controller.h"
#include "sim/frontends/udp_frontend.h"

namespace {

namespace platform = korvan::platform;
namespace sim = korvan::sim;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 50;

// A thread answering every datagram with one of reply_size bytes.
class FloorPeer {
 public:
  FloorPeer(size_t request_size, size_t reply_size)
      : server_(std::make_shared<platform::UdpSocket>()), request_(request_size, 0) {
    server_->Create();
    server_->Bind({0x7F000001, 0});
    thread_.Start([server = server_, reply_size] {
      std::vector<uint8_t> buffer(4096), reply(reply_size, 0);
      platform::Ipv4Endpoint from;
      for (;;) {
        const int n = server->ReceiveFrom(buffer, &from, platform::kWaitForever);
        if (n <= 0) return;
        server->SendTo(reply, from);
      }
    });
    client_.Create();
    client_.Bind({0, 0});
  }
  ~FloorPeer() {
    server_->Shutdown();
    thread_.Stop(2000);
  }
  bool RoundTrip() {
    client_.SendTo(request_, server_->LocalEndpoint());
    return client_.ReceiveFrom(buffer_, nullptr, 2000) > 0;
  }

 private:
  std::shared_ptr<platform::UdpSocket> server_;
  platform::Thread thread_;
  platform::UdpSocket client_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4096);
};

// The simulator on a loopback address of its own and a connection to it.
class Library {
 public:
  Library() : controller_(std::make_shared<sim::Controller>()), frontend_(controller_, nullptr) {
    for (uint32_t host = 1; host < 255 && !address_; ++host) {
      sim::UdpFrontEndOptions options;
      options.address = (127u << 24) | (0xB5u << 16) | (0x0Fu << 8) | host;  // 127.181.15.x
      if (frontend_.Start(options)) address_ = options.address;
    }
    if (address_ && KVN_Open(KVN_LINK_ETHERNET, platform::FormatIpv4(address_).c_str(), &handle_) != 0)
      handle_ = nullptr;
  }
  ~Library() {
    if (handle_) KVN_Close(handle_);
    frontend_.Stop();
  }
  bool ok() const { return handle_ != nullptr; }
  KVN_HANDLE handle() const { return handle_; }
  uint64_t CommandMessages() const {
    uint64_t n = 0;
    for (const auto& [command, count] : controller_->statistics().Snapshot().commands)
      if (command != 0) n += count;  // keep-alives aside
    return n;
  }

 private:
  std::shared_ptr<sim::Controller> controller_;
  sim::UdpFrontEnd frontend_;
  uint32_t address_ = 0;
  KVN_HANDLE handle_ = nullptr;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Alternates a batch of floor round trips (floor_trips per call) and a batch
// of calls; reports the median rates and the median ratio of the library's
// call rate to the floor's rate of floor_trips round trips.
void Interleaved(benchmark::State& state, FloorPeer& floor, int floor_trips, Library& library,
                 const std::function<bool()>& call) {
  std::vector<double> floor_us, call_us, ratios;
  const uint64_t messages_before = library.CommandMessages();
  uint64_t calls = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch * floor_trips; ++i) floor.RoundTrip();
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!call()) {
        state.SkipWithError("call failed");
        return;
      }
    }
    const Clock::time_point t2 = Clock::now();
    calls += kBatch;
    const double f = std::chrono::duration<double, std::micro>(t1 - t0).count() / kBatch;  // per floor_trips
    const double c = std::chrono::duration<double, std::micro>(t2 - t1).count() / kBatch;
    floor_us.push_back(f);
    call_us.push_back(c);
    ratios.push_back(f / c);
  }
  state.counters["floor_per_s"] = 1e6 / Median(floor_us);
  state.counters["calls_per_s"] = 1e6 / Median(call_us);
  state.counters["ratio"] = Median(ratios);
  state.counters["exchanges_per_call"] =
      static_cast<double>(library.CommandMessages() - messages_before) / static_cast<double>(calls);
}

void BM_DirectCommand(benchmark::State& state) {
  Library library;
  if (!library.ok()) return state.SkipWithError("no simulator or connection");
  FloorPeer floor(17, 20);
  char answer[64];
  Interleaved(state, floor, 1, library,
              [&] { return KVN_DirectCommand(library.handle(), "?1", answer, sizeof answer) == 0; });
}

void BM_ArrayReadf248(benchmark::State& state) {
  Library library;
  if (!library.ok()) return state.SkipWithError("no simulator or connection");
  FloorPeer floor(28, 1010);
  float values[248];
  Interleaved(state, floor, 1, library,
              [&] { return KVN_ArrayReadf(library.handle(), "TABLE", 0, 248, values) == 0; });
  state.counters["values_per_s"] = state.counters["calls_per_s"].value * 248;
}

void BM_ExecutePrint(benchmark::State& state) {
  Library library;
  if (!library.ok()) return state.SkipWithError("no simulator or connection");
  FloorPeer floor(17, 20);
  char out[64];
  // Four exchanges when the output comes with the idle state.
  Interleaved(state, floor, 4, library,
              [&] { return KVN_Execute(library.handle(), "?1", 5000, out, sizeof out) == 0; });
}

}  // namespace

BENCHMARK(BM_DirectCommand)->UseRealTime();
BENCHMARK(BM_ArrayReadf248)->UseRealTime();
BENCHMARK(BM_ExecutePrint)->UseRealTime();
