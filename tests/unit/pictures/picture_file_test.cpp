// Picture files made by real encoders (tests/fixtures/pictures, see
// make_pictures.sh there) through the decoder into records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/host_file.h"
#include "project/picture.h"
#include "support/temp_dir.h"

namespace korvan::project {
namespace {

std::string Fixture(const std::string& name) { return std::string(KORVAN_PICTURE_FIXTURES) + "/" + name; }

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint16_t C15(uint8_t r, uint8_t g, uint8_t b) { return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); }

struct Header {
  uint32_t length;
  uint16_t stride, width, height, bits, xres, yres;
  uint32_t entries, pixelBytes, flags;
};
Header Parse(const std::vector<uint8_t>& r) {
  const uint8_t* p = r.data();
  return {LoadLe32(p + 4),  LoadLe16(p + 8),  LoadLe16(p + 10), LoadLe16(p + 12), LoadLe16(p + 14),
          LoadLe16(p + 16), LoadLe16(p + 18), LoadLe32(p + 20), LoadLe32(p + 24), LoadLe32(p + 28)};
}
std::vector<uint8_t> Pixels(const std::vector<uint8_t>& r) {
  const Header h = Parse(r);
  return {r.begin() + 32 + 4 * h.entries, r.end()};
}
std::vector<uint8_t> Entry(const std::vector<uint8_t>& r, size_t i) {
  return {r.begin() + 32 + 4 * i, r.begin() + 36 + 4 * i};
}
// The 15-bit colours of a packed record, pixel by pixel.
std::vector<uint16_t> Unpack(const std::vector<uint8_t>& r) {
  std::vector<uint16_t> out;
  for (size_t i = 32; i + 3 <= r.size(); i += 3) out.insert(out.end(), r[i + 2] + 1u, LoadLe16(&r[i]));
  return out;
}

struct FileCase {
  const char* file;
  int32_t plainResult;  // 4-bit pictures have no plain record
  uint16_t bits, width, height;
  uint32_t entries;
  uint16_t pelsPerMetre;
};

// What every fixture decodes to. Resolutions: BMP files store pixels per
// metre (2834 where ImageMagick truncated 72 dpi); 72 dpi in a JPEG is
// 2835, 300 dpi 11811, 40 dots per centimetre 4000; none stated, 3780.
const FileCase kFiles[] = {
    {"bmp1_10x3.bmp", kOk, 1, 10, 3, 2, 2834},
    {"bmp4.bmp", kErrFileFormat, 4, 16, 8, 16, 2834},
    {"bmp4_rle.bmp", kErrFileFormat, 4, 16, 8, 16, 2835},
    {"bmp8_dup.bmp", kOk, 8, 16, 8, 256, 3780},
    {"bmp8_rle.bmp", kOk, 8, 16, 8, 256, 3779},
    {"bmp8_10entries.bmp", kOk, 8, 7, 3, 256, 3780},
    {"bmp8_2entries.bmp", kOk, 8, 7, 3, 256, 3780},
    {"bmp16_565.bmp", kOk, 24, 16, 8, 0, 4000},
    {"bmp16_555_ramp.bmp", kOk, 24, 16, 4, 0, 3780},
    {"bmp16_565_ramp.bmp", kOk, 24, 16, 4, 0, 3780},
    {"bmp24.bmp", kOk, 24, 16, 8, 0, 2834},
    {"bmp24_nores.bmp", kOk, 24, 16, 8, 0, 3780},
    {"bmp32_v5.bmp", kOk, 24, 16, 8, 0, 2834},
    {"jpeg_color.jpg", kOk, 24, 16, 8, 0, 11811},
    {"jpeg_grey.jpeg", kOk, 8, 16, 8, 256, 2835},
    {"jpeg_nores.jpe", kOk, 24, 16, 8, 0, 3780},
    {"jpeg_cmyk.jpg", kOk, 24, 16, 8, 0, 3780},
    {"gif_2.gif", kOk, 1, 10, 3, 2, 3780},
    {"gif_small.gif", kErrFileFormat, 4, 16, 8, 16, 3780},
    {"gif_full.gif", kOk, 8, 32, 8, 256, 3780},
};

TEST(PictureFile, EveryFixtureGivesItsPlainAndPackedRecord) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> plain;
    ASSERT_EQ(ConvertPicture(Fixture(c.file), 0, plain), c.plainResult);
    if (c.plainResult == kOk) {
      const Header h = Parse(plain);
      EXPECT_EQ(h.length, plain.size());
      EXPECT_EQ(h.bits, c.bits);
      EXPECT_EQ(h.width, c.width);
      EXPECT_EQ(h.height, c.height);
      EXPECT_EQ(h.entries, c.entries);
      EXPECT_EQ(h.stride, ((c.width * c.bits + 31) / 32) * 4);
      EXPECT_EQ(h.pixelBytes, uint32_t{h.stride} * c.height);
      EXPECT_EQ(h.xres, c.pelsPerMetre);
      EXPECT_EQ(h.yres, c.pelsPerMetre);
      EXPECT_EQ(h.flags, 0u);
    }
    std::vector<uint8_t> packed;
    ASSERT_EQ(ConvertPicture(Fixture(c.file), 1, packed), kOk);
    const Header h = Parse(packed);
    EXPECT_EQ(h.length, packed.size());
    EXPECT_EQ((h.length - 32) % 3, 0u);
    EXPECT_EQ(h.bits, 16);
    EXPECT_EQ(h.stride, c.width * 2);
    EXPECT_EQ(h.xres, 1);
    EXPECT_EQ(h.yres, 1);
    EXPECT_EQ(h.flags, 1u);
    EXPECT_EQ(Unpack(packed).size(), size_t{c.width} * c.height);
  }
}

