// BMP files read here rather than by an imaging library: the format is small,
// and a reader of one format cannot be talked into another. Headers of 12
// (OS/2 1.x), 40, 52, 56, 64 (OS/2 2.x), 108 and 124 bytes; 1, 2, 4, 8, 16,
// 24 and 32 bits; uncompressed, RLE8, RLE4 and bit fields.
#include <algorithm>
#include <new>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/picture_decoders.h"

namespace korvan::project {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

struct Layout {
  uint64_t width = 0;
  uint64_t height = 0;
  bool topDown = false;
  uint32_t bits = 0;
  uint32_t compression = kRgb;
  uint64_t paletteOffset = 0;
  uint64_t paletteEntries = 0;
  uint32_t entrySize = 4;
  uint32_t masks[3] = {};  // red, green, blue
  int32_t xPelsPerMetre = kDefaultPelsPerMetre;
  int32_t yPelsPerMetre = kDefaultPelsPerMetre;
  uint64_t dataOffset = 0;
};

// One colour channel under a bit mask: its shift and its largest value.
struct Channel {
  uint32_t shift = 0;
  uint32_t max = 0;
  uint8_t Of(uint32_t pixel) const {
    const uint32_t v = (pixel >> shift) & max;
    // Scaled with rounding: 5 and 6 bits come back unchanged when an
    // 8-bit value is cut down to them again.
    return static_cast<uint8_t>((uint64_t{v} * 255 + max / 2) / max);
  }
};

bool ChannelOf(uint32_t mask, Channel& c) {
  if (mask == 0) return false;
  uint32_t shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const uint32_t value = mask >> shift;
  // Contiguous bits only.
  if ((value & (value + 1)) != 0) return false;
  c.shift = shift;
  c.max = value;
  return true;
}

int32_t PelsOrDefault(int32_t v) { return v > 0 ? v : kDefaultPelsPerMetre; }

int32_t ReadLayout(std::span<const uint8_t> f, Layout& l) {
  if (f.size() < kFileHeaderSize + 12 || f[0] != 'B' || f[1] != 'M') return kErrFileFormat;
  const uint8_t* p = f.data();
  l.dataOffset = LoadLe32(p + 10);
  const uint32_t headerSize = LoadLe32(p + 14);
  const uint8_t* h = p + kFileHeaderSize;
  uint64_t afterHeader = kFileHeaderSize + uint64_t{headerSize};
  if (afterHeader > f.size()) return kErrFileFormat;

  if (headerSize == 12) {
    l.width = LoadLe16(h + 4);
    l.height = LoadLe16(h + 6);
    l.bits = LoadLe16(h + 10);
    l.entrySize = 3;
    if (LoadLe16(h + 8) != 1) return kErrFileFormat;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 || headerSize == 108 ||
             headerSize == 124) {
    const int32_t width = static_cast<int32_t>(LoadLe32(h + 4));
    const int32_t height = static_cast<int32_t>(LoadLe32(h + 8));
    if (width <= 0 || height == 0 || height == INT32_MIN) return kErrFileFormat;
    if (LoadLe16(h + 12) != 1) return kErrFileFormat;
    l.width = static_cast<uint64_t>(width);
    l.topDown = height < 0;
    l.height = static_cast<uint64_t>(height < 0 ? -int64_t{height} : int64_t{height});
    l.bits = LoadLe16(h + 14);
    l.compression = LoadLe32(h + 16);
    l.xPelsPerMetre = PelsOrDefault(static_cast<int32_t>(LoadLe32(h + 24)));
    l.yPelsPerMetre = PelsOrDefault(static_cast<int32_t>(LoadLe32(h + 28)));
    l.paletteEntries = LoadLe32(h + 32);
    // OS/2 2.x numbers its own compressions (Huffman, RLE24) from 3 on.
    if (headerSize == 64 && l.compression > kRle4) return kErrFileFormat;
    if (l.compression == kBitFields || l.compression == kAlphaBitFields) {
      const uint8_t* masks = h + 40;
      if (headerSize == 40) {
        // The masks follow a 40-byte header.
        const uint64_t size = l.compression == kBitFields ? 12 : 16;
        if (afterHeader + size > f.size()) return kErrFileFormat;
        afterHeader += size;
      }
      for (int i = 0; i < 3; ++i) l.masks[i] = LoadLe32(masks + 4 * i);
    }
  } else {
    return kErrFileFormat;
  }

  switch (l.compression) {
    case kRgb:
      if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)
        return kErrFileFormat;
      if (l.bits == 16) l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
      if (l.bits == 32) l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
      break;
    case kRle8:
      if (l.bits != 8 || l.topDown) return kErrFileFormat;
      break;
    case kRle4:
      if (l.bits != 4 || l.topDown) return kErrFileFormat;
      break;
    case kBitFields:
    case kAlphaBitFields:
      if (l.bits != 16 && l.bits != 32) return kErrFileFormat;
      break;
    default:
      return kErrFileFormat;  // JPEG or PNG inside a BMP, or unknown
  }

