// Packages built from the example project and downloaded through the public
// interface to the simulator over UDP on loopback: the simulator deciphers or
// decodes what arrives, checks it and lists its members, which must be the
// ones that were built.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_numbers.h"
#include "korvan.h"
#include "project/kpk.h"
#include "project/kpk_reader.h"
#include "sim/controller/block_transfers.h"
#include "sim/controller/packages.h"
#include "sim/controller/state.h"
#include "support/example_project.h"
#include "support/simulator.h"
#include "support/temp_dir.h"

namespace korvan::e2e {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ExampleProjectCopy;
using testsupport::LoopbackSimulator;

constexpr uint32_t kIdentity = 0x0C0FFEE0;

// Compares position by position, so the members must arrive in the order they were built. The size
// check is an ASSERT, so a count mismatch returns from this helper before the loop could index
// past the shorter list.
void ExpectMembers(const sim::ReceivedPackage& got, const std::vector<project::KpkMember>& built) {
  ASSERT_EQ(got.members.size(), built.size());
  for (size_t i = 0; i < built.size(); ++i) {
    // Tags any failure below with the member's name, since an index alone would not say which
    // member differs.
    SCOPED_TRACE(built[i].name);
    EXPECT_EQ(got.members[i].name, built[i].name);
    EXPECT_EQ(got.members[i].kind, built[i].kind);
    EXPECT_EQ(got.members[i].auto_run, built[i].autoRun);
    EXPECT_EQ(got.members[i].size, built[i].size);
    EXPECT_EQ(got.members[i].hash, built[i].hash);
  }
}

// Each test gets its own running loopback simulator, an Ethernet handle opened to it, and a fresh
// copy of the example project.
class PackageDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Start explains a failure through the string. The ASSERT ends SetUp, so no open is tried
    // against a simulator that is not running.
    ASSERT_TRUE(sim.Start(&why)) << why;
    ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &handle), 0);
  }
  void TearDown() override {
    // The handle stays null if the open in SetUp failed, so it is closed only when one was
    // obtained.
    if (handle) KVN_Close(handle);
  }
  // The summary is read fresh from the simulated controller on every call, so a call made after a
  // download reflects that download.
  sim::PackageStore Store() { return sim::PackageSummary(sim.controller()); }

  LoopbackSimulator sim;
  KVN_HANDLE handle = nullptr;
  ExampleProjectCopy example;
};

TEST_F(PackageDownload, MakeAndDownloadEveryWay) {
  // What the controller must end up with: the members of the package as this
  // side builds it, enciphered and coded alike.
  const auto built = ExampleProjectCopy::Members(example.Build(0, "Belt-42", kIdentity));
  ASSERT_EQ(built.size(), 9u);
  // The build with the other first argument must give the same nine members, so one expected list
  // serves every download below.
  EXPECT_EQ(ExampleProjectCopy::Members(example.Build(1, "Belt-42", kIdentity)).size(), 9u);

  // The image is taken anew before each make-and-download call, because the call is handed a
  // writable pointer into it.
  auto image = example.image();
  ASSERT_EQ(KVN_MakeKpkAndDown2(handle, image.data(), example.directory().c_str(), "Belt-42", kIdentity), 0);
  auto s = Store();
  ASSERT_TRUE(s.program);
  // This is the command number the controller saw: 100 for this download, and 102 on the
  // RAM-and-run path below.
  EXPECT_EQ(s.program->command, 100);
  // A package made and downloaded in one call arrives without encipherment, unlike the package
  // file downloaded at the end.
  EXPECT_FALSE(s.program->enciphered);
  EXPECT_EQ(s.program->identity, kIdentity);
  ExpectMembers(*s.program, built);

  image = example.image();
  ASSERT_EQ(KVN_MakeKpkAndRamRun2(handle, image.data(), example.directory().c_str(), "Belt-42", kIdentity), 0);
  s = Store();
  ASSERT_TRUE(s.ram);
  EXPECT_EQ(s.ram->command, 102);
  ExpectMembers(*s.ram, built);

  // These variants take a path to an image file rather than an image in memory; they are checked
  // by their members alone.
  const std::string image_file = example.ImageFile();
  ASSERT_EQ(KVN_MakeKpkAndDown(handle, image_file.c_str(), "Belt-42", kIdentity), 0);
  ExpectMembers(*Store().program, built);
  ASSERT_EQ(KVN_MakeKpkAndRamRun(handle, image_file.c_str(), "Belt-42", kIdentity), 0);
  ExpectMembers(*Store().ram, built);

  // The enciphered package file that KVN_MakeKpk writes, as it is and into RAM.
  const std::string kpk = example.dir().File("conveyor.kpk");
  // KVN_MakeKpk takes no handle: it only writes the package file, and the two downloads that
  // follow read it from disk.
  ASSERT_EQ(KVN_MakeKpk(image_file.c_str(), kpk.c_str(), "Belt-42", kIdentity), 0);
  ASSERT_EQ(KVN_DownKpk(handle, kpk.c_str(), "conveyor"), 0);
  s = Store();
  EXPECT_TRUE(s.program->enciphered);
  EXPECT_EQ(s.program->name, "conveyor");
  ExpectMembers(*s.program, built);
  ASSERT_EQ(KVN_DownKpkToRamAndRun(handle, kpk.c_str()), 0);
  s = Store();
  // The RAM download of the enciphered file is flagged as recoded on the controller.
  EXPECT_TRUE(s.ram->recoded);
  ExpectMembers(*s.ram, built);

  // All six downloads above were accepted: two from a memory image, two from an image file and two
  // from the package file.
  EXPECT_EQ(s.accepted, 6u);
  EXPECT_EQ(s.refused, 0u);
  // With no transfer running, progress reads 0.
  EXPECT_EQ(KVN_GetProgress(handle), 0.0f);
}

