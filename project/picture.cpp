/*
 * Turns a picture file into a record. The path's extension picks the format, the bytes must carry
 * that format's signature, and a PictureDecoder yields a bitmap. MakePlainRecord then lays the
 * bitmap out as a 32-byte header, a red-green-blue palette and the decoder's pixel rows. When
 * packing is asked for, PackPicture re-reads that plain record, checks its header fields against
 * each other and turns each row into runs of 15-bit colours under a header carrying the packed
 * flag. ConvertPictureBytes fixes the order: decode, size checks, plain record, then packing,
 * falling back to the plain record except for 4-bit pictures.
 */
#include "project/picture.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/host_file.h"

namespace korvan::project {
namespace {

constexpr uint8_t kMagic[4] = {'P', 'I', 'C', 0};

// Bytes in one row, padded to whole 32-bit words: width 5 at 24 bits is 120 bits, (120 + 31) / 32
// = 4 words, so 16 bytes.
uint64_t RowBytes(uint64_t width, uint64_t bits) { return ((width * bits + 31) / 32) * 4; }

// Depth 4 passes here, but ConvertPictureBytes rejects an unpacked 4-bit picture before any record
// is made.
bool IsRecordDepth(uint32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

// Keeps the top 5 bits of each channel, red highest, and bit 15 is always clear: red 255, green
// 128, blue 0 gives 31 << 10 | 16 << 5 = 0x7E00.
uint16_t Colour15(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint16_t>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}

// Packed records hold W × 2 in 16 bits and W × H × 2 in 32 bits.
bool PackedSizesFit(uint64_t width, uint64_t height) { return width * 2 <= 0xFFFF && width * height * 2 <= 0xFFFFFFFF; }

// Emits the runs of one row. `value(x)` gives the comparison value and
// `colour(value)` its 15-bit colour.
template <typename Value, typename Colour>
uint8_t* PackRow(uint8_t* out, uint32_t width, Value value, Colour colour) {
  uint32_t x = 0;
  while (x < width) {
    // Runs compare `value`, not the colour, so two palette indices with the same colour still
    // start separate runs.
    const uint32_t v = value(x);
    // k counts the repeats after the first pixel and stops at 254, so a run covers at most 255
    // pixels: 300 equal pixels give k = 254, then k = 44.
    uint32_t k = 0;
    while (k < 254 && x + k + 1 < width && value(x + k + 1) == v) ++k;
    const uint16_t c = colour(v);
    // Each run is 3 bytes: the colour low byte first, then the high byte, then k; a row of
    // all-different pixels costs 3 bytes a pixel.
    out[0] = static_cast<uint8_t>(c);
    out[1] = static_cast<uint8_t>(c >> 8);
    out[2] = static_cast<uint8_t>(k);
    out += 3;
    x += k + 1;
  }
  return out;
}

}  // namespace

std::optional<PictureType> PictureTypeOfPath(std::string_view path) {
  const size_t dot = path.rfind('.');
  // Without a dot the whole path is taken as the extension, so a bare "gif" names a GIF; the last
  // dot may lie in a directory name.
  std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "bmp") return PictureType::kBmp;
  if (ext == "jpg" || ext == "jpe" || ext == "jpeg") return PictureType::kJpeg;
  if (ext == "gif") return PictureType::kGif;
  return std::nullopt;
}

bool HasPictureSignature(std::span<const uint8_t> file, PictureType type) {
  const auto starts = [&](std::initializer_list<uint8_t> head) {
    // A file shorter than the signature never matches.
    return file.size() >= head.size() && std::equal(head.begin(), head.end(), file.begin());
  };
  switch (type) {
    case PictureType::kBmp:
      return starts({'B', 'M'});
    case PictureType::kJpeg:
      return starts({0xFF, 0xD8, 0xFF});
    case PictureType::kGif:
      return starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'});
  }
  return false;
}

int32_t MakePlainRecord(const DecodedPicture& picture, std::vector<uint8_t>& record) {
  const uint64_t width = picture.width;
  const uint64_t height = picture.height;
  const uint32_t bits = picture.bitsPerPixel;
  // Width and height must fit the header's 16-bit fields.
  if (!IsRecordDepth(bits) || width > 0xFFFF || height > 0xFFFF) return kErrFileFormat;
  const uint64_t stride = RowBytes(width, bits);
  const uint64_t pixelBytes = stride * height;
  const uint64_t entries = picture.palette.size() / 4;
  // For an 8-bit 100 × 10 picture with 256 entries: stride 100, pixels 1000, length 32 + 1024 +
  // 1000 = 2056.
  const uint64_t length = kPictureHeaderSize + 4 * entries + pixelBytes;
  if (stride > 0xFFFF || length > 0xFFFFFFFF || picture.palette.size() % 4 != 0 || picture.pixels.size() != pixelBytes)
    return kErrFileFormat;

  std::vector<uint8_t> out;
  out.resize(length);
  uint8_t* h = out.data();
  std::copy(std::begin(kMagic), std::end(kMagic), h);
  StoreLe32(h + 4, static_cast<uint32_t>(length));
  StoreLe16(h + 8, static_cast<uint16_t>(stride));
  StoreLe16(h + 10, static_cast<uint16_t>(width));
  StoreLe16(h + 12, static_cast<uint16_t>(height));
  StoreLe16(h + 14, static_cast<uint16_t>(bits));
  StoreLe16(h + 16, static_cast<uint16_t>(picture.xPelsPerMetre));
  StoreLe16(h + 18, static_cast<uint16_t>(picture.yPelsPerMetre));
  StoreLe32(h + 20, static_cast<uint32_t>(entries));
  StoreLe32(h + 24, static_cast<uint32_t>(pixelBytes));
  // A zero flags field marks the record as plain; PackPicture refuses a record with the packed
  // flag set.
  StoreLe32(h + 28, 0);
  uint8_t* p = h + kPictureHeaderSize;
  // Entries are stored as red, green, blue, zero, the order PackPicture reads back through
  // Colour15.
  for (size_t i = 0; i < entries; ++i, p += 4) {
    const uint8_t* e = &picture.palette[i * 4];  // blue, green, red, reserved
    p[0] = e[2];
    p[1] = e[1];
    p[2] = e[0];
    p[3] = 0;
  }
  // Pixels go in unchanged: bottom row first, and 24- and 32-bit pixels in blue, green, red order.
  std::copy(picture.pixels.begin(), picture.pixels.end(), p);
  // `record` changes only on success.
  record = std::move(out);
  return kOk;
}

std::vector<uint8_t> PackPicture(std::span<const uint8_t> plain) {
  // Too short or a wrong magic yields an empty result, the same as running out of memory.
  if (plain.size() < kPictureHeaderSize || !std::equal(std::begin(kMagic), std::end(kMagic), plain.data())) return {};
  const uint8_t* h = plain.data();
  const uint32_t flags = LoadLe32(h + 28);
  const uint64_t stride = LoadLe16(h + 8);
  const uint32_t width = LoadLe16(h + 10);
  const uint32_t height = LoadLe16(h + 12);
  const uint32_t bits = LoadLe16(h + 14);
  const uint64_t entries = LoadLe32(h + 20);
  const uint64_t pixelBytes = LoadLe32(h + 24);
  // Only a well-formed plain record: every pixel read below lies inside it.
  if ((flags & kPicturePackedFlag) != 0 || !IsRecordDepth(bits) || stride != RowBytes(width, bits) ||
      pixelBytes != stride * height || LoadLe32(h + 4) != kPictureHeaderSize + 4 * entries + pixelBytes ||
      plain.size() < kPictureHeaderSize + 4 * entries + pixelBytes || !PackedSizesFit(width, height))
    return {};

  const uint8_t* palette = h + kPictureHeaderSize;
  const uint8_t* pixels = palette + 4 * entries;
  // Colours of the palette indices a pixel can hold; an index beyond the
  // palette shows black rather than reading past it.
  uint16_t colours[256] = {};
  // Only depths up to 8 index the palette; entries past 256 can never be indexed and are skipped.
  if (bits <= 8) {
    for (uint64_t i = 0; i < entries && i < 256; ++i)
      colours[i] = Colour15(palette[4 * i], palette[4 * i + 1], palette[4 * i + 2]);
  }

  // The worst case is one 3-byte run per pixel: 100 × 10 pixels need 32 + 3000 bytes.
  const uint64_t worst = kPictureHeaderSize + 3 * uint64_t{width} * height;
  // The nothrow form turns an allocation failure into an empty result rather than an exception.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[worst]);
  if (!buffer) return {};
  // The header is written last, because its length field depends on how many runs were emitted.
  uint8_t* out = buffer.get() + kPictureHeaderSize;
  const auto paletteColour = [&](uint32_t index) { return colours[index]; };
  const auto sameColour = [](uint32_t colour) { return static_cast<uint16_t>(colour); };
  for (uint32_t y = 0; y < height; ++y) {
    // Rows stay in the plain record's order, bottom row first.
    const uint8_t* row = pixels + y * stride;
    switch (bits) {
      case 1:
        out = PackRow(
            out, width, [row](uint32_t x) -> uint32_t { return (row[x / 8] >> (7 - x % 8)) & 1; }, paletteColour);
        break;
      case 4:
        out = PackRow(
            out, width, [row](uint32_t x) -> uint32_t { return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF; }, paletteColour);
        break;
      case 8:
        out = PackRow(
            out, width, [row](uint32_t x) -> uint32_t { return row[x]; }, paletteColour);
        break;
      case 24:
        out = PackRow(
            out, width,
            [row](uint32_t x) -> uint32_t {
              const uint8_t* p = row + 3 * x;
              // Stored as blue, green, red, so the value is already the 15-bit colour and
              // `sameColour` passes it through.
              return Colour15(p[2], p[1], p[0]);
            },
            sameColour);
        break;
      case 32:
        out = PackRow(
            out, width,
            [row](uint32_t x) -> uint32_t {
              const uint8_t* p = row + 4 * x;
              // The fourth byte of each pixel is ignored.
              return Colour15(p[2], p[1], p[0]);
            },
            sameColour);
        break;
    }
  }

  const uint64_t length = static_cast<uint64_t>(out - buffer.get());
  uint8_t* p = buffer.get();
  std::copy(std::begin(kMagic), std::end(kMagic), p);
  StoreLe32(p + 4, static_cast<uint32_t>(length));
  // The header describes 16-bit pixels (stride W × 2, depth 16, image bytes W × H × 2), which
  // PackedSizesFit ensured fit the fields.
  StoreLe16(p + 8, static_cast<uint16_t>(width * 2));
  StoreLe16(p + 10, static_cast<uint16_t>(width));
  StoreLe16(p + 12, static_cast<uint16_t>(height));
  StoreLe16(p + 14, 16);
  StoreLe16(p + 16, 1);
  StoreLe16(p + 18, 1);
  // Packed records carry no palette.
  StoreLe32(p + 20, 0);
  StoreLe32(p + 24, width * height * 2);
  // Other flag bits of the plain record are kept.
  StoreLe32(p + 28, flags | kPicturePackedFlag);
  try {
    // Copies only the bytes used into a vector of exact size; if that allocation fails the result
    // is empty.
    return std::vector<uint8_t>(p, p + length);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

int32_t ConvertPicture(std::string_view path, uint32_t pack, std::vector<uint8_t>& record) {
  return ConvertPicture(DefaultPictureDecoder(), path, pack, record);
}

int32_t ConvertPicture(const PictureDecoder& decoder, std::string_view path, uint32_t pack,
                       std::vector<uint8_t>& record) {
  // The length is checked before the extension or the file is looked at.
  if (path.size() > kMaxPathChars) return kErrNameTooLong;
  const std::optional<PictureType> type = PictureTypeOfPath(path);
  if (!type) return kErrFileFormat;
  std::vector<uint8_t> file;
  const int32_t read = ReadHostFile(path, file);
  // A file the decoder cannot read yields no picture.
  if (read != kOk) return read == kErrOs ? kErrOs : kErrFileFormat;
  return ConvertPictureBytes(decoder, file, *type, pack, record);
}

int32_t ConvertPictureBytes(const PictureDecoder& decoder, std::span<const uint8_t> file, PictureType type,
                            uint32_t pack, std::vector<uint8_t>& record) {
  // Whatever else the bytes might be, only the named format's reader sees them.
  if (!HasPictureSignature(file, type)) return kErrFileFormat;
  DecodedPicture picture;
  // Decoder errors are returned unchanged.
  if (const int32_t rc = decoder.Decode(file, type, picture); rc != kOk) return rc;
  // 16-colour pictures have no plain record form; packed, their nibbles
  // become 15-bit colours like any palette picture.
  const uint32_t bits = picture.bitsPerPixel;
  const bool fourBit = bits == 4;
  if (fourBit && pack == 0) return kErrFileFormat;
  // Checked before the plain record is built, so that PackPicture's own size check cannot refuse
  // it later.
  if (pack != 0 && !PackedSizesFit(picture.width, picture.height)) return kErrFileFormat;

  std::vector<uint8_t> plain;
  if (const int32_t rc = MakePlainRecord(picture, plain); rc != kOk) return rc;
  // Drops the decoded bitmap so its pixels are not held alongside both records during packing.
  picture = {};
  if (pack != 0) {
    std::vector<uint8_t> packed = PackPicture(plain);
    if (!packed.empty()) {
      record = std::move(packed);
      return kOk;
    }
    // A 4-bit picture has no plain form to fall back on, so a failed packing is reported as
    // kErrOs.
    if (fourBit) return kErrOs;
  }
  record = std::move(plain);
  return kOk;
}

}  // namespace korvan::project
