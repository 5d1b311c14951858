// The package download functions of the C interface against the simulated
// controller in the same process: what arrives is deciphered or decoded and
// checked there, and its members are compared with what was built.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "connection/connection.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "platform/byte_order.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/kpk_reader.h"
#include "sim/controller/packages.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"
#include "support/example_project.h"
#include "support/sim_transport.h"
#include "support/temp_dir.h"
#include "transfer/transfer_engine.h"

namespace korvan::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using korvan::test::ExampleProjectCopy;

// Identity built into packages and compared with what the controller records for them.
constexpr uint32_t kIdentity = 0x5EED0001;

// Members are compared in order; a size mismatch ends only this helper through ASSERT_EQ, and the
// calling test carries on.
void ExpectMembers(const sim::ReceivedPackage& got, const std::vector<project::KpkMember>& built) {
  ASSERT_EQ(got.members.size(), built.size());
  for (size_t i = 0; i < built.size(); ++i) {
    EXPECT_EQ(got.members[i].name, built[i].name);
    EXPECT_EQ(got.members[i].kind, built[i].kind) << built[i].name;
    EXPECT_EQ(got.members[i].size, built[i].size) << built[i].name;
    EXPECT_EQ(got.members[i].hash, built[i].hash) << built[i].name;
  }
}

// SetUp releases any connection left by an earlier test, registers the in-process Ethernet
// transport to a TCP-framed controller with an idle fault injector, then opens "sim" through the
// public KVN_Open.
class PackageApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection::ReleaseAllConnections();
    controller = std::make_shared<sim::Controller>(sim::ControllerConfig{sim::Framing::kTcp});
    registration = std::make_unique<testsupport::SimTransportRegistration>(connection::kLinkEthernet, controller,
                                                                           std::make_shared<sim::FaultInjector>());
    ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, "sim", &handle), 0);
  }
  // Connections are released before the transport registration they were opened through is
  // dropped.
  void TearDown() override {
    connection::ReleaseAllConnections();
    registration.reset();
  }
  // A summary of what the controller has stored (program slot, RAM slot) and how many packages it
  // accepted and refused.
  sim::PackageStore Store() { return sim::PackageSummary(*controller); }
  uint64_t Commands(uint16_t command) { return controller->statistics().Snapshot().command(command); }

  ExampleProjectCopy example;
  std::shared_ptr<sim::Controller> controller;
  std::unique_ptr<testsupport::SimTransportRegistration> registration;
  KVN_HANDLE handle = nullptr;
};

TEST_F(PackageApiTest, BuiltAndDownloadedPackagesArriveIntact) {
  // Build's first argument 0 makes a coded package and 1 an enciphered one; the member list of
  // this build is the reference for every download below.
  const auto built = ExampleProjectCopy::Members(example.Build(0, "Belt-42", kIdentity));
  ASSERT_EQ(built.size(), 9u);

  auto image = example.image();
  // The in-memory variant with a password arrives by kCmdDownPackageAndRun, coded and not
  // enciphered, flagged as having a password and carrying the given identity.
  ASSERT_EQ(KVN_MakeKpkAndDown2(handle, image.data(), example.directory().c_str(), "Belt-42", kIdentity), 0);
  sim::PackageStore s = Store();
  ASSERT_TRUE(s.program);
  EXPECT_EQ(s.program->command, commands::kCmdDownPackageAndRun);
  EXPECT_FALSE(s.program->enciphered);
  EXPECT_TRUE(s.program->has_password);
  EXPECT_EQ(s.program->identity, kIdentity);
  ExpectMembers(*s.program, built);
  // A program download leaves the RAM slot empty.
  EXPECT_FALSE(s.ram);

  image = example.image();
  ASSERT_EQ(KVN_MakeKpkAndRamRun2(handle, image.data(), example.directory().c_str(), "Belt-42", kIdentity), 0);
  s = Store();
  ASSERT_TRUE(s.ram);
  EXPECT_EQ(s.ram->command, commands::kCmdDownPackageToRam);
  ExpectMembers(*s.ram, built);

  const std::string image_file = example.ImageFile();
  // The file-based variants with no password and identity 7 replace both slots; with the two calls
  // above that makes 4 accepted.
  ASSERT_EQ(KVN_MakeKpkAndDown(handle, image_file.c_str(), nullptr, 7), 0);
  ASSERT_EQ(KVN_MakeKpkAndRamRun(handle, image_file.c_str(), nullptr, 7), 0);
  s = Store();
  EXPECT_EQ(s.accepted, 4u);
  EXPECT_EQ(s.refused, 0u);
  EXPECT_FALSE(s.program->has_password);
  EXPECT_EQ(s.program->identity, 7u);
  ExpectMembers(*s.program, built);
  ExpectMembers(*s.ram, built);
  // Progress is back to 0 after the last download.
  EXPECT_EQ(KVN_GetProgress(handle), 0.0f);
}