  if (!PictureSizeAllowed(l.width, l.height)) return kErrFileFormat;
  if (l.bits <= 8) {
    const uint64_t full = uint64_t{1} << l.bits;
    if (l.paletteEntries == 0 || l.entrySize == 3 || l.paletteEntries > full) l.paletteEntries = full;
    l.paletteOffset = afterHeader;
    if (l.paletteOffset + l.paletteEntries * l.entrySize > f.size()) return kErrFileFormat;
  } else {
    l.paletteEntries = 0;
  }
  if (l.dataOffset >= f.size()) return kErrFileFormat;
  return kOk;
}

// Copies the palette (blue, green, red order in file and bitmap alike).
void CopyPalette(std::span<const uint8_t> f, const Layout& l, DecodedPicture& out) {
  for (uint64_t i = 0; i < l.paletteEntries; ++i) {
    const uint8_t* e = f.data() + l.paletteOffset + i * l.entrySize;
    std::copy(e, e + 3, &out.palette[i * 4]);
  }
}

// Bits of a row beyond the width carry no picture; cleared so that equal
// pictures give equal records.
void ClearRowTail(uint8_t* row, uint64_t width, uint32_t bits, uint64_t stride) {
  const uint64_t used = width * bits;
  const uint64_t full = used / 8;
  if (used % 8 != 0) row[full] &= static_cast<uint8_t>(0xFF00 >> (used % 8));
  const uint64_t first = (used + 7) / 8;
  std::fill(row + first, row + stride, uint8_t{0});
}