TEST(PictureFile, OneBitRowsBottomUpWithPadding) {
  // Rows top to bottom: 1010110000, 0101001111, 1111111110 (1 = black).
  const std::vector<uint8_t> rows = {0x00, 0x40, 0, 0, 0xAC, 0x00, 0, 0, 0x53, 0xC0, 0, 0};
  for (const char* file : {"bmp1_10x3.bmp", "gif_2.gif"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> r;
    ASSERT_EQ(ConvertPicture(Fixture(file), 0, r), kOk);
    EXPECT_EQ(Entry(r, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(Entry(r, 1), (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_EQ(Pixels(r), rows);
  }
}

TEST(PictureFile, PaletteKeepsTheFilesIndicesAndDuplicates) {
  std::vector<uint8_t> plain, rle;
  ASSERT_EQ(ConvertPicture(Fixture("bmp8_dup.bmp"), 0, plain), kOk);
  ASSERT_EQ(ConvertPicture(Fixture("bmp8_rle.bmp"), 0, rle), kOk);
  // Entries 1 and 2 are the same red, 3 and 4 the same green: all kept.
  EXPECT_EQ(Entry(plain, 1), (std::vector<uint8_t>{255, 0, 0, 0}));
  EXPECT_EQ(Entry(plain, 2), (std::vector<uint8_t>{255, 0, 0, 0}));
  EXPECT_EQ(Entry(plain, 3), (std::vector<uint8_t>{0, 255, 0, 0}));
  EXPECT_EQ(Entry(plain, 4), (std::vector<uint8_t>{0, 255, 0, 0}));
  const std::vector<uint8_t> pixels = Pixels(plain);
  // The bottom row is an odd row: the second copies; the next uses the first.
  const std::vector<uint8_t> bottom = {2, 2, 2, 2, 4, 4, 4, 4, 5, 5, 5, 5, 7, 7, 7, 7};
  const std::vector<uint8_t> next = {1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7};
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 16), bottom);
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 16, pixels.begin() + 32), next);
  // RLE8 decodes to the very same record apart from the resolution.
  EXPECT_EQ(Pixels(rle), pixels);
  EXPECT_EQ(std::vector<uint8_t>(rle.begin() + 32, rle.begin() + 32 + 1024),
            std::vector<uint8_t>(plain.begin() + 32, plain.begin() + 32 + 1024));
  // Packed, the duplicate indices still split runs.
  std::vector<uint8_t> packed;
  ASSERT_EQ(ConvertPicture(Fixture("bmp8_dup.bmp"), 1, packed), kOk);
  EXPECT_EQ(packed.size(), 32u + 3 * 4 * 8);
}

TEST(PictureFile, DepthComesFromTheFileNotItsColourTable) {
  // Pillow writes only the entries used: 10 and 2 of an 8-bit table. The
  // record keeps 8 bits, the file's entries first and the rest zero.
  for (const uint32_t n : {10u, 2u}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> r;
    ASSERT_EQ(ConvertPicture(Fixture("bmp8_" + std::to_string(n) + "entries.bmp"), 0, r), kOk);
    ASSERT_EQ(Parse(r).bits, 8);
    ASSERT_EQ(Parse(r).entries, 256u);
    for (uint32_t i = 0; i < 256; ++i) {
      const std::vector<uint8_t> entry =
          i < n ? std::vector<uint8_t>{uint8_t(i * 20), uint8_t(255 - i * 20), uint8_t(i * 57 % 256), 0}
                : std::vector<uint8_t>{0, 0, 0, 0};
      ASSERT_EQ(Entry(r, i), entry) << i;
    }
    // Picture pixel (x, y) holds index (x + y) mod n; the bottom row is y = 2.
    const std::vector<uint8_t> px = Pixels(r);
    for (uint32_t row = 0; row < 3; ++row)
      for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(px[row * 8 + x], (x + 2 - row) % n) << row << "," << x;
  }
}

TEST(PictureFile, SixteenBitColoursComeExactlyFromTheFile) {
  // Every pixel of the 5-5-5 and 5-6-5 ramps, against the 16-bit value the
  // file stores: each 8-bit component is the 5- or 6-bit value scaled with
  // rounding, and cut back to 5 bits it gives the file's value again.
  for (const bool sixGreen : {false, true}) {
    const char* file = sixGreen ? "bmp16_565_ramp.bmp" : "bmp16_555_ramp.bmp";
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = FileBytes(Fixture(file));
    const uint8_t* data = bytes.data() + LoadLe32(&bytes[10]);
    std::vector<uint8_t> plain, packed;
    ASSERT_EQ(ConvertPicture(Fixture(file), 0, plain), kOk);
    ASSERT_EQ(ConvertPicture(Fixture(file), 1, packed), kOk);
    const std::vector<uint8_t> px = Pixels(plain);
    const std::vector<uint16_t> colours = Unpack(packed);
    ASSERT_EQ(colours.size(), 64u);
    size_t between = 0;
    for (uint32_t i = 0; i < 64; ++i) {
      const uint16_t v = LoadLe16(data + 2 * i);  // bottom-up like the record
      const uint32_t r5 = sixGreen ? v >> 11 : (v >> 10) & 31;
      const uint32_t g = sixGreen ? (v >> 5) & 63 : (v >> 5) & 31;
      const uint32_t gMax = sixGreen ? 63 : 31;
      const uint32_t b5 = v & 31;
      const uint8_t* p = &px[i * 3];
      EXPECT_EQ(p[2], (r5 * 255 + 15) / 31) << i;
      EXPECT_EQ(p[1], (g * 255 + gMax / 2) / gMax) << i;
      EXPECT_EQ(p[0], (b5 * 255 + 15) / 31) << i;
      const uint16_t expected = static_cast<uint16_t>((r5 << 10) | ((sixGreen ? g >> 1 : g) << 5) | b5);
      EXPECT_EQ(colours[i], expected) << i;
      if (!sixGreen) {
        EXPECT_EQ(colours[i], v & 0x7FFF) << i;
      }
      if (r5 % 31 != 0) ++between;
    }
    EXPECT_GT(between, 32u);
  }
}

TEST(PictureFile, TrueColourRowsAndAlphaDropped) {
  std::vector<uint8_t> bmp24, bmp32, nores, cmyk;
  ASSERT_EQ(ConvertPicture(Fixture("bmp24.bmp"), 0, bmp24), kOk);
  ASSERT_EQ(ConvertPicture(Fixture("bmp32_v5.bmp"), 0, bmp32), kOk);
  ASSERT_EQ(ConvertPicture(Fixture("bmp24_nores.bmp"), 0, nores), kOk);
  const std::vector<uint8_t> pixels = Pixels(bmp24);
  ASSERT_EQ(pixels.size(), 16u * 3 * 8);
  // Bottom row: red, green, blue, black, four pixels each, blue green red.
  const std::vector<uint8_t> bottom = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0,
                                       255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 0, 255, 0,
                                       0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 48), bottom);
  // The top row ends in white.
  EXPECT_EQ(std::vector<uint8_t>(pixels.end() - 3, pixels.end()), (std::vector<uint8_t>{255, 255, 255}));
  // A half-transparent 32-bit V5 picture keeps its stored colours at 24 bits.
  EXPECT_EQ(Pixels(bmp32), pixels);
  EXPECT_EQ(Pixels(nores), pixels);

  // JPEG is lossy: the bottom-left pixel is close to red, also from CMYK.
  for (const char* file : {"jpeg_color.jpg", "jpeg_cmyk.jpg", "jpeg_nores.jpe"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> r;
    ASSERT_EQ(ConvertPicture(Fixture(file), 0, r), kOk);
    const std::vector<uint8_t> px = Pixels(r);
    EXPECT_LT(px[0], 40);
    EXPECT_LT(px[1], 40);
    EXPECT_GT(px[2], 215);
  }
}

