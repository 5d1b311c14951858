// Round trips of a plain command (command 1) through the library's serial
// transport to the controller simulator on a pseudo-terminal, beside the
// floor: a bare ping-pong of the same frame sizes over a pseudo-terminal
// between two threads (the port's user writes and waits for input; the
// other end answers).
//
// The library path is the whole exchange: the transaction lock, the link
// engine's RTU framing, the port's write, the simulator's thread, the watch
// thread's wait and read, Feed, the reply event, the caller's result.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/transaction.h"
#include "platform/event.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial_port.h"
#include "platform/thread.h"
#include "sim/engine/controller.h"
#include "sim/frontends/serial_frontend.h"

namespace {

namespace connection = korvan::connection;
namespace platform = korvan::platform;
namespace sim = korvan::sim;

constexpr size_t kRequestSize = 2 + 6 + 2;   // unit and function, message of command 1, CRC
constexpr size_t kReplySize = 2 + 12 + 2;    // unit and function, 10 + 2 bytes of message, CRC

// The other end answers every request-sized arrival with a reply-sized one.
class FloorPeer {
 public:
  FloorPeer() : line_(std::make_shared<platform::PseudoTerminal>()) {
    line_->Open();
    port_.Open(line_->slave_path());
    thread_.Start([line = line_] {
      std::vector<uint8_t> buffer(256), reply(kReplySize, 0);
      size_t have = 0;
      for (;;) {
        int n = line->Read(std::span<uint8_t>(buffer.data(), buffer.size()), platform::kWaitForever);
        if (n < 0) return;
        have += static_cast<size_t>(n);
        while (have >= kRequestSize) {
          have -= kRequestSize;
          line->Write(reply);
        }
      }
    });
  }
  ~FloorPeer() {
    line_->Wake();
    thread_.Stop(2000);
    port_.Close();
  }
  bool RoundTrip() {
    if (port_.Write(request_.data(), kRequestSize) != static_cast<int>(kRequestSize)) return false;
    size_t got = 0;
    while (got < kReplySize) {
      if (port_.WaitEvent() != platform::SerialEvent::kReceived) return false;
      int n = port_.Read(buffer_.data(), static_cast<uint32_t>(buffer_.size()), 0);
      if (n < 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  std::shared_ptr<platform::PseudoTerminal> line_;
  platform::SerialPort port_;
  platform::Thread thread_;
  std::vector<uint8_t> request_ = std::vector<uint8_t>(kRequestSize, 0);
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(2048);
};

class LibraryPath {
 public:
  LibraryPath()
      : controller_(std::make_shared<sim::Controller>(sim::ControllerConfig{.framing = sim::Framing::kRtu})),
        frontend_(controller_, nullptr) {
    frontend_.Start({});
    connection_ = connection::AllocConnection();
    if (connection_ &&
        connection::InitConnection(connection::kLinkSerial, frontend_.device_path().c_str(), *connection_) != 0)
      connection_.reset();
  }
  ~LibraryPath() {
    if (connection_) {
      connection::CloseConnection(*connection_);
      connection::FreeConnection(connection_);
    }
    frontend_.Stop();
  }
  bool ok() const { return connection_ != nullptr; }
  bool RoundTrip() {
    return connection::Transact(*connection_, request_, reply_) == 0;
  }

 private:
  std::shared_ptr<sim::Controller> controller_;
  sim::SerialFrontEnd frontend_;
  connection::ConnectionRef connection_;
  const uint8_t request_[6] = {6, 0, 1, 0, 0, 0};
  uint8_t reply_[2048] = {};
};

void BM_SerialFloorPingPong(benchmark::State& state) {
  FloorPeer peer;
  for (auto _ : state)
    if (!peer.RoundTrip()) state.SkipWithError("no reply");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialFloorPingPong)->UseRealTime();

void BM_SerialCommand1(benchmark::State& state) {
  LibraryPath path;
  if (!path.ok()) {
    state.SkipWithError("no connection to the simulator");
    return;
  }
  for (auto _ : state)
    if (!path.RoundTrip()) state.SkipWithError("request failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialCommand1)->UseRealTime();

}  // namespace
