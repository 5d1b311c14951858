// Member preparation: the BASIC normaliser and its hash, compiled PLC
// programs, compiled libraries, panel files, pictures and plain files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/host_file.h"
#include "project/ksecure.h"
#include "project/member.h"
#include "project/picture.h"
#include "support/temp_dir.h"

namespace korvan::project {
namespace {

// Bytes and Text copy byte for byte between strings and byte vectors, so fixtures can be written
// as string literals and compared as text.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// The normaliser works in place and returns the new length; only the first n characters count, so
// the zero it may write at n, and anything after it, are dropped here.
std::string Normalised(std::string text) {
  const size_t n = NormaliseBasicText(std::span<char>(text));
  return text.substr(0, n);
}

// Hashes the raw text without normalising it, so the tests can check that the hash already reads
// text as the normaliser would leave it.
uint32_t Hash(std::string_view text) { return ProgramTextHash(std::span<const char>(text)); }

// Traced example: the two leading blanks go; "   'note" shrinks to one blank and then the comment
// is dropped; each CR goes; the blanks inside the quoted string stay; the blanks after the closing
// quote go, leaving the one before c.
TEST(BasicText, NormalisedExample) {
  std::string text = "  x = 1   'note\r\nPRINT \"a  b\"  , c\r\n";
  const size_t given = text.size();
  const size_t n = NormaliseBasicText(std::span<char>(text));
  EXPECT_EQ(text.substr(0, n), "x = 1 \nPRINT \"a  b\", c\n");
  // The output is shorter than the input here, so there is room for the terminating zero checked
  // next.
  ASSERT_LT(n, given);
  EXPECT_EQ(text[n], '\0');
}

// Each rule is checked three ways: the normalised form, an equal hash for raw and normalised text,
// and that normalising a second time changes nothing.
TEST(BasicText, NormaliserRules) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"\t\t  a", "a"},                                  // leading blanks
      {"a \t  b", "a b"},                                // runs shrink to their first blank
      {"a\t b", "a\tb"},                                 // the first blank kept as it is
      {"\"x\"   y", "\"x\"y"},                           // blanks after a closing quote
      {"\"it's 'not' a comment\" 'but this is", "\"it's 'not' a comment\""},
      {"\"open string\n'comment\nb", "\"open string\n\nb"},  // a line end closes a string
      {"a 'note\r\n b", "a \nb"},
      {"x'y\"z\nw", "x\nw"},                             // quotes inside a comment
      {"\"\r\"", "\"\""},                                // carriage returns go even in strings
  };
  // SCOPED_TRACE puts the failing input into any failure message from the loop body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Normalised(c.in), c.out);
    // The hash reads a text as its normalised form does.
    EXPECT_EQ(Hash(c.in), Hash(c.out));
    // Normalising again changes nothing.
    EXPECT_EQ(Normalised(c.out), c.out);
  }
}

// A zero byte ends the text before the span's length does, for both the normaliser and the hash.
TEST(BasicText, StopsAtZeroAndLength) {
  std::string text("ab\0cd", 5);
  EXPECT_EQ(NormaliseBasicText(std::span<char>(text)), 2u);
  EXPECT_EQ(Hash(std::string_view("ab\0cd", 5)), Hash("ab"));
  // A length that ends mid-text: nothing after it is read or written.
  std::string longer = "a  b  c";
  // Only "a  " is in view: its run of two blanks shrinks to one, giving 2, and the zero lands at
  // index 2, still inside the span; "b  c" beyond is left as it was.
  EXPECT_EQ(NormaliseBasicText(std::span<char>(longer.data(), 3)), 2u);
  EXPECT_EQ(longer, std::string("a \0b  c", 7));
  // Nothing dropped: no zero is written past the given length.
  std::string whole = "abc#";
  // Nothing shrinks, so the result fills the whole span and no zero is written; the '#' just past
  // the span shows this.
  EXPECT_EQ(NormaliseBasicText(std::span<char>(whole.data(), 3)), 3u);
  EXPECT_EQ(whole, "abc#");
}

