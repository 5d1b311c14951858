// The transfer engine against the simulated controller, in both framings,
// with lost blocks, lost acknowledgements and the simulator's faults.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "commands/session.h"
#include "connection/connection.h"
#include "frame/error_codes.h"
#include "sim/controller/block_transfers.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"
#include "support/sim_transport.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_state.h"
#include "transfer_fixture.h"

namespace korvan::testing {
namespace {

using connection::kLinkEthernet;
using connection::kLinkSerial;

constexpr uint16_t kDownCommand = commands::kCmdDown3File;
constexpr uint16_t kUpCommand = commands::kCmdUp3File;

// Counts command messages of one number as they reach the transport, so a
// test can lose exactly the k-th one (or its reply).
class Losses {
 public:
  std::set<int> requests;  // k-th message of kDownCommand / kUpCommand, from 0
  std::set<int> replies;

  testsupport::SimLosses Make() {
    testsupport::SimLosses l;
    l.request = [this](const sim::RequestInfo& r) {
      if (r.command != kDownCommand && r.command != kUpCommand) return false;
      std::lock_guard<std::mutex> lock(mutex_);
      return requests.count(seen_requests_++) > 0;
    };
    l.reply = [this](const sim::Exchange& x) {
      if (x.request.command != kDownCommand && x.request.command != kUpCommand) return false;
      std::lock_guard<std::mutex> lock(mutex_);
      return replies.count(seen_replies_++) > 0;
    };
    return l;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_requests_ = seen_replies_ = 0;
  }

 private:
  std::mutex mutex_;
  int seen_requests_ = 0;
  int seen_replies_ = 0;
};

class SimTransferTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override { connection::ReleaseAllConnections(); }
  void TearDown() override {
    c.reset();
    connection::ReleaseAllConnections();
    registration.reset();
  }

  void Start(uint8_t link, sim::FaultSettings fault_settings = {}) {
    const sim::Framing framing = link == kLinkSerial ? sim::Framing::kRtu : sim::Framing::kTcp;
    controller = std::make_shared<sim::Controller>(sim::ControllerConfig{framing});
    faults = std::make_shared<sim::FaultInjector>();
    controller->RegisterCommand(kDownCommand,
                                sim::MakeDownloadHandler([this](sim::ControllerState&, const sim::BlockDownload& d) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  received = d.data;
                                  return sim::kStatusOk;
                                }));
    controller->RegisterCommand(kUpCommand, sim::MakeUploadHandler([this](sim::ControllerState&, const std::string&,
                                                                          std::vector<uint8_t>* bytes) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  *bytes = served;
                                  return sim::kStatusOk;
                                }));
    registration = std::make_unique<testsupport::SimTransportRegistration>(link, controller, faults, 30, losses.Make());
    ASSERT_EQ(commands::OpenController(link, "sim", &handle), 0);
    c = connection::AcquireConnection(handle);
    ASSERT_TRUE(c);
    faults->Configure(fault_settings);
    losses.Reset();
  }

  sim::BlockTransferCounts Counts() {
    return controller->WithState([](sim::ControllerState& s) { return s.blocks.counts; });
  }
  Bytes Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }

  std::shared_ptr<sim::Controller> controller;
  std::shared_ptr<sim::FaultInjector> faults;
  std::unique_ptr<testsupport::SimTransportRegistration> registration;
  Losses losses;
  void* handle = nullptr;
  connection::ConnectionRef c;
  std::mutex mutex;
  Bytes received;
  Bytes served;
};

INSTANTIATE_TEST_SUITE_P(Links, SimTransferTest, ::testing::Values(kLinkSerial, kLinkEthernet),
                         [](const auto& test) { return test.param == kLinkSerial ? "Serial" : "Ethernet"; });

TEST_P(SimTransferTest, DownloadAndUploadArriveIntact) {
  Start(GetParam());
  const uint32_t length = 20000;
  const Bytes data = Pattern(length);
  ASSERT_EQ(transfer::DownloadBlocks(*c, kDownCommand, 0, data.data(), length, "DATA"), 0);
  EXPECT_EQ(Received(), data);
  // Serial blocks carry 192 bytes; Ethernet blocks the 992 the offer allows.
  const uint32_t block = GetParam() == kLinkSerial ? 192 : 992;
  const sim::BlockTransferCounts counts = Counts();
  EXPECT_EQ(counts.blocks_received, (length + block - 1) / block);
  EXPECT_EQ(counts.blocks_out_of_step, 0u);
  EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);

  served = Pattern(7000, 9);
  Bytes buffer(8000);
  uint32_t got = 0;
  ASSERT_EQ(transfer::UploadToMemory(*c, kUpCommand, buffer.data(), 8000, "DATA", &got), 0);
  ASSERT_EQ(got, 7000u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got), served);
}

