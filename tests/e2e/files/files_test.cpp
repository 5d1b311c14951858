// Every file family through the public interface of the shared library to
// the simulator over UDP on loopback: byte for byte, also while the
// simulator loses a fifth of the datagrams each way (acknowledged messages
// come through the link's resends, windowed downloads through resumes), and
// a 4 MiB windowed download under steady loss.
#include <gtest/gtest.h>

#include <string>

#include "korvan.h"
#include "support/file_families.h"
#include "support/serial_simulator.h"
#include "support/simulator.h"
#include "support/temp_dir.h"

namespace korvan::e2e {
namespace {

using testsupport::Bytes;
using testsupport::LoopbackSimulator;

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

class FilesOverUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &handle), 0);
  }
  void TearDown() override {
    if (handle) KVN_Close(handle);
  }
  void RoundTrips(const std::vector<size_t>& sizes) {
    testsupport::FamilyTarget target{handle, sim.controller(), dir};
    for (const testsupport::Family& f : testsupport::Families()) {
      for (size_t size : sizes) {
        size -= size % f.unit;
        if (size == 0) continue;
        SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(size) + " bytes");
        const Bytes data = Pattern(size, static_cast<uint32_t>(size));
        ASSERT_EQ(f.put(target, data), 0);
        Bytes back;
        ASSERT_EQ(f.get(target, size, &back), 0);
        EXPECT_EQ(back, data);
      }
    }
  }

  LoopbackSimulator sim;
  KVN_HANDLE handle = nullptr;
  test::TempDir dir{"korvan-e2e-files"};
};

TEST_F(FilesOverUdp, EveryFamilyArrivesByteForByte) { RoundTrips({1, 992, 993, 100000}); }

TEST_F(FilesOverUdp, EveryFamilyArrivesWhileAFifthOfTheDatagramsAreLost) {
  sim::FaultSettings lossy;
  lossy.seed = 20;
  lossy.drop_fraction = 0.2;
  lossy.drop_reply_fraction = 0.2;
  sim.faults().Configure(lossy);
  // Each sending of a request is lost with a chance of 0.36 (the request or
  // its reply), and the waits between sendings double from 30 ms: within the
  // usual 5 s only 8 sendings fit, so one of some hundred exchanges would
  // run out of them now and then. With an hour 17 fit.
  ASSERT_EQ(KVN_SetTimeOut(handle, 3600 * 1000), 0);
  RoundTrips({12000});
  const sim::BlockTransferCounts counts =
      sim.controller().WithState([](sim::ControllerState& s) { return s.blocks.counts; });
  EXPECT_GT(counts.blocks_out_of_step, 0u) << "windowed downloads went on through resumes";
  EXPECT_GT(sim.stats().requests_dropped, 0u);
}

TEST_F(FilesOverUdp, LongWindowedDownloadUnderSteadyLoss) {
  sim.controller().WithState([](sim::ControllerState& s) { s.blocks.settings.window = 100; });
  sim::FaultSettings steady;
  steady.seed = 2;
  steady.drop_fraction = 0.02;
  steady.drop_reply_fraction = 0.02;
  sim.faults().Configure(steady);
  const Bytes data = Pattern(4 << 20, 3);
  ASSERT_EQ(KVN_DownMemFile(handle, data.data(), static_cast<uint32_t>(data.size()), "big"), 0);
  Bytes stored;
  sim.controller().WithState([&](sim::ControllerState& s) { s.storage.files.Read("big", &stored); });
  EXPECT_EQ(stored, data);
  const sim::BlockTransferCounts counts =
      sim.controller().WithState([](sim::ControllerState& s) { return s.blocks.counts; });
  // Far more than three losses in one download.
  EXPECT_GT(counts.blocks_out_of_step, 10u);
}

TEST(FilesOverASerialLine, EveryFamilyArrivesByteForByteInSmallBlocks) {
  // The simulator on a pseudo-terminal: downloads go in blocks of 192 bytes.
  testsupport::SerialSimulator sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  KVN_HANDLE handle = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, sim.device().c_str(), &handle), 0);
  test::TempDir dir{"korvan-e2e-serial-files"};
  testsupport::FamilyTarget target{handle, sim.controller(), dir};
  for (const testsupport::Family& f : testsupport::Families()) {
    for (size_t size : {size_t{192}, size_t{5003}}) {
      size -= size % f.unit;
      SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(size) + " bytes");
      const Bytes data = Pattern(size, static_cast<uint32_t>(size) + 1);
      ASSERT_EQ(f.put(target, data), 0);
      Bytes back;
      ASSERT_EQ(f.get(target, size, &back), 0);
      EXPECT_EQ(back, data);
    }
  }
  const sim::BlockTransferCounts counts =
      sim.controller().WithState([](sim::ControllerState& s) { return s.blocks.counts; });
  EXPECT_GT(counts.blocks_received, 0u);
  KVN_Close(handle);
}

}  // namespace
}  // namespace korvan::e2e