// Pinned values: a tab and a space give the same hash because a run of blanks keeps only one, and
// a text that is only a comment normalises to nothing and hashes like the empty text.
TEST(BasicText, HashValues) {
  EXPECT_EQ(Hash("abc"), 3014u);
  EXPECT_EQ(Hash("a b"), 2683u);
  EXPECT_EQ(Hash("a\tb"), 2683u);
  EXPECT_EQ(Hash(""), 0u);
  // Bytes above 127 count as negative numbers.
  EXPECT_EQ(Hash("\xFF"), 0xFFFFFFFFu);
  EXPECT_EQ(Hash("'only a comment"), 0u);
}

// A compiled PLC program as it lies on disk: the 68-byte header, four
// sections and the code, the first block enciphered, the rest coded.
struct Plc {
  // Length of each of the four sections, stored little-endian from offset 36; each length below
  // 4096 is also written out as filler bytes.
  uint32_t sections[4] = {0, 0, 0, 0};
  std::vector<uint8_t> code;
  // Stored at offset 26; a zero there makes ReadPlcCode answer kErrPlcNoCode.
  uint16_t field26 = 1;
  // Copied into bytes 0 to 3 with its terminator, so it must point to at least four characters.
  const char* magic = "KPC";
  uint32_t codeLength = 0xFFFFFFFF;  // default: the code's size
  // Bytes removed from the end after the file is laid out, to make truncated files.
  size_t cut = 0;                    // bytes missing at the end

  // Every other header byte is 0xA5, so the reader must rely only on the fields set here. Section
  // filler bytes are 0x10 + i, so each section can be told apart, and the code length goes at
  // offset 52.
  std::vector<uint8_t> File() const {
    std::vector<uint8_t> f(68, 0xA5);
    for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(magic[i]);
    StoreLe16(&f[26], field26);
    for (int i = 0; i < 4; ++i) {
      StoreLe32(&f[36 + 4 * i], sections[i]);
      // A huge declared length such as 0xFFFFFFF0 is only declared, not written, so the wrapping
      // cases stay small.
      if (sections[i] < 4096) f.insert(f.end(), sections[i], static_cast<uint8_t>(0x10 + i));
    }
    StoreLe32(&f[52], codeLength == 0xFFFFFFFF ? static_cast<uint32_t>(code.size()) : codeLength);
    f.insert(f.end(), code.begin(), code.end());
    f.resize(f.size() - cut);
    // Only a file holding at least one 32-byte block gets its first block enciphered; the bytes
    // after it are coded with TwoMinusCode.
    if (f.size() >= 32) {
      EXPECT_EQ(KsecureEncipher(f.data()), kOk);
      TwoMinusCode(f.data() + 32, static_cast<uint32_t>(f.size() - 32));
    }
    return f;
  }
};

// The reader skips the 68-byte header and the 5 + 7 section bytes and returns exactly the 7 code
// bytes. The output vector starts as {9} to show that it is replaced, not appended to.
TEST(PlcProgram, CodeSectionAndHash) {
  test::TempDir dir("korvan-member");
  Plc plc;
  plc.sections[0] = 5;
  plc.sections[2] = 7;
  plc.code = Bytes("\x01\x02code\xFE");
  std::vector<uint8_t> code{9};
  uint32_t hash = 0;
  ASSERT_EQ(ReadPlcCode(dir.Write("p.plc", plc.File()), code, hash), kOk);
  EXPECT_EQ(code, plc.code);
  EXPECT_EQ(hash, StringHash(plc.code));

  // Exactly 68 bytes, no sections, no code: an empty code section.
  ASSERT_EQ(ReadPlcCode(dir.Write("empty.plc", Plc{}.File()), code, hash), kOk);
  EXPECT_TRUE(code.empty());
  EXPECT_EQ(hash, 0u);
}