TEST_F(PackageApiTest, PackageFilesAndBuffers) {
  const Bytes enciphered = example.Build(1, "pw", 1);
  const Bytes coded = example.Build(0, "pw", 1);
  // Members come from the coded build and serve for the enciphered one as well, so encipherment
  // must not change what the controller decodes.
  const auto built = ExampleProjectCopy::Members(coded);
  const std::string kpk = example.dir().Write("conveyor.kpk", enciphered);
  const std::string coded_file = example.dir().Write("coded.kpk", coded);

  // To the program store as it is, under its name.
  ASSERT_EQ(KVN_DownKpk(handle, kpk.c_str(), "conveyor"), 0);
  sim::PackageStore s = Store();
  ASSERT_TRUE(s.program);
  EXPECT_EQ(s.program->command, commands::kCmdDownPackage);
  EXPECT_EQ(s.program->name, "conveyor");
  EXPECT_TRUE(s.program->enciphered);
  ExpectMembers(*s.program, built);
  // A coded buffer with a null name replaces the program slot and arrives not enciphered.
  ASSERT_EQ(KVN_DownMemKpk(handle, coded.data(), static_cast<uint32_t>(coded.size()), nullptr), 0);
  EXPECT_FALSE(Store().program->enciphered);

  // Into RAM: the enciphered file and buffer go coded, a coded buffer as it is.
  ASSERT_EQ(KVN_DownKpkToRamAndRun(handle, kpk.c_str()), 0);
  s = Store();
  ASSERT_TRUE(s.ram);
  EXPECT_FALSE(s.ram->enciphered);
  EXPECT_TRUE(s.ram->recoded);
  EXPECT_EQ(s.ram->length, enciphered.size());
  ExpectMembers(*s.ram, built);
  ASSERT_EQ(KVN_DownMemKpkToRamAndRun(handle, enciphered.data(), static_cast<uint32_t>(enciphered.size())), 0);
  ASSERT_EQ(KVN_DownMemKpkToRamAndRun(handle, coded.data(), static_cast<uint32_t>(coded.size())), 0);
  s = Store();
  EXPECT_EQ(s.ram->length, coded.size());
  // Five accepted: DownKpk, DownMemKpk, DownKpkToRamAndRun and the two buffer RAM runs; the last
  // one, coded, went as it is with its own length.
  EXPECT_EQ(s.accepted, 5u);

  // A package file built without encipherment does not decipher: nothing is sent.
  const uint64_t sent = Commands(commands::kCmdDownPackageToRam);
  EXPECT_EQ(KVN_DownKpkToRamAndRun(handle, coded_file.c_str()), kErrFileFormat);
  EXPECT_EQ(Commands(commands::kCmdDownPackageToRam), sent);
  EXPECT_EQ(KVN_DownKpk(handle, example.dir().File("missing.kpk").c_str(), nullptr), kErrFileOpen);
  // A missing file gives kErrFileOpen on both the program and the RAM path.
  EXPECT_EQ(KVN_DownKpkToRamAndRun(handle, example.dir().File("missing.kpk").c_str()), kErrFileOpen);
}

TEST_F(PackageApiTest, AnEncipheredBufferGoesInWholeBlocks) {
  // 1000 bytes of an enciphered package are sent as 1024, zeros after the
  // caller's bytes; the controller refuses the cut package.
  const Bytes enciphered = example.Build(1, nullptr, 1);
  // Guarantees 1000 bytes really cut the package short.
  ASSERT_GT(enciphered.size(), 1024u);
  // The controller's status for the cut package is returned unchanged as the call's result.
  EXPECT_EQ(KVN_DownMemKpkToRamAndRun(handle, enciphered.data(), 1000), static_cast<int32_t>(sim::kStatusFileLength));
  const uint32_t total = controller->WithState([](sim::ControllerState& s) { return s.transfer.total_length; });
  // The controller records the announced length: 1000 rounded up to 1024.
  EXPECT_EQ(total, 1024u);
}