TEST(PictureFile, GreyJpegHasAGreyPalette) {
  std::vector<uint8_t> r;
  ASSERT_EQ(ConvertPicture(Fixture("jpeg_grey.jpeg"), 0, r), kOk);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t v = static_cast<uint8_t>(i);
    ASSERT_EQ(Entry(r, i), (std::vector<uint8_t>{v, v, v, 0})) << i;
  }
}

TEST(PictureFile, FullGifColourTable) {
  std::vector<uint8_t> r;
  ASSERT_EQ(ConvertPicture(Fixture("gif_full.gif"), 0, r), kOk);
  for (uint32_t i = 0; i < 256; ++i)
    ASSERT_EQ(Entry(r, i), (std::vector<uint8_t>{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0})) << i;
  // Picture row y holds indices y * 32 + x; the record starts at row 7.
  const std::vector<uint8_t> px = Pixels(r);
  for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(px[x], 224 + x);
  EXPECT_EQ(px[32 * 7], 0);
}

TEST(PictureFile, SixteenColourPicturesPackFromTheirNibbles) {
  std::vector<uint8_t> r;
  ASSERT_EQ(ConvertPicture(Fixture("bmp4_rle.bmp"), 1, r), kOk);
  // Every row: eight of index 1 (red), then indices 2 and 3 (green, blue)
  // alternating.
  std::vector<uint8_t> row = {0x00, 0x7C, 7};
  for (int i = 0; i < 4; ++i) row.insert(row.end(), {0xE0, 0x03, 0, 0x1F, 0x00, 0});
  std::vector<uint8_t> expected;
  for (int y = 0; y < 8; ++y) expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 32, r.end()), expected);

  ASSERT_EQ(ConvertPicture(Fixture("bmp4.bmp"), 1, r), kOk);
  const std::vector<uint16_t> colours = Unpack(r);
  const uint16_t red = C15(255, 0, 0), green = C15(0, 255, 0), blue = C15(0, 0, 255);
  EXPECT_EQ(std::vector<uint16_t>(colours.begin(), colours.begin() + 16),
            (std::vector<uint16_t>{red, red, red, red, green, green, green, green, blue, blue, blue, blue, 0, 0, 0, 0}));
}

