// Plain and packed picture records built from bitmaps made here, so that
// every field and every run is known.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/picture.h"

namespace korvan::project {
namespace {

// One packed run as the record stores it in three bytes: the 15-bit colour, then a byte holding
// the run length minus one. The defaulted equality lets whole run lists be compared with
// EXPECT_EQ.
struct PackedRun {
  uint16_t colour;
  uint8_t extra;  // run length - 1
  bool operator==(const PackedRun&) const = default;
};
// GoogleTest calls this to print a failing run as {colour,extra} instead of raw bytes.
void PrintTo(const PackedRun& r, std::ostream* os) { *os << "{" << r.colour << "," << int{r.extra} << "}"; }

// Keeps the top five bits of each component, with red in bits 10–14, green in 5–9 and blue in 0–4.
// For example, C15(200, 100, 50) gives 25 << 10 | 12 << 5 | 6 = 25990.
uint16_t C15(uint8_t r, uint8_t g, uint8_t b) { return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); }

// Rows are padded to whole 32-bit words. At 1 bit, 10 pixels give (10 + 31) / 32 = 1 word, so 4
// bytes; at 24 bits, 3 pixels give 103 / 32 = 3 words, so 12 bytes. The size_t keeps width times
// bits from overflowing 32 bits.
size_t Stride(uint32_t w, uint32_t bits) { return ((size_t{w} * bits + 31) / 32) * 4; }

// Builds an all-zero picture. Depths up to 8 get a palette of 2^bits four-byte entries (256
// entries, 1024 bytes, at 8 bits); 24 and 32 bits get no palette.
DecodedPicture Blank(uint32_t w, uint32_t h, uint16_t bits) {
  DecodedPicture p;
  p.width = w;
  p.height = h;
  p.bitsPerPixel = bits;
  if (bits <= 8) p.palette.assign(size_t{4} << bits, 0);
  p.pixels.assign(Stride(w, bits) * h, 0);
  return p;
}

// Writes blue, green and red in that byte order at a stored row, which is not the picture's y. It
// only suits 24 and 32 bits; a 32-bit pixel's fourth byte is left as it was.
void SetBgr(DecodedPicture& p, uint32_t x, uint32_t row, uint8_t r, uint8_t g, uint8_t b) {
  const size_t bytes = p.bitsPerPixel / 8;
  uint8_t* px = &p.pixels[row * Stride(p.width, p.bitsPerPixel) + x * bytes];
  px[0] = b;
  px[1] = g;
  px[2] = r;
}

// The decoded palette keeps each entry as blue, green, red and a reserved byte, which stays
// untouched here. The plain record writes the entry as red, green, blue, 0 instead.
void SetEntry(DecodedPicture& p, size_t i, uint8_t r, uint8_t g, uint8_t b) {
  p.palette[4 * i] = b;
  p.palette[4 * i + 1] = g;
  p.palette[4 * i + 2] = r;
}

// Skips the header and reads each complete three-byte run; a trailing partial run is ignored.
std::vector<PackedRun> Runs(const std::vector<uint8_t>& packed) {
  std::vector<PackedRun> runs;
  for (size_t i = kPictureHeaderSize; i + 3 <= packed.size(); i += 3)
    runs.push_back({LoadLe16(&packed[i]), packed[i + 2]});
  return runs;
}

// Uses EXPECT rather than ASSERT because ASSERT cannot return from a helper that returns a value;
// a refusal is still reported, and the record comes back as it stands.
std::vector<uint8_t> Plain(const DecodedPicture& p) {
  std::vector<uint8_t> record;
  EXPECT_EQ(MakePlainRecord(p, record), kOk);
  return record;
}

// The edge cases of the record rules, each a bitmap and what its records
// must hold.
struct EdgeCase {
  const char* name;
  DecodedPicture picture;
  uint32_t plainLength, stride, pixelBytes, entries;
  std::vector<PackedRun> runs;
};

// In each case the plain length is the 32-byte header plus 4 bytes per palette entry plus the
// padded pixel bytes.
std::vector<EdgeCase> EdgeCases() {
  std::vector<EdgeCase> cases;
  {
    DecodedPicture p = Blank(3, 2, 24);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x) SetBgr(p, x, y, 200, 100, 50);
    const uint16_t c = C15(200, 100, 50);
    // Nine pixel bytes per row pad to 12, so 32 + 24 = 56. Runs stop at each row end, so this
    // gives one run of three (extra 2) per row.
    cases.push_back({"24-bit 3 x 2 of one colour", p, 56, 12, 24, 0, {{c, 2}, {c, 2}}});
  }
  {
    DecodedPicture p = Blank(300, 1, 24);
    for (uint32_t x = 0; x < 300; ++x) SetBgr(p, x, 0, 8, 16, 24);
    const uint16_t c = C15(8, 16, 24);
    // A run holds at most 255 pixels, so 300 pixels give 255 (extra 254) then 45 (extra 44).
    cases.push_back({"300 pixels of one colour split at 255", p, 32 + 900, 900, 900, 0, {{c, 254}, {c, 44}}});
  }
  {
    DecodedPicture p = Blank(2, 1, 24);
    SetBgr(p, 0, 0, 0x80, 0x40, 0x20);
    SetBgr(p, 1, 0, 0x87, 0x47, 0x27);  // only the three low bits differ
    // 0x80/0x87, 0x40/0x47 and 0x20/0x27 share their top five bits, so both pixels form one run.
    // Six bytes pad to 8, giving 40 bytes.
    cases.push_back({"24-bit neighbours alike in 15 bits", p, 40, 8, 8, 0, {{C15(0x80, 0x40, 0x20), 1}}});
  }
  {
    DecodedPicture p = Blank(3, 1, 8);
    SetEntry(p, 1, 10, 20, 30);
    SetEntry(p, 2, 10, 20, 30);
    p.pixels = {1, 2, 2, 0};
    const uint16_t c = C15(10, 20, 30);
    // Runs split on a change of index even when the colours are equal. Pixel 0 is index 1 (extra
    // 0); pixels 1 and 2 are index 2 (extra 1).
    cases.push_back({"8-bit equal colours under different indices", p, 32 + 1024 + 4, 4, 4, 256, {{c, 0}, {c, 1}}});
  }
  {
    DecodedPicture p = Blank(10, 2, 1);
    SetEntry(p, 1, 255, 255, 255);
    // Row 0: all index 0 but the padding bits set; row 1: 1100000000.
    p.pixels = {0x00, 0x3F, 0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x00};
    const uint16_t white = C15(255, 255, 255);
    // Row 0's first ten bits are all zero, and the set padding bits after them are ignored. Row 1
    // is two white pixels, then eight of index 0.
    cases.push_back({"1-bit 10 wide looks at 10 bits only", p, 32 + 8 + 8, 4, 8, 2, {{0, 9}, {white, 1}, {0, 7}}});
  }
  {
    DecodedPicture p = Blank(2, 1, 32);
    p.pixels = {1, 2, 3, 0x00, 1, 2, 3, 0xFF};  // the fourth byte is not looked at
    // The pixels are stored as blue 1, green 2, red 3, hence C15(3, 2, 1). Only the unread fourth
    // byte differs, so one run covers both pixels.
    cases.push_back({"32-bit ignores the fourth byte", p, 40, 8, 8, 0, {{C15(3, 2, 1), 1}}});
  }
  {
    DecodedPicture p = Blank(5, 1, 4);
    SetEntry(p, 3, 255, 0, 0);
    SetEntry(p, 5, 255, 0, 0);
    p.pixels = {0x33, 0x35, 0x50, 0x00};  // 3 3 3 5 5
    const uint16_t red = C15(255, 0, 0);
    // The high nibble comes first, giving 3 3 3 5 5. Entries 3 and 5 are both red, yet they make
    // two runs.
    cases.push_back({"4-bit nibbles compare by index", p, 32 + 64 + 4, 4, 4, 16, {{red, 2}, {red, 1}}});
  }
  return cases;
}

