#pragma once
// Transfers against the scripted peer: a small controller script that takes
// block downloads and serves block uploads under one command number and
// records every message, so tests see exactly what went over the link.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "connection/connection.h"
#include "support/peer_transport.h"

namespace korvan::testing {

inline constexpr uint16_t kTestCommand = 800;
inline constexpr int32_t kRefusal = 4242;

Bytes Pattern(size_t n, uint32_t seed = 1);

// A download block as the controller received it.
struct ReceivedBlock {
  uint16_t number = 0;
  uint16_t n = 0;
  uint16_t length = 0;  // the message's length field
  Bytes data;
  float progress = -1;  // the connection's progress while the block was in flight (acknowledged ones)
};

class DownloadScript {
 public:
  // The begin reply's offer; none: a reply of 10 bytes.
  std::optional<std::pair<uint16_t, uint16_t>> offer = std::make_pair(uint16_t{1024}, uint16_t{10});
  // Status for the k-th block message (counted from 0), or nullopt to answer
  // 0. Its reply is ignored by the library unless the block is acknowledged.
  std::function<std::optional<int32_t>(const ReceivedBlock& block, size_t k)> status;
  // Status for the begin message.
  int32_t begin_status = 0;

  Bytes begin;
  std::vector<ReceivedBlock> blocks;
  // The data in arrival order, whatever the block numbers.
  Bytes Joined() const;
  std::vector<uint16_t> Numbers() const;

  void Install(ScriptedPeer& peer, uint16_t command, connection::ControllerConnection* c);

 private:
  std::mutex mutex_;
};

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens a connection of link_type on the scripted peer.
  void Open(uint8_t link_type);
  // Opens and installs a download script for kTestCommand.
  DownloadScript& OpenForDownload(uint8_t link_type);

  std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
  std::unique_ptr<PeerTransportRegistration> registration;
  connection::ConnectionRef c;
  void* handle = nullptr;
  DownloadScript script;
};

}  // namespace korvan::testing
