// The default picture decoder: one reader per format, chosen by the type the
// extension names and nothing else.
#include <algorithm>
#include <cmath>
#include <limits>

#include "frame/error_codes.h"
#include "project/picture_decoders.h"

namespace korvan::project {
namespace {

// Rounds to the nearest whole number and caps it at the int32 maximum; a non-finite value or one
// that rounds below 1 gives the default. 96 dpi becomes 3779.53, which rounds to 3780.
int32_t PelsPerMetre(double perMetre) {
  if (!std::isfinite(perMetre)) return kDefaultPelsPerMetre;
  const double rounded = std::floor(perMetre + 0.5);
  if (rounded < 1) return kDefaultPelsPerMetre;
  return static_cast<int32_t>(std::min(rounded, double{std::numeric_limits<int32_t>::max()}));
}

class OneFormatDecoder final : public PictureDecoder {
 public:
  int32_t Decode(std::span<const uint8_t> file, PictureType type, DecodedPicture& out) const override {
    // The signature is checked again here, and the reader is chosen from `type` alone.
    if (!HasPictureSignature(file, type)) return kErrFileFormat;
    switch (type) {
      case PictureType::kBmp:
        return DecodeBmp(file, out);
      case PictureType::kJpeg:
        return DecodeJpeg(file, out);
      case PictureType::kGif:
        return DecodeGif(file, out);
    }
    return kErrFileFormat;
  }
};

}  // namespace

int32_t AllocatePicture(DecodedPicture& out, uint32_t width, uint32_t height, uint16_t bits) {
  if (!PictureSizeAllowed(width, height)) return kErrFileFormat;
  // The palette always holds 2^bits zeroed entries of 4 bytes (1024 bytes at 8 bits) and none at
  // 24 or 32 bits.
  out.palette.assign(bits <= 8 ? size_t{4} << bits : 0, 0);
  out.pixels.assign(static_cast<size_t>(PictureRowBytes(width, bits) * height), 0);
  out.width = width;
  out.height = height;
  out.bitsPerPixel = bits;
  return kOk;
}

int32_t PelsPerMetreFromDpi(double dotsPerInch) {
  if (!(dotsPerInch > 0)) return kDefaultPelsPerMetre;
  // One inch is 0.0254 metres.
  return PelsPerMetre(dotsPerInch * 10000.0 / 254.0);
}

int32_t PelsPerMetreFromDpcm(double dotsPerCentimetre) {
  if (!(dotsPerCentimetre > 0)) return kDefaultPelsPerMetre;
  return PelsPerMetre(dotsPerCentimetre * 100.0);
}

const PictureDecoder& DefaultPictureDecoder() {
  // Built once on the first call and shared by every caller afterwards.
  static const OneFormatDecoder decoder;
  return decoder;
}

}  // namespace korvan::project