TEST_F(PackageDownload, ADamagedPackageIsRefused) {
  // This is a coded package with no name and identity 1, downloaded once intact before it is
  // damaged.
  Bytes coded = example.Build(0, nullptr, 1);
  ASSERT_EQ(KVN_DownMemKpk(handle, coded.data(), static_cast<uint32_t>(coded.size()), "good"), 0);
  project::KpkContents contents;
  // The package is parsed only to learn where the first member's bytes start, so the flipped bit
  // lands inside member data and not in the header.
  ASSERT_EQ(project::OpenKpk(coded, contents), 0);
  // Flipping one bit leaves every length unchanged, so only a check of the contents can tell the
  // package is damaged.
  coded[contents.members[0].offset + 2] ^= 0x10;
  // Both the program and the RAM paths refuse the damaged copy with 20011. The store keeps the
  // earlier "good" package, and RAM stays empty.
  EXPECT_EQ(KVN_DownMemKpk(handle, coded.data(), static_cast<uint32_t>(coded.size()), "bad"), 20011);
  EXPECT_EQ(KVN_DownMemKpkToRamAndRun(handle, coded.data(), static_cast<uint32_t>(coded.size())), 20011);
  auto s = Store();
  EXPECT_EQ(s.refused, 2u);
  ASSERT_TRUE(s.program);
  EXPECT_EQ(s.program->name, "good");
  EXPECT_FALSE(s.ram);
}

TEST_F(PackageDownload, ProgressIsReadableFromAnotherThread) {
  test::TempDir bulk("bulk");
  auto image = test::BulkProjectImage(bulk, 600 * 1000);
  // Halfway through the controller falls silent for a while: the download
  // waits for a reply, and its progress holds still while it is read.
  sim::FaultSettings f;
  f.silent_from = 300;
  f.silent_ms = 200;
  sim.faults().Configure(f);
  float during = -1;
  // The watcher waits until the simulator reports a dropped request, meaning the silent spell has
  // begun. It then reads progress from its own thread while the download thread is blocked
  // waiting.
  std::thread watcher([&] {
    if (sim.WaitForStats([](const sim::StatisticsSnapshot& s) { return s.requests_dropped > 0; }))
      during = KVN_GetProgress(handle);
  });
  const int32_t rc = KVN_MakeKpkAndDown2(handle, image.data(), bulk.path().string().c_str(), nullptr, 3);
  watcher.join();
  ASSERT_EQ(rc, 0);
  // Progress must show partial completion. If the wait failed, `during` stays at -1 and this check
  // fails.
  EXPECT_GT(during, 0.4f);
  EXPECT_LT(during, 1.0f);
  // Progress falls back to 0 once the download has returned.
  EXPECT_EQ(KVN_GetProgress(handle), 0.0f);
  auto s = Store();
  ASSERT_TRUE(s.program);
  // The bulk project yields a package with the single member bulk.kfg.
  ASSERT_EQ(s.program->members.size(), 1u);
  EXPECT_EQ(s.program->members[0].name, "bulk.kfg");
}

TEST_F(PackageDownload, ArrivesThroughLostAndRepeatedDatagrams) {
  test::TempDir bulk("bulk");
  auto image = test::BulkProjectImage(bulk, 60 * 1000);
  Bytes package;
  {
    auto copy = image;
    ASSERT_EQ(project::BuildKpk(copy.data(), bulk.path().string(), nullptr, project::PackageCipher::kCoded, 9, package),
              0);
  }
  sim::FaultSettings f;
  // A fixed seed makes the drops and duplicates the same on every run.
  f.seed = 7;
  f.drop_fraction = 0.02;
  f.drop_reply_fraction = 0.05;
  f.duplicate_fraction = 0.1;
  sim.faults().Configure(f);
  ASSERT_EQ(KVN_MakeKpkAndDown2(handle, image.data(), bulk.path().string().c_str(), nullptr, 9), 0);
  auto s = Store();
  ASSERT_TRUE(s.program);
  ExpectMembers(*s.program, ExampleProjectCopy::Members(package));
  const auto stats = sim.stats();
  // At least one datagram must really have been lost; otherwise the test would show nothing about
  // recovering from loss.
  EXPECT_GT(stats.requests_dropped + stats.replies_dropped, 0u);
  // Faults are cleared so they do not act on the teardown's close.
  sim.faults().Configure({});
}

