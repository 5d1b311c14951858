// JPEG files through libjpeg(-turbo), from memory. libjpeg reports errors by
// a non-returning call: it jumps back here, so the frames between setjmp and
// the jump hold nothing with a destructor.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "frame/error_codes.h"
#include "project/picture_decoders.h"

namespace korvan::project {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool truncated;
};

[[noreturn]] void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings never reach stderr; a file that ends early is refused rather than
// delivered with grey filling the rest.
void OnMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<ErrorManager*>(info->err)->truncated = true;
}
void Quiet(j_common_ptr) {}

struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
  int32_t Failure() const {
    return errors.pub.msg_code == JERR_OUT_OF_MEMORY ? kErrOs : kErrFileFormat;
  }
};

// Reads the header and starts decompression. False after a libjpeg error.
bool Start(Decompressor& d, const uint8_t* bytes, unsigned long size) {
  if (setjmp(d.errors.jump) != 0) return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  jpeg_mem_src(&d.info, bytes, size);
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;
  switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE: d.info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: d.info.out_color_space = JCS_CMYK; break;
    default: d.info.out_color_space = JCS_RGB; break;
  }
  // Refused before any pixel memory is taken.
  if (!PictureSizeAllowed(d.info.image_width, d.info.image_height)) return false;
  jpeg_start_decompress(&d.info);
  return true;
}

// Reads every scanline into `row` and hands it to the bitmap, bottom row
// first. False after a libjpeg error.
bool ReadLines(Decompressor& d, uint8_t* row, uint8_t* pixels, size_t stride) {
  if (setjmp(d.errors.jump) != 0) return false;
  const uint32_t width = d.info.output_width;
  const uint32_t height = d.info.output_height;
  const int components = d.info.output_components;
  // Photoshop's Adobe CMYK stores the inks inverted.
  const bool inverted = d.info.saw_Adobe_marker;
  while (d.info.output_scanline < height) {
    const uint32_t y = d.info.output_scanline;
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&d.info, rows, 1) != 1) return false;
    uint8_t* dst = pixels + (height - 1 - y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* s = row + x * static_cast<uint32_t>(components);
      if (components == 1) {
        dst[x] = s[0];
      } else if (components == 3) {
        dst[3 * x] = s[2];
        dst[3 * x + 1] = s[1];
        dst[3 * x + 2] = s[0];
      } else {
        const uint32_t k = inverted ? s[3] : 255u - s[3];
        for (int c = 0; c < 3; ++c) {
          const uint32_t ink = inverted ? s[c] : 255u - s[c];
          dst[3 * x + 2 - c] = static_cast<uint8_t>((ink * k + 127) / 255);
        }
      }
    }
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

}  // namespace

int32_t DecodeJpeg(std::span<const uint8_t> file, DecodedPicture& out) {
  if (file.size() < 4) return kErrFileFormat;
  Decompressor d;
  d.info.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = OnError;
  d.errors.pub.emit_message = OnMessage;
  d.errors.pub.output_message = Quiet;
  if (!Start(d, file.data(), static_cast<unsigned long>(file.size()))) return d.Failure();
  const int components = d.info.output_components;
  if (components != 1 && components != 3 && components != 4) return kErrFileFormat;

  DecodedPicture picture;
  const uint16_t bits = components == 1 ? 8 : 24;
  if (const int32_t rc = AllocatePicture(picture, d.info.output_width, d.info.output_height, bits); rc != kOk)
    return rc;
  if (components == 1) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t* e = &picture.palette[i * 4];
      e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
    }
  }
  if (d.info.saw_JFIF_marker && d.info.X_density > 0 && d.info.Y_density > 0) {
    if (d.info.density_unit == 1) {
      picture.xPelsPerMetre = PelsPerMetreFromDpi(d.info.X_density);
      picture.yPelsPerMetre = PelsPerMetreFromDpi(d.info.Y_density);
    } else if (d.info.density_unit == 2) {
      picture.xPelsPerMetre = PelsPerMetreFromDpcm(d.info.X_density);
      picture.yPelsPerMetre = PelsPerMetreFromDpcm(d.info.Y_density);
    }
  }
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[size_t{d.info.output_width} * components]);
  if (!row) return kErrOs;
  const size_t stride = static_cast<size_t>(PictureRowBytes(picture.width, bits));
  if (!ReadLines(d, row.get(), picture.pixels.data(), stride)) return d.Failure();
  if (d.errors.truncated) return kErrFileFormat;
  out = std::move(picture);
  return kOk;
}

}  // namespace korvan::project