int32_t ReadRows(std::span<const uint8_t> f, const Layout& l, DecodedPicture& out) {
  const uint64_t inStride = PictureRowBytes(l.width, l.bits);
  // The last row needs only its pixels, not its padding.
  const uint64_t lastRow = (l.width * l.bits + 7) / 8;
  if (l.dataOffset + inStride * (l.height - 1) + lastRow > f.size()) return kErrFileFormat;
  const uint64_t outStride = PictureRowBytes(l.width, out.bitsPerPixel);
  Channel red, green, blue;
  if (l.bits == 16 || l.bits == 32) {
    if (!ChannelOf(l.masks[0], red) || !ChannelOf(l.masks[1], green) || !ChannelOf(l.masks[2], blue))
      return kErrFileFormat;
  }
  for (uint64_t y = 0; y < l.height; ++y) {
    // Bitmap rows go bottom row first, as bottom-up files store them.
    const uint64_t fileRow = l.topDown ? l.height - 1 - y : y;
    const uint8_t* src = f.data() + l.dataOffset + fileRow * inStride;
    uint8_t* dst = &out.pixels[y * outStride];
    switch (l.bits) {
      case 1:
      case 4:
      case 8:
        std::copy(src, src + lastRow, dst);
        ClearRowTail(dst, l.width, l.bits, outStride);
        break;
      case 2:
        for (uint64_t x = 0; x < l.width; ++x) {
          const uint8_t index = (src[x / 4] >> (6 - 2 * (x % 4))) & 3;
          dst[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
        }
        break;
      case 24:
        std::copy(src, src + 3 * l.width, dst);
        break;
      case 16:
      case 32:
        for (uint64_t x = 0; x < l.width; ++x) {
          const uint32_t v = l.bits == 16 ? LoadLe16(src + 2 * x) : LoadLe32(src + 4 * x);
          dst[3 * x] = blue.Of(v);
          dst[3 * x + 1] = green.Of(v);
          dst[3 * x + 2] = red.Of(v);
        }
        break;
    }
  }
  return kOk;
}

// Run-length coded rows, bottom row first. Pixels the runs skip keep index
// 0; runs past the right edge are clipped. Data that ends before the end
// marker while rows remain is a truncated file.
int32_t ReadRunLengths(std::span<const uint8_t> f, const Layout& l, DecodedPicture& out) {
  const bool four = l.compression == kRle4;
  const uint64_t stride = PictureRowBytes(l.width, out.bitsPerPixel);
  const auto set = [&](uint64_t x, uint64_t y, uint8_t index) {
    if (x >= l.width || y >= l.height) return;
    uint8_t* row = &out.pixels[y * stride];
    if (four) {
      row[x / 2] = static_cast<uint8_t>(x % 2 ? (row[x / 2] & 0xF0) | index : (row[x / 2] & 0x0F) | (index << 4));
    } else {
      row[x] = index;
    }
  };
  size_t i = static_cast<size_t>(l.dataOffset);
  uint64_t x = 0, y = 0;
  while (y < l.height) {
    if (i + 2 > f.size()) return kErrFileFormat;
    const uint8_t count = f[i], value = f[i + 1];
    i += 2;
    if (count != 0) {
      for (uint32_t k = 0; k < count; ++k, ++x) {
        const uint8_t index = four ? (k % 2 ? value & 0xF : value >> 4) : value;
        set(x, y, index);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of row
        x = 0;
        ++y;
        break;
      case 1:  // end of picture
        return kOk;
      case 2:  // move right and up
        if (i + 2 > f.size()) return kErrFileFormat;
        x += f[i];
        y += f[i + 1];
        i += 2;
        break;
      default: {  // `value` pixels as they are, padded to 16 bits
        const size_t bytes = four ? (value + 1u) / 2 : value;
        if (i + bytes > f.size()) return kErrFileFormat;
        for (uint32_t k = 0; k < value; ++k, ++x) {
          const uint8_t b = f[i + (four ? k / 2 : k)];
          set(x, y, four ? (k % 2 ? b & 0xF : b >> 4) : b);
        }
        i += bytes + (bytes % 2);
        break;
      }
    }
  }
  return kOk;
}

}  // namespace

int32_t DecodeBmp(std::span<const uint8_t> file, DecodedPicture& out) {
  Layout l;
  if (const int32_t rc = ReadLayout(file, l); rc != kOk) return rc;
  DecodedPicture picture;
  if (const int32_t rc = AllocatePicture(picture, static_cast<uint32_t>(l.width), static_cast<uint32_t>(l.height),
                                         RecordDepthFor(l.bits));
      rc != kOk)
    return rc;
  picture.xPelsPerMetre = l.xPelsPerMetre;
  picture.yPelsPerMetre = l.yPelsPerMetre;
  CopyPalette(file, l, picture);
  const bool runs = l.compression == kRle8 || l.compression == kRle4;
  if (const int32_t rc = runs ? ReadRunLengths(file, l, picture) : ReadRows(file, l, picture); rc != kOk) return rc;
  out = std::move(picture);
  return kOk;
}

}  // namespace korvan::project