// Two threads download different packages of the same length on one
// connection at once. Transfers take turns, so each stores exactly its own
// bytes under its own name; none reports success for a download that another
// one's blocks completed.
TEST_F(PackageDownload, TwoDownloadsAtOnceOnOneConnectionEachStoreTheirOwnPackage) {
  const Bytes a = example.Build(0, nullptr, 0xA);
  const Bytes b = example.Build(0, nullptr, 0xB);
  // Equal lengths with different bytes mean a package mixed from both would still have the right
  // size, so only the byte comparison in the handler can expose it.
  ASSERT_EQ(a.size(), b.size());
  ASSERT_NE(a, b);
  struct Stored {
    std::string name;
    bool intact;
  };
  std::mutex mutex;
  std::vector<Stored> stored;
  // This handler replaces the controller's package download handler. It records each stored
  // package's name and whether its bytes are exactly those sent under that name; the mutex guards
  // `stored`, which both downloads reach.
  sim.controller().RegisterCommand(commands::kCmdDownPackage,
                                   sim::MakeDownloadHandler([&](sim::ControllerState&, const sim::BlockDownload& d) {
                                     std::lock_guard<std::mutex> lock(mutex);
                                     stored.push_back({d.name, d.data == (d.name == "A" ? a : b)});
                                     // The handler always accepts, so any failure reported to a
                                     // thread comes from the transfer itself.
                                     return sim::kStatusOk;
                                   }));
  constexpr int kRounds = 12;
  auto run = [&](const Bytes& package, const char* name, int* successes) {
    for (int i = 0; i < kRounds; ++i) {
      if (KVN_DownMemKpk(handle, package.data(), static_cast<uint32_t>(package.size()), name) == 0) ++*successes;
    }
  };
  int successes_a = 0;
  int successes_b = 0;
  // std::cref hands each thread a reference to its package instead of a copy.
  std::thread ta(run, std::cref(a), "A", &successes_a);
  std::thread tb(run, std::cref(b), "B", &successes_b);
  ta.join();
  tb.join();
  EXPECT_EQ(successes_a, kRounds);
  EXPECT_EQ(successes_b, kRounds);
  int intact_a = 0;
  int intact_b = 0;
  for (const Stored& s : stored) {
    EXPECT_TRUE(s.intact) << s.name;
    if (s.intact) ++(s.name == "A" ? intact_a : intact_b);
  }
  // Each success must match one intact stored copy. A success reported for a download that the
  // other thread's blocks completed would leave these counts unequal.
  EXPECT_EQ(intact_a, successes_a);
  EXPECT_EQ(intact_b, successes_b);
}

TEST(PackageDownloadProgram, KorvanSimListsThePackagesItReceives) {
  testsupport::SimulatorProcess process;
  std::string why;
  // This runs the simulator as its own process, with a 512-byte block and a window of 4, and has
  // it print each package it receives.
  ASSERT_TRUE(process.Start({"--show-packages", "--transfer-block", "512", "--transfer-window", "4"}, &why)) << why;
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, process.address_text().c_str(), &h), 0);
  ExampleProjectCopy example;
  auto image = example.image();
  ASSERT_EQ(KVN_MakeKpkAndDown2(h, image.data(), example.directory().c_str(), nullptr, 0x1234), 0);
  EXPECT_TRUE(process.WaitForOutput("member mathlib.klb")) << process.output();
  EXPECT_TRUE(process.WaitForOutput("member digits.kft")) << process.output();
  EXPECT_NE(process.output().find("package cmd 100"), std::string::npos) << process.output();
  // Identity 0x1234 is printed padded to eight hex digits.
  EXPECT_NE(process.output().find("9 members, identity 0x00001234"), std::string::npos) << process.output();

  Bytes junk(3000, 0x5A);
  // Bytes that form no package are refused with 20011, arriving as command 110.
  EXPECT_EQ(KVN_DownMemKpk(h, junk.data(), static_cast<uint32_t>(junk.size()), "junk"), 20011);
  EXPECT_TRUE(process.WaitForOutput("package cmd 110 refused with status 20011")) << process.output();
  EXPECT_EQ(KVN_Close(h), 0);
  EXPECT_EQ(process.Stop(), 0);
  // The totals line is printed only when the process stops: one package accepted, one refused.
  EXPECT_NE(process.output().find("1 packages accepted, 1 refused"), std::string::npos) << process.output();
}

}  // namespace
}  // namespace korvan::e2e
