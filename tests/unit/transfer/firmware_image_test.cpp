// Firmware files judged in memory: header, the type table, decoding and the
// section descriptor chain, on files built from the format (not from the
// reader).
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "commands/command_numbers.h"
#include "frame/error_codes.h"
#include "support/firmware_files.h"
#include "transfer/firmware_image.h"
#include "transfer_fixture.h"

namespace korvan::testing {
namespace {

using testsupport::FirmwareFile;
using testsupport::FirmwareSectionSpec;
using testsupport::SectionedBody;
using transfer::FirmwareDecoding;
using transfer::FirmwarePlan;
using transfer::FirmwareSection;

// Types 3234 to 68769 give mode = type - 3234: 3240 gives 6 and 68769 gives 65535 (0xFFFF), while
// 68770 would need 65536 and is refused.
TEST(FirmwareImage, TypeTable) {
  struct Case {
    uint32_t type;
    int32_t rc;
    uint16_t command, mode;
    FirmwareDecoding decoding;
    bool sectioned;
  };
  const Case cases[] = {
      {0, 0, commands::kCmdDownFirmwareStream, 0, FirmwareDecoding::kNone, false},
      {1234, 0, commands::kCmdDownFirmwareStream, 0, FirmwareDecoding::kDecipher, false},
      {1235, 0, commands::kCmdDownFirmwareStream1235, 0, FirmwareDecoding::kNone, false},
      {2234, 0, commands::kCmdDownFirmware, 0, FirmwareDecoding::kXor, true},
      {3234, 0, commands::kCmdDownFirmwarePart, 0, FirmwareDecoding::kDecipher, false},
      {3240, 0, commands::kCmdDownFirmwarePart, 6, FirmwareDecoding::kDecipher, false},
      {68769, 0, commands::kCmdDownFirmwarePart, 0xFFFF, FirmwareDecoding::kDecipher, false},
      {68770, kErrFirmwareSize, 0, 0, FirmwareDecoding::kNone, false},
      {1, kErrFirmwareSize, 0, 0, FirmwareDecoding::kNone, false},
      {3233, kErrFirmwareSize, 0, 0, FirmwareDecoding::kNone, false},
      {0xFFFFFFFF, kErrFirmwareSize, 0, 0, FirmwareDecoding::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FirmwarePlan plan;
    // 4242 marks the plan, so a refusal can be shown to leave it untouched.
    plan.command = 4242;
    ASSERT_EQ(transfer::PlanFirmware(c.type, &plan), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(plan.command, 4242) << "untouched on a refusal";
      continue;
    }
    EXPECT_EQ(plan.command, c.command);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.decoding, c.decoding);
    EXPECT_EQ(plan.sectioned, c.sectioned);
  }
}

TEST(FirmwareImage, HeaderNeedsThirtyTwoBytes) {
  // A header holding type 1235, hardware id 0x11223344, a 10-byte image, 7 sections and a table
  // length of 9.
  const Bytes file = FirmwareFile(1235, 0x11223344, Pattern(10), 7, 9);
  transfer::FirmwareHeader h;
  ASSERT_EQ(transfer::ReadFirmwareHeader(file, &h), 0);
  EXPECT_EQ(h.hardware_id, 0x11223344u);
  EXPECT_EQ(h.type, 1235u);
  EXPECT_EQ(h.image_length, 10u);
  EXPECT_EQ(h.section_count, 7u);
  EXPECT_EQ(h.table_length, 9u);
  // One byte short of the 32-byte header is refused.
  EXPECT_EQ(transfer::ReadFirmwareHeader(std::span(file).first(31), &h), kErrFirmwareSize);
}

TEST(FirmwareImage, DecodingGivesBackTheImage) {
  const Bytes image = Pattern(32 * 40, 3);
  for (uint32_t type : {0u, 1234u, 1235u, 2234u, 3240u}) {
    SCOPED_TRACE(type);
    Bytes file = FirmwareFile(type, 1, image);
    FirmwarePlan plan;
    ASSERT_EQ(transfer::PlanFirmware(type, &plan), 0);
    // The body starts after the 32-byte header and is decoded in place.
    std::span<uint8_t> body(file.data() + 32, file.size() - 32);
    if (plan.decoding != FirmwareDecoding::kNone) {
      // Each encoded type must differ from the image before decoding, so a decoder that did
      // nothing would fail below.
      EXPECT_NE(Bytes(body.begin(), body.end()), image);
    }
    ASSERT_EQ(transfer::DecodeFirmwareImage(plan.decoding, body), 0);
    EXPECT_EQ(Bytes(body.begin(), body.end()), image);
  }
}

TEST(FirmwareImage, DecipheredImagesMustBeWholeBlocks) {
  // Deciphering needs whole 32-byte blocks: 1, 31, 33 and 1000 (31 × 32 + 8) all leave a
  // remainder.
  for (size_t length : {1u, 31u, 33u, 1000u}) {
    Bytes image = Pattern(length);
    const Bytes before = image;
    EXPECT_EQ(transfer::DecodeFirmwareImage(FirmwareDecoding::kDecipher, image), kErrFileFormat) << length;
    EXPECT_EQ(image, before) << "nothing decoded";
  }
  Bytes empty;
  // An empty image is zero whole blocks and is accepted.
  EXPECT_EQ(transfer::DecodeFirmwareImage(FirmwareDecoding::kDecipher, empty), 0);
}

std::vector<FirmwareSectionSpec> ThreeSections() {
  // Data lengths 700 + 2500 + 1 = 3201 make the expected total; the last section has an empty
  // name.
  return {{Pattern(700, 1), 0x100, "boot"}, {Pattern(2500, 2), 0x200, "app"}, {Pattern(1, 3), 0x300, ""}};
}

TEST(FirmwareImage, SectionChainIsWalked) {
  uint32_t table = 0;
  const Bytes body = SectionedBody(ThreeSections(), &table);
  std::vector<FirmwareSection> sections;
  uint64_t total = 0;
  ASSERT_EQ(transfer::ReadFirmwareSections(body, 3, table, &sections, &total), 0);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(total, 3201u);
  const auto specs = ThreeSections();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sections[i].word, specs[i].word);
    EXPECT_EQ(sections[i].name, specs[i].name);
    EXPECT_EQ(Bytes(sections[i].data.begin(), sections[i].data.end()), specs[i].data);
  }
}

