/*
 * Tests MakeKlib, which turns a basic source or a compiled PLC program into a library file, and
 * the readers GetKlibFileType and GetKlibGlobalDefine. Library files are enciphered in 32-byte
 * blocks, so DecipheredFile opens what MakeKlib writes and WriteLibrary enciphers hand-built
 * images from BasicKlibImage and PlcKlibImage before the readers see them. A deciphered library
 * has a 16-byte header, with a magic at offset 0 and little-endian words for body length, hash and
 * zero at offsets 4, 8 and 12. The body follows, padded with zeros to a multiple of 32 bytes.
 * "KLB" files report kind 2 and "PLB" files kind 3.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/host_file.h"
#include "project/klib.h"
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

// Library files are a whole number of 32-byte blocks, so every byte is deciphered.
std::vector<uint8_t> DecipheredFile(const std::string& path) {
  auto bytes = test::ReadFileBytes(path);
  KsecureDecipherBlocks(bytes);
  return bytes;
}

// The image is taken by value so that enciphering leaves the caller's copy plain.
std::string WriteLibrary(const TempDir& dir, const char* name, std::vector<uint8_t> image) {
  KsecureEncipherBlocks(image);
  return dir.Write(name, image);
}

// The buffer has one extra byte preset to '#'; if that byte changes, more than size bytes were
// written. strnlen stops at size, so an unterminated result still gives a bounded string. Example:
// size 12 uses 13 bytes and checks out[12].
std::string GlobalsOf(const std::string& path, uint32_t size = 4096) {
  std::vector<char> out(size + 1, '#');
  EXPECT_EQ(GetKlibGlobalDefine(path, out.data(), size), kOk);
  EXPECT_EQ(out[size], '#') << "written beyond the given size";
  return std::string(out.data(), strnlen(out.data(), size));
}

}  // namespace

// Sizes: 16 header bytes plus the text, rounded up to 32. An empty source gives 32; 16 characters
// give exactly 32; 17 characters give 33, which rounds up to 64. The last source loses its
// comment, extra blanks and CRs, leaving 15 characters.
TEST(MakeKlib, BasicLibraryLengthsAndHeader) {
  TempDir dir("klib");
  struct Case {
    std::string source;
    uint32_t textLength;
    size_t fileLength;
  } cases[] = {
      {"", 0, 32},
      {"PRINT 1234567890", 16, 32},          // 16 + 16: no zero after the text
      {"PRINT 12345678901", 17, 64},
      {"  A = 1   ' set A\r\nPRINT  A\r\n", 15, 32},  // "A = 1 \nPRINT A\n"
  };
  for (const Case& c : cases) {
    const std::string src = dir.Write("lib.bas", c.source);
    const std::string out = dir.File("lib.klb");
    ASSERT_EQ(MakeKlib(src, out), kOk) << c.source;
    auto file = DecipheredFile(out);
    ASSERT_EQ(file.size(), c.fileLength) << c.source;
    EXPECT_EQ(std::memcmp(file.data(), "KLB", 4), 0);
    EXPECT_EQ(LoadLe32(&file[4]), c.textLength);
    std::vector<uint8_t> text(file.begin() + 16, file.begin() + 16 + c.textLength);
    // The hash of the raw source equals the hash of the stored, tidied text, so it does not depend
    // on what the tidying removed.
    EXPECT_EQ(LoadLe32(&file[8]), ProgramTextHash(std::span<const uint8_t>(text)));
    EXPECT_EQ(LoadLe32(&file[8]), ProgramTextHash(std::span<const uint8_t>(Bytes(c.source))));
    EXPECT_EQ(LoadLe32(&file[12]), 0u);
    // Everything after the text up to the end of the file is zero padding.
    for (size_t i = 16 + c.textLength; i < file.size(); ++i) EXPECT_EQ(file[i], 0) << c.source;
    int32_t kind = 0;
    EXPECT_EQ(GetKlibFileType(out, kind), kOk);
    EXPECT_EQ(kind, 2);
  }
  // The empty library: body length 0, hash 0.
  const std::string out = dir.File("empty.klb");
  // An upper-case ".BAS" name is accepted too; an empty text hashes to 0.
  ASSERT_EQ(MakeKlib(dir.Write("EMPTY.BAS", ""), out), kOk);
  auto file = DecipheredFile(out);
  EXPECT_EQ(LoadLe32(&file[4]), 0u);
  EXPECT_EQ(LoadLe32(&file[8]), 0u);
}

// A PLC library stores the code section followed by one zero byte, so the length field is
// codeLength + 1, while the hash covers only the code. Sizes: 0 → 17 → 32, 15 → 32, 16 → 33 → 64,
// 47 → 64.
TEST(MakeKlib, PlcLibraryHoldsTheCodeSectionAndAZero) {
  TempDir dir("klib");
  for (size_t codeLength : {0u, 15u, 16u, 47u}) {
    std::vector<uint8_t> code(codeLength);
    // Code bytes start at 0x90, so they are non-zero and cannot be mistaken for padding.
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(0x90 + i);
    const std::string src = dir.Write("prog.plc", test::CompiledPlcFile(code, {3, 0, 5, 1}));
    const std::string out = dir.File("prog.klb");
    ASSERT_EQ(MakeKlib(src, out), kOk) << codeLength;
    auto file = DecipheredFile(out);
    EXPECT_EQ(file.size(), (16 + codeLength + 1 + 31) / 32 * 32) << codeLength;
    EXPECT_EQ(std::memcmp(file.data(), "PLB", 4), 0);
    EXPECT_EQ(LoadLe32(&file[4]), codeLength + 1);
    EXPECT_EQ(LoadLe32(&file[8]), StringHash(code));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 16, file.begin() + 16 + codeLength), code);
    for (size_t i = 16 + codeLength; i < file.size(); ++i) EXPECT_EQ(file[i], 0);
    int32_t kind = 0;
    EXPECT_EQ(GetKlibFileType(out, kind), kOk);
    EXPECT_EQ(kind, 3);
  }
}

// Every rejected source returns its own code and leaves the existing output file's "previous"
// contents untouched.
TEST(MakeKlib, RefusesBadSourcesAndLeavesTheOutput) {
  TempDir dir("klib");
  std::vector<uint8_t> code(8, 0x33);
  auto noMagic = test::CompiledPlcFile(code, {}, 1, "KPX");
  auto noCode = test::CompiledPlcFile(code, {}, 0);
  auto pastEnd = test::CompiledPlcFile(code);
  StoreLe32(&pastEnd[52], 0);  // coded: 2 - 0 reads as a huge length
  const std::string out = dir.Write("out.klb", "previous");
  struct Case {
    const char* what;
    std::string source;
    int32_t rc;
  } cases[] = {
      {"text source", dir.Write("a.txt", "X=1"), kErrFileFormat},
      {"missing", dir.File("none.bas"), kErrFileOpen},
      {"67-byte program", dir.Write("short.plc", std::vector<uint8_t>(67, 2)), kErrFileLength},
      {"wrong magic", dir.Write("magic.plc", noMagic), kErrFileFormat},
      {"no code flag", dir.Write("flag.plc", noCode), kErrPlcNoCode},
      {"code past the end", dir.Write("end.plc", pastEnd), kErrFileFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeKlib(c.source, out), c.rc) << c.what;
    EXPECT_EQ(test::ReadFileBytes(out), Bytes("previous")) << c.what;
  }
  // An output path that names a directory cannot be opened.
  EXPECT_EQ(MakeKlib(dir.Write("ok.bas", "X=1"), dir.path().string()), kErrFileOpen);
  // The 304-character name is refused as too long before any attempt to open it, since the file
  // does not exist either.
  EXPECT_EQ(MakeKlib(std::string(300, 'a') + ".bas", out), kErrNameTooLong);
}

TEST(MakeKlib, SourceAndOutputPathsAsLongAsTheSystemAllows) {
  // Neither path has a fixed field: 271 characters do not bound them.
  TempDir dir("klib");
  std::filesystem::path deep = dir.path();
  // Four 90-character directory names push both paths past kMaxPathChars.
  for (int i = 0; i < 4; ++i) deep /= std::string(90, char('a' + i));
  std::filesystem::create_directories(deep);
  const std::string source = (deep / "util.bas").string();
  const std::string out = (deep / "util.klb").string();
  ASSERT_GT(source.size(), kMaxPathChars);
  std::ofstream(source) << "GLOBAL SUB f()\nEND SUB\n";
  ASSERT_EQ(MakeKlib(source, out), kOk);
  int32_t kind = 0;
  EXPECT_EQ(GetKlibFileType(out, kind), kOk);
  EXPECT_EQ(kind, 2);
  char text[256];
  EXPECT_EQ(GetKlibGlobalDefine(out, text, sizeof text), kOk);
#if !defined(_WIN32)
  // A linked output is written through its link (Wine makes no links).
  std::filesystem::create_symlink(out, dir.path() / "link.klb");
  // Writing through the link must keep it a link rather than replacing it with a plain file.
  ASSERT_EQ(MakeKlib(source, (dir.path() / "link.klb").string()), kOk);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.klb"));
#endif
}

// A 48-byte all-zero file and a junk file lack a valid header; a 20-byte file is shorter than one
// block and gives kErrOs; kind is left at 99 by every failure.
TEST(GetKlibFileType, RefusesWhatIsNoLibrary) {
  TempDir dir("klib");
  int32_t kind = 99;
  EXPECT_EQ(GetKlibFileType(dir.Write("48.klb", std::vector<uint8_t>(48, 0)), kind), kErrKlbInvalid);
  EXPECT_EQ(GetKlibFileType(dir.Write("20.klb", std::vector<uint8_t>(20, 0)), kind), kErrOs);
  EXPECT_EQ(GetKlibFileType(dir.Write("junk.klb", std::vector<uint8_t>(64, 7)), kind), kErrKlbInvalid);
  EXPECT_EQ(GetKlibFileType(dir.File("none.klb"), kind), kErrFileOpen);
  EXPECT_EQ(kind, 99);
  // Only the first block is looked at.
  auto plc = PlcKlibImage(std::vector<uint8_t>(40, 1), 0);
  plc.resize(plc.size() + 32, 0x55);
  EXPECT_EQ(GetKlibFileType(WriteLibrary(dir, "plc.klb", plc), kind), kOk);
  EXPECT_EQ(kind, 3);
}

// Only lines whose first word, after leading blanks and tabs, is "global" in any case followed by
// a space are listed, with their leading blanks and tabs removed. "global" alone, "globals",
// "global" followed by a tab, and a "global" inside a line are left out. Lines are joined with
// "\n", and the last has none because the text ends without one.
TEST(GetKlibGlobalDefine, BasicLibraryListsItsGlobalLines) {
  TempDir dir("klib");
  const std::string text =
      "GLOBAL SUB a()\n"
      "   global x = 1\n"
      "global\n"
      "globals y\n"
      "global\tz\n"
      "\t global w\n"
      "x = global\n"
      "\n"
      "Global last";
  const std::string lib = WriteLibrary(dir, "g.klb", BasicKlibImage(Bytes(text), 0));
  EXPECT_EQ(GlobalsOf(lib), "GLOBAL SUB a()\nglobal x = 1\nglobal w\nGlobal last");
}

// Numbered labels print as "LBL L<n>\r\n", negative numbers included, and named ones as "LBL
// @<name>\r\n". Other records of the label class are passed over, and a record of another class
// stops the walk, so label 8 is not listed.
TEST(GetKlibGlobalDefine, PlcLibraryListsItsLabels) {
  TempDir dir("klib");
  std::vector<uint8_t> code;
  Append(code, test::PlcNumberedLabel(7));
  Append(code, test::PlcRecord(5, 12));  // not a label
  Append(code, test::PlcNamedLabel("start"));
  auto other = test::PlcNumberedLabel(9);
  other[9] = 12;  // neither numbered nor named: nothing
  Append(code, other);
  Append(code, test::PlcNumberedLabel(-3));
  Append(code, test::PlcRecord(28, 12, 5));  // another class ends the walk
  Append(code, test::PlcNumberedLabel(8));
  const std::string lib = WriteLibrary(dir, "p.klb", PlcKlibImage(code, StringHash(code)));
  EXPECT_EQ(GlobalsOf(lib), "LBL L7\r\nLBL @start\r\nLBL L-3\r\n");
}

// Each malformed record follows label 1 and comes before label 2; the walk must stop without
// failing, so the output still begins with label 1's line.
TEST(GetKlibGlobalDefine, MalformedRecordsEndTheWalk) {
  TempDir dir("klib");
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
  } cases[] = {
      {"zero length", test::PlcRecord(28, 16)},
      {"past the end", test::PlcRecord(28, 16)},
      {"label shorter than its operand", test::PlcRecord(28, 6)},
      {"name without terminator", test::PlcNamedLabel("abcdefgh")},
  };
  // Case setup: a zero length field, a length far beyond the body, a 6-byte record with class byte
  // 28, and a name whose bytes from offset 12 hold no terminator.
  StoreLe16(&cases[0].tail[2], 0);
  StoreLe16(&cases[1].tail[2], 0xFFF0);
  cases[2].tail.resize(6);
  cases[2].tail[1] = 28;
  for (auto& b : std::span(cases[3].tail).subspan(12)) b = 'n';
  for (const Case& c : cases) {
    std::vector<uint8_t> code = test::PlcNumberedLabel(1);
    Append(code, c.tail);
    Append(code, test::PlcNumberedLabel(2));
    // Body exactly fills the file: no zero byte after the last record.
    auto image = PlcKlibImage(code, 0);
    image.resize(16 + code.size());
    // The image is padded to a multiple of 32 with byte 17, not zero, so nothing after the last
    // record can act as a terminator.
    image.resize((image.size() + 31) & ~size_t{31}, 17);
    const std::string lib = WriteLibrary(dir, "m.klb", image);
    const std::string out = GlobalsOf(lib);
    EXPECT_EQ(out.rfind("LBL L1\r\n", 0), 0u) << c.what;
  }
  // A 16-byte named record whose name starts at byte 12 and runs to the body's end is still
  // listed, giving a 4-character name.
  EXPECT_EQ(GlobalsOf(WriteLibrary(dir, "n.klb", [&] {
              auto code = test::PlcRecord(28, 16);
              code[9] = 50;
              for (auto& b : std::span(code).subspan(12)) b = 'q';
              auto image = PlcKlibImage(code, 0);
              image.resize(32);  // the name runs to the end of the body
              return image;
            }())),
            "LBL @qqqq\r\n");
}

// Cutting always leaves room for a terminating zero: the 19-character basic text fits whole in 20
// bytes, loses its last "\n" in 19, and keeps 11 characters in 12; size 1 gives an empty string.
TEST(GetKlibGlobalDefine, OutputIsCutAndAlwaysTerminated) {
  TempDir dir("klib");
  const std::string basic = WriteLibrary(dir, "b.klb", BasicKlibImage(Bytes("global a\nglobal bb\n"), 0));
  std::vector<uint8_t> code;
  Append(code, test::PlcNumberedLabel(12));
  Append(code, test::PlcNumberedLabel(34));
  const std::string plc = WriteLibrary(dir, "p.klb", PlcKlibImage(code, 0));
  EXPECT_EQ(GlobalsOf(basic, 20), "global a\nglobal bb\n");
  EXPECT_EQ(GlobalsOf(basic, 19), "global a\nglobal bb");
  EXPECT_EQ(GlobalsOf(basic, 12), "global a\ngl");
  EXPECT_EQ(GlobalsOf(plc, 12), "LBL L12\r\nLB");
  EXPECT_EQ(GlobalsOf(basic, 1), "");

  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // With size 0 nothing is written, not even a terminator.
  EXPECT_EQ(GetKlibGlobalDefine(basic, buffer, 0), kOk);
  EXPECT_EQ(buffer[0], '#');
  // The rest of the buffer is cleared.
  std::memset(buffer, '#', sizeof buffer);
  // Four zero code bytes hold no label, and the whole 8-byte buffer must come back zeroed, not
  // just its first byte.
  EXPECT_EQ(GetKlibGlobalDefine(WriteLibrary(dir, "o.klb", PlcKlibImage(std::vector<uint8_t>(4, 0), 0)), buffer,
                                sizeof buffer),
            kOk);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
  EXPECT_EQ(GetKlibGlobalDefine(basic, nullptr, 10), kErrBadArgument);
}

// An empty file is refused as no library here, while GetKlibFileType gives kErrOs for a file
// shorter than one block.
TEST(GetKlibGlobalDefine, RefusesWhatIsNoLibrary) {
  TempDir dir("klib");
  char out[16];
  EXPECT_EQ(GetKlibGlobalDefine(dir.Write("48.klb", std::vector<uint8_t>(48, 0)), out, sizeof out), kErrKlbInvalid);
  EXPECT_EQ(GetKlibGlobalDefine(dir.Write("0.klb", std::vector<uint8_t>()), out, sizeof out), kErrKlbInvalid);
  EXPECT_EQ(GetKlibGlobalDefine(dir.Write("junk.klb", std::vector<uint8_t>(64, 3)), out, sizeof out),
            kErrKlbInvalid);
  EXPECT_EQ(GetKlibGlobalDefine(dir.File("none.klb"), out, sizeof out), kErrFileOpen);
}