TEST(PictureRecord, EdgeCases) {
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> plain = Plain(c.picture);
    ASSERT_EQ(plain.size(), c.plainLength);
    EXPECT_EQ(LoadLe32(&plain[4]), c.plainLength);
    EXPECT_EQ(LoadLe16(&plain[8]), c.stride);
    EXPECT_EQ(LoadLe32(&plain[20]), c.entries);
    EXPECT_EQ(LoadLe32(&plain[24]), c.pixelBytes);

    // These tests treat an empty result from PackPicture as a refusal.
    const std::vector<uint8_t> packed = PackPicture(plain);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(Runs(packed), c.runs);
    EXPECT_EQ(packed.size(), 32 + 3 * c.runs.size());
    EXPECT_EQ(LoadLe32(&packed[4]), packed.size());
    // The packed stride is two bytes per pixel, and its pixel byte count is width × height × 2,
    // whatever the number of runs.
    EXPECT_EQ(LoadLe16(&packed[8]), c.picture.width * 2);
    EXPECT_EQ(LoadLe32(&packed[24]), c.picture.width * c.picture.height * 2);
  }
}

TEST(PictureRecord, PlainHeaderPaletteAndRows) {
  DecodedPicture p = Blank(3, 2, 8);
  SetEntry(p, 0, 0x11, 0x22, 0x33);
  SetEntry(p, 255, 0xAA, 0xBB, 0xCC);
  p.palette[3] = 0x7F;  // the reserved byte never reaches the record
  p.pixels = {0, 255, 0, 0xEE, 255, 0, 255, 0xDD};
  p.xPelsPerMetre = 0x12345;  // only the low 16 bits fit
  p.yPelsPerMetre = 2835;
  const std::vector<uint8_t> r = Plain(p);
  ASSERT_EQ(r.size(), 32u + 1024 + 8);
  const std::vector<uint8_t> header(r.begin(), r.begin() + 32);
  // The length is 0x428 = 1064 = 32 + 1024 + 8. Stride 4, width 3, height 2 and 8 bits follow. The
  // resolutions are 0x2345, the low half of 0x12345, and 0x0B13 = 2835. Then come 256 entries, 8
  // pixel bytes and flags 0.
  const std::vector<uint8_t> expected = {'P', 'I', 'C', 0, 0x28, 0x04, 0, 0, 4, 0, 3, 0, 2, 0, 8, 0,
                                         0x45, 0x23, 0x13, 0x0B, 0, 1, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(header, expected);
  // Entry 0 was set as blue 0x33, green 0x22, red 0x11, and the record reorders it to red, green,
  // blue, 0.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 32, r.begin() + 36), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0}));
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 32 + 4 * 255, r.begin() + 32 + 1024),
            (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0}));
  // Pixel rows, padding included, unchanged.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 32 + 1024, r.end()), p.pixels);
}

