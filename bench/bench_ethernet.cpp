// Round trips of a plain command (command 1) through the library's Ethernet
// transport to the controller simulator over loopback UDP, beside the floor:
// a bare UDP ping-pong of the same frame sizes between two threads.
//
// The library path is the whole exchange as an application's call makes it:
// the transaction layer, the link engine's framing and retry loop, one
// datagram out, the simulator's thread answering, the reply fed to the
// engine, the caller's result.
//
// On a shared machine the load moves between two benchmarks run one after
// the other, so BM_EthernetInterleaved alternates short batches of both and
// reports the two rates and their ratio as measured under the same load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/transaction.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"
#include "sim/engine/controller.h"
#include "sim/frontends/udp_frontend.h"

namespace {

namespace connection = korvan::connection;
namespace platform = korvan::platform;
namespace sim = korvan::sim;
using platform::Ipv4Endpoint;
using platform::UdpSocket;
using Clock = std::chrono::steady_clock;

constexpr size_t kRequestSize = 6 + 2 + 6;  // header, unit and function, message of command 1
constexpr size_t kReplySize = 6 + 2 + 12;   // header, unit and function, 10 + 2 bytes of message

// A thread answering every datagram with a reply-sized one.
class FloorPeer {
 public:
  FloorPeer() : server_(std::make_shared<UdpSocket>()) {
    server_->Create();
    server_->Bind({0x7F000001, 0});
    thread_.Start([server = server_] {
      std::vector<uint8_t> buffer(2048), reply(kReplySize, 0);
      Ipv4Endpoint from;
      for (;;) {
        int n = server->ReceiveFrom(buffer, &from, platform::kWaitForever);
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
    return client_.ReceiveFrom(buffer_, nullptr, 2000) == static_cast<int>(kReplySize);
  }

 private:
  std::shared_ptr<UdpSocket> server_;
  platform::Thread thread_;
  UdpSocket client_;
  std::vector<uint8_t> request_ = std::vector<uint8_t>(kRequestSize, 0);
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4096);
};

// The simulator on a loopback address of its own (the library always talks
// to port 502) and a library connection to it.
class LibraryPath {
 public:
  LibraryPath() : controller_(std::make_shared<sim::Controller>()), frontend_(controller_, nullptr) {
    for (uint32_t host = 1; host < 255 && !address_; ++host) {
      sim::UdpFrontEndOptions options;
      options.address = (127u << 24) | (0xB5u << 16) | (0x0Eu << 8) | host;  // 127.181.14.x
      options.port = 502;
      if (frontend_.Start(options)) address_ = options.address;
    }
    if (!address_) return;
    connection_ = connection::AllocConnection();
    if (connection_ && connection::InitConnection(connection::kLinkEthernet, platform::FormatIpv4(address_).c_str(),
                                                  *connection_) != 0) {
      connection::FreeConnection(connection_);
      connection_.reset();
    }
  }
  ~LibraryPath() {
    if (connection_) {
      connection::CloseConnection(*connection_);
      connection::FreeConnection(connection_);
    }
    frontend_.Stop();
  }
  bool ok() const { return connection_ != nullptr; }
  bool RoundTrip() { return connection::Transact(*connection_, request_, reply_.data()) == 0; }
  // Sendings beyond one per request (a reply later than the 30 ms first wait).
  double Resent(uint64_t requests) const {
    return static_cast<double>(controller_->statistics().Snapshot().command(1)) - static_cast<double>(requests);
  }

 private:
  std::shared_ptr<sim::Controller> controller_;
  sim::UdpFrontEnd frontend_;
  uint32_t address_ = 0;
  connection::ConnectionRef connection_;
  uint8_t request_[6] = {6, 0, 1, 0, 0, 0};
  std::vector<uint8_t> reply_ = std::vector<uint8_t>(2048);
};

void BM_EthernetFloorPingPong(benchmark::State& state) {
  FloorPeer floor;
  for (auto _ : state) {
    if (!floor.RoundTrip()) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EthernetCommand1(benchmark::State& state) {
  LibraryPath library;
  if (!library.ok()) {
    state.SkipWithError("no simulator or connection");
    return;
  }
  for (auto _ : state) {
    if (!library.RoundTrip()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["resent"] = library.Resent(state.iterations());
}

void BM_EthernetInterleaved(benchmark::State& state) {
  constexpr int kBatch = 100;
  FloorPeer floor;
  LibraryPath library;
  if (!library.ok()) {
    state.SkipWithError("no simulator or connection");
    return;
  }
  // Per pair of batches: the floor's and the library's time. Medians keep a
  // burst of load on the machine from deciding the figures.
  std::vector<double> floor_us, library_us, ratios;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) floor.RoundTrip();
    Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) library.RoundTrip();
    Clock::time_point t2 = Clock::now();
    const double f = std::chrono::duration<double, std::micro>(t1 - t0).count() / kBatch;
    const double l = std::chrono::duration<double, std::micro>(t2 - t1).count() / kBatch;
    floor_us.push_back(f);
    library_us.push_back(l);
    ratios.push_back(f / l);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  state.counters["floor_per_s"] = 1e6 / median(floor_us);
  state.counters["library_per_s"] = 1e6 / median(library_us);
  state.counters["ratio"] = median(ratios);
  state.counters["resent"] = library.Resent(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_EthernetFloorPingPong)->UseRealTime();
BENCHMARK(BM_EthernetCommand1)->UseRealTime();
BENCHMARK(BM_EthernetInterleaved)->UseRealTime();
