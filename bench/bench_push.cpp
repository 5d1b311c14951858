// Push handling through the exported functions (linked statically on the
// same core) from the controller simulator over loopback UDP.
//
//   BM_SmallestCycle        a channel at the simulator's smallest cycle (1 ms):
//                           copies taken per second beside the copies the
//                           simulator made
//   BM_PushFlood            pushes sent back to back (at most kWindow not yet
//                           taken) from the simulator's socket: copies the
//                           library stores per second, beside the floor: a
//                           bare UDP receiver thread counting the same
//                           datagrams from the same sender, in alternating
//                           100 ms windows
//   BM_ReadBuff/idle        KVN_CycleUpReadBuff on the benchmark thread with
//                           no pushes arriving
//   BM_ReadBuff/flooded     the same while the flood arrives on the receive
//                           thread
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "korvan.h"
#include "platform/byte_order.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "sim/frontends/udp_frontend.h"

namespace {

namespace platform = korvan::platform;
namespace sim = korvan::sim;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWindow = 32;
constexpr const char* kItems = "VR(0,4)";  // 16 bytes: a 27-byte message
constexpr uint16_t kCycleData = 399;

// The simulator on a loopback address of its own and a connection to it
// with channel 1 enabled.
class Library {
 public:
  explicit Library(float cycle) : controller_(std::make_shared<sim::Controller>()), frontend_(controller_, nullptr) {
    for (uint32_t host = 1; host < 255 && !address_; ++host) {
      sim::UdpFrontEndOptions options;
      options.address = (127u << 24) | (0xB6u << 16) | (0x10u << 8) | host;  // 127.182.16.x
      if (frontend_.Start(options)) address_ = options.address;
    }
    if (!address_ || KVN_Open(KVN_LINK_ETHERNET, platform::FormatIpv4(address_).c_str(), &handle_) != 0) {
      handle_ = nullptr;
      return;
    }
    if (KVN_CycleUpEnable(handle_, 1, cycle, kItems) != 0) {
      KVN_Close(handle_);
      handle_ = nullptr;
    }
  }
  ~Library() {
    if (handle_) KVN_Close(handle_);
    frontend_.Stop();
  }
  bool ok() const { return handle_ != nullptr; }
  KVN_HANDLE handle() const { return handle_; }
  sim::Controller& controller() { return *controller_; }
  sim::UdpFrontEnd& frontend() { return frontend_; }
  uint32_t received() const { return KVN_CycleUpGetRecvTimes(handle_, 1); }

