// The exported package, library and project-file functions: argument checks
// and outputs written only on success.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "korvan.h"
#include "support/project_fixtures.h"
#include "support/temp_dir.h"

using namespace korvan;
using korvan::test::TempDir;

// Each exported function is called with one required pointer set to null, one at a time, and must
// answer kErrBadArgument. An empty member directory string is not refused: the KVN_MakeKpk2 call
// with "" still fails only because its output name is null. The kind pointer of
// KVN_GetKlibFileType is not in this list because it may be null (see below).
TEST(ProjectApi, NullArgumentsAreRefused) {
  uint8_t image[100];
  char text[16];
  int32_t kind;
  EXPECT_EQ(KVN_MakeKpk(nullptr, "x.kpk", nullptr, 0), kErrBadArgument);
  EXPECT_EQ(KVN_MakeKpk("x.bin", nullptr, nullptr, 0), kErrBadArgument);
  EXPECT_EQ(KVN_MakeKpk2(nullptr, "", "x.kpk", nullptr, 0), kErrBadArgument);
  EXPECT_EQ(KVN_MakeKpk2(image, "", nullptr, nullptr, 0), kErrBadArgument);
  EXPECT_EQ(KVN_MakeKlib(nullptr, "x.klb"), kErrBadArgument);
  EXPECT_EQ(KVN_MakeKlib("x.bas", nullptr), kErrBadArgument);
  EXPECT_EQ(KVN_GetKlibFileType(nullptr, &kind), kErrBadArgument);
  EXPECT_EQ(KVN_GetKlibGlobalDefine(nullptr, text, sizeof text), kErrBadArgument);
  EXPECT_EQ(KVN_GetKlibGlobalDefine("x.klb", nullptr, sizeof text), kErrBadArgument);
  EXPECT_EQ(KVN_MakeOneFileKpj(nullptr, nullptr, "a.bas"), kErrBadArgument);
  EXPECT_EQ(KVN_MakeOneFileKpj(image, nullptr, nullptr), kErrBadArgument);
  EXPECT_EQ(KVN_MakeMultiFileKpj(nullptr, nullptr, "a.kpj"), kErrBadArgument);
  EXPECT_EQ(KVN_MakeMultiFileKpj(image, nullptr, nullptr), kErrBadArgument);
  EXPECT_EQ(KVN_MakeRealKpj(nullptr, image, sizeof image), kErrBadArgument);
  EXPECT_EQ(KVN_MakeRealKpj("x.bin", nullptr, 100), kErrBadArgument);
  EXPECT_EQ(KVN_MakeRealKpjMem("", nullptr), kErrBadArgument);
}

// Builds a package through the exported functions in sequence: a one-record image from a single
// program, its sizes and hashes completed from the file in the returned directory, and then the
// package file with no password and identity 1.
TEST(ProjectApi, OneFileProjectToPackage) {
  TempDir dir("api");
  const std::string program = dir.Write("MAIN.BAS", "PRINT \"hello\"\r\n");
  uint8_t image[100];
  char directory[272];
  // 100 bytes is a 64-byte header plus one 36-byte record. 272 bytes is the room given for the
  // directory.
  ASSERT_EQ(KVN_MakeOneFileKpj(image, directory, program.c_str()), 0);
  ASSERT_EQ(KVN_MakeRealKpjMem(directory, image), 0);
  const std::string kpk = dir.File("main.kpk");
  ASSERT_EQ(KVN_MakeKpk2(image, directory, kpk.c_str(), nullptr, 1), 0);
  // "PRINT \"hello\"\n" is 14 bytes and takes 16: 148, rounded up to whole blocks.
  EXPECT_EQ(test::ReadFileBytes(kpk).size(), 160u);
  // A null member directory is the empty one: members are looked up as named.
  EXPECT_EQ(KVN_MakeKpk2(image, nullptr, kpk.c_str(), nullptr, 1), kErrFileOpen);
  // Completing the image with no directory fails the same way, because the bare member name is
  // opened as it stands.
  EXPECT_EQ(KVN_MakeRealKpjMem(nullptr, image), kErrFileOpen);
}

// The kind is written only on success. With a null pointer the library is still checked. A file of
// 32 zero bytes is refused with kErrKlbInvalid and leaves kind at -1.
TEST(ProjectApi, KlibKindPointerMayBeNull) {
  TempDir dir("api");
  const std::string lib = dir.File("x.klb");
  ASSERT_EQ(KVN_MakeKlib(dir.Write("x.bas", "global a\n").c_str(), lib.c_str()), 0);
  EXPECT_EQ(KVN_GetKlibFileType(lib.c_str(), nullptr), 0);
  int32_t kind = -1;
  EXPECT_EQ(KVN_GetKlibFileType(dir.Write("bad.klb", std::vector<uint8_t>(32, 0)).c_str(), &kind), kErrKlbInvalid);
  EXPECT_EQ(kind, -1);
}

// The image file must exist (kErrFileOpen), must begin with the image magic (changing the first
// byte gives kErrFileFormat), and must be exactly the length its record count gives (one extra
// byte gives kErrFileLength). None of these failures replaces out.kpk, which still holds "old".
TEST(ProjectApi, MakeKpkChecksTheImageFileAndKeepsTheOldPackage) {
  TempDir dir("api");
  dir.Write("m.bas", "X=1\n");
  auto image = test::KpjImageOf({{"m.bas", 1}});
  const std::string kpk = dir.Write("out.kpk", "old");
  auto longer = image;
  longer.push_back(0);
  EXPECT_EQ(KVN_MakeKpk(dir.Write("long.bin", longer).c_str(), kpk.c_str(), nullptr, 0), kErrFileLength);
  auto noMagic = image;
  noMagic[0] = 'X';
  EXPECT_EQ(KVN_MakeKpk(dir.Write("magic.bin", noMagic).c_str(), kpk.c_str(), nullptr, 0), kErrFileFormat);
  EXPECT_EQ(KVN_MakeKpk(dir.File("none.bin").c_str(), kpk.c_str(), nullptr, 0), kErrFileOpen);
  EXPECT_EQ(test::ReadFileBytes(kpk), test::Bytes("old"));
  ASSERT_EQ(KVN_MakeKpk(dir.Write("good.bin", image).c_str(), kpk.c_str(), nullptr, 0), 0);
  EXPECT_EQ(test::ReadFileBytes(kpk).size(), 160u);  // 96 + 36 + 8, rounded up to whole blocks
}