TEST(PictureRecord, PackedHeaderFields) {
  DecodedPicture p = Blank(4, 3, 24);
  p.xPelsPerMetre = p.yPelsPerMetre = kDefaultPelsPerMetre;
  const std::vector<uint8_t> plain = Plain(p);
  EXPECT_EQ(LoadLe16(&plain[16]), 3780);
  EXPECT_EQ(LoadLe16(&plain[18]), 3780);
  EXPECT_EQ(LoadLe32(&plain[28]), 0u);
  const std::vector<uint8_t> packed = PackPicture(plain);
  // With 4 × 3 pixels of black, each row is one run of four, so 32 + 3 × 3 = 41 bytes.
  ASSERT_EQ(packed.size(), 32u + 9);
  const std::vector<uint8_t> expected = {'P', 'I', 'C', 0, 41, 0, 0, 0, 8, 0, 4, 0, 3, 0, 16, 0};
  EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 16), expected);
  // Both packed resolution fields are 1, read together as one 32-bit value.
  EXPECT_EQ(LoadLe32(&packed[16]), 0x00010001u);
  EXPECT_EQ(LoadLe32(&packed[20]), 0u);
  EXPECT_EQ(LoadLe32(&packed[24]), 24u);
  EXPECT_EQ(LoadLe32(&packed[28]), 1u);
}

// Unpacking the runs gives back every pixel's 15-bit colour, row by row,
// and no run crosses a row end.
TEST(PictureRecord, RunsReproduceEveryPixel) {
  // The fixed seed makes every run of the test see the same bitmaps.
  std::mt19937 rng(7);
  for (const auto& [w, h, bits] : {std::tuple{37u, 5u, 24}, {300u, 3u, 24}, {19u, 4u, 8}, {70u, 2u, 1}, {33u, 3u, 32},
                                   {9u, 3u, 4}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << bits);
    DecodedPicture p = Blank(w, h, static_cast<uint16_t>(bits));
    for (uint8_t& b : p.palette) b = static_cast<uint8_t>(rng());
    // Few distinct values so that runs of all lengths occur.
    for (uint8_t& b : p.pixels) b = (rng() % 4 == 0) ? static_cast<uint8_t>(rng()) : 0;
    const std::vector<uint8_t> plain = Plain(p);
    const std::vector<uint8_t> packed = PackPicture(plain);
    ASSERT_FALSE(packed.empty());
    const size_t stride = Stride(w, bits);
    std::vector<uint16_t> expected;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = &p.pixels[y * stride];
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t index = 0;
        // This reference decoder reads 1-bit pixels from the most significant bit down and 4-bit
        // pixels high nibble first. It looks up palette entries stored as blue, green, red.
        switch (bits) {
          case 1: index = (row[x / 8] >> (7 - x % 8)) & 1; break;
          case 4: index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
          case 8: index = row[x]; break;
          case 24: expected.push_back(C15(row[3 * x + 2], row[3 * x + 1], row[3 * x])); continue;
          case 32: expected.push_back(C15(row[4 * x + 2], row[4 * x + 1], row[4 * x])); continue;
        }
        const uint8_t* e = &p.palette[4 * index];
        expected.push_back(C15(e[2], e[1], e[0]));
      }
    }
    std::vector<uint16_t> unpacked;
    size_t inRow = 0;
    for (const PackedRun& r : Runs(packed)) {
      EXPECT_LE(inRow + r.extra + 1, w) << "run crosses a row end";
      unpacked.insert(unpacked.end(), r.extra + 1u, r.colour);
      // inRow is the position within the current row; a run that goes past w would join two rows.
      inRow = (inRow + r.extra + 1) % w;
    }
    EXPECT_EQ(unpacked, expected);
  }
}