TEST(PlcProgram, MalformedFiles) {
  test::TempDir dir("korvan-member");
  Plc wrongMagic;
  wrongMagic.magic = "KPX";
  Plc noCode;
  noCode.field26 = 0;
  Plc pastEnd;
  // 68 + 10 + 4 = 82 bytes are declared, but the cut leaves 81.
  pastEnd.sections[1] = 10;
  pastEnd.code = Bytes("abcd");
  pastEnd.cut = 1;
  Plc codePastEnd;
  codePastEnd.code = Bytes("abcd");
  // The header declares 5 code bytes while only 4 follow.
  codePastEnd.codeLength = 5;
  // Lengths whose 32-bit sum wraps round to a small number.
  Plc wrapping;
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, and that many bytes really are present, so only a
  // check made without wrapping refuses it.
  wrapping.sections[0] = 0xFFFFFFF0;
  wrapping.sections[1] = 0x20;
  Plc short67;
  short67.cut = 1;
  Plc wrappingCode;
  wrappingCode.sections[0] = 4;
  wrappingCode.code = Bytes("abcd");
  // 68 + 4 + 0xFFFFFFC0 wraps to 8 in 32 bits, which is smaller than the file.
  wrappingCode.codeLength = 0xFFFFFFC0;
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    int32_t expected;
  } cases[] = {
      {"67 bytes", short67.File(), kErrFileLength},
      {"no bytes", {}, kErrFileLength},
      {"wrong magic", wrongMagic.File(), kErrFileFormat},
      {"zero at offset 26", noCode.File(), kErrPlcNoCode},
      {"sections past the end", pastEnd.File(), kErrFileFormat},
      {"code past the end", codePastEnd.File(), kErrFileFormat},
      {"section lengths wrap", wrapping.File(), kErrFileFormat},
      {"code length wraps", wrappingCode.File(), kErrFileFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start as sentinels; every failure must leave both of them untouched.
    std::vector<uint8_t> code{1, 2};
    uint32_t hash = 77;
    EXPECT_EQ(ReadPlcCode(dir.Write("bad.plc", c.file), code, hash), c.expected);
    EXPECT_EQ(code, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(hash, 77u);
  }
  // Too short: refused before anything is deciphered.
  std::vector<uint8_t> shortFile(67, 0x5A);
  std::vector<uint8_t> code;
  uint32_t hash;
  // ExtractPlcCode works on a buffer in memory; the unchanged buffer shows that the length check
  // comes before any deciphering in place.
  EXPECT_EQ(ExtractPlcCode(shortFile, code, hash), kErrFileLength);
  EXPECT_EQ(shortFile, std::vector<uint8_t>(67, 0x5A));

  EXPECT_EQ(ReadPlcCode(dir.File("missing.plc"), code, hash), kErrFileOpen);
  // A path one character longer than kMaxPathChars is refused as too long rather than by a failed
  // open.
  EXPECT_EQ(ReadPlcCode(std::string(kMaxPathChars + 1, 'p'), code, hash), kErrNameTooLong);
}

// A compiled library: 16-byte header (magic, body length, hash), the body,
// zero fill to whole blocks, all enciphered.
std::vector<uint8_t> Library(const char* magic, const std::vector<uint8_t>& body, uint32_t hash) {
  // Header layout: magic in bytes 0 to 3, body length at 4, hash at 8, and zeros in 12 to 15.
  std::vector<uint8_t> f(16, 0);
  for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(magic[i]);
  StoreLe32(&f[4], static_cast<uint32_t>(body.size()));
  StoreLe32(&f[8], hash);
  f.insert(f.end(), body.begin(), body.end());
  // Rounds up to whole 32-byte blocks: a 38-byte body gives 16 + 38 = 54, filled with zeros to 64.
  f.resize((f.size() + 31) / 32 * 32, 0);
  EXPECT_EQ(KsecureEncipherBlocks(f), kOk);
  return f;
}

// The reader returns everything after the 16-byte header, zero fill included (64 - 16 = 48 bytes),
// and takes the hash from the header without computing one.
TEST(Library, BodyWithZeroFillAndHeaderHash) {
  test::TempDir dir("korvan-member");
  const std::vector<uint8_t> body = Bytes("library body of some forty bytes......");
  const std::vector<uint8_t> file = Library("KLB", body, 0xDEADBEEF);
  ASSERT_EQ(file.size(), 64u);
  std::vector<uint8_t> out;
  uint32_t hash = 0;
  ASSERT_EQ(ReadLibraryBody(dir.Write("a.klb", file), out, hash), kOk);
  ASSERT_EQ(out.size(), 48u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(body.size())), body);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + static_cast<ptrdiff_t>(body.size()), out.end()),
            std::vector<uint8_t>(48 - body.size(), 0));
  EXPECT_EQ(hash, 0xDEADBEEFu);

  // The PLB magic is also accepted; an empty body still fills one block, so 16 zero bytes come
  // back.
  ASSERT_EQ(ReadLibraryBody(dir.Write("p.klb", Library("PLB", {}, 5)), out, hash), kOk);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(hash, 5u);
}