TEST_F(PackageApiTest, DamagedPackagesAreRefusedAndTheOldOneStays) {
  const Bytes coded = example.Build(0, nullptr, 1);
  // A good package is stored first, so each refusal below can be shown to leave it in place.
  ASSERT_EQ(KVN_DownMemKpk(handle, coded.data(), static_cast<uint32_t>(coded.size()), "good"), 0);

  project::KpkContents contents;
  ASSERT_EQ(project::OpenKpk(coded, contents), 0);
  // The fourth member: its content offset comes from OpenKpk, and its entry starts at 32 + 64 + 36
  // * 3 = 204, since 36-byte entries follow 96 bytes of header.
  const project::KpkMember& member = contents.members[3];

  struct Case {
    const char* name;
    size_t offset;
    uint8_t flip;
    uint32_t status;
  } cases[] = {
      {"a member's content", member.offset + 1, 0x01, sim::kStatusFileFormat},
      {"a member's hash", 32 + 64 + 36 * 3 + 32, 0x40, sim::kStatusFileFormat},
      {"the package magic", 0, 0x20, sim::kStatusFileFormat},
      {"the total length", 4, 0x04, sim::kStatusFileLength},
      {"a member's stored size", 32 + 64 + 36 * 3 + 28, 0x04, sim::kStatusFileLength},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case damages a fresh copy of the good package, so only one byte differs.
    Bytes damaged = coded;
    damaged[k.offset] ^= k.flip;
    EXPECT_EQ(KVN_DownMemKpk(handle, damaged.data(), static_cast<uint32_t>(damaged.size()), "bad"),
              static_cast<int32_t>(k.status));
  }
  // Cut short, and an enciphered package for a RAM run that skipped the coding.
  EXPECT_EQ(KVN_DownMemKpk(handle, coded.data(), static_cast<uint32_t>(coded.size() - 4), "bad"),
            static_cast<int32_t>(sim::kStatusFileLength));
  const Bytes enciphered = example.Build(1, nullptr, 1);
  // DownloadBlocks is called directly, skipping the coding a RAM run applies, so enciphered bytes
  // reach kCmdDownPackageToRam and are refused as a format error.
  auto c = connection::AcquireConnection(handle);
  EXPECT_EQ(transfer::DownloadBlocks(*c, commands::kCmdDownPackageToRam, 0, enciphered.data(),
                                     static_cast<uint32_t>(enciphered.size()), nullptr),
            static_cast<int32_t>(sim::kStatusFileFormat));

  sim::PackageStore s = Store();
  // Seven refusals: the five damaged bytes, the package cut by 4 and the uncoded enciphered one;
  // the RAM slot stays empty and the program is still "good".
  EXPECT_EQ(s.refused, 7u);
  EXPECT_FALSE(s.ram);
  ASSERT_TRUE(s.program);
  EXPECT_EQ(s.program->name, "good");
}

TEST_F(PackageApiTest, TheHandleIsCheckedBeforeAnythingIsBuilt) {
  auto image = example.image();
  const std::string missing = example.dir().File("missing.bin");
  // A null handle is refused before the missing file would be opened, so the handle error wins.
  EXPECT_EQ(KVN_MakeKpkAndDown(nullptr, missing.c_str(), nullptr, 0), kErrInvalidHandle);
  EXPECT_EQ(KVN_MakeKpkAndRamRun(nullptr, missing.c_str(), nullptr, 0), kErrInvalidHandle);
  EXPECT_EQ(KVN_MakeKpkAndDown2(nullptr, image.data(), "", nullptr, 0), kErrInvalidHandle);
  EXPECT_EQ(KVN_MakeKpkAndRamRun2(nullptr, image.data(), "", nullptr, 0), kErrInvalidHandle);
  EXPECT_EQ(KVN_DownKpk(nullptr, missing.c_str(), nullptr), kErrInvalidHandle);
  EXPECT_EQ(KVN_DownMemKpkToRamAndRun(nullptr, image.data(), 10), kErrInvalidHandle);
  // Build failures come back unchanged, and nothing is sent.
  EXPECT_EQ(KVN_MakeKpkAndDown(handle, missing.c_str(), nullptr, 0), kErrFileOpen);
  // A null image is a bad argument and a missing directory cannot be opened; these build errors
  // come back as they are.
  EXPECT_EQ(KVN_MakeKpkAndDown2(handle, nullptr, "", nullptr, 0), kErrBadArgument);
  EXPECT_EQ(KVN_MakeKpkAndRamRun2(handle, image.data(), "/no/such/dir", nullptr, 0), kErrFileOpen);
  EXPECT_EQ(Commands(commands::kCmdDownPackageAndRun) + Commands(commands::kCmdDownPackageToRam), 0u);
}