TEST(PictureRecord, PackRefusesWhatIsNoWellFormedPlainRecord) {
  DecodedPicture p = Blank(5, 4, 8);
  const std::vector<uint8_t> good = Plain(p);
  ASSERT_FALSE(PackPicture(good).empty());
  const auto mutate = [&](auto change) {
    std::vector<uint8_t> r = good;
    change(r);
    return PackPicture(r).empty();
  };
  // 31 bytes is shorter than the header; one byte short falls below the stated length.
  EXPECT_TRUE(PackPicture(std::span<const uint8_t>(good.data(), 31)).empty());
  EXPECT_TRUE(PackPicture(std::span<const uint8_t>(good.data(), good.size() - 1)).empty());
  EXPECT_TRUE(mutate([](auto& r) { r[0] = 'X'; }));
  EXPECT_TRUE(mutate([](auto& r) { r[28] = 1; }));          // already packed
  EXPECT_TRUE(mutate([](auto& r) { r[8] = 4; }));           // stride disagrees with width
  // Height 9 with stride 8 needs 72 pixel bytes, but the record holds 32.
  EXPECT_TRUE(mutate([](auto& r) { r[12] = 9; }));          // taller than its pixel bytes
  EXPECT_TRUE(mutate([](auto& r) { r[14] = 16; }));         // depth
  EXPECT_TRUE(mutate([](auto& r) { StoreLe32(&r[20], 0xFFFFFFFF); }));  // palette beyond the record
  EXPECT_TRUE(mutate([](auto& r) { StoreLe32(&r[4], 7); }));            // length disagrees
  // A trailing byte (the zero after a record) is fine.
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(PackPicture(longer).empty());
}

TEST(PictureRecord, IndexBeyondAShortPaletteShowsBlack) {
  DecodedPicture p = Blank(2, 1, 8);
  // Two four-byte entries, so index 200 has no entry and packs as colour 0. It still makes its own
  // run, because the index differs.
  p.palette.resize(8);  // two entries
  SetEntry(p, 1, 255, 255, 255);
  p.pixels = {1, 200, 0, 0};
  const std::vector<uint8_t> packed = PackPicture(Plain(p));
  EXPECT_EQ(Runs(packed), (std::vector<PackedRun>{{C15(255, 255, 255), 0}, {0, 0}}));
}

TEST(PictureRecord, PlainRecordRefusals) {
  std::vector<uint8_t> r{1, 2, 3};
  const std::vector<uint8_t> untouched = r;
  DecodedPicture p = Blank(4, 4, 24);
  p.bitsPerPixel = 16;
  // These refusals cover 16 bits, which has no record depth, pixel data one byte short, and width
  // 70000, which does not fit the 16-bit width field.
  EXPECT_EQ(MakePlainRecord(p, r), kErrFileFormat);
  p = Blank(4, 4, 24);
  p.pixels.pop_back();
  EXPECT_EQ(MakePlainRecord(p, r), kErrFileFormat);
  p = Blank(4, 4, 24);
  p.width = 70000;
  EXPECT_EQ(MakePlainRecord(p, r), kErrFileFormat);
  // 22000 pixels of 24 bits need a row of 66000 bytes, beyond the 16-bit field.
  p = Blank(22000, 1, 24);
  EXPECT_EQ(MakePlainRecord(p, r), kErrFileFormat);
  // A refused call leaves the output vector exactly as it was.
  EXPECT_EQ(r, untouched);
}

TEST(PictureRecord, TypeFromExtension) {
  EXPECT_EQ(PictureTypeOfPath("a.bmp"), PictureType::kBmp);
  EXPECT_EQ(PictureTypeOfPath("dir\\A.BMP"), PictureType::kBmp);
  EXPECT_EQ(PictureTypeOfPath("a.Jpg"), PictureType::kJpeg);
  EXPECT_EQ(PictureTypeOfPath("a.jpe"), PictureType::kJpeg);
  EXPECT_EQ(PictureTypeOfPath("a.b.jpeg"), PictureType::kJpeg);
  EXPECT_EQ(PictureTypeOfPath("a.gif"), PictureType::kGif);
  EXPECT_EQ(PictureTypeOfPath("a.png"), std::nullopt);
  EXPECT_EQ(PictureTypeOfPath("a."), std::nullopt);
  // Only the text after the last full stop counts, in any case and after a backslash. With no full
  // stop, the whole path is taken as the extension.
  EXPECT_EQ(PictureTypeOfPath("bmp"), PictureType::kBmp);  // no full stop: the whole path
  EXPECT_EQ(PictureTypeOfPath(""), std::nullopt);
}

}  // namespace
}  // namespace korvan::project