TEST(Library, MalformedFiles) {
  test::TempDir dir("korvan-member");
  // One body byte fills a single 32-byte block, and the extra byte makes 33, which is not whole
  // blocks.
  std::vector<uint8_t> odd = Library("KLB", Bytes("x"), 1);
  odd.push_back(0);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"not whole blocks", odd},
      {"16 bytes", std::vector<uint8_t>(16, 0)},
      {"wrong magic", Library("KLC", Bytes("x"), 1)},
      {"not enciphered", std::vector<uint8_t>{'K', 'L', 'B', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out{3};
    uint32_t hash = 4;
    // Every malformed library gives the same kErrKlbInvalid and leaves both outputs untouched.
    EXPECT_EQ(ReadLibraryBody(dir.Write("bad.klb", c.file), out, hash), kErrKlbInvalid);
    EXPECT_EQ(out, std::vector<uint8_t>{3});
    EXPECT_EQ(hash, 4u);
  }
  std::vector<uint8_t> out;
  uint32_t hash;
  EXPECT_EQ(ReadLibraryBody(dir.File("missing.klb"), out, hash), kErrFileOpen);
}

// The kind chooses the preparation: 1 normalises BASIC text and uses its text hash, 2 and 3 take a
// library body and its header hash, 4 takes PLC code, 5 codes a panel, 21 converts a picture, and
// the rest copy the file.
TEST(PrepareMember, EveryKind) {
  test::TempDir dir("korvan-member");
  PreparedMember m;

  ASSERT_EQ(PrepareMember(dir.Write("main.bas", "  x = 1   'note\r\nPRINT x\r\n"), 1, 0, m), kOk);
  EXPECT_EQ(Text(m.content), "x = 1 \nPRINT x\n");
  EXPECT_EQ(m.hash, Hash("x = 1 \nPRINT x\n"));

  const std::vector<uint8_t> body = Bytes("library");
  for (uint8_t kind : std::initializer_list<uint8_t>{2, 3}) {
    ASSERT_EQ(PrepareMember(dir.Write("lib.klb", Library("KLB", body, 0x1234)), kind, 0, m), kOk);
    // 16 header bytes + 7 body bytes round up to 32, leaving a 16-byte body with its fill.
    EXPECT_EQ(m.content.size(), 16u);  // header and body fill one block
    EXPECT_EQ(m.hash, 0x1234u);
  }

  Plc plc;
  plc.code = Bytes("ladder");
  ASSERT_EQ(PrepareMember(dir.Write("p.plc", plc.File()), 4, 0, m), kOk);
  EXPECT_EQ(m.content, plc.code);
  EXPECT_EQ(m.hash, StringHash(plc.code));

  // A panel file: every byte b becomes (2 - b) mod 256, the same each time.
  const std::vector<uint8_t> panel = {0, 1, 2, 3, 0x80, 0xFF};
  const std::string panelPath = dir.Write("screen.hmi", panel);
  ASSERT_EQ(PrepareMember(panelPath, 5, 0, m), kOk);
  // Worked values: 2-0=2, 2-1=1, 2-2=0, 2-3 wraps to 0xFF, 2-0x80 wraps to 0x82, and 2-0xFF wraps
  // to 3. The hash is taken over the coded bytes.
  EXPECT_EQ(m.content, (std::vector<uint8_t>{2, 1, 0, 0xFF, 0x82, 3}));
  EXPECT_EQ(m.hash, StringHash(m.content));
  PreparedMember again;
  ASSERT_EQ(PrepareMember(panelPath, 5, 0, again), kOk);
  EXPECT_EQ(again.content, m.content);
  EXPECT_EQ(again.hash, m.hash);

  // Pictures: the record, plain or packed, hashed whole.
  const std::string picture = std::string(KORVAN_PICTURE_FIXTURES) + "/bmp24.bmp";
  std::vector<uint8_t> record;
  for (uint32_t pack : {0u, 1u}) {
    ASSERT_EQ(ConvertPicture(picture, pack, record), kOk);
    // The third argument reaches the picture conversion as its pack flag; the content must match a
    // direct ConvertPicture call.
    ASSERT_EQ(PrepareMember(picture, 21, pack, m), kOk);
    EXPECT_EQ(m.content, record);
    EXPECT_EQ(m.hash, StringHash(record));
  }

  // Every other kind: the file as it is.
  const std::vector<uint8_t> raw = {'\r', '\n', 0, 0xFF, '\''};
  for (uint8_t kind : std::initializer_list<uint8_t>{6, 7, 13, 14, 15, 16, 19, 40, 41, 255}) {
    ASSERT_EQ(PrepareMember(dir.Write("file.bin", raw), kind, 1, m), kOk);
    EXPECT_EQ(m.content, raw);
    EXPECT_EQ(m.hash, StringHash(raw));
  }
  ASSERT_EQ(PrepareMember(dir.Write("empty.txt", ""), 255, 0, m), kOk);
  EXPECT_TRUE(m.content.empty());
  EXPECT_EQ(m.hash, 0u);
}