TEST(PictureFile, PathAndTypeFailures) {
  test::TempDir dir("korvan-pictures");
  std::vector<uint8_t> r{9};
  const std::vector<uint8_t> bmp = FileBytes(Fixture("bmp24.bmp"));
  const std::vector<uint8_t> gif = FileBytes(Fixture("gif_full.gif"));
  EXPECT_EQ(ConvertPicture(dir.File("missing.bmp"), 0, r), kErrFileFormat);
  EXPECT_EQ(ConvertPicture(dir.Write("picture.png", bmp), 0, r), kErrFileFormat);
  EXPECT_EQ(ConvertPicture(dir.Write("picture", bmp), 0, r), kErrFileFormat);
  EXPECT_EQ(ConvertPicture(dir.Write("picture.", bmp), 0, r), kErrFileFormat);
  EXPECT_EQ(ConvertPicture(dir.Write("bmp-as.gif", bmp), 0, r), kErrFileFormat);
  EXPECT_EQ(ConvertPicture(dir.Write("gif-as.jpg", gif), 0, r), kErrFileFormat);
  EXPECT_EQ(ConvertPicture(dir.Write("empty.bmp", std::vector<uint8_t>{}), 0, r), kErrFileFormat);
  std::filesystem::create_directory(dir.path() / "folder.bmp");
  EXPECT_EQ(ConvertPicture(dir.File("folder.bmp"), 0, r), kErrFileFormat);
  EXPECT_EQ(ConvertPicture(std::string(kMaxPathChars - 4, 'a') + ".bmp", 0, r), kErrFileFormat);
  EXPECT_EQ(ConvertPicture(std::string(kMaxPathChars - 3, 'a') + ".bmp", 0, r), kErrNameTooLong);
  EXPECT_EQ(r, std::vector<uint8_t>{9});
  // Upper case extensions and a backslash in the name work too.
  std::filesystem::create_directory(dir.path() / "sub");
  dir.Write("sub/UPPER.BMP", bmp);
  EXPECT_EQ(ConvertPicture(dir.path().string() + "\\sub\\UPPER.BMP", 0, r), kOk);
}

