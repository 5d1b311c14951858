#pragma once
// A transport for tests that carries the library's frames to a simulated
// controller in the same process, through its fault injector, with no
// sockets: the whole library (connection, transactions, link engine) runs
// against the real simulator in either framing. A serial link type gets RTU
// framing, Ethernet TCP framing; the controller must be made with the same.
//
//   auto controller = std::make_shared<sim::Controller>(sim::ControllerConfig{sim::Framing::kRtu});
//   auto faults = std::make_shared<sim::FaultInjector>();
//   testsupport::SimTransportRegistration reg(connection::kLinkSerial, controller, faults);
//   KVN_Open(KVN_LINK_SERIAL, "COM1", &handle);
//
// The transport's receive thread is real. The engine waits base_wait_ms,
// doubling, over up to 20 sendings, as on Ethernet; a lost request or reply
// costs real waiting, so keep fault counts small. Reply delays of the fault
// settings are not applied.
#include <cstdint>
#include <functional>
#include <memory>

#include "connection/transport.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"

namespace korvan::testsupport {

// Precise losses on top of the fault injector's: a request the predicate
// picks never reaches the controller; the reply of an exchange the predicate
// picks is lost after the controller acted. Called on the transport's thread.
struct SimLosses {
  std::function<bool(const sim::RequestInfo&)> request;
  std::function<bool(const sim::Exchange&)> reply;
};

class SimTransportRegistration {
 public:
  SimTransportRegistration(uint8_t link_type, std::shared_ptr<sim::Controller> controller,
                           std::shared_ptr<sim::FaultInjector> faults, uint32_t base_wait_ms = 20,
                           SimLosses losses = {});
  ~SimTransportRegistration();
  SimTransportRegistration(const SimTransportRegistration&) = delete;
  SimTransportRegistration& operator=(const SimTransportRegistration&) = delete;

 private:
  uint8_t link_type_;
  connection::TransportFactory previous_;
};

}  // namespace korvan::testsupport
