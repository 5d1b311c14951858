// Every file family down to the simulated controller and back, byte for
// byte, on both payload limits (serial 192, Ethernet 992) and with the
// controller offering 1, 10 or 250 blocks per acknowledgement; an empty file;
// a transfer long enough for the block counter to wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "commands/command_numbers.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "sim_controller.h"
#include "support/file_families.h"
#include "support/firmware_files.h"
#include "support/temp_dir.h"
#include "transfer/host_files.h"

namespace korvan::testing {
namespace {

using connection::kLinkEthernet;
using connection::kLinkSerial;

class FileFamilies : public ::testing::TestWithParam<std::tuple<uint8_t, uint16_t>> {
 protected:
  void SetUp() override { sim.Start(std::get<0>(GetParam()), std::get<1>(GetParam())); }
  SimController sim;
  test::TempDir dir{"korvan-families"};
};

TEST_P(FileFamilies, EveryFamilyComesBackByteForByte) {
  const uint32_t block = std::get<0>(GetParam()) == kLinkSerial ? 192 : 992;
  testsupport::FamilyTarget target{sim.handle, *sim.controller, dir};
  for (const testsupport::Family& f : testsupport::Families()) {
    for (size_t size : {size_t{1}, size_t{4}, size_t{block - 1}, size_t{block}, size_t{block + 1}, size_t{20007}}) {
      size -= size % f.unit;
      if (size == 0) continue;
      SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(size) + " bytes");
      const Bytes data = Pattern(size, static_cast<uint32_t>(size));
      ASSERT_EQ(f.put(target, data), 0);
      Bytes back;
      ASSERT_EQ(f.get(target, size, &back), 0);
      EXPECT_EQ(back, data);
      EXPECT_EQ(KVN_GetProgress(sim.handle), 0.0f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LinksAndWindows, FileFamilies,
                         ::testing::Combine(::testing::Values(kLinkSerial, kLinkEthernet),
                                            ::testing::Values(uint16_t{1}, uint16_t{10}, uint16_t{250})),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param) == kLinkSerial ? "Serial" : "Ethernet") +
                                  "Window" + std::to_string(std::get<1>(param_info.param));
                         });

class FileFamilyLimits : public ::testing::Test {
 protected:
  void SetUp() override { sim.Start(kLinkEthernet, 250); }
  SimController sim;
  test::TempDir dir{"korvan-limits"};
};

TEST_F(FileFamilyLimits, EmptyFiles) {
  // Nothing to download; an empty controller file uploads as 0 bytes into
  // memory, and as 20002 (no capacity) into a host file, which is not made.
  const uint8_t byte = 0;
  EXPECT_EQ(KVN_DownMem3File(sim.handle, &byte, 0, "empty"), kErrBadArgument);
  EXPECT_EQ(KVN_Down3File(sim.handle, dir.Write("empty", Bytes{}).c_str(), "empty"), kErrBadArgument);
  EXPECT_EQ(KVN_FlashWritef(sim.handle, 1, 0, nullptr), kErrBadArgument);
  sim.State([](sim::ControllerState& s) {
    s.storage.three_files.Write("empty", {});
    s.storage.files.Write("empty", {});
  });
  Bytes buffer(16, 0xEE);
  uint32_t n = 77;
  EXPECT_EQ(KVN_Up3FileToMem(sim.handle, buffer.data(), 16, "empty", &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(KVN_UpFile(sim.handle, dir.File("never").c_str(), "empty"), kErrBadArgument);
  EXPECT_EQ(KVN_UpLog(sim.handle, dir.File("never").c_str()), kErrBadArgument) << "an empty log";
  EXPECT_FALSE(std::filesystem::exists(dir.File("never")));
  n = 77;
  EXPECT_EQ(KVN_UpLogToMem(sim.handle, buffer.data(), 16, &n), 0);
  EXPECT_EQ(n, 0u);
}

TEST_F(FileFamilyLimits, LongestNamesAndLargeFiles) {
  // Names of 1024 characters go; 1025 are refused before anything is sent.
  const std::string longest(1024, 'n');
  const Bytes data = Pattern(3 << 20, 4);
  ASSERT_EQ(KVN_DownMem3File(sim.handle, data.data(), static_cast<uint32_t>(data.size()), longest.c_str()), 0);
  Bytes back(data.size());
  uint32_t n = 0;
  ASSERT_EQ(KVN_Up3FileToMem(sim.handle, back.data(), static_cast<uint32_t>(back.size()), longest.c_str(), &n), 0);
  EXPECT_EQ(n, data.size());
  EXPECT_EQ(back, data);
  const uint64_t begun = sim.Sent(commands::kCmdDown3File);
  EXPECT_EQ(KVN_DownMem3File(sim.handle, data.data(), 10, (longest + "x").c_str()), kErrNameTooLong);
  EXPECT_EQ(KVN_Up3FileToMem(sim.handle, back.data(), 10, (longest + "x").c_str(), &n), kErrNameTooLong);
  EXPECT_EQ(sim.Sent(commands::kCmdDown3File), begun);
  // An upload larger than the buffer fills it and stops (20030).
  n = 0;
  EXPECT_EQ(KVN_Up3FileToMem(sim.handle, back.data(), 5000, longest.c_str(), &n), kErrBufferTooSmall);
  EXPECT_EQ(n, 5000u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 5000, data.begin()));
}

TEST(FileFamilyCounter, TransfersLongerThanTheBlockCounterWrap) {
  // 32-byte blocks both ways: more than 65534 blocks in a few megabytes.
  SimController sim;
  sim.Start(kLinkEthernet, 100);
  sim.State([](sim::ControllerState& s) { s.blocks.settings.largest_block = 32; });
  const uint32_t length = 65534 * 32 + 5000;
  const Bytes data = Pattern(length, 12);
  ASSERT_EQ(KVN_DownMemFile(sim.handle, data.data(), length, "wrap"), 0);
  const sim::BlockTransferCounts counts = sim.State([](sim::ControllerState& s) { return s.blocks.counts; });
  // Resends after a slow reply are answered as repeats, not stored again.
  EXPECT_EQ(counts.blocks_received - counts.blocks_repeated, (length + 31) / 32);
  EXPECT_EQ(counts.blocks_out_of_step, 0u);
  Bytes back(length);
  uint32_t n = 0;
  ASSERT_EQ(KVN_UpFileToMem(sim.handle, back.data(), length, "wrap", &n), 0);
  EXPECT_EQ(n, length);
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace korvan::testing