 private:
  std::shared_ptr<sim::Controller> controller_;
  sim::UdpFrontEnd frontend_;
  uint32_t address_ = 0;
  KVN_HANDLE handle_ = nullptr;
};

std::vector<uint8_t> Payload() {
  std::vector<uint8_t> p(1 + 16, 0);
  p[0] = 1;
  for (int i = 0; i < 4; ++i) korvan::StoreLeF32(&p[1 + 4 * static_cast<size_t>(i)], 1.5f * static_cast<float>(i));
  return p;
}

// Sends pushes from the simulator's socket to `to` for as long as it runs,
// never more than kWindow ahead of what taken() reports.
class Flood {
 public:
  template <class Taken>
  Flood(sim::UdpFrontEnd& frontend, platform::Ipv4Endpoint to, Taken taken) {
    thread_ = std::thread([this, &frontend, to, taken] {
      const std::vector<uint8_t> payload = Payload();
      const uint64_t base = taken();
      while (!stop_.load(std::memory_order_relaxed)) {
        if (sent_ - (taken() - base) >= kWindow) {
          std::this_thread::yield();
          continue;
        }
        if (frontend.SendPushTo(to, kCycleData, 0, payload)) ++sent_;
      }
    });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  uint64_t sent_ = 0;
  std::thread thread_;
};

// The library's endpoint as the simulator saw it.
platform::Ipv4Endpoint LibraryEndpoint(Library& library) {
  char answer[8];
  KVN_DirectCommand(library.handle(), "?1", answer, sizeof answer);
  return *library.frontend().last_peer();
}

// Counts whatever arrives on a socket of its own: the floor.
class FloorReceiver {
 public:
  FloorReceiver() : socket_(std::make_shared<platform::UdpSocket>()) {
    socket_->Create();
    socket_->Bind({0x7F000001, 0});
    // The least a receiver can do: wait until readable, then take every
    // datagram there is without waiting again.
    thread_.Start([socket = socket_, count = count_] {
      std::vector<uint8_t> buffer(2048);
      for (;;) {
        if (socket->WaitReadable(platform::kWaitForever) <= 0) return;
        int n;
        while ((n = socket->ReceiveNow(buffer, nullptr)) > 0) count->fetch_add(1, std::memory_order_relaxed);
        if (n == 0 || n == -1) return;
      }
    });
  }
  ~FloorReceiver() {
    socket_->Shutdown();
    thread_.Stop(2000);
  }
  platform::Ipv4Endpoint endpoint() const { return socket_->LocalEndpoint(); }
  uint64_t count() const { return count_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<platform::UdpSocket> socket_;
  std::shared_ptr<std::atomic<uint64_t>> count_ = std::make_shared<std::atomic<uint64_t>>(0);
  platform::Thread thread_;
};

// Copies per second while the benchmark runs: each iteration is 100 ms.
template <class Count>
double RateOver(benchmark::State& state, Count count) {
  const uint64_t before = count();
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(count() - before) / seconds;
}

void BM_SmallestCycle(benchmark::State& state) {
  Library library(1.0f);
  if (!library.ok()) return state.SkipWithError("no simulator or connection");
  auto made = [&] { return library.controller().WithState([](sim::ControllerState& s) { return s.cycle_upload.copies; }); };
  const uint64_t made_before = made();
  const Clock::time_point t0 = Clock::now();
  const double taken = RateOver(state, [&] { return uint64_t{library.received()}; });
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  state.counters["taken_per_s"] = taken;
  state.counters["made_per_s"] = static_cast<double>(made() - made_before) / seconds;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Alternates 100 ms of flooding the floor and 100 ms of flooding the
// library, so that both see the same load; medians of the rates and of the
// per-pair ratios.
void BM_PushFlood(benchmark::State& state) {
  Library library(0.0f);
  if (!library.ok()) return state.SkipWithError("no simulator or connection");
  FloorReceiver floor;
  const platform::Ipv4Endpoint to_library = LibraryEndpoint(library);
  auto window = [](auto count, auto start) {
    const uint64_t before = count();
    const Clock::time_point t0 = Clock::now();
    {
      auto flood = start();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return static_cast<double>(count() - before) / std::chrono::duration<double>(Clock::now() - t0).count();
  };
  std::vector<double> floor_rates, library_rates, ratios;
  for (auto _ : state) {
    const double f = window([&] { return floor.count(); },
                            [&] { return std::make_unique<Flood>(library.frontend(), floor.endpoint(), [&] { return floor.count(); }); });
    const double l = window([&] { return uint64_t{library.received()}; }, [&] {
      return std::make_unique<Flood>(library.frontend(), to_library, [&] { return uint64_t{library.received()}; });
    });
    floor_rates.push_back(f);
    library_rates.push_back(l);
    ratios.push_back(f > 0 ? l / f : 0.0);
  }
  state.counters["floor_per_s"] = Median(floor_rates);
  state.counters["library_per_s"] = Median(library_rates);
  state.counters["ratio"] = Median(ratios);
}

void BM_ReadBuff(benchmark::State& state) {
  Library library(0.0f);
  if (!library.ok()) return state.SkipWithError("no simulator or connection");
  std::unique_ptr<Flood> flood;
  if (state.range(0) != 0)
    flood = std::make_unique<Flood>(library.frontend(), LibraryEndpoint(library),
                                    [&] { return uint64_t{library.received()}; });
  const uint32_t before = library.received();
  const Clock::time_point t0 = Clock::now();
  double v = 0;
  for (auto _ : state) {
    if (KVN_CycleUpReadBuff(library.handle(), 1, "VR", 2, &v) != 0) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  state.counters["reads_per_s"] = static_cast<double>(state.iterations()) / seconds;
  state.counters["pushes_per_s"] = static_cast<double>(library.received() - before) / seconds;
}

}  // namespace

BENCHMARK(BM_SmallestCycle)->Iterations(20)->UseRealTime();
BENCHMARK(BM_PushFlood)->Iterations(15)->UseRealTime();
BENCHMARK(BM_ReadBuff)->Arg(0)->Arg(1)->ArgName("flooded")->UseRealTime();
