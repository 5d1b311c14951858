// A 4 MiB controller file down to the simulator and back over loopback UDP,
// through the whole library (connection, Ethernet transport, link engine,
// transfer engine) and the simulator's file store, beside the floor: a bare
// stream of datagrams of the same size between two threads, acknowledged
// every 100 datagrams like a windowed download (an unpaced stream only
// measures how fast the receiver's socket overflows).
//
// BM_FileDownload/100 runs with the largest window the library takes (the
// simulator offers 250), /1 acknowledges every block; an upload waits for
// every block by its nature.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "commands/session.h"
#include "connection/connection.h"
#include "platform/udp_socket.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "sim/frontends/udp_frontend.h"
#include "transfer/transfer_engine.h"

namespace {

namespace sim = korvan::sim;
using namespace korvan;

constexpr uint32_t kFileBytes = 4u << 20;
constexpr uint32_t kBlockBytes = 992;
// A block's datagram: the TCP framing (6), unit and function (2), the block
// header (10) and its data.
constexpr size_t kDatagramBytes = 6 + 2 + 10 + kBlockBytes;
constexpr uint32_t kWindow = 100;

std::vector<uint8_t> FileBytes() {
  std::vector<uint8_t> bytes(kFileBytes);
  uint32_t x = 7;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// The simulator on port 502 of the first free address of 127.78.x.y.
struct Rig {
  std::shared_ptr<sim::Controller> controller = std::make_shared<sim::Controller>();
  std::unique_ptr<sim::UdpFrontEnd> frontend;
  connection::ConnectionRef c;

  bool Start(uint16_t window) {
    controller->WithState([window](sim::ControllerState& s) { s.blocks.settings.window = window; });
    for (uint32_t host = 1; host < 2000 && !frontend; ++host) {
      auto f = std::make_unique<sim::UdpFrontEnd>(controller, nullptr);
      sim::UdpFrontEndOptions options;
      options.address = 0x7F4E0000u | host;
      if (f->Start(options)) frontend = std::move(f);
    }
    if (!frontend) return false;
    void* handle = nullptr;
    const std::string address = platform::FormatIpv4(frontend->endpoint().address);
    if (commands::OpenController(connection::kLinkEthernet, address.c_str(), &handle) != 0) return false;
    c = connection::AcquireConnection(handle);
    return c != nullptr;
  }
  ~Rig() {
    if (c) connection::CloseConnection(*c);
    c.reset();
    if (frontend) frontend->Stop();
  }
};

void BM_FileDownload(benchmark::State& state) {
  static const std::vector<uint8_t> file = FileBytes();
  Rig rig;
  if (!rig.Start(static_cast<uint16_t>(state.range(0) == 100 ? 250 : state.range(0)))) {
    state.SkipWithError("cannot start the simulator");
    return;
  }
  for (auto _ : state) {
    const int32_t rc = transfer::DownloadBlocks(*rig.c, commands::kCmdDownFile, 0, file.data(), kFileBytes, "bench");
    if (rc != 0) {
      state.SkipWithError(("download failed: " + std::to_string(rc)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
  const auto counts = rig.controller->WithState([](sim::ControllerState& s) { return s.blocks.counts; });
  state.counters["out_of_step"] = static_cast<double>(counts.blocks_out_of_step);
}

void BM_FileUpload(benchmark::State& state) {
  static const std::vector<uint8_t> file = FileBytes();
  Rig rig;
  if (!rig.Start(10)) {
    state.SkipWithError("cannot start the simulator");
    return;
  }
  rig.controller->WithState([](sim::ControllerState& s) { s.storage.files.Write("bench", file); });
  std::vector<uint8_t> back(kFileBytes);
  for (auto _ : state) {
    uint32_t n = 0;
    const int32_t rc = transfer::UploadToMemory(*rig.c, commands::kCmdUpFile, back.data(), kFileBytes, "bench", &n);
    if (rc != 0 || n != kFileBytes) {
      state.SkipWithError(("upload failed: " + std::to_string(rc)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

// The floor: 4 MiB of payload in datagrams of a block's size from one thread
// to another on loopback, the receiver answering every 100th (and the last)
// with a one-byte datagram that the sender waits for.
void BM_DatagramStreamFloor(benchmark::State& state) {
  platform::UdpSocket sender, receiver;
  if (!sender.Create() || !receiver.Create() || !sender.Bind({0x7F000001, 0}) || !receiver.Bind({0x7F000001, 0})) {
    state.SkipWithError("no sockets");
    return;
  }
  receiver.SetReceiveBuffer(1 << 20);
  const platform::Ipv4Endpoint to = receiver.LocalEndpoint();
  const platform::Ipv4Endpoint back = sender.LocalEndpoint();
  const uint32_t datagrams = (kFileBytes + kBlockBytes - 1) / kBlockBytes;
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    std::vector<uint8_t> buffer(2048);
    const std::vector<uint8_t> ack = {1};
    uint32_t seen = 0;
    while (!stop.load()) {
      platform::Ipv4Endpoint from;
      if (receiver.ReceiveFrom(buffer, &from, 50) <= 0) continue;
      if (++seen % kWindow == 0 || seen % datagrams == 0) receiver.SendTo(ack, back);
    }
  });
  std::vector<uint8_t> datagram(kDatagramBytes, 0x5A);
  std::vector<uint8_t> reply(64);
  bool lost = false;
  for (auto _ : state) {
    for (uint32_t i = 1; i <= datagrams && !lost; ++i) {
      sender.SendTo(datagram, to);
      if (i % kWindow == 0 || i == datagrams) {
        platform::Ipv4Endpoint from;
        lost = sender.ReceiveFrom(reply, &from, 1000) <= 0;
      }
    }
    if (lost) {
      state.SkipWithError("a window was lost");
      break;
    }
  }
  stop = true;
  peer.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

}  // namespace

BENCHMARK(BM_DatagramStreamFloor)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDownload)->Arg(100)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileUpload)->UseRealTime()->Unit(benchmark::kMillisecond);
