/*
 * Supplies the connection tests' fixture: SetUp empties the connection table, then routes
 * kPeerLink to the scripted peer, and TearDown empties the table again before dropping that route
 * and clearing any tick source a test set, so no test sees another's handles or transport.
 */
#include "connection_fixture.h"

#include "platform/byte_order.h"
#include "platform/tick.h"
#include "support/frames.h"

namespace korvan::testing {

void ConnectionTest::SetUp() {
  connection::ReleaseAllConnections();
  registration = std::make_unique<PeerTransportRegistration>(kPeerLink, peer);
}

void ConnectionTest::TearDown() {
  connection::ReleaseAllConnections();
  registration.reset();
  platform::SetTickSourceForTesting(nullptr);
}

KVN_HANDLE ConnectionTest::Open(uint8_t link_type) {
  KVN_HANDLE h = nullptr;
  EXPECT_EQ(KVN_Open(link_type, "COM1", &h), 0);
  EXPECT_NE(h, nullptr);
  return h;
}

Bytes Message(uint16_t command, const Bytes& args) { return testsupport::CommandMessage(command, 0, args); }

}  // namespace korvan::testing
