// One probe of KVN_SearchAndOpenEth (the connection layer's ProbeController)
// answered by the controller simulator over loopback UDP, beside the floor:
// the same socket steps by hand (a fresh socket, the probe sent twice, the
// first answer read, the socket closed) against a bare UDP peer that answers
// every datagram on a thread of its own.
//
// Both alternate in short batches under the same load (see bench_ethernet),
// and the medians of the batches give the two rates and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/discovery/discovery.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"
#include "sim/engine/controller.h"
#include "sim/frontends/udp_frontend.h"

namespace {

namespace connection = korvan::connection;
namespace platform = korvan::platform;
namespace sim = korvan::sim;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWaitMs = 2000;

// Answers every datagram with an address-sized one.
class FloorPeer {
 public:
  FloorPeer() : server_(std::make_shared<platform::UdpSocket>()) {
    server_->Create();
    server_->Bind({0x7F000001, 0});
    thread_.Start([server = server_] {
      std::vector<uint8_t> buffer(2048), reply(12, '1');
      platform::Ipv4Endpoint from;
      for (;;) {
        int n = server->ReceiveFrom(buffer, &from, platform::kWaitForever);
        if (n <= 0) return;
        server->SendTo(reply, from);
      }
    });
  }
  ~FloorPeer() {
    server_->Shutdown();
    thread_.Stop(2000);
  }
  bool Probe() {
    platform::UdpSocket s;
    if (!s.Create()) return false;
    const auto probe = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(connection::kSearchProbe),
                                                connection::kSearchProbeLength);
    s.SendTo(probe, server_->LocalEndpoint());
    s.SendTo(probe, server_->LocalEndpoint());
    uint8_t answer[connection::kSearchReplyRead];
    return s.ReceiveFrom(std::span<uint8_t>(answer, sizeof answer), nullptr, kWaitMs) > 0;
  }

 private:
  std::shared_ptr<platform::UdpSocket> server_;
  platform::Thread thread_;
};

// The simulator on a loopback address of its own (probes go to port 502).
class Simulator {
 public:
  Simulator() : controller_(std::make_shared<sim::Controller>()), frontend_(controller_, nullptr) {
    for (uint32_t host = 1; host < 255 && address_.empty(); ++host) {
      sim::UdpFrontEndOptions options;
      options.address = (127u << 24) | (0xB5u << 16) | (0x0Fu << 8) | host;  // 127.181.15.x
      if (frontend_.Start(options)) address_ = platform::FormatIpv4(options.address);
    }
  }
  ~Simulator() { frontend_.Stop(); }
  bool ok() const { return !address_.empty(); }
  bool Probe() { return connection::ProbeController(address_.c_str(), kWaitMs) == 0; }

 private:
  std::shared_ptr<sim::Controller> controller_;
  sim::UdpFrontEnd frontend_;
  std::string address_;
};

void BM_ProbeInterleaved(benchmark::State& state) {
  constexpr int kBatch = 50;
  FloorPeer floor;
  Simulator simulator;
  if (!simulator.ok()) {
    state.SkipWithError("no simulator");
    return;
  }
  std::vector<double> floor_us, probe_us, ratios;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) floor.Probe();
    Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) simulator.Probe();
    Clock::time_point t2 = Clock::now();
    const double f = std::chrono::duration<double, std::micro>(t1 - t0).count() / kBatch;
    const double p = std::chrono::duration<double, std::micro>(t2 - t1).count() / kBatch;
    floor_us.push_back(f);
    probe_us.push_back(p);
    ratios.push_back(f / p);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  state.counters["floor_us"] = median(floor_us);
  state.counters["probe_us"] = median(probe_us);
  state.counters["ratio"] = median(ratios);
}

}  // namespace

BENCHMARK(BM_ProbeInterleaved)->UseRealTime()->MinTime(3.0);
