/*
 * Tests the host-side project helpers under the exported functions. They cover path splitting, the
 * extension table that gives each member its kind, the decimal parser for project-file values, and
 * the two image builders: one from a single program and one from an INI-style .kpj file. They also
 * cover completing record sizes and hashes from the member files, and the INI reader. An image is
 * a 64-byte header followed by fixed-size records, and the helpers below read one field of record
 * i at its fixed offset. Buffers are prefilled with 0xCC so tests can see which bytes a builder
 * leaves unwritten.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/host_file.h"
#include "project/ini.h"
#include "project/member.h"
#include "project/codings.h"
#include "project/klib.h"
#include "project/kpj_image.h"
#include "project/ksecure.h"
#include "project/paths.h"
#include "project/project_file.h"
#include "support/project_fixtures.h"
#include "support/temp_dir.h"

using namespace korvan;
using namespace korvan::project;
using korvan::test::Bytes;
using korvan::test::TempDir;

namespace {

// Appending an empty component gives the directory a trailing separator. That matches what the
// builders return, and MakeRealKpjMem needs it because it joins the directory and the member name
// exactly as given.
std::string Dir(const TempDir& dir) { return (dir.path() / "").string(); }

std::string RecordName(const std::vector<uint8_t>& image, size_t i) {
  std::string name;
  EXPECT_EQ(KpjRecordName(KpjRecord(image.data(), i), name), kOk);
  return name;
}
uint8_t RecordKind(const std::vector<uint8_t>& image, size_t i) { return KpjRecord(image.data(), i)[kRecOffKind]; }
// Read as signed, so stored -1 and -2 come back negative rather than as 255 and 254.
int8_t RecordAutoRun(const std::vector<uint8_t>& image, size_t i) {
  return static_cast<int8_t>(KpjRecord(image.data(), i)[kRecOffAutoRun]);
}
uint32_t RecordSize(const std::vector<uint8_t>& image, size_t i) {
  return LoadLe32(KpjRecord(image.data(), i) + kRecOffSize);
}
uint32_t RecordHash(const std::vector<uint8_t>& image, size_t i) {
  return LoadLe32(KpjRecord(image.data(), i) + kRecOffHash);
}

// Room for 1000 records, the count a Files value of 5000 is clamped to. The 0xCC fill shows any
// record a builder skips.
std::vector<uint8_t> FullImageBuffer() { return std::vector<uint8_t>(KpjImageLength(1000), 0xCC); }

// The raw library image is enciphered with KsecureEncipherBlocks before writing, so that the file
// holds the enciphered form that KindOfFile reads back below.
std::string WriteKlib(const TempDir& dir, const char* name, std::vector<uint8_t> image) {
  KsecureEncipherBlocks(image);
  return dir.Write(name, image);
}

}  // namespace

// DirectoryOf cuts after the last '\\' or '/', whichever is later, keeping the separator, and
// gives "" when there is none. NameOf gives the rest and refuses an empty path. HasExtension
// ignores case, wants a non-empty stem and checks only the final extension. JoinMemberPath adds
// '\\' only to a non-empty directory that lacks a trailing separator.
TEST(Paths, SplitOnEitherSeparatorAndKeepNames) {
  EXPECT_EQ(DirectoryOf("C:\\proj\\main.bas"), "C:\\proj\\");
  EXPECT_EQ(DirectoryOf("/tmp/proj/main.bas"), "/tmp/proj/");
  EXPECT_EQ(DirectoryOf("/tmp/proj\\sub\\main.bas"), "/tmp/proj\\sub\\");
  EXPECT_EQ(DirectoryOf("main.bas"), "");
  std::string name;
  EXPECT_EQ(NameOf("C:\\proj\\main.bas", name), kOk);
  EXPECT_EQ(name, "main.bas");
  EXPECT_EQ(NameOf("main.bas", name), kOk);
  EXPECT_EQ(name, "main.bas");
  EXPECT_EQ(NameOf("", name), kErrBadArgument);
  EXPECT_TRUE(HasExtension("A.BAS", ".bas"));
  EXPECT_FALSE(HasExtension(".bas", ".bas"));
  EXPECT_FALSE(HasExtension("a.bas.txt", ".bas"));
  EXPECT_EQ(JoinMemberPath("dir", "a.bas"), "dir\\a.bas");
  EXPECT_EQ(JoinMemberPath("dir/", "a.bas"), "dir/a.bas");
  EXPECT_EQ(JoinMemberPath("", "a.bas"), "a.bas");
}

// Kind comes from the extension, ignoring case, and 255 means unknown. A dot inside a directory
// part ("dir.x\\main") is not an extension. For .klb the content decides: a missing file or
// unrecognised bytes give 2, while an enciphered PLC library gives 3.
TEST(KindOfFile, ExtensionTable) {
  struct Case {
    const char* path;
    uint8_t kind;
  } cases[] = {
      {"MAIN.BAS", 1},      {"main.txt", 255},   {"dir.x\\main", 255}, {"dir.x/main", 255}, {"a.K3P", 6},
      {"a.plc", 4},         {"a.hmi", 5},        {"a.kmu", 19},        {"lib.so", 14},      {"a.DLL", 15},
      {"a.o", 16},          {"a.kfg", 13},       {"a.nc", 7},          {"a.cnc", 7},        {"a.G", 7},
      {"a.kft", 40},        {"a.ttf", 41},       {"a.bmp", 21},        {"a.jpg", 22},       {"a.jpe", 22},
      {"a.JPEG", 22},       {"a.gif", 23},       {"noext", 255},       {"a.png", 255},      {"a.basx", 255},
      {"missing.klb", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOfFile(c.path), c.kind) << c.path;

  TempDir dir("kind");
  EXPECT_EQ(KindOfFile(dir.Write("junk.klb", std::vector<uint8_t>(64, 5))), 2);
  EXPECT_EQ(KindOfFile(WriteKlib(dir, "plc.KLB", PlcKlibImage(std::vector<uint8_t>(3, 1), 0))), 3);
  EXPECT_EQ(KindOfFile(WriteKlib(dir, "bas.klb", BasicKlibImage(Bytes("X=1\n"), 0))), 2);
}

// Only a leading decimal number is read. Leading whitespace is skipped, and a sign counts only
// when a digit follows directly, so "- 5" is 0. Reading stops at the first non-digit, so "12abc"
// is 12 and "0x10" reads only its "0". No digits gives 0, and values out of range saturate to
// INT_MAX or INT_MIN.
TEST(ProjectNumber, DecimalPrefix) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},          {"abc", 0},  {" 12", 12},   {"\t+7", 7},  {"-3", -3},
      {"12abc", 12},    {"- 5", 0},  {"0x10", 0},   {"007", 7},   {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},     {"2147483647", INT_MAX},     {"-2147483648", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ProjectNumber(c.text), c.value) << c.text;
}

// The header starts with "KPJ\0" and "1.0\0", and bytes 8 to 11 are left as they were. Bytes 15 to
// 21 hold the build time; since that time varies, only ranges are checked. The record holds the
// bare name and the kind from the extension, with auto-run 0 and size and hash 0 until the image
// is completed.
TEST(MakeOneFileKpj, OneRecordAndHeader) {
  std::vector<uint8_t> image(100, 0xCC);
  char directory[272];
  ASSERT_EQ(MakeOneFileKpj(image.data(), directory, "C:\\work\\conveyor\\Main.Bas"), kOk);
  EXPECT_STREQ(directory, "C:\\work\\conveyor\\");
  EXPECT_EQ(std::memcmp(image.data(), "KPJ\0" "1.0\0", 8), 0);
  EXPECT_EQ(LoadLe32(&image[8]), 0xCCCCCCCCu) << "bytes 8 to 11 are not written";
  EXPECT_EQ(LoadLe16(&image[12]), 1);
  EXPECT_EQ(image[14], 0);
  EXPECT_EQ(image[15], image[17]);
  EXPECT_LT(image[15], 24);
  EXPECT_LT(image[16], 60);
  EXPECT_GE(image[18], 1);
  EXPECT_LE(image[18], 12);
  EXPECT_GE(image[19], 1);
  EXPECT_LE(image[19], 31);
  EXPECT_GE(LoadLe16(&image[20]), 2024);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 22, image.begin() + 64), std::vector<uint8_t>(42, 0));
  EXPECT_EQ(RecordName(image, 0), "Main.Bas");
  EXPECT_EQ(RecordKind(image, 0), 1);
  EXPECT_EQ(RecordAutoRun(image, 0), 0);
  EXPECT_EQ(RecordSize(image, 0), 0u);
  EXPECT_EQ(RecordHash(image, 0), 0u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 64 + 8, image.begin() + 64 + 26), std::vector<uint8_t>(18, 0));

  // A path with no separator gives an empty directory. A null directory pointer is allowed and
  // simply not written.
  ASSERT_EQ(MakeOneFileKpj(image.data(), directory, "conveyor.PLC"), kOk);
  EXPECT_STREQ(directory, "");
  EXPECT_EQ(RecordName(image, 0), "conveyor.PLC");
  EXPECT_EQ(RecordKind(image, 0), 4);
  ASSERT_EQ(MakeOneFileKpj(image.data(), nullptr, "/tmp/x.bas"), kOk);
}

// Member names may have at most 25 characters: 21 n plus ".bas" passes, while 22 n plus ".bas"
// (26) is refused. An unknown extension and a name that is only ".bas" give kErrFileFormat. A
// 271-character directory part is refused, and the directory buffer still says "untouched", so it
// is written only on success.
TEST(MakeOneFileKpj, Refusals) {
  std::vector<uint8_t> image(100, 0xCC);
  char directory[272] = "untouched";
  EXPECT_EQ(MakeOneFileKpj(nullptr, directory, "a.bas"), kErrBadArgument);
  EXPECT_EQ(MakeOneFileKpj(image.data(), directory, ""), kErrBadArgument);
  EXPECT_EQ(MakeOneFileKpj(image.data(), directory, "d\\" + std::string(22, 'n') + ".bas"), kErrNameTooLong);
  EXPECT_EQ(MakeOneFileKpj(image.data(), directory, "d\\" + std::string(21, 'n') + ".bas"), kOk);
  EXPECT_EQ(MakeOneFileKpj(image.data(), directory, "main.txt"), kErrFileFormat);
  EXPECT_EQ(MakeOneFileKpj(image.data(), directory, ".bas"), kErrFileFormat);
  std::strcpy(directory, "untouched");
  EXPECT_EQ(MakeOneFileKpj(image.data(), directory, std::string(270, 'd') + "\\a.bas"), kErrNameTooLong);
  EXPECT_STREQ(directory, "untouched");
}

// Keys match case-insensitively, and spaces around '=' are dropped (PicPack = 1). Files gives the
// count, and FileN fills record N-1 with the name as written, subdirectory included. AutoRunN is
// kept in a signed byte, so 300 becomes 44 (300 - 256), and a missing AutoRun gives -1. Kind still
// comes from the extension or library content, not from FileType7. Unlike the one-file builder,
// unknown extensions are kept with kind 255. The returned directory is the project file's
// directory.
TEST(MakeMultiFileKpj, ReadsTheProjectFile) {
  TempDir dir("kpj");
  dir.Write("util.klb", std::vector<uint8_t>(64, 9));  // not a library: kind 2
  WriteKlib(dir, "labels.klb", PlcKlibImage(std::vector<uint8_t>(3, 1), 0));
  const std::string project = dir.Write("Demo.KPJ",
                                        "[controller]\r\n"
                                        "PicPack = 1\r\n"
                                        "Files=7\r\n"
                                        "[FileList]\r\n"
                                        "File1=MAIN.BAS\r\nAutoRun1=0\r\n"
                                        "File2=util.klb\r\n"
                                        "File3=labels.klb\r\nAutoRun3=300\r\n"
                                        "File4=pics\\logo.bmp\r\nAutoRun4=-2\r\n"
                                        "File5=notes.txt\r\n"
                                        "File6=noext\r\n"
                                        "File7=drive.so\r\nFileType7=1\r\n");
  auto image = FullImageBuffer();
  char directory[272];
  ASSERT_EQ(MakeMultiFileKpj(image.data(), directory, project), kOk);
  EXPECT_EQ(directory, Dir(dir));
  EXPECT_EQ(LoadLe16(&image[kKpjOffCount]), 7);
  EXPECT_EQ(LoadLe32(&image[kKpjOffPicturePack]), 1u);
  struct Expected {
    const char* name;
    uint8_t kind;
    int8_t autoRun;
  } expected[] = {
      {"MAIN.BAS", 1, 0},   {"util.klb", 2, -1}, {"labels.klb", 3, 44}, {"pics\\logo.bmp", 21, -2},
      {"notes.txt", 255, -1}, {"noext", 255, -1}, {"drive.so", 14, -1},
  };
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(RecordName(image, i), expected[i].name);
    EXPECT_EQ(RecordKind(image, i), expected[i].kind) << expected[i].name;
    EXPECT_EQ(RecordAutoRun(image, i), expected[i].autoRun) << expected[i].name;
    EXPECT_EQ(RecordSize(image, i), 0u);
    EXPECT_EQ(RecordHash(image, i), 0u);
  }
}

// Files is parsed with ProjectNumber and clamped to 0..1000, so "5000" gives 1000, "-3" and "many"
// give 0, and "12x" gives 12. PicPack defaults to 0.
TEST(MakeMultiFileKpj, RecordCountAndMissingKeys) {
  TempDir dir("kpj");
  struct Case {
    const char* files;
    uint16_t n;
  } cases[] = {{"5000", 1000}, {"-3", 0}, {"many", 0}, {"", 0}, {"12x", 12}};
  for (const Case& c : cases) {
    auto image = FullImageBuffer();
    const std::string project = dir.Write("p.kpj", std::string("[Controller]\nFiles=") + c.files + "\n");
    ASSERT_EQ(MakeMultiFileKpj(image.data(), nullptr, project), kOk) << c.files;
    EXPECT_EQ(LoadLe16(&image[kKpjOffCount]), c.n) << c.files;
    EXPECT_EQ(LoadLe32(&image[kKpjOffPicturePack]), 0u);
  }

  // A project file that does not exist: every key takes its default.
  auto image = FullImageBuffer();
  // A missing project file is not an error: with every key at its default the count is 0.
  ASSERT_EQ(MakeMultiFileKpj(image.data(), nullptr, dir.File("absent.kpj")), kOk);
  EXPECT_EQ(LoadLe16(&image[kKpjOffCount]), 0);

  // No name for member 3: its record keeps what the buffer held.
  image = FullImageBuffer();
  // An empty File3 skips record 2 but still counts it, so the record keeps the 0xCC fill while
  // record 3 is written.
  const std::string project =
      dir.Write("gap.kpj", "[Controller]\nFiles=4\n[FileList]\nFile1=a.bas\nFile2=b.bas\nFile3=\nFile4=d.bas\n");
  ASSERT_EQ(MakeMultiFileKpj(image.data(), nullptr, project), kOk);
  EXPECT_EQ(LoadLe16(&image[kKpjOffCount]), 4);
  EXPECT_EQ(std::vector<uint8_t>(KpjRecord(image.data(), 2), KpjRecord(image.data(), 3)),
            std::vector<uint8_t>(kKpjRecordSize, 0xCC));
  EXPECT_EQ(RecordName(image, 3), "d.bas");
}

TEST(MakeMultiFileKpj, Refusals) {
  TempDir dir("kpj");
  auto image = FullImageBuffer();
  // 26 characters: refused before the file is looked for.
  EXPECT_EQ(MakeMultiFileKpj(image.data(), nullptr, dir.File(std::string(22, 'p') + ".kpj")), kErrNameTooLong);
  // 25 characters are accepted even though the file does not exist, because absence only leaves
  // keys at their defaults.
  EXPECT_EQ(MakeMultiFileKpj(image.data(), nullptr, dir.File(std::string(21, 'p') + ".kpj")), kOk);
  // The project file must have the .kpj extension.
  EXPECT_EQ(MakeMultiFileKpj(image.data(), nullptr, dir.File("p.ini")), kErrFileFormat);
  EXPECT_EQ(MakeMultiFileKpj(image.data(), nullptr, ""), kErrBadArgument);
  EXPECT_EQ(MakeMultiFileKpj(nullptr, nullptr, dir.File("p.kpj")), kErrBadArgument);
  EXPECT_EQ(MakeMultiFileKpj(image.data(), nullptr, std::string(300, 'd') + "\\p.kpj"), kErrNameTooLong);
  const std::string project = dir.Write(
      "long.kpj", "[Controller]\nFiles=2\n[FileList]\nFile1=a.bas\nFile2=" + std::string(22, 'n') + ".bas\n");
  // A 26-character member name fails the whole call, but records before it are already written:
  // record 0 holds "a.bas".
  EXPECT_EQ(MakeMultiFileKpj(image.data(), nullptr, project), kErrNameTooLong);
  EXPECT_EQ(RecordName(image, 0), "a.bas");
}

// Each record's file is opened from the directory and prepared by its kind, and then its stored
// size and hash are written. Program text drops the comment line and its carriage returns, so "'
// comment only\r\nX = 1\r\n" becomes "\nX = 1\n" (7 bytes) and is stored as 8. Stored sizes are
// not raw lengths: the 3-byte panel takes 4 and the 4-byte font takes 8.
TEST(MakeRealKpjMem, FillsSizesAndHashes) {
  TempDir dir("real");
  dir.Write("m.bas", "' comment only\r\nX = 1\r\n");
  dir.Write("data.bin", std::vector<uint8_t>(20, 0x41));
  dir.Write("lib.so", std::vector<uint8_t>(5, 1));
  dir.Write("panel.dat", std::vector<uint8_t>{2, 1, 0});
  dir.Write("prog.txt", "G1 X0\n");
  dir.Write("font.bin", "font");
  auto image = test::KpjImageOf(
      {{"m.bas", 1}, {"data.bin", 255}, {"lib.so", 14}, {"panel.dat", 5}, {"prog.txt", 7}, {"font.bin", 41}});
  const auto header = std::vector<uint8_t>(image.begin(), image.begin() + 64);
  ASSERT_EQ(MakeRealKpjMem(Dir(dir), image.data()), kOk);
  // Only the records change; the 64-byte header is left as it was.
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 64), header);
  EXPECT_EQ(RecordSize(image, 0), 8u);  // "\nX = 1\n" is 7 bytes
  EXPECT_EQ(RecordHash(image, 0), ProgramTextHash(std::span<const uint8_t>(Bytes("\nX = 1\n"))));
  EXPECT_EQ(RecordSize(image, 1), 32u);  // followed by a shared object
  EXPECT_EQ(RecordHash(image, 1), StringHash(std::vector<uint8_t>(20, 0x41)));
  EXPECT_EQ(RecordSize(image, 2), 8u);
  EXPECT_EQ(RecordSize(image, 3), 4u);
  // The panel's bytes {2,1,0} hash as the string {0,1,2}.
  EXPECT_EQ(RecordHash(image, 3), StringHash(std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(RecordSize(image, 4), 8u);
  EXPECT_EQ(RecordSize(image, 5), 8u);
}

// The directory is not given a separator, so without the trailing '\\' the joined name does not
// open.
TEST(MakeRealKpjMem, Refusals) {
  TempDir dir("real");
  dir.Write("m.bas", "X=1\n");
  dir.Write("m.txt", "X=1\n");
  auto image = test::KpjImageOf({{"m.bas", 1}});
  // The directory is used exactly as given.
  EXPECT_EQ(MakeRealKpjMem(dir.path().string(), image.data()), kErrFileOpen);
  EXPECT_EQ(MakeRealKpjMem(dir.path().string() + "\\", image.data()), kOk);
  // A .txt file is refused for every kind listed here, because those kinds require their own
  // extension.
  for (uint8_t kind : std::initializer_list<uint8_t>{1, 2, 3, 4, 40, 21, 25}) {
    auto wrong = test::KpjImageOf({{"m.txt", kind}});
    EXPECT_EQ(MakeRealKpjMem(Dir(dir), wrong.data()), kErrFileFormat) << int(kind);
  }
  // An image whose magic is altered is refused before any file is read.
  image[0] = 'k';
  EXPECT_EQ(MakeRealKpjMem(Dir(dir), image.data()), kErrFileFormat);
  EXPECT_EQ(MakeRealKpjMem(Dir(dir), nullptr), kErrBadArgument);
  // Earlier records keep their new values after a failure.
  image = test::KpjImageOf({{"m.bas", 1}, {"gone.bas", 1}});
  EXPECT_EQ(MakeRealKpjMem(Dir(dir), image.data()), kErrFileOpen);
  EXPECT_EQ(RecordSize(image, 0), 8u);
  image = test::KpjImageOf({{"m.bas", 1}});
  EXPECT_EQ(MakeRealKpjMem(std::string(300, 'd'), image.data()), kErrNameTooLong);
}

// The image file is read and completed, then copied into the caller's buffer only when the stated
// capacity holds the whole image. The byte after it stays 0xEE. With one byte too little the call
// gives kErrBufferTooSmall, and the buffer is untouched.
TEST(MakeRealKpj, CopiesTheCompletedImageWhenItFits) {
  TempDir dir("real");
  dir.Write("m.bas", "X=1\n");
  auto image = test::KpjImageOf({{"m.bas", 1}, {"m.bas", 1}});
  const std::string file = dir.Write("p.bin", image);
  std::vector<uint8_t> out(image.size() + 1, 0xEE);
  ASSERT_EQ(MakeRealKpj(file, out.data(), static_cast<uint32_t>(image.size())), kOk);
  EXPECT_EQ(RecordSize(out, 1), 8u);
  EXPECT_EQ(out.back(), 0xEE);
  std::vector<uint8_t> small(image.size(), 0xEE);
  EXPECT_EQ(MakeRealKpj(file, small.data(), static_cast<uint32_t>(image.size() - 1)), kErrBufferTooSmall);
  EXPECT_EQ(small, std::vector<uint8_t>(image.size(), 0xEE));
  image.push_back(0);
  // A file one byte longer than its record count implies is refused, even with ample room.
  EXPECT_EQ(MakeRealKpj(dir.Write("q.bin", image), out.data(), 4096), kErrFileLength);
  EXPECT_EQ(MakeRealKpj(dir.File("none.bin"), out.data(), 4096), kErrFileOpen);
  EXPECT_EQ(MakeRealKpj(file, nullptr, 4096), kErrBadArgument);
}

// Before any path is set, SetPath(nullptr) returns null and reads give the default. Once a path
// has been set, it returns "". Section and key names ignore case, and values are trimmed, so
// "Files = 12 " reads as "12". A 3000-character value comes back whole. A null section or key
// gives the default, and a null default gives "".
TEST(CIni, PathAndDefaults) {
  TempDir dir("ini");
  CIni ini;
  EXPECT_EQ(ini.SetPath(nullptr), nullptr);
  EXPECT_EQ(ini.GetString("Controller", "Files", "3"), "3");
  const std::string path = dir.Write("p.kpj", "[Controller]\nFiles = 12 \nName=" + std::string(3000, 'v') + "\n");
  EXPECT_STREQ(ini.SetPath(path.c_str()), path.c_str());
  EXPECT_EQ(ini.GetString("controller", "FILES", "0"), "12");
  EXPECT_EQ(ini.GetString("Controller", "Name", ""), std::string(3000, 'v'));
  EXPECT_EQ(ini.GetString("Controller", "Missing", nullptr), "");
  EXPECT_EQ(ini.GetString("Other", "Files", "d"), "d");
  EXPECT_EQ(ini.GetString(nullptr, "Files", "d"), "d");
  EXPECT_EQ(ini.GetString("Controller", nullptr, nullptr), "");
  EXPECT_STREQ(ini.SetPath(nullptr), "");
  EXPECT_EQ(ini.GetString("Controller", "Files", "0"), "0");
}