TEST(PictureFile, TruncatedFilesFailCleanly) {
  test::TempDir dir("korvan-pictures");
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = FileBytes(Fixture(c.file));
    for (const size_t keep : {size_t{1}, size_t{20}, bytes.size() / 2}) {
      const std::string path = dir.Write(c.file, std::span(bytes.data(), keep));
      std::vector<uint8_t> r;
      EXPECT_EQ(ConvertPicture(path, 0, r), kErrFileFormat) << keep;
      EXPECT_EQ(ConvertPicture(path, 1, r), kErrFileFormat) << keep;
    }
    // Without its last byte a JPEG or GIF may still be whole enough.
    const std::string path = dir.Write(c.file, std::span(bytes.data(), bytes.size() - 1));
    std::vector<uint8_t> r;
    const int32_t rc = ConvertPicture(path, 1, r);
    EXPECT_TRUE(rc == kOk || rc == kErrFileFormat) << rc;
  }
}

// A BMP header (14 + 40 bytes) for a picture of the given size and depth.
std::vector<uint8_t> BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                               uint32_t paletteEntries) {
  std::vector<uint8_t> b(54 + 4 * paletteEntries, 0);
  b[0] = 'B';
  b[1] = 'M';
  StoreLe32(&b[10], static_cast<uint32_t>(b.size()));
  StoreLe32(&b[14], 40);
  StoreLe32(&b[18], static_cast<uint32_t>(width));
  StoreLe32(&b[22], static_cast<uint32_t>(height));
  StoreLe16(&b[26], 1);
  StoreLe16(&b[28], bits);
  StoreLe32(&b[30], compression);
  StoreLe32(&b[46], paletteEntries);
  return b;
}