TEST_F(PackageApiTest, TheCurrentProjectUploadsAsItsImage) {
  auto c = connection::AcquireConnection(handle);
  Bytes buffer(4096);
  uint32_t got = 0;
  // Before any package is stored, the upload ends with the controller's no-file status.
  EXPECT_EQ(transfer::UploadToMemory(*c, commands::kCmdUpCurProject, buffer.data(), 4096, nullptr, &got),
            static_cast<int32_t>(sim::kStatusNoFile));
  const Bytes coded = example.Build(0, nullptr, 1);
  ASSERT_EQ(KVN_DownMemKpk(handle, coded.data(), static_cast<uint32_t>(coded.size()), nullptr), 0);
  ASSERT_EQ(transfer::UploadToMemory(*c, commands::kCmdUpCurProject, buffer.data(), 4096, nullptr, &got), 0);
  project::KpkContents contents;
  ASSERT_EQ(project::OpenKpk(coded, contents), 0);
  // The upload returns the project image alone: the KpjImageLength(member count) bytes that follow
  // the first 32 bytes of the plain package.
  const size_t image_length = project::KpjImageLength(contents.members.size());
  ASSERT_EQ(got, image_length);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got),
            Bytes(contents.plain.begin() + 32, contents.plain.begin() + 32 + image_length));
}

// What the simulator accepts and refuses, on packages made here.
TEST(SimulatorPackageCheck, FormsAndFaults) {
  test::TempDir dir("empty");
  // An image for zero members with its header written, built from an empty directory, once coded
  // without a password and once enciphered with "pw".
  Bytes image(project::KpjImageLength(0), 0);
  project::WriteKpjHeader(image.data(), 0);
  Bytes empty_coded, empty_enciphered;
  ASSERT_EQ(
      project::BuildKpk(image.data(), dir.path().string(), nullptr, project::PackageCipher::kCoded, 1, empty_coded), 0);
  ASSERT_EQ(project::BuildKpk(image.data(), dir.path().string(), "pw", project::PackageCipher::kEnciphered, 1,
                              empty_enciphered),
            0);
  // An empty coded package is 96 bytes: the fixed part before any member entry.
  ASSERT_EQ(empty_coded.size(), 96u);

  sim::ReceivedPackage p;
  // VerifyPackage fills the ReceivedPackage it is given as well as returning a status.
  EXPECT_EQ(sim::VerifyPackage(empty_coded, &p), sim::kStatusOk);
  EXPECT_TRUE(p.members.empty());
  EXPECT_FALSE(p.enciphered);
  EXPECT_EQ(sim::VerifyPackage(empty_enciphered, &p), sim::kStatusOk);
  EXPECT_TRUE(p.enciphered);
  EXPECT_TRUE(p.has_password);

  // The RAM run's form of an enciphered package: deciphered, then coded.
  Bytes recoded = empty_enciphered;
  // KpkToCoded rewrites the enciphered bytes in place into the coded form.
  ASSERT_EQ(project::KpkToCoded(recoded, static_cast<uint32_t>(recoded.size())), 0);
  EXPECT_EQ(sim::VerifyPackage(recoded, &p), sim::kStatusOk);
  EXPECT_TRUE(p.recoded);

  // Takes the bytes by value and keeps only the status, dropping the filled package.
  auto refused = [](Bytes bytes) {
    sim::ReceivedPackage q;
    return sim::VerifyPackage(bytes, &q);
  };
  // A digest without the password flag, a wrong header constant, a non-zero
  // field that packages always zero, bytes after the package, nothing at all.
  auto coded_with = [&](size_t offset, uint8_t plain_value) {
    Bytes b = empty_coded;
    // Stores 2 - plain_value wrapped to a byte: 0x55 is written as 0xAD, 2 as 0 and 1 as 1.
    b[offset] = static_cast<uint8_t>(2 - plain_value);
    return b;
  };
  EXPECT_EQ(refused(coded_with(16, 0x55)), sim::kStatusFileFormat);
  EXPECT_EQ(refused(coded_with(10, 2)), sim::kStatusFileFormat);
  EXPECT_EQ(refused(coded_with(32 + 24, 1)), sim::kStatusFileFormat);
  Bytes longer = empty_coded;
  longer.push_back(2);
  // A single byte after the package is a length error, not a format error.
  EXPECT_EQ(refused(longer), sim::kStatusFileLength);
  EXPECT_EQ(refused({}), sim::kStatusFileLength);
  // Both an empty buffer and 31 bytes give a length status.
  EXPECT_EQ(refused(Bytes(31, 2)), sim::kStatusFileLength);
}

}  // namespace
}  // namespace korvan::testing
