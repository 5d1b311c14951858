#pragma once
// The one-format readers behind the default PictureDecoder and what they
// share. Each reads only its own format and refuses everything else; none
// looks at a file name or starts anything. The BMP reader is our own and
// portable; DecodeJpeg and DecodeGif are libjpeg's and giflib's here, and a
// platform with an imaging API of its own may define these two on it.
#include <cstdint>
#include <span>

#include "project/picture.h"

namespace korvan::project {

// Decoding bound: far above any operator display, low enough that a hostile
// header cannot make a reader allocate gigabytes.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 26;
inline constexpr uint64_t kMaxPictureSide = 65535;

inline bool PictureSizeAllowed(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels;
}

inline uint64_t PictureRowBytes(uint64_t width, uint64_t bits) { return ((width * bits + 31) / 32) * 4; }

// The record depth that holds a file's depth: 1, 4, 8 or 24.
inline uint16_t RecordDepthFor(uint32_t fileBits) {
  return fileBits <= 1 ? 1 : fileBits <= 4 ? 4 : fileBits <= 8 ? 8 : 24;
}

// Sizes `out` for a picture: zeroed pixel rows and, up to 8 bits, a zeroed
// palette of 2^bits entries. 0, or kErrFileFormat beyond the decoding bound.
int32_t AllocatePicture(DecodedPicture& out, uint32_t width, uint32_t height, uint16_t bits);

// Pixels per metre from dots per inch or per centimetre; the default for
// none, zero or nonsense.
int32_t PelsPerMetreFromDpi(double dotsPerInch);
int32_t PelsPerMetreFromDpcm(double dotsPerCentimetre);

// 0; kErrFileFormat for bytes that are not a picture of the format, or one
// beyond the decoding bound; kErrOs when memory runs out.
int32_t DecodeBmp(std::span<const uint8_t> file, DecodedPicture& out);
int32_t DecodeJpeg(std::span<const uint8_t> file, DecodedPicture& out);
int32_t DecodeGif(std::span<const uint8_t> file, DecodedPicture& out);

}  // namespace korvan::project
