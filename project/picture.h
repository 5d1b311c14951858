#pragma once
// Picture records: a picture file decoded into a 32-byte header, a palette
// and bottom-up pixel rows, optionally packed into runs of 15-bit colours.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvan::project {

inline constexpr size_t kPictureHeaderSize = 32;
inline constexpr uint32_t kPicturePackedFlag = 1;
// Resolution used when the file states none (96 dots per inch).
inline constexpr int32_t kDefaultPelsPerMetre = 3780;

enum class PictureType { kBmp, kJpeg, kGif };

// The type the path's extension names (bmp; jpg, jpe, jpeg; gif), without
// regard to case; nothing for any other or no extension.
std::optional<PictureType> PictureTypeOfPath(std::string_view path);

// A picture as a device-independent bitmap.
struct DecodedPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerPixel = 0;   // 1, 4, 8, 24 or 32
  std::vector<uint8_t> palette;  // 4 bytes an entry: blue, green, red, reserved
  std::vector<uint8_t> pixels;   // bottom row first, rows padded to 4 bytes
  int32_t xPelsPerMetre = kDefaultPelsPerMetre;
  int32_t yPelsPerMetre = kDefaultPelsPerMetre;
};

// True when the bytes begin with the signature of the type: "BM";
// "GIF87a" or "GIF89a"; FF D8 FF.
bool HasPictureSignature(std::span<const uint8_t> file, PictureType type);

// Turns the bytes of a picture file into a bitmap, reading them as the given
// type and as nothing else: no other format's reader runs, no file name is
// interpreted and no process is started, whatever the bytes hold. Callers
// have checked the signature. Deliver the file's depth (1, 4, 8 or 24; other
// depths at the next of these that holds them) with a palette of 2, 16 or
// 256 entries, unused entries zero.
class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;
  // 0; kErrFileFormat when the bytes hold no picture of that type or one
  // larger than 65535 pixels on a side or 2^26 pixels in all; kErrOs when
  // memory runs out.
  virtual int32_t Decode(std::span<const uint8_t> file, PictureType type, DecodedPicture& out) const = 0;
};

// BMP by a reader of our own, JPEG by libjpeg, GIF by giflib.
const PictureDecoder& DefaultPictureDecoder();

// The plain record of a bitmap. kErrFileFormat for a depth other than 1, 4,
// 8, 24 or 32, sizes that do not fit the header's fields or pixel data that
// disagrees with the sizes. A 4-bit record only
// ever serves as the input of PackPicture: packages never store one.
int32_t MakePlainRecord(const DecodedPicture& picture, std::vector<uint8_t>& record);

// The packed form of a plain record; empty when memory runs out or the
// record is not a well-formed plain record.
std::vector<uint8_t> PackPicture(std::span<const uint8_t> plain);

// Decodes the picture file and returns its record, packed when `pack` is
// non-zero (plain when packing runs out of memory). kErrNameTooLong;
// kErrFileFormat when the file cannot be read or decoded or the picture has
// no record form; kErrOs when memory runs out.
int32_t ConvertPicture(std::string_view path, uint32_t pack, std::vector<uint8_t>& record);
int32_t ConvertPicture(const PictureDecoder& decoder, std::string_view path, uint32_t pack,
                       std::vector<uint8_t>& record);
// The same for a file's bytes already in memory: kErrFileFormat when they do
// not begin with the signature of `type`.
int32_t ConvertPictureBytes(const PictureDecoder& decoder, std::span<const uint8_t> file, PictureType type,
                            uint32_t pack, std::vector<uint8_t>& record);

}  // namespace korvan::project