TEST_P(SimTransferTest, LostBlocksAreResumed) {
  Start(GetParam());
  // Messages: 0 the begin, k the block numbered k. Blocks 7 and 8 never arrive.
  losses.requests = {7, 8};
  const uint32_t length = 30 * 992 + 100;
  const Bytes data = Pattern(length, 5);
  ASSERT_EQ(transfer::DownloadBlocks(*c, kDownCommand, 0, data.data(), length, nullptr), 0);
  EXPECT_EQ(Received(), data);
  const sim::BlockTransferCounts counts = Counts();
  if (GetParam() == kLinkEthernet) {
    // Sent without waiting: the controller finds block 9 out of step, and the
    // download carries on from block 7 after a transfer-state query.
    EXPECT_GE(counts.blocks_out_of_step, 1u);
    EXPECT_GE(controller->statistics().Snapshot().command(commands::kCmdTransferState), 2u);
  } else {
    // Every block waits for its reply: a lost one is simply sent again.
    EXPECT_EQ(counts.blocks_out_of_step, 0u);
  }
}

TEST_P(SimTransferTest, LostAcknowledgementsAreAnsweredAgain) {
  Start(GetParam());
  // The replies to the begin and to block 1 are lost after the controller
  // acted (exchange 1 is the begin sent again).
  losses.replies = {0, 2};
  const uint32_t length = 12 * 992;
  const Bytes data = Pattern(length, 6);
  ASSERT_EQ(transfer::DownloadBlocks(*c, kDownCommand, 0, data.data(), length, nullptr), 0);
  EXPECT_EQ(Received(), data);
  EXPECT_EQ(Counts().blocks_repeated, 1u);

  // A lost reply of an upload block: the request is answered again with the
  // same bytes.
  served = Pattern(5000, 7);
  losses.Reset();
  losses.replies = {2};
  Bytes buffer(5000);
  uint32_t got = 0;
  ASSERT_EQ(transfer::UploadToMemory(*c, kUpCommand, buffer.data(), 5000, nullptr, &got), 0);
  EXPECT_EQ(got, 5000u);
  EXPECT_EQ(buffer, served);
}

TEST_P(SimTransferTest, SurvivesTheSimulatorsRandomFaults) {
  sim::FaultSettings f;
  f.seed = 11;
  f.drop_reply_fraction = 0.05;
  f.duplicate_fraction = 0.2;
  Start(GetParam(), f);
  const uint32_t length = 16 * 992 + 3;
  const Bytes data = Pattern(length, 8);
  ASSERT_EQ(transfer::DownloadBlocks(*c, kDownCommand, 0, data.data(), length, nullptr), 0);
  EXPECT_EQ(Received(), data);
  served = data;
  Bytes buffer(length);
  uint32_t got = 0;
  ASSERT_EQ(transfer::UploadToMemory(*c, kUpCommand, buffer.data(), length, nullptr, &got), 0);
  EXPECT_EQ(buffer, data);
}

TEST_P(SimTransferTest, AGapWithNoTransferStateEndsWith213) {
  Start(GetParam());
  // Block 3 lost, and every transfer-state query refused.
  losses.requests = {3};
  controller->RegisterCommand(commands::kCmdTransferState, [](sim::ControllerState&, const sim::CommandRequest&,
                                                              sim::CommandReply& reply) { reply.Fail(5); });
  const uint32_t length = 20 * 992;
  const Bytes data = Pattern(length);
  const int32_t rc = transfer::DownloadBlocks(*c, kDownCommand, 0, data.data(), length, nullptr);
  if (GetParam() == kLinkEthernet) {
    EXPECT_EQ(rc, 213);
  } else {
    // Every serial block waits for its reply: the lost one is sent again.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Received(), data);
  }
  EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);
}

}  // namespace
}  // namespace korvan::testing
