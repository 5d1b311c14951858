// The example project in examples/project built the way a programming tool
// builds it: library from its source, project image from the project file,
// then an enciphered package file and a coded package for a download.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/error_codes.h"
#include "korvan.h"
#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/kpk_reader.h"
#include "project/ksecure.h"
#include "project/member.h"
#include "support/project_fixtures.h"
#include "support/temp_dir.h"

using namespace korvan;
using namespace korvan::project;
using korvan::test::Append;
using korvan::test::Bytes;
using korvan::test::TempDir;

namespace {

const std::filesystem::path kExample = std::filesystem::path(KORVAN_SOURCE_DIR) / "examples" / "project";

// The example's compiled PLC program: a few instruction records around two
// labels, behind four small sections.
std::vector<uint8_t> ConveyorPlc() {
  std::vector<uint8_t> code;
  Append(code, test::PlcNamedLabel("start"));
  Append(code, test::PlcRecord(3, 12));
  Append(code, test::PlcRecord(7, 8));
  Append(code, test::PlcNumberedLabel(100));
  Append(code, test::PlcRecord(9, 20));
  return test::CompiledPlcFile(code, {24, 8, 0, 12});
}

std::vector<uint8_t> PanelHmi() {
  std::vector<uint8_t> content = Bytes("HMI\x01screen main\nbutton start 10,10 80,30 bit 10\nlabel count reg 20\n");
  for (int i = 0; i < 64; ++i) content.push_back(static_cast<uint8_t>(i * 29));
  return test::HmiFile(content);
}

// The committed binary members must be what their sources make; set
// KORVAN_REGENERATE_EXAMPLES=1 to rewrite them after changing a source.
void CheckCommitted(const std::string& name, const std::vector<uint8_t>& made) {
  const std::string path = (kExample / name).string();
  if (std::getenv("KORVAN_REGENERATE_EXAMPLES")) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(made.data()), static_cast<std::streamsize>(made.size()));
  }
  EXPECT_EQ(test::ReadFileBytes(path), made) << name << " is stale: rerun with KORVAN_REGENERATE_EXAMPLES=1";
}

// A copy of the example in a scratch directory, with its library made by
// KVN_MakeKlib from the library source.
class ExampleProject : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(kExample)) {
      std::filesystem::copy_file(entry.path(), dir_.path() / entry.path().filename());
    }
    ASSERT_EQ(KVN_MakeKlib(dir_.File("mathlib.bas").c_str(), dir_.File("mathlib.klb").c_str()), 0);
    image_.assign(64 + 36 * 1000, 0);
    char directory[272];
    ASSERT_EQ(KVN_MakeMultiFileKpj(image_.data(), directory, dir_.File("conveyor.kpj").c_str()), 0);
    directory_ = directory;
    image_.resize(KpjImageLength(KpjRecordCount(image_.data())));
  }

  std::vector<uint8_t> Build(uint8_t encipher, const char* password = "Belt-42", uint32_t picturePack = 0) {
    auto image = image_;
    StoreLe32(&image[kKpjOffPicturePack], picturePack);
    std::vector<uint8_t> package;
    EXPECT_EQ(BuildKpk(image.data(), directory_, password, static_cast<PackageCipher>(encipher), 0x0C0FFEE0, package),
              kOk);
    return package;
  }

  TempDir dir_{"example"};
  std::vector<uint8_t> image_;
  std::string directory_;
};

}  // namespace

TEST(ExampleFiles, CommittedBinariesMatchTheirSources) {
  CheckCommitted("conveyor.plc", ConveyorPlc());
  CheckCommitted("panel.hmi", PanelHmi());
  TempDir dir("klib");
  ASSERT_EQ(KVN_MakeKlib((kExample / "mathlib.bas").string().c_str(), dir.File("mathlib.klb").c_str()), 0);
  CheckCommitted("mathlib.klb", test::ReadFileBytes(dir.File("mathlib.klb")));
}