TEST(FirmwareImage, BrokenSectionChainsAreRefused) {
  uint32_t table = 0;
  const Bytes good = SectionedBody(ThreeSections(), &table);
  struct Case {
    const char* what;
    std::function<void(Bytes& body, uint32_t& count, uint32_t& table)> change;
    int32_t rc;
  };
  const Case cases[] = {
      {"no sections", [](Bytes&, uint32_t& count, uint32_t&) { count = 0; }, kErrFirmwareSize},
      {"a byte of the second section changed", [](Bytes& b, uint32_t&, uint32_t& t) { b[t + 700 + 5] ^= 1; },
       kErrFileFormat},
      {"a step that leaves the image",
       [](Bytes& b, uint32_t&, uint32_t&) { StoreLe32(&b[4], 0x7FFFFFF0); }, kErrFirmwareSize},
      {"a step of zero", [](Bytes& b, uint32_t&, uint32_t&) { StoreLe32(&b[4], 0); }, kErrFirmwareSize},
      {"a step into its own name", [](Bytes& b, uint32_t&, uint32_t&) { StoreLe32(&b[4], 18); },
       kErrFirmwareSize},
      {"a table longer than the image", [](Bytes& b, uint32_t&, uint32_t& t) { t = static_cast<uint32_t>(b.size()) + 1; },
       kErrFirmwareSize},
      {"a section running past the image",
       [](Bytes& b, uint32_t&, uint32_t&) { StoreLe32(&b[0], 0xFFFFFFF0); }, kErrFileLength},
      {"sections shorter than the image", [](Bytes& b, uint32_t&, uint32_t&) { b.push_back(0); },
       kErrFileLength},
      {"a name with no zero before the end",
       [](Bytes& b, uint32_t& count, uint32_t& t) {
         // One section, cut to 17 bytes with byte 16 set to 'x', so its name has no terminating
         // zero.
         count = 1;
         b.resize(17);
         std::fill(b.begin() + 16, b.end(), 'x');
         StoreLe32(&b[0], 0);
         t = 0;
       },
       kErrFirmwareSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes body = good;
    uint32_t count = 3, t = table;
    c.change(body, count, t);
    std::vector<FirmwareSection> sections;
    uint64_t total = 77;
    // On every refusal nothing is written out: sections stays empty and total keeps 77.
    EXPECT_EQ(transfer::ReadFirmwareSections(body, count, t, &sections, &total), c.rc);
    EXPECT_TRUE(sections.empty());
    EXPECT_EQ(total, 77u);
  }
}

TEST(FirmwareImage, SectionNamesFitTheBeginMessage) {
  for (size_t length : {1023u, 1024u}) {
    uint32_t table = 0;
    const Bytes body = SectionedBody({{Pattern(10), 1, std::string(length, 'n')}}, &table);
    std::vector<FirmwareSection> sections;
    uint64_t total = 0;
    // A 1023-character name is accepted, but 1024 characters give kErrNameTooLong.
    EXPECT_EQ(transfer::ReadFirmwareSections(body, 1, table, &sections, &total), length == 1023 ? 0 : kErrNameTooLong);
  }
}

}  // namespace
}  // namespace korvan::testing
