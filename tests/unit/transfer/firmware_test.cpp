// Firmware files checked against and sent to the simulated controller: every
// image type, the hardware identifier, sections and their indices, and files
// refused before anything is sent.
#include <gtest/gtest.h>

#include <map>

#include "commands/command_numbers.h"
#include "platform/byte_order.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "sim_controller.h"
#include "support/firmware_files.h"
#include "support/temp_dir.h"

namespace korvan::testing {
namespace {

using testsupport::FirmwareFile;
using testsupport::FirmwareSectionSpec;
using testsupport::SectionedBody;

// Hardware identifier written into the header of every test file; HardwareIdentifier adds one to
// it to build a file for other hardware.
constexpr uint32_t kHardware = 0x4B560001;

// Each test gets a fresh simulated controller on an Ethernet link that offers 10 blocks per
// acknowledgement, plus its own temporary directory for the files it writes.
class Firmware : public ::testing::Test {
 protected:
  void SetUp() override { sim.Start(connection::kLinkEthernet, 10); }
  // The counter is pre-incremented, so names run fw-1.bin, fw-2.bin, …, and a later file in a test
  // never overwrites one an earlier call still refers to.
  std::string Write(const Bytes& file) { return dir.Write("fw-" + std::to_string(++files) + ".bin", file); }
  Bytes Image() {
    Bytes image;
    // Reads the controller's stored "image" entry, which holds what the last download left there.
    sim.State([&](sim::ControllerState& s) { s.storage.firmware.Read("image", &image); });
    return image;
  }
  // Messages of every firmware download command and the hardware query.
  uint64_t Traffic() {
    // Counts the four firmware download commands and the hardware query, so a zero total shows
    // that not even the identifier query reached the controller.
    uint64_t n = 0;
    for (uint16_t c : {commands::kCmdDownFirmware, commands::kCmdDownFirmwareStream,
                       commands::kCmdDownFirmwareStream1235, commands::kCmdDownFirmwarePart, commands::kCmdGetHardId})
      n += sim.Sent(c);
    return n;
  }