TEST_F(ExampleProject, ImageListsEveryMember) {
  ASSERT_EQ(KpjRecordCount(image_.data()), 9);
  const std::pair<const char*, uint8_t> members[] = {
      {"MAIN.BAS", 1},  {"axes.bas", 1},   {"mathlib.klb", 2}, {"conveyor.plc", 4}, {"panel.hmi", 5},
      {"logo.bmp", 21}, {"photo.jpg", 22}, {"icon.gif", 23},   {"digits.kft", 40},
  };
  for (size_t i = 0; i < 9; ++i) {
    std::string name;
    ASSERT_EQ(KpjRecordName(KpjRecord(image_.data(), i), name), kOk);
    EXPECT_EQ(name, members[i].first);
    EXPECT_EQ(KpjRecord(image_.data(), i)[kRecOffKind], members[i].second) << name;
  }
  EXPECT_EQ(static_cast<int8_t>(KpjRecord(image_.data(), 3)[kRecOffAutoRun]), 1);
}

TEST_F(ExampleProject, EncipheredAndCodedPackagesAgree) {
  const auto enciphered = Build(1);
  const auto coded = Build(0);
  KpkContents a, b;
  ASSERT_EQ(OpenKpk(enciphered, a), kOk);
  ASSERT_EQ(OpenKpk(coded, b), kOk);
  EXPECT_TRUE(a.enciphered);
  EXPECT_FALSE(b.enciphered);
  EXPECT_EQ(enciphered.size() % 32, 0u);
  EXPECT_GE(enciphered.size(), coded.size());
  EXPECT_LT(enciphered.size(), coded.size() + 32 * 10);
  // They differ only in the encipher flag, the total length and the unused
  // bytes at the end of the enciphered one (zeros here).
  auto x = a.plain, y = b.plain;
  EXPECT_EQ(x[8], 1);
  EXPECT_EQ(y[8], 0);
  EXPECT_EQ(LoadLe32(&x[4]), enciphered.size());
  EXPECT_EQ(LoadLe32(&y[4]), coded.size());
  x[8] = y[8] = 0;
  std::memset(&x[4], 0, 4);
  std::memset(&y[4], 0, 4);
  ASSERT_EQ(std::vector<uint8_t>(x.begin(), x.begin() + y.size()), y);
  EXPECT_EQ(std::vector<uint8_t>(x.begin() + y.size(), x.end()), std::vector<uint8_t>(x.size() - y.size(), 0));

  EXPECT_TRUE(a.hasPassword);
  EXPECT_EQ(a.identity, 0x0C0FFEE0u);
  uint8_t digest[16];
  Md5OfText("BELT-42", digest);
  EXPECT_EQ(std::memcmp(a.digest.data(), digest, 16), 0);

  // Every member lies where its record says, with the hash its kind gives.
  ASSERT_EQ(b.members.size(), 9u);
  uint64_t end = 96 + 36 * 9;
  for (const KpkMember& m : b.members) {
    EXPECT_EQ(m.offset, end) << m.name;
    EXPECT_TRUE(StoredMemberMatchesHash(m.kind, std::span(b.plain).subspan(m.offset, m.size), m.hash)) << m.name;
    end += m.size;
  }
  EXPECT_EQ(end, coded.size());

  // The contents are the prepared members, as member preparation makes them.
  for (const KpkMember& m : b.members) {
    PreparedMember prepared;
    ASSERT_EQ(PrepareMember(dir_.File(m.name), m.kind, 0, prepared), kOk) << m.name;
    EXPECT_EQ(m.hash, prepared.hash) << m.name;
    EXPECT_EQ(m.size, StoredSize(prepared.content.size(), -1)) << m.name;
    EXPECT_EQ(std::memcmp(&b.plain[m.offset], prepared.content.data(), prepared.content.size()), 0) << m.name;
  }

  // What the RAM run converts the enciphered package into is the coded form.
  auto converted = enciphered;
  ASSERT_EQ(KpkToCoded(converted, static_cast<uint32_t>(converted.size())), kOk);
  TwoMinusCode(converted);
  EXPECT_EQ(converted, a.plain);
}

