#pragma once
// The exported file functions against the simulated controller in the same
// process (its real command handlers and storage), over the in-process
// transport in either framing: a serial link carries 192-byte blocks, the
// others 992.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/session.h"
#include "connection/connection.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"
#include "support/sim_transport.h"
#include "transfer_fixture.h"

namespace korvan::testing {

class SimController {
 public:
  // Opens a connection of link_type to a fresh simulated controller that
  // offers `window` blocks per acknowledgement.
  void Start(uint8_t link_type, uint16_t window = 10, uint32_t base_wait_ms = 30) {
    const sim::Framing framing = link_type == connection::kLinkSerial ? sim::Framing::kRtu : sim::Framing::kTcp;
    controller = std::make_shared<sim::Controller>(sim::ControllerConfig{framing});
    faults = std::make_shared<sim::FaultInjector>();
    controller->WithState([window](sim::ControllerState& s) { s.blocks.settings.window = window; });
    registration = std::make_unique<testsupport::SimTransportRegistration>(link_type, controller, faults,
                                                                             base_wait_ms);
    ASSERT_EQ(commands::OpenController(link_type, "sim", &handle), 0);
  }
  void Stop() {
    if (handle) {
      if (auto c = connection::AcquireConnection(handle)) connection::CloseConnection(*c);
    }
    handle = nullptr;
    connection::ReleaseAllConnections();
    registration.reset();
  }
  ~SimController() { Stop(); }

  template <typename F>
  auto State(F&& f) {
    return controller->WithState(std::forward<F>(f));
  }
  uint64_t Sent(uint16_t command) const { return controller->statistics().Snapshot().command(command); }

  std::shared_ptr<sim::Controller> controller;
  std::shared_ptr<sim::FaultInjector> faults;
  std::unique_ptr<testsupport::SimTransportRegistration> registration;
  void* handle = nullptr;
};

}  // namespace korvan::testing