// m.hash starts at 42 so the last check can show that no failure writes the hash.
TEST(PrepareMember, Failures) {
  test::TempDir dir("korvan-member");
  PreparedMember m;
  m.hash = 42;
  for (uint8_t kind : std::initializer_list<uint8_t>{1, 2, 3, 4, 5, 6, 255})
    EXPECT_EQ(PrepareMember(dir.File("missing.x"), kind, 0, m), kErrFileOpen) << int{kind};
  // Picture errors come from the conversion unchanged.
  EXPECT_EQ(PrepareMember(dir.File("missing.bmp"), 21, 0, m), kErrFileFormat);
  EXPECT_EQ(PrepareMember(dir.Write("text.gif", "GIF89a but not really"), 23, 1, m), kErrFileFormat);
  EXPECT_EQ(PrepareMember(dir.Write("short.plc", std::string(67, 'x')), 4, 0, m), kErrFileLength);
  // 48 bytes are whole blocks, but they do not decipher to a valid library header.
  EXPECT_EQ(PrepareMember(dir.Write("bad.klb", std::string(48, 'x')), 2, 0, m), kErrKlbInvalid);
  // A directory cannot be read as a member, even for a kind that copies the file.
  EXPECT_EQ(PrepareMember(dir.path().string(), 6, 0, m), kErrFileOpen);  // a directory
  EXPECT_EQ(PrepareMember(std::string(kMaxPathChars + 1, 'm') , 1, 0, m), kErrNameTooLong);
  EXPECT_EQ(m.hash, 42u);
}

TEST(PrepareMember, StoredNamesWithBackslashes) {
  test::TempDir dir("korvan-member");
  std::filesystem::create_directories(dir.path() / "src" / "lib");
  dir.Write("src/lib/util.bas", "a  =  1\r\n");
  PreparedMember m;
  // Backslashes in stored names act as separators, alone or mixed with slashes.
  ASSERT_EQ(PrepareMember(dir.path().string() + "\\src\\lib\\util.bas", 1, 0, m), kOk);
  EXPECT_EQ(Text(m.content), "a = 1\n");
  ASSERT_EQ(PrepareMember(dir.path().string() + "/src\\lib/util.bas", 1, 0, m), kOk);
  // Exactly the longest path accepted.
  std::string longest = dir.path().string() + "/";
  // The path is exactly kMaxPathChars long; the file is missing, so kErrFileOpen rather than
  // kErrNameTooLong shows that this length is still allowed.
  longest += std::string(kMaxPathChars - longest.size(), 'n');
  EXPECT_EQ(PrepareMember(longest, 1, 0, m), kErrFileOpen);
}

TEST(HostFile, Paths) {
#if defined(_WIN32)
  EXPECT_EQ(HostPath("a\\b/c"), "a\\b/c");  // the system takes both separators
#else
  // Elsewhere each backslash becomes a slash, and IsPathSeparator accepts both characters.
  EXPECT_EQ(HostPath("a\\b/c"), "a/b/c");
#endif
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_FALSE(IsPathSeparator(':'));
}

}  // namespace
}  // namespace korvan::project