TEST_F(ExampleProject, PackageFileFromTheApiMatchesTheBuilder) {
  const std::string kpk = dir_.File("conveyor.kpk");
  ASSERT_EQ(KVN_MakeKpk2(image_.data(), directory_.c_str(), kpk.c_str(), "Belt-42", 0x0C0FFEE0), 0);
  auto written = test::ReadFileBytes(kpk);
  KpkContents fromFile;
  ASSERT_EQ(OpenKpk(written, fromFile), kOk);
  KpkContents fromBuilder;
  ASSERT_EQ(OpenKpk(Build(1), fromBuilder), kOk);
  // Creation times may straddle a minute; the rest must agree.
  std::memset(&fromFile.plain[32 + 15], 0, 7);
  std::memset(&fromBuilder.plain[32 + 15], 0, 7);
  EXPECT_EQ(fromFile.plain, fromBuilder.plain);

  // The same through a binary project image file beside the members.
  const std::string imageFile = dir_.Write("conveyor.bin", image_);
  ASSERT_EQ(KVN_MakeKpk(imageFile.c_str(), kpk.c_str(), "Belt-42", 0x0C0FFEE0), 0);
  KpkContents fromImageFile;
  ASSERT_EQ(OpenKpk(test::ReadFileBytes(kpk), fromImageFile), kOk);
  std::memset(&fromImageFile.plain[32 + 15], 0, 7);
  EXPECT_EQ(fromImageFile.plain, fromBuilder.plain);

  // Completing the image gives the sizes and hashes the package holds.
  std::vector<uint8_t> real(image_.size());
  ASSERT_EQ(KVN_MakeRealKpj(imageFile.c_str(), real.data(), static_cast<uint32_t>(real.size())), 0);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(LoadLe32(KpjRecord(real.data(), i) + kRecOffSize), fromBuilder.members[i].size) << i;
    EXPECT_EQ(LoadLe32(KpjRecord(real.data(), i) + kRecOffHash), fromBuilder.members[i].hash) << i;
  }
}

TEST_F(ExampleProject, PicturePackingChangesOnlyThePictures) {
  KpkContents plain, packed;
  ASSERT_EQ(OpenKpk(Build(0, nullptr, 0), plain), kOk);
  ASSERT_EQ(OpenKpk(Build(0, nullptr, 1), packed), kOk);
  for (size_t i = 0; i < 9; ++i) {
    const bool picture = plain.members[i].kind >= 20 && plain.members[i].kind <= 29;
    if (picture) {
      EXPECT_NE(plain.members[i].hash, packed.members[i].hash) << plain.members[i].name;
      const uint8_t* record = &packed.plain[packed.members[i].offset];
      EXPECT_EQ(std::memcmp(record, "PIC", 4), 0);
      EXPECT_EQ(LoadLe32(record + 28) & 1, 1u);
    } else {
      EXPECT_EQ(plain.members[i].hash, packed.members[i].hash) << plain.members[i].name;
      EXPECT_EQ(plain.members[i].size, packed.members[i].size) << plain.members[i].name;
    }
  }
}

TEST_F(ExampleProject, LibraryListsItsGlobals) {
  char text[256];
  ASSERT_EQ(KVN_GetKlibGlobalDefine(dir_.File("mathlib.klb").c_str(), text, sizeof text), 0);
  EXPECT_STREQ(text,
               "global sub index_pitch(mm)\n"
               "GLOBAL SUB belt_length(turns)\n"
               "global CONST conveyor_id = 7\n");
  int32_t kind = 0;
  ASSERT_EQ(KVN_GetKlibFileType(dir_.File("mathlib.klb").c_str(), &kind), 0);
  EXPECT_EQ(kind, 2);
}

TEST_F(ExampleProject, ThreadsBuildAlike) {
  // Creation times may straddle a minute; everything else must agree.
  auto plainOf = [](const std::vector<uint8_t>& package) {
    KpkContents kpk;
    EXPECT_EQ(OpenKpk(package, kpk), kOk);
    if (kpk.plain.size() > 32 + 22) std::memset(&kpk.plain[32 + 15], 0, 7);
    return kpk.plain;
  };
  const auto reference = plainOf(Build(1));
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) results[t] = plainOf(Build(t % 2 ? 1 : 0));
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < results.size(); ++t) {
    auto r = results[t];
    ASSERT_GE(r.size(), 12u);
    r[8] = 1;
    std::memset(&r[4], 0, 4);
    auto ref = reference;
    std::memset(&ref[4], 0, 4);
    ref.resize(r.size());
    EXPECT_EQ(r, ref) << "thread " << t;
  }
}
