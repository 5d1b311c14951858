// The picture decoder on GraphicsMagick. The file's bytes are handed over
// from memory with the coder fixed by the extension, so no file name is ever
// interpreted (GraphicsMagick reads "|command" or "ps:" in names) and no
// coder other than BMP, JPEG and GIF runs.
#include <magick/api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "frame/error_codes.h"
#include "project/picture.h"

namespace korvan::project {
namespace {

// Decoding bound: far above any operator display, low enough that a hostile
// header cannot make the decoder allocate gigabytes.
constexpr int64_t kMaxPixels = int64_t{1} << 26;
constexpr int64_t kMaxSide = 65535;

void InitialiseMagickOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    // The host process owns its signal handlers.
    InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &exception);
    DestroyExceptionInfo(&exception);
    SetMagickResourceLimit(WidthResource, kMaxSide);
    SetMagickResourceLimit(HeightResource, kMaxSide);
    SetMagickResourceLimit(PixelsResource, kMaxPixels);
    // Pictures are small; worker threads would only compete with the caller.
    SetMagickResourceLimit(ThreadsResource, 1);
  });
}

struct ImageInfoDeleter {
  void operator()(ImageInfo* p) const { DestroyImageInfo(p); }
};
struct ImageDeleter {
  void operator()(Image* p) const { DestroyImageList(p); }
};
class Exception {
 public:
  Exception() { GetExceptionInfo(&info_); }
  ~Exception() { DestroyExceptionInfo(&info_); }
  Exception(const Exception&) = delete;
  Exception& operator=(const Exception&) = delete;
  ExceptionInfo* get() { return &info_; }
  bool Failed() const { return info_.severity >= ErrorException; }
  bool OutOfMemory() const {
    return info_.severity == ResourceLimitError && info_.reason != nullptr &&
           std::strstr(info_.reason, "Memory allocation failed") != nullptr;
  }

 private:
  ExceptionInfo info_;
};

const char* CoderName(PictureType type) {
  switch (type) {
    case PictureType::kBmp: return "BMP";
    case PictureType::kJpeg: return "JPEG";
    case PictureType::kGif: return "GIF";
  }
  return "";
}

int32_t PelsPerMetre(double resolution, ResolutionType units) {
  double ppm;
  if (!(resolution > 0) || !std::isfinite(resolution)) return kDefaultPelsPerMetre;
  switch (units) {
    case PixelsPerInchResolution: ppm = resolution * 10000.0 / 254.0; break;
    case PixelsPerCentimeterResolution: ppm = resolution * 100.0; break;
    default: return kDefaultPelsPerMetre;  // an aspect ratio, not a resolution
  }
  ppm = std::floor(ppm + 0.5);
  if (ppm < 1) return kDefaultPelsPerMetre;
  return static_cast<int32_t>(std::min(ppm, double{std::numeric_limits<int32_t>::max()}));
}

uint8_t Channel(Quantum q) { return ScaleQuantumToChar(q); }

class GraphicsMagickDecoder final : public PictureDecoder {
 public:
  int32_t Decode(std::span<const uint8_t> file, PictureType type, DecodedPicture& out) const override;
};