TEST(PictureFile, OversizedPicturesAreRefusedWithoutDecoding) {
  test::TempDir dir("korvan-pictures");
  std::vector<uint8_t> r;
  // Wider than the 16-bit width field, with all its pixel data present.
  std::vector<uint8_t> wide = BmpHeader(70000, 1, 8, 0, 2);
  wide.resize(wide.size() + 70000, 0);
  StoreLe32(&wide[2], static_cast<uint32_t>(wide.size()));
  EXPECT_EQ(ConvertPicture(dir.Write("wide.bmp", wide), 0, r), kErrFileFormat);
  // 65535 x 65535 run-length coded from a few bytes: refused before any
  // pixel memory is taken.
  std::vector<uint8_t> huge = BmpHeader(65535, 65535, 8, 1, 2);
  huge.insert(huge.end(), {0, 1});
  StoreLe32(&huge[2], static_cast<uint32_t>(huge.size()));
  EXPECT_EQ(ConvertPicture(dir.Write("huge.bmp", huge), 1, r), kErrFileFormat);
  // Within the side limits, with all its run-length data, but beyond the
  // decoder's pixel bound (2^26).
  std::vector<uint8_t> many = BmpHeader(9000, 8000, 8, 1, 2);
  for (int y = 0; y < 8000; ++y) {
    for (int left = 9000; left > 0; left -= 255) many.insert(many.end(), {uint8_t(std::min(left, 255)), 1});
    many.insert(many.end(), {0, 0});
  }
  many.insert(many.end(), {0, 1});
  StoreLe32(&many[2], static_cast<uint32_t>(many.size()));
  EXPECT_EQ(ConvertPicture(dir.Write("many.bmp", many), 1, r), kErrFileFormat);
  // Negative and zero sizes.
  EXPECT_EQ(ConvertPicture(dir.Write("zero.bmp", BmpHeader(0, 5, 24, 0, 0)), 0, r), kErrFileFormat);
  std::vector<uint8_t> negative = BmpHeader(-4, 2, 24, 0, 0);
  negative.resize(negative.size() + 24);
  EXPECT_EQ(ConvertPicture(dir.Write("negative.bmp", negative), 0, r), kErrFileFormat);
}

// Corrupted copies of every fixture: whatever the decoder makes of them, the
// answer is a record or 20011, never a crash.
TEST(PictureFile, CorruptedFilesNeverCrash) {
  test::TempDir dir("korvan-pictures");
  std::mt19937 rng(20011);
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> original = FileBytes(Fixture(c.file));
    for (int round = 0; round < 25; ++round) {
      std::vector<uint8_t> bytes = original;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      std::vector<uint8_t> r;
      const int32_t rc = ConvertPicture(dir.Write(c.file, bytes), round % 2, r);
      ASSERT_TRUE(rc == kOk || rc == kErrFileFormat) << rc;
      if (rc == kOk) {
        ASSERT_GE(r.size(), 32u);
        EXPECT_EQ(LoadLe32(&r[4]), r.size());
      }
    }
  }
}

TEST(PictureFile, DecodesOnSeveralThreadsAlike) {
  // The threads start before anything else in this process has decoded, so
  // they also race to set the decoder up.
  std::vector<std::vector<std::vector<uint8_t>>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&results, t] {
      for (int round = 0; round < 2; ++round) {
        for (const FileCase& c : kFiles) {
          std::vector<uint8_t> r;
          ConvertPicture(Fixture(c.file), 1, r);
          results[t].push_back(std::move(r));
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<std::vector<uint8_t>> expected;
  for (int round = 0; round < 2; ++round) {
    for (const FileCase& c : kFiles) {
      SCOPED_TRACE(c.file);
      std::vector<uint8_t> r;
      ASSERT_EQ(ConvertPicture(Fixture(c.file), 1, r), kOk);
      expected.push_back(std::move(r));
    }
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], expected) << "thread " << t;
}

}  // namespace
}  // namespace korvan::project
