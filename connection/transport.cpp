#include "connection/transport.h"

#include <mutex>

#include "connection/connection.h"
#include "connection/ethernet/ethernet_transport.h"
#include "connection/serial/serial_transport.h"

namespace korvan::connection {

int32_t Transport::Wait(uint32_t ms) {
  core_->reply_event.Wait(ms);
  return 0;
}

void Transport::Release() { Close(); }

void OnReplyIfWaiting(LinkCore& core) {
  if (core.engine.waiting()) core.reply_event.Set();
}

namespace {

struct Registry {
  std::mutex mutex;
  TransportFactory factories[256];
};

Registry& TheRegistry() {
  // Never destroyed: transports may be released while the process exits.
  static Registry* registry = [] {
    auto* r = new Registry;
    // The built-in transports are named here, not by static initialisers,
    // so that the static core's linker cannot leave one out.
    r->factories[kLinkSerial] = MakeSerialTransport;
    r->factories[kLinkEthernet] = MakeEthernetTransport;
    return r;
  }();
  return *registry;
}

}  // namespace

TransportFactory RegisterTransport(uint8_t link_type, TransportFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  TransportFactory previous = std::move(r.factories[link_type]);
  r.factories[link_type] = std::move(factory);
  return previous;
}

std::unique_ptr<Transport> MakeTransport(uint8_t link_type, std::shared_ptr<LinkCore> core) {
  TransportFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    factory = r.factories[link_type];
  }
  if (!factory) return nullptr;
  return factory(std::move(core));
}

}  // namespace korvan::connection