int32_t GraphicsMagickDecoder::Decode(std::span<const uint8_t> file, PictureType type,
                                      DecodedPicture& out) const {
  InitialiseMagickOnce();
  if (file.empty()) return kErrFileFormat;
  std::unique_ptr<ImageInfo, ImageInfoDeleter> info(CloneImageInfo(nullptr));
  if (!info) return kErrOs;
  const char* coder = CoderName(type);
  std::snprintf(info->magick, sizeof info->magick, "%s", coder);
  info->affirm = MagickTrue;
  // Only the first picture of an animated GIF.
  info->subimage = 0;
  info->subrange = 1;

  Exception exception;
  std::unique_ptr<Image, ImageDeleter> image(BlobToImage(info.get(), file.data(), file.size(), exception.get()));
  if (exception.OutOfMemory()) return kErrOs;
  if (!image || exception.Failed()) return kErrFileFormat;
  // affirm keeps GraphicsMagick from choosing another coder; check anyway.
  const bool jpeg = type == PictureType::kJpeg;
  if (std::strcmp(image->magick, coder) != 0 && !(jpeg && std::strcmp(image->magick, "JPG") == 0))
    return kErrFileFormat;

  const uint64_t width = image->columns;
  const uint64_t height = image->rows;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return kErrFileFormat;

  if (image->colorspace == CMYKColorspace) {
    if (!TransformColorspace(image.get(), RGBColorspace)) return kErrFileFormat;
  }

  // A colour map of up to 256 entries keeps the file's indices; anything
  // else becomes 24-bit colour. A grey picture without a map (a grey JPEG)
  // gets an 8-bit grey map. An alpha channel is dropped: the pixels keep the
  // colours the file stores, as a display without transparency shows them.
  const bool mapped = image->storage_class == PseudoClass && image->colormap != nullptr &&
                      image->colors >= 1 && image->colors <= 256;
  const bool grey = !mapped && image->colorspace == GRAYColorspace;
  uint16_t bits;
  uint32_t entries;
  if (mapped) {
    bits = image->colors <= 2 ? 1 : image->colors <= 16 ? 4 : 8;
    entries = 1u << bits;
  } else if (grey) {
    bits = 8;
    entries = 256;
  } else {
    bits = 24;
    entries = 0;
  }

  DecodedPicture picture;
  picture.width = static_cast<uint32_t>(width);
  picture.height = static_cast<uint32_t>(height);
  picture.bitsPerPixel = bits;
  picture.xPelsPerMetre = PelsPerMetre(image->x_resolution, image->units);
  picture.yPelsPerMetre = PelsPerMetre(image->y_resolution, image->units);
  const size_t stride = ((width * bits + 31) / 32) * 4;
  try {
    picture.palette.assign(size_t{entries} * 4, 0);
    picture.pixels.assign(stride * height, 0);
  } catch (const std::bad_alloc&) {
    return kErrOs;
  }
  if (mapped) {
    for (unsigned long i = 0; i < image->colors; ++i) {
      const PixelPacket& c = image->colormap[i];
      uint8_t* e = &picture.palette[i * 4];
      e[0] = Channel(c.blue);
      e[1] = Channel(c.green);
      e[2] = Channel(c.red);
    }
  } else if (grey) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t* e = &picture.palette[i * 4];
      e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
    }
  }

  for (uint64_t y = 0; y < height; ++y) {
    const PixelPacket* row =
        AcquireImagePixels(image.get(), 0, static_cast<long>(y), static_cast<unsigned long>(width), 1, exception.get());
    if (row == nullptr) return exception.OutOfMemory() ? kErrOs : kErrFileFormat;
    const IndexPacket* indexes = mapped ? AccessImmutableIndexes(image.get()) : nullptr;
    if (mapped && indexes == nullptr) return kErrFileFormat;
    uint8_t* dst = &picture.pixels[(height - 1 - y) * stride];
    for (uint64_t x = 0; x < width; ++x) {
      if (mapped) {
        const unsigned index = indexes[x];
        if (index >= image->colors) return kErrFileFormat;
        if (bits == 8) {
          dst[x] = static_cast<uint8_t>(index);
        } else if (bits == 4) {
          dst[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
        } else {
          dst[x / 8] |= static_cast<uint8_t>(index << (7 - x % 8));
        }
      } else if (grey) {
        dst[x] = Channel(row[x].red);
      } else {
        dst[3 * x] = Channel(row[x].blue);
        dst[3 * x + 1] = Channel(row[x].green);
        dst[3 * x + 2] = Channel(row[x].red);
      }
    }
  }
  out = std::move(picture);
  return kOk;
}

}  // namespace

const PictureDecoder& DefaultPictureDecoder() {
  static const GraphicsMagickDecoder decoder;
  return decoder;
}

}  // namespace korvan::project
