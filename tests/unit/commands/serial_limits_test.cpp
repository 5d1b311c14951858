// On a serial link one message carries at most 192 bytes of values: batch
// lines, float arrays and register areas on both sides of that limit,
// against the simulator in RTU framing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "connection/connection.h"
#include "korvan.h"
#include "sim/engine/controller.h"
#include "support/sim_transport.h"

namespace korvan {
namespace {

// Each test gets a new simulated controller in RTU framing registered as the serial transport, so
// KVN_Open on "COM1" reaches it with no real port.
class SerialLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the connection table first, so handles left by an earlier test cannot interfere.
    connection::ReleaseAllConnections();
    controller = std::make_shared<sim::Controller>(sim::ControllerConfig{sim::Framing::kRtu});
    registration = std::make_unique<testsupport::SimTransportRegistration>(
        connection::kLinkSerial, controller, std::make_shared<sim::FaultInjector>());
    ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, "COM1", &handle), 0);
  }
  void TearDown() override {
    // Connections are released before the registration is dropped.
    connection::ReleaseAllConnections();
    registration.reset();
  }

  std::shared_ptr<sim::Controller> controller;
  std::unique_ptr<testsupport::SimTransportRegistration> registration;
  KVN_HANDLE handle = nullptr;
};

TEST_F(SerialLimits, ValuesUpTo192BytesGoAndMoreAreRefused) {
  const std::vector<int32_t> ids(16, 1);
  const std::vector<uint32_t> values(64, 5);
  // 12 × 4 four-byte values are 192 bytes and go; 13 × 4 (208 bytes) and 7 × 7 (196 bytes) are
  // refused with 20035.
  EXPECT_EQ(KVN_MultiLineN(handle, 0, 0, 12, 4, ids.data(), values.data(), nullptr), 0);
  EXPECT_EQ(KVN_MultiLineN(handle, 0, 0, 13, 4, ids.data(), values.data(), nullptr), 20035);
  EXPECT_EQ(KVN_MultiLineN(handle, 0, 0, 7, 7, ids.data(), values.data(), nullptr), 20035);

  std::vector<float> floats(49, 0.5f);
  // 48 floats are 192 bytes; 49 are 196.
  EXPECT_EQ(KVN_ArrayWritef(handle, "TABLE", 0, 48, floats.data()), 0);
  EXPECT_EQ(KVN_ArrayReadf(handle, "TABLE", 0, 48, floats.data()), 0);
  EXPECT_EQ(KVN_ArrayWritef(handle, "TABLE", 0, 49, floats.data()), 20035);
  EXPECT_EQ(KVN_ArrayReadf(handle, "TABLE", 0, 49, floats.data()), 20035);

  std::vector<uint8_t> bytes(200, 0);
  // 96 registers of 16 bits are 192 bytes; 97 are 194.
  EXPECT_EQ(KVN_RegisterRead(handle, "D", 16, 0, 96, bytes.data()), 0);
  EXPECT_EQ(KVN_RegisterRead(handle, "D", 16, 0, 97, bytes.data()), 20035);
  // 1536 one-bit registers pack into 192 bytes; 1537 need 193.
  EXPECT_EQ(KVN_RegisterWrite(handle, "M", 1, 0, 1536, bytes.data()), 0);
  EXPECT_EQ(KVN_RegisterWrite(handle, "M", 1, 0, 1537, bytes.data()), 20035);
  // 24 values of 64 bits are 192 bytes; 25 are 200.
  EXPECT_EQ(KVN_RegisterRead(handle, "DT", 64, 0, 24, bytes.data()), 0);
  EXPECT_EQ(KVN_RegisterRead(handle, "DT", 64, 0, 25, bytes.data()), 20035);

  // The command line works the same in RTU framing.
  char out[16];
  ASSERT_EQ(KVN_Execute(handle, "?2+2", 5000, out, sizeof out), 0);
  EXPECT_STREQ(out, "4\n");
}

}  // namespace
}  // namespace korvan
