/*
 * Replaces the transport factory of one link type with one that hands the library's frames to an
 * in-process simulated controller. The registration packs the controller, fault injector and loss
 * predicates into one immutable Peer, shared by every transport it makes, and puts the previous
 * factory back when it is destroyed. Each transport's Open starts a channel thread running
 * ReceiveLoop. That loop pops sent frames, lets the controller handle them, shapes the results
 * through the fault injector and feeds the bytes back into the link engine.
 */
#include "support/sim_transport.h"

#include <vector>

#include "connection/connection.h"
#include "frame/error_codes.h"
#include "link/link_engine.h"
#include "support/frame_channel.h"

namespace korvan::testsupport {
namespace {

using Bytes = std::vector<uint8_t>;

struct Peer {
  std::shared_ptr<sim::Controller> controller;
  std::shared_ptr<sim::FaultInjector> faults;
  SimLosses losses;
};

void ReceiveLoop(const std::shared_ptr<FrameChannel>& channel, std::shared_ptr<connection::LinkCore> core,
                 std::shared_ptr<const Peer> peer) {
  // With TCP framing the engine's current frame is discarded before each shaped datagram is fed,
  // so datagrams stay separate; in RTU framing the bytes are fed one after another.
  const bool datagrams = core->engine.framing() == link::kFramingTcp;
  Bytes frame;
  while (channel->Pop(&frame)) {
    sim::Exchange exchange = peer->controller->HandleFrame(frame, [&](const sim::RequestInfo& request) {
      // The test's request predicate is asked first; a request it picks is refused without the
      // fault injector being consulted.
      if (peer->losses.request && peer->losses.request(request)) return false;
      return peer->faults->Admit(request);
    });
    // Only an answered exchange can have its reply dropped here, and the controller has already
    // acted on its request.
    if (peer->losses.reply && exchange.outcome == sim::Outcome::kAnswered && peer->losses.reply(exchange)) continue;
    std::vector<sim::Datagram> out;
    peer->faults->Shape(*peer->controller, exchange, &out, nullptr);
    for (const sim::Datagram& d : out) {
      if (datagrams) core->engine.DiscardFrame();
      connection::FeedEngine(*core, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()));
    }
  }
}

class SimTransport : public connection::Transport {
 public:
  SimTransport(std::shared_ptr<connection::LinkCore> core, std::shared_ptr<const Peer> peer, uint32_t base_wait_ms)
      : Transport(std::move(core)), peer_(std::move(peer)), base_wait_ms_(base_wait_ms) {}

  int32_t Parse(std::string&) override {
    // The connection string is not read; the engine is set to 20 sendings with base_wait_ms as its
    // first wait.
    core().engine.SetRetry(20, base_wait_ms_);
    return kOk;
  }

  int32_t Open() override {
    // The thread captures shared pointers to the core and the peer, so both stay alive while it
    // runs.
    if (!peer_thread_.Start([core = shared_core(), peer = peer_](const auto& channel) { ReceiveLoop(channel, core, peer); }))
      return kErrOs;
    return kOk;
  }

  int32_t Send(const uint8_t* frame, uint32_t length) override { return peer_thread_.Send(frame, length); }

  void Close() override { peer_thread_.Stop(); }

 private:
  std::shared_ptr<const Peer> peer_;
  uint32_t base_wait_ms_;
  ChannelPeer peer_thread_;
};

}  // namespace

SimTransportRegistration::SimTransportRegistration(uint8_t link_type, std::shared_ptr<sim::Controller> controller,
                                                   std::shared_ptr<sim::FaultInjector> faults,
                                                   uint32_t base_wait_ms, SimLosses losses)
    : link_type_(link_type) {
  auto peer = std::make_shared<const Peer>(Peer{std::move(controller), std::move(faults), std::move(losses)});
  previous_ = connection::RegisterTransport(
      link_type, [peer, base_wait_ms](std::shared_ptr<connection::LinkCore> core) -> std::unique_ptr<connection::Transport> {
        return std::make_unique<SimTransport>(std::move(core), peer, base_wait_ms);
      });
}

SimTransportRegistration::~SimTransportRegistration() { connection::RegisterTransport(link_type_, previous_); }

}  // namespace korvan::testsupport
