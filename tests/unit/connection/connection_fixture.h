#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "connection/connection.h"
#include "korvan.h"
#include "support/peer_transport.h"

namespace korvan::testing {

// The peer transport stands in for the serial link type (RTU framing) unless
// a test picks another; every test starts and ends with an empty table.
class ConnectionTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kPeerLink = connection::kLinkSerial;

  void SetUp() override;
  void TearDown() override;

  // KVN_Open on the peer; fails the test when it does not succeed.
  KVN_HANDLE Open(uint8_t link_type = kPeerLink);
  std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
  std::unique_ptr<PeerTransportRegistration> registration;
  const PeerTransportStats& stats() const { return *registration->stats(); }
};

// A command message: length, command, sequence 0, then args.
Bytes Message(uint16_t command, const Bytes& args = {});

}  // namespace korvan::testing