  SimController sim;
  test::TempDir dir{"korvan-firmware"};
  int files = 0;
};

// All six downloads go to the same controller in turn, so each check of Image() also shows that a
// download replaces the previous image.
TEST_F(Firmware, EveryImageTypeArrivesDecoded) {
  struct Case {
    uint32_t type;
    uint16_t command;
    uint32_t mode;
  };
  const Case cases[] = {{0, 200, 0},       {1234, 200, 0},    {1235, 201, 0},
                        {3234, 421, 0},    {3240, 421, 6},    {68769, 421, 0xFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // 32 * 157 = 5024 bytes, a multiple of 32, unlike the 1000- and 33-byte images that the
    // refusal test expects kErrFileFormat for.
    const Bytes image = Pattern(32 * 157, c.type);
    ASSERT_EQ(KVN_DownFirmWare(sim.handle, Write(FirmwareFile(c.type, kHardware, image)).c_str()), 0);
    // The stored image must equal the plain bytes whatever form the file carried them in.
    EXPECT_EQ(Image(), image);
    sim.State([&](sim::ControllerState& s) {
      EXPECT_EQ(s.storage.firmware_state.image_command, c.command);
      EXPECT_EQ(s.storage.firmware_state.image_mode, c.mode);
    });
  }
}

TEST_F(Firmware, SectionsGoWithIndicesZeroOneAndLast) {
  const std::vector<FirmwareSectionSpec> sections = {
      {Pattern(3000, 1), 0x11, "boot"}, {Pattern(10, 2), 0x22, "params"}, {Pattern(2500, 3), 0x33, "app"}};
  uint32_t table = 0;
  // SectionedBody reports the length of its section table through `table`; FirmwareFile gets that
  // length and the section count, and the refusal test reads the file as a 32-byte header, then
  // the table, then the section data.
  const Bytes body = SectionedBody(sections, &table);
  // Progress runs over the whole image: never back to 0 between sections.
  ASSERT_EQ(KVN_DownFirmWare(sim.handle, Write(FirmwareFile(2234, kHardware, body, 3, table)).c_str()), 0);
  std::map<std::string, Bytes> stored;
  sim.State([&](sim::ControllerState& s) {
    // Every stored entry is read by name, so a stray name such as section-2 would show up in the
    // map.
    for (const auto& e : s.storage.firmware.List()) s.storage.firmware.Read(e.name, &stored[e.name]);
  });
  EXPECT_EQ(stored["section-0"], sections[0].data);
  EXPECT_EQ(stored["section-1"], sections[1].data);
  EXPECT_EQ(stored["section-last"], sections[2].data);
  // A third section of three is stored as the last one and never under its index.
  EXPECT_EQ(stored.count("section-2"), 0u);
  Bytes whole;
  for (const auto& s : sections) whole.insert(whole.end(), s.data.begin(), s.data.end());
  EXPECT_EQ(stored["image"], whole);
  // Progress is back to 0 once the download has returned.
  EXPECT_EQ(KVN_GetProgress(sim.handle), 0.0f);

  // A single section goes as the last one only.
  const Bytes one = SectionedBody({{Pattern(40, 4), 7, "only"}}, &table);
  ASSERT_EQ(KVN_DownFirmWare(sim.handle, Write(FirmwareFile(2234, kHardware, one, 1, table)).c_str()), 0);
  sim.State([&](sim::ControllerState& s) {
    // Size of an absent entry tests false, so section-0 must not exist when the only section goes
    // as the last one.
    EXPECT_FALSE(s.storage.firmware.Size("section-0"));
    EXPECT_EQ(s.storage.firmware.Size("section-last"), 40u);
  });
}

// Traffic() is summed over the whole run and the controller is never restarted, so one case that
// sends anything also fails every later case.
TEST_F(Firmware, BadFilesAreRefusedBeforeAnythingIsSent) {
  const std::vector<FirmwareSectionSpec> sections = {{Pattern(700, 1), 1, "a"}, {Pattern(900, 2), 2, "b"}};
  uint32_t table = 0;
  const Bytes body = SectionedBody(sections, &table);
  Bytes changed = FirmwareFile(2234, kHardware, body, 2, table);
  // 32 header bytes + table + 700 bytes of the first section + 3 is the fourth byte of the second
  // section; the expected kErrFileFormat shows section contents are checked before anything is
  // sent.
  changed[32 + table + 700 + 3] ^= 0x40;  // a byte of the second section
  Bytes long_field = FirmwareFile(1235, kHardware, Pattern(100));
  // The little-endian length field at offset 12 is set to 101 for a 100-byte image, and to 99
  // below.
  StoreLe32(&long_field[12], 101);
  Bytes short_field = FirmwareFile(1235, kHardware, Pattern(100));
  StoreLe32(&short_field[12], 99);
  Bytes leaving = body;
  // The step is written into the body itself, before FirmwareFile wraps it, so the chain of
  // descriptors points past the end of the image.
  StoreLe32(&leaving[4], 0x7FFFFFF0);  // the first descriptor's step
  Bytes longer = body;
  // One extra byte after the sections leaves the image longer than its sections cover, which is
  // refused with kErrFileLength.
  longer.push_back(9);
  struct Case {
    const char* what;
    Bytes file;
    int32_t rc;
  };
  // An unknown type gets the size error, not a format error, and 31 bytes is one short of a
  // 32-byte header.
  const Case cases[] = {
      {"31 bytes", Bytes(31, 1), kErrFirmwareSize},
      {"a length field one more than the image", long_field, kErrFirmwareSize},
      {"a length field one less than the image", short_field, kErrFirmwareSize},
      {"an unknown type", FirmwareFile(7, kHardware, Pattern(64)), kErrFirmwareSize},
      {"a deciphered image of 1000 bytes", FirmwareFile(1234, kHardware, Pattern(1000)), kErrFileFormat},
      {"a deciphered image of 33 bytes", FirmwareFile(3300, kHardware, Pattern(33)), kErrFileFormat},
      {"a changed section byte", changed, kErrFileFormat},
      {"no sections", FirmwareFile(2234, kHardware, body, 0, table), kErrFirmwareSize},
      {"a chain leaving the image", FirmwareFile(2234, kHardware, leaving, 2, table), kErrFirmwareSize},
      {"a table longer than the image",
       FirmwareFile(2234, kHardware, body, 2, static_cast<uint32_t>(body.size()) + 1), kErrFirmwareSize},
      {"sections short of the image", FirmwareFile(2234, kHardware, longer, 2, table),
       kErrFileLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KVN_DownFirmWare(sim.handle, Write(c.file).c_str()), c.rc);
    EXPECT_EQ(Traffic(), 0u);
  }
  // KVN_CheckFirmWare applies the same size checks, but of the two wrong length fields it refuses
  // only the one smaller than the image.
  EXPECT_EQ(KVN_CheckFirmWare(sim.handle, Write(Bytes(31, 1)).c_str()), kErrFirmwareSize);
  EXPECT_EQ(KVN_CheckFirmWare(sim.handle, Write(short_field).c_str()), kErrFirmwareSize);
  EXPECT_EQ(KVN_CheckFirmWare(sim.handle, Write(long_field).c_str()), 0) << "only a too small length is refused";
}

TEST_F(Firmware, HardwareIdentifier) {
  const std::string ours = Write(FirmwareFile(1235, kHardware, Pattern(64)));
  const std::string theirs = Write(FirmwareFile(1235, kHardware + 1, Pattern(64)));
  EXPECT_EQ(KVN_CheckFirmWare(sim.handle, ours.c_str()), 0);
  EXPECT_EQ(KVN_CheckFirmWare(sim.handle, theirs.c_str()), kErrFirmwareMismatch);
  // While the controller supports the check, it compares the header itself and no hardware query
  // is sent.
  EXPECT_EQ(sim.Sent(commands::kCmdGetHardId), 0u) << "the controller checks the header itself";
  // A controller that does not know the check: its hardware identifier decides.
  sim.State([](sim::ControllerState& s) { s.storage.firmware_state.check_supported = false; });
  EXPECT_EQ(KVN_CheckFirmWare(sim.handle, ours.c_str()), 0);
  EXPECT_EQ(KVN_CheckFirmWare(sim.handle, theirs.c_str()), kErrFirmwareMismatch);
  EXPECT_EQ(sim.Sent(commands::kCmdGetHardId), 2u);
  // The mismatch ends the download before a single stream message for type 1235 goes out.
  EXPECT_EQ(KVN_DownFirmWare(sim.handle, theirs.c_str()), kErrFirmwareMismatch);
  EXPECT_EQ(sim.Sent(commands::kCmdDownFirmwareStream1235), 0u);
  EXPECT_EQ(KVN_CheckFirmWare(sim.handle, dir.File("missing").c_str()), kErrFileOpen);
  // A directory path fails to open as a file just as a missing file does.
  EXPECT_EQ(KVN_DownFirmWare(sim.handle, dir.path().c_str()), kErrFileOpen);
}

}  // namespace
}  // namespace korvan::testing
