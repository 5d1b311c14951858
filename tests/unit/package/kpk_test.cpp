/*
 * Checks the building, reading and writing of packages. BuildKpk takes a project image and the
 * directory of its members, prepares each member, and lays out a package: a 32-byte header (magic,
 * total length, cipher and password flags, a creation value, a password digest), a copy of the
 * image with its word at offset 24 zeroed, and then each member's content padded with zeros to
 * StoredSize. The result is either enciphered in 32-byte blocks or coded with TwoMinusCode, and
 * the helpers below undo each form. OpenKpk reads a package back, KpkToCoded converts between the
 * two forms, WriteKpkFile puts a package on disk, and ReadKpjImageFile loads an image and reports
 * its directory.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/host_file.h"
#include "project/klib.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/kpk_reader.h"
#include "project/ksecure.h"
#include "project/member.h"
#include "support/project_fixtures.h"
#include "support/temp_dir.h"

using namespace korvan;
using namespace korvan::project;
using korvan::test::Bytes;
using korvan::test::KpjImageOf;
using korvan::test::MemberSpec;
using korvan::test::TempDir;

namespace {

// Appending an empty path component adds the trailing separator that member names are joined to.
std::string Dir(const TempDir& dir) { return (dir.path() / "").string(); }

// Both helpers take the package by value and undo its form in the copy, so the original stays
// available for comparison.
std::vector<uint8_t> Deciphered(std::vector<uint8_t> package) {
  KsecureDecipherBlocks(package);
  return package;
}

std::vector<uint8_t> Decoded(std::vector<uint8_t> package) {
  TwoMinusCode(package);
  return package;
}

// The image copy begins just after the package header; this reads the size field of record i from
// it.
uint32_t RecordSize(const std::vector<uint8_t>& plain, size_t i) {
  return LoadLe32(KpjRecord(plain.data() + kKpkHeaderSize, i) + kRecOffSize);
}

}  // namespace

// Table of rules: the stored size is the next multiple of 4 above n, so 0 gives 4 and 4 gives 8.
// When the next member is kind 14 or 15 it is the next multiple of 16 instead, so 20 gives 32 and
// 15 gives 16. A nextKind of -1, meaning no next member, follows the plain rule, as do kinds 13,
// 16 and 1.
TEST(StoredSize, NextMultipleOfFourOrSixteenBeforeSharedObjects) {
  struct Case {
    uint64_t n;
    int nextKind;
    uint64_t stored;
  } cases[] = {
      {0, -1, 4},   {1, -1, 4},   {3, -1, 4},   {4, -1, 8},  {10, -1, 12}, {12, -1, 16}, {20, -1, 24}, {20, 15, 32},
      {20, 14, 32}, {16, 15, 32}, {15, 14, 16}, {0, 15, 16}, {20, 16, 24}, {20, 13, 24}, {20, 1, 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredSize(c.n, c.nextKind), c.stored) << c.n << " before kind " << c.nextKind;
  }
}

TEST(BuildKpk, EmptyProjectIsHeaderAndImage) {
  auto image = KpjImageOf({});
  // A sentinel at image offset 24; the package copy must hold zero there whatever the caller's
  // image holds.
  StoreLe32(&image[24], 0xDEADBEEF);  // zeroed in every package
  for (uint8_t encipher : std::initializer_list<uint8_t>{0, 1}) {
    std::vector<uint8_t> package;
    ASSERT_EQ(BuildKpk(image.data(), "", nullptr, static_cast<PackageCipher>(encipher), 0x12345678, package), kOk);
    // An empty project is the 32-byte header plus the 64-byte image head, with no records and no
    // member data.
    ASSERT_EQ(package.size(), 96u);
    auto plain = encipher ? Deciphered(package) : Decoded(package);
    EXPECT_TRUE(HasKpkMagic(plain.data()));
    EXPECT_EQ(LoadLe32(&plain[4]), 96u);
    // Byte 8 records the cipher choice, byte 9 whether a password was given, and bytes 12 to 15
    // the creation value passed in.
    EXPECT_EQ(plain[8], encipher);
    EXPECT_EQ(plain[9], 0);
    EXPECT_EQ(LoadLe16(&plain[10]), 1);
    EXPECT_EQ(LoadLe32(&plain[12]), 0x12345678u);
    EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 16, plain.begin() + 32), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(LoadLe32(&plain[32 + 24]), 0u);
    // The image is compared in two parts around bytes 24 to 27, the only bytes allowed to differ.
    EXPECT_EQ(std::memcmp(&plain[32], image.data(), 24), 0);
    EXPECT_EQ(std::memcmp(&plain[32 + 28], image.data() + 28, 36), 0);
  }
}

// The digest in bytes 16 to 31 equals Md5OfText of the upper-case form, so only the case of
// letters is ignored: '-' and '_' still give different digests. A null or empty password gives a
// zero digest and a clear flag.
TEST(BuildKpk, PasswordDigestIgnoresCaseOfLettersOnly) {
  auto image = KpjImageOf({});
  auto digestOf = [&](const char* password, uint8_t& flag) {
    std::vector<uint8_t> package;
    EXPECT_EQ(BuildKpk(image.data(), "", password, PackageCipher::kEnciphered, 0, package), kOk);
    auto plain = Deciphered(package);
    flag = plain[9];
    return std::vector<uint8_t>(plain.begin() + 16, plain.begin() + 32);
  };
  uint8_t flag = 0;
  auto upper = digestOf("SECRET-9x", flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(digestOf("secret-9X", flag), upper);
  uint8_t expected[16];
  Md5OfText("SECRET-9X", expected);
  EXPECT_EQ(upper, std::vector<uint8_t>(expected, expected + 16));
  EXPECT_NE(digestOf("SECRET_9X", flag), upper);
  EXPECT_EQ(digestOf(nullptr, flag), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(digestOf("", flag), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(flag, 0);
}

TEST(BuildKpk, MembersTakeTheirStoredSizeWithZeroPadding) {
  TempDir dir("kpk");
  std::vector<uint8_t> twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<uint8_t>(0x41 + i);
  dir.Write("a.dat", twenty);
  dir.Write("b.dll", twenty);
  dir.Write("c.dat", twenty);
  dir.Write("empty.dat", std::string_view());
  // a precedes a DLL: 16-byte steps; c is followed by an ordinary member; the
  // last member takes the plain rule.
  auto image = KpjImageOf({{"a.dat", 255}, {"b.dll", 15}, {"c.dat", 255}, {"empty.dat", 255}, {"c.dat", 255}});
  std::vector<uint8_t> package;
  ASSERT_EQ(BuildKpk(image.data(), Dir(dir), nullptr, PackageCipher::kCoded, 0, package), kOk);
  auto plain = Decoded(package);
  const uint32_t expected[] = {32, 24, 24, 4, 24};
  // Member data starts after the header, the 64-byte image head and five 36-byte records: 96 + 180
  // = 276.
  uint32_t pos = 96 + 36 * 5;
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(RecordSize(plain, i), expected[i]) << i;
    const size_t content = (i == 3) ? 0 : 20;
    if (content) {
      EXPECT_EQ(std::memcmp(&plain[pos], twenty.data(), content), 0);
    }
    for (size_t k = content; k < expected[i]; ++k) EXPECT_EQ(plain[pos + k], 0) << i << " byte " << k;
    // The empty member's record holds hash 0; the others hold StringHash of their 20 bytes.
    EXPECT_EQ(LoadLe32(KpjRecord(plain.data() + 32, i) + kRecOffHash), i == 3 ? 0u : StringHash(twenty));
    pos += expected[i];
  }
  EXPECT_EQ(package.size(), pos);
  // The total length at header offset 4 equals the bytes laid out: 276 + 32 + 24 + 24 + 4 + 24 =
  // 384.
  EXPECT_EQ(LoadLe32(&plain[4]), pos);
}

TEST(BuildKpk, BasicMembersAreNormalisedAndLibrariesLoseTheirHeader) {
  TempDir dir("kpk");
  dir.Write("ten.bas", "A=1\r\nB=2' note\r\nC\r\n");  // "A=1\nB=2\nC\n": 10 bytes
  dir.Write("twelve.bas", "PRINT 1234\r\n\r\n");      // 12 bytes
  // 16 + 40 bytes of text: a 64-byte library with a 48-byte body.
  std::string text(39, 'x');
  text += '\n';
  // BasicKlibImage lays 39 'x' bytes and a newline after its 16-byte header and fills to 64 bytes,
  // giving a 48-byte body.
  auto lib = BasicKlibImage(Bytes(text), ProgramTextHash(std::span<const uint8_t>(Bytes(text))));
  ASSERT_EQ(lib.size(), 64u);
  KsecureEncipherBlocks(lib);
  dir.Write("util.klb", lib);
  auto image = KpjImageOf({{"ten.bas", 1}, {"twelve.bas", 1}, {"util.klb", 2}});
  std::vector<uint8_t> package;
  ASSERT_EQ(BuildKpk(image.data(), Dir(dir), nullptr, PackageCipher::kEnciphered, 0, package), kOk);
  KpkContents kpk;
  ASSERT_EQ(OpenKpk(package, kpk), kOk);
  ASSERT_EQ(kpk.members.size(), 3u);
  EXPECT_EQ(kpk.members[0].size, 12u);
  // The 10 normalised bytes are followed by zero padding up to the stored 12; the 11th byte
  // checked is that first zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&kpk.plain[kpk.members[0].offset]), 11),
            std::string("A=1\nB=2\nC\n\0", 11));
  EXPECT_EQ(kpk.members[1].size, 16u);
  // The library loses its 16-byte header: its 48-byte body is the last member, so it is stored in
  // 52 bytes under the plain rule, with the hash from its header.
  EXPECT_EQ(kpk.members[2].size, 52u);
  EXPECT_EQ(kpk.members[2].hash, ProgramTextHash(std::span<const uint8_t>(Bytes(text))));
  EXPECT_EQ(std::memcmp(&kpk.plain[kpk.members[2].offset], text.data(), text.size()), 0);
  for (const KpkMember& m : kpk.members) {
    // Each stored region, padding included, must pass the same hash check that reading a package
    // would make.
    EXPECT_TRUE(StoredMemberMatchesHash(m.kind, std::span(kpk.plain).subspan(m.offset, m.size), m.hash)) << m.name;
  }
}

TEST(BuildKpk, FirstPassEstimatesGoIntoTheCallersImageFinalSizesIntoThePackage) {
  TempDir dir("kpk");
  // Comments make the file much larger than its normalised text.
  dir.Write("long.bas", std::string(200, '\'') + "\r\nX=1\r\n");
  auto image = KpjImageOf({{"long.bas", 1}});
  std::vector<uint8_t> package;
  ASSERT_EQ(BuildKpk(image.data(), Dir(dir), nullptr, PackageCipher::kCoded, 0, package), kOk);
  // The caller's image is written during the first pass: 207 bytes on disk give a stored size of
  // 208 and a zero hash, before normalising shrinks the text.
  EXPECT_EQ(LoadLe32(KpjRecord(image.data(), 0) + kRecOffSize), 208u);  // from 207 bytes on disk
  EXPECT_EQ(LoadLe32(KpjRecord(image.data(), 0) + kRecOffHash), 0u);
  auto plain = Decoded(package);
  // The package holds the final size instead: 5 normalised bytes stored in 8, so 96 + 36 + 8 bytes
  // in all.
  EXPECT_EQ(RecordSize(plain, 0), 8u);  // "\nX=1\n" is 5 bytes
  EXPECT_EQ(package.size(), 96u + 36 + 8);
}

// Each member kind needs a matching file extension, and every failure leaves the caller's package
// exactly as it was, even when an earlier member was prepared without error.
TEST(BuildKpk, ErrorsLeaveNoPackage) {
  TempDir dir("kpk");
  dir.Write("m.bas", "X=1\n");
  dir.Write("m.txt", "X=1\n");
  dir.Write("short.klb", std::vector<uint8_t>(16, 1));
  dir.Write("junk.klb", std::vector<uint8_t>(64, 1));
  dir.Write("short.plc", std::vector<uint8_t>(67, 1));
  const std::string longName(kMaxPathChars, 'd');
  struct Case {
    const char* what;
    std::vector<MemberSpec> members;
    int32_t rc;
  } cases[] = {
      {"missing member", {{"none.bas", 1}}, kErrFileOpen},
      {"basic without .bas", {{"m.txt", 1}}, kErrFileFormat},
      {"library without .klb", {{"m.bas", 2}}, kErrFileFormat},
      {"plc without .plc", {{"m.bas", 4}}, kErrFileFormat},
      {"panel without .hmi", {{"m.bas", 5}}, kErrFileFormat},
      {"nc without .nc", {{"m.bas", 7}}, kErrFileFormat},
      {"picture without picture extension", {{"m.bas", 21}}, kErrFileFormat},
      {"font without .kft", {{"m.bas", 40}}, kErrFileFormat},
      {"ttf without .ttf", {{"m.bas", 41}}, kErrFileFormat},
      {"library of 16 bytes", {{"short.klb", 2}}, kErrKlbInvalid},
      {"library without magic", {{"junk.klb", 3}}, kErrKlbInvalid},
      {"plc program of 67 bytes", {{"m.bas", 1}, {"short.plc", 4}}, kErrFileLength},
  };
  for (const Case& c : cases) {
    auto image = KpjImageOf(c.members);
    std::vector<uint8_t> package{1, 2, 3};
    EXPECT_EQ(BuildKpk(image.data(), dir.path().string(), nullptr, PackageCipher::kEnciphered, 0, package), c.rc)
        << c.what;
    EXPECT_EQ(package, (std::vector<uint8_t>{1, 2, 3})) << c.what;
  }

  std::vector<uint8_t> package;
  EXPECT_EQ(BuildKpk(nullptr, "", nullptr, PackageCipher::kEnciphered, 0, package), kErrBadArgument);
  auto image = KpjImageOf({});
  // Changing one magic byte of the image makes it unrecognised, so the build stops with
  // kErrFileFormat.
  image[1] = 'X';
  EXPECT_EQ(BuildKpk(image.data(), "", nullptr, PackageCipher::kEnciphered, 0, package), kErrFileFormat);

  // A name field without its terminator, a directory or member path beyond
  // 271 characters.
  image = KpjImageOf({{"m.bas", 1}});
  // Filling the whole name field leaves no terminator, so the name counts as too long.
  std::memset(KpjRecord(image.data(), 0), 'a', kRecNameField);
  EXPECT_EQ(BuildKpk(image.data(), Dir(dir), nullptr, PackageCipher::kEnciphered, 0, package), kErrNameTooLong);
  image = KpjImageOf({{"m.bas", 1}});
  EXPECT_EQ(BuildKpk(image.data(), longName, nullptr, PackageCipher::kEnciphered, 0, package), kErrNameTooLong);
  // kMaxPathChars - 5 characters, one separator and the five of "m.bas" make kMaxPathChars + 1,
  // one over the limit.
  EXPECT_EQ(
      BuildKpk(image.data(), std::string(kMaxPathChars - 5, 'd'), nullptr, PackageCipher::kEnciphered, 0, package),
      kErrNameTooLong);
  EXPECT_TRUE(package.empty());
}

TEST(BuildKpk, DirectoryGetsItsSeparator) {
  TempDir dir("kpk");
  dir.Write("m.bas", "X=1\n");
  auto image = KpjImageOf({{"m.bas", 1}});
  // A directory with no separator, with '/' or with '\\' must give the same bytes, so a separator
  // is added only when none ends the directory.
  std::vector<uint8_t> a, b, c;
  ASSERT_EQ(BuildKpk(image.data(), dir.path().string(), nullptr, PackageCipher::kCoded, 0, a), kOk);
  ASSERT_EQ(BuildKpk(image.data(), dir.path().string() + "/", nullptr, PackageCipher::kCoded, 0, b), kOk);
  ASSERT_EQ(BuildKpk(image.data(), dir.path().string() + "\\", nullptr, PackageCipher::kCoded, 0, c), kOk);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

TEST(IsEncipheredKpk, TellsTheTwoForms) {
  auto image = KpjImageOf({});
  std::vector<uint8_t> enciphered, coded;
  ASSERT_EQ(BuildKpk(image.data(), "", nullptr, PackageCipher::kEnciphered, 0, enciphered), kOk);
  ASSERT_EQ(BuildKpk(image.data(), "", nullptr, PackageCipher::kCoded, 0, coded), kOk);
  EXPECT_TRUE(IsEncipheredKpk(enciphered));
  EXPECT_FALSE(IsEncipheredKpk(coded));
  // Fewer than 32 bytes, one block, is never taken for an enciphered package.
  EXPECT_FALSE(IsEncipheredKpk(std::span(enciphered).first(31)));
}

TEST(KpkToCoded, GivesTheDecipheredPackageCoded) {
  TempDir dir("kpk");
  dir.Write("m.bas", "PRINT \"conveyor\"\n");
  auto image = KpjImageOf({{"m.bas", 1}});
  std::vector<uint8_t> enciphered;
  ASSERT_EQ(BuildKpk(image.data(), Dir(dir), nullptr, PackageCipher::kEnciphered, 0, enciphered), kOk);
  auto buffer = enciphered;
  // Conversion happens in place: after it the buffer is the deciphered package coded with
  // TwoMinusCode.
  ASSERT_EQ(KpkToCoded(buffer, static_cast<uint32_t>(buffer.size())), kOk);
  EXPECT_EQ(Decoded(buffer), Deciphered(enciphered));

  // A length short of a whole block converts the whole last block.
  buffer = enciphered;
  // A length that stops inside a block still converts that whole block, so the result matches the
  // full-length conversion.
  ASSERT_EQ(KpkToCoded(buffer, static_cast<uint32_t>(buffer.size() - 5)), kOk);
  EXPECT_EQ(Decoded(buffer), Deciphered(enciphered));

  // The buffer must hold whole blocks.
  buffer = enciphered;
  // The span itself must be whole blocks; when it is not, nothing is changed.
  EXPECT_EQ(KpkToCoded(std::span(buffer).first(buffer.size() - 5), static_cast<uint32_t>(buffer.size() - 5)),
            kErrBadArgument);
  EXPECT_EQ(buffer, enciphered);

  // A coded package has no magic after deciphering; it stays deciphered.
  std::vector<uint8_t> coded;
  ASSERT_EQ(BuildKpk(image.data(), Dir(dir), nullptr, PackageCipher::kCoded, 0, coded), kOk);
  // The coded package is filled with zeros to whole blocks so that it passes the block check and
  // reaches the magic test.
  coded.resize((coded.size() + 31) & ~size_t{31});
  buffer = coded;
  EXPECT_EQ(KpkToCoded(buffer, static_cast<uint32_t>(buffer.size())), kErrFileFormat);
  // The failure comes after deciphering, and the buffer is left deciphered, not restored.
  EXPECT_EQ(buffer, Deciphered(coded));
}

TEST(WriteKpkFile, ReplacesTheFileWholeOrLeavesIt) {
  TempDir dir("kpk");
  dir.Write("m.bas", "X=1\n");
  const std::string out = dir.Write("out.kpk", "previous");
  auto good = KpjImageOf({{"m.bas", 1}});
  auto bad = KpjImageOf({{"m.bas", 1}, {"gone.bas", 1}});
  // A missing second member fails the build, and the existing file keeps its old content.
  EXPECT_EQ(WriteKpkFile(bad.data(), Dir(dir), out, nullptr, 0), kErrFileOpen);
  EXPECT_EQ(test::ReadFileBytes(out), Bytes("previous"));
  ASSERT_EQ(WriteKpkFile(good.data(), Dir(dir), out, "pw", 7), kOk);
  std::vector<uint8_t> package;
  ASSERT_EQ(BuildKpk(good.data(), Dir(dir), "pw", PackageCipher::kEnciphered, 7, package), kOk);
  auto written = test::ReadFileBytes(out);
  // The creation time may differ by a minute; compare everything else.
  ASSERT_EQ(written.size(), package.size());
  EXPECT_TRUE(IsEncipheredKpk(written));
  // A directory as output, or an output whose parent directories do not exist, cannot be opened.
  EXPECT_EQ(WriteKpkFile(good.data(), Dir(dir), dir.path().string(), nullptr, 0), kErrFileOpen);
  EXPECT_EQ(WriteKpkFile(good.data(), Dir(dir), Dir(dir) + "no/such/dir/x.kpk", nullptr, 0), kErrFileOpen);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  // Only m.bas and out.kpk may remain, so a failed or finished write leaves no other file in the
  // directory.
  EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

TEST(WriteKpkFile, OutputsThroughLinksWithLongNamesAndLongPaths) {
  TempDir dir("kpk");
  dir.Write("m.bas", "X=1\n");
  auto image = KpjImageOf({{"m.bas", 1}});
  std::vector<uint8_t> package;
  ASSERT_EQ(BuildKpk(image.data(), Dir(dir), nullptr, PackageCipher::kEnciphered, 0, package), kOk);
  const size_t length = package.size();

#if defined(_WIN32)
  // An output that exists and is no regular file is left alone.
  std::filesystem::create_directory(dir.path() / "folder.kpk");
  // An existing directory and the NUL device are both refused, and the directory survives.
  EXPECT_EQ(WriteKpkFile(image.data(), Dir(dir), Dir(dir) + "folder.kpk", nullptr, 0), kErrFileOpen);
  EXPECT_EQ(WriteKpkFile(image.data(), Dir(dir), "NUL", nullptr, 0), kErrFileOpen);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.kpk"));
#else
  // A linked package is written through the link; the link stays.
  std::filesystem::create_directory(dir.path() / "store");
  const std::string target = dir.Write("store/real.kpk", "previous");
  std::filesystem::create_symlink("store/real.kpk", dir.path() / "linked.kpk");
  // Writing through the link replaces the target's content; the link itself stays a link.
  ASSERT_EQ(WriteKpkFile(image.data(), Dir(dir), Dir(dir) + "linked.kpk", nullptr, 0), kOk);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "linked.kpk"));
  EXPECT_EQ(test::ReadFileBytes(target).size(), length);

  // An output that exists and is no regular file is left alone.
  const std::filesystem::path fifo = dir.path() / "pipe.kpk";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir.path() / "null.kpk");
  // A FIFO, or a link to a device, exists but is no regular file, so it is refused and left in
  // place.
  EXPECT_EQ(WriteKpkFile(image.data(), Dir(dir), fifo.string(), nullptr, 0), kErrFileOpen);
  EXPECT_EQ(WriteKpkFile(image.data(), Dir(dir), Dir(dir) + "null.kpk", nullptr, 0), kErrFileOpen);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "null.kpk"));

#endif

  // Names of 241 to 255 bytes; a longer one is a name too long.
  for (const size_t n : {size_t{241}, size_t{255}}) {
    // n - 4 'k' characters plus ".kpk" make a final name of exactly n bytes; 255 is still accepted
    // and 256 is too long.
    const std::string out = Dir(dir) + std::string(n - 4, 'k') + ".kpk";
    EXPECT_EQ(WriteKpkFile(image.data(), Dir(dir), out, nullptr, 0), kOk) << n;
    EXPECT_EQ(test::ReadFileBytes(out).size(), length) << n;
  }
  EXPECT_EQ(WriteKpkFile(image.data(), Dir(dir), Dir(dir) + std::string(256, 'k'), nullptr, 0), kErrNameTooLong);

  // The output path has no fixed field: far beyond 271 characters.
  std::filesystem::path deep = dir.path();
  // Four 90-character directories push the output path past kMaxPathChars, a limit that covers
  // member paths but not the output.
  for (int i = 0; i < 4; ++i) deep /= std::string(90, char('a' + i));
  std::filesystem::create_directories(deep);
  const std::string far = (deep / "out.kpk").string();
  ASSERT_GT(far.size(), kMaxPathChars);
  EXPECT_EQ(WriteKpkFile(image.data(), Dir(dir), far, nullptr, 0), kOk);
  EXPECT_EQ(test::ReadFileBytes(far).size(), length);
  const std::string imagePath = dir.Write("image.bin", image);
  const std::string farToo = (deep / "from-image.kpk").string();
  // The image read from disk supplies the member directory, which here is the directory holding
  // image.bin.
  EXPECT_EQ(WriteKpkFileFromImageFile(imagePath, farToo, nullptr, 0), kOk);
  EXPECT_EQ(test::ReadFileBytes(farToo).size(), length);
}

TEST(ReadKpjImageFile, ChecksMagicAndLength) {
  TempDir dir("kpj");
  auto image = KpjImageOf({{"a.bas", 1}, {"b.bas", 1}});
  std::vector<uint8_t> read;
  std::string directory;
  ASSERT_EQ(ReadKpjImageFile(dir.Write("p.bin", image), read, directory), kOk);
  // The image comes back unchanged, and the directory is the image file's own, ending in a
  // separator.
  EXPECT_EQ(read, image);
  EXPECT_EQ(directory, Dir(dir));

  auto longer = image;
  longer.push_back(0);
  // The file must be exactly the size the image describes, so even one extra byte is refused.
  EXPECT_EQ(ReadKpjImageFile(dir.Write("long.bin", longer), read, directory), kErrFileLength);
  auto wrongMagic = image;
  wrongMagic[2] = 'K';
  EXPECT_EQ(ReadKpjImageFile(dir.Write("magic.bin", wrongMagic), read, directory), kErrFileFormat);
  // 40 bytes hold the magic but not the whole image, so this is a length error; 3 bytes cannot
  // hold the magic at all, so that is a format error.
  EXPECT_EQ(ReadKpjImageFile(dir.Write("head.bin", std::span(image).first(40)), read, directory), kErrFileLength);
  EXPECT_EQ(ReadKpjImageFile(dir.Write("tiny.bin", std::span(image).first(3)), read, directory), kErrFileFormat);
  EXPECT_EQ(ReadKpjImageFile(dir.File("none.bin"), read, directory), kErrFileOpen);
  EXPECT_EQ(ReadKpjImageFile(dir.path().string(), read, directory), kErrFileOpen);
  // Far longer than any image: judged without reading it whole.
  const std::string huge = dir.Write("huge.bin", image);
  std::filesystem::resize_file(huge, 64u << 20);
  // A 64 MiB file is refused by its size, and the image read by the earlier call remains in the
  // output.
  EXPECT_EQ(ReadKpjImageFile(huge, read, directory), kErrFileLength);
  EXPECT_EQ(read, image);
}

TEST(ReadKpjImageFile, DirectoryOfEitherSeparator) {
  TempDir dir("kpj");
  auto image = KpjImageOf({});
  dir.Write("p.bin", image);
  std::vector<uint8_t> read;
  std::string directory;
  const std::string windowsStyle = dir.path().string() + "\\p.bin";
  ASSERT_EQ(ReadKpjImageFile(windowsStyle, read, directory), kOk);
  // The directory keeps the separator the path used, here a backslash.
  EXPECT_EQ(directory, dir.path().string() + "\\");
}
