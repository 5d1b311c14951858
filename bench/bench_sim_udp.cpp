// Round trips of a plain command (command 1) to the controller simulator over
// loopback UDP, beside the floor: a bare UDP ping-pong of the same frame sizes
// between two threads. Both run on 127.0.0.1 with ports the system picks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/byte_order.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"
#include "commands/command_numbers.h"
#include "sim/engine/controller.h"
#include "sim/frontends/udp_frontend.h"

namespace {

using korvan::platform::Ipv4Endpoint;
using korvan::platform::UdpSocket;
namespace platform = korvan::platform;
namespace sim = korvan::sim;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kReceiveWaitMs = 2000;

// Command 1 as a host frames it: 6 bytes of header, unit, function, message.
std::vector<uint8_t> StateRequest(uint16_t sequence) {
  std::vector<uint8_t> f = {0, 0, 0, 0, 0, 8, 254, 0x48, 6, 0, 0, 0, 0, 0};
  korvan::StoreLe16(&f[10], korvan::commands::kCmdGetState);
  korvan::StoreLe16(&f[12], sequence);
  return f;
}
constexpr size_t kReplySize = 6 + 2 + 12;  // header, unit and function, 10 + 2 bytes of message

void RoundTrips(benchmark::State& state, const Ipv4Endpoint& peer) {
  UdpSocket client;
  client.Create();
  client.Bind({kLoopback, 0});
  std::vector<uint8_t> buffer(2048);
  uint16_t sequence = 0;
  for (auto _ : state) {
    std::vector<uint8_t> request = StateRequest(sequence++);
    client.SendTo(request, peer);
    int n = client.ReceiveFrom(buffer, nullptr, kReceiveWaitMs);
    if (n != static_cast<int>(kReplySize)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor: a thread that answers every datagram with a reply-sized one.
void BM_UdpPingPongFloor(benchmark::State& state) {
  auto server = std::make_shared<UdpSocket>();
  server->Create();
  server->Bind({kLoopback, 0});
  platform::Thread thread;
  thread.Start([server] {
    std::vector<uint8_t> buffer(2048), reply(kReplySize, 0);
    Ipv4Endpoint from;
    for (;;) {
      int n = server->ReceiveFrom(buffer, &from, platform::kWaitForever);
      if (n <= 0) return;
      server->SendTo(reply, from);
    }
  });
  RoundTrips(state, server->LocalEndpoint());
  server->Shutdown();
  thread.Stop(2000);
}

void BM_SimulatorCommand1(benchmark::State& state) {
  auto controller = std::make_shared<sim::Controller>();
  sim::UdpFrontEnd frontend(controller, nullptr);
  sim::UdpFrontEndOptions options;
  options.address = kLoopback;
  options.port = 0;
  if (!frontend.Start(options)) {
    state.SkipWithError("cannot start the simulator");
    return;
  }
  RoundTrips(state, frontend.endpoint());
  frontend.Stop();
}

}  // namespace

BENCHMARK(BM_UdpPingPongFloor)->UseRealTime();
BENCHMARK(BM_SimulatorCommand1)->UseRealTime();
