// GIF files through giflib, from memory: the first picture only, on the
// logical screen, with the colour table it uses. Transparency is ignored:
// pixels keep the colours their indices name.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/error_codes.h"
#include "project/picture_decoders.h"

namespace korvan::project {
namespace {

// Read cursor that giflib pulls bytes through; `at` runs from 0 up to `size` and never past it.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

// giflib's input callback: it copies no more than the bytes left, so a short count tells giflib
// the data ended, and a negative request reads nothing.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* s = static_cast<Source*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count < 0 ? 0 : count), s->size - s->at);
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
  return static_cast<int>(n);
}

// Deleter for the handle, so every early return in DecodeGif still closes it and frees giflib's
// state.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Only giflib's out-of-memory code becomes a system failure; every other code is treated as a bad
// file.
int32_t Failure(int error) { return error == D_GIF_ERR_NOT_ENOUGH_MEM ? kErrOs : kErrFileFormat; }

// Skips the blocks of an extension (comments, animation control, …).
bool SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  // A null block pointer marks the end of the extension's sub-blocks.
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

}  // namespace

int32_t DecodeGif(std::span<const uint8_t> file, DecodedPicture& out) {
  Source source{file.data(), file.size(), 0};
  int error = 0;
  // DGifOpen reads the screen descriptor through ReadFromMemory; when it fails there is no handle,
  // so its code comes back through `error`.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadFromMemory, &error));
  if (!gif) return Failure(error);

  // Extensions before the first image descriptor are consumed whole so the next record type is
  // read from the right place.
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return Failure(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return kErrFileFormat;  // no picture at all
    if (record == EXTENSION_RECORD_TYPE) {
      if (!SkipExtension(gif.get())) return Failure(gif->Error);
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) != GIF_OK) return Failure(gif->Error);

  const GifImageDesc& frame = gif->Image;
  // A frame's own colour table takes precedence over the global one.
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr || map->ColorCount < 1 || map->ColorCount > 256) return kErrFileFormat;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) return kErrFileFormat;
  // The screen grows to hold a frame that lies partly outside it.
  const uint64_t width = std::max<uint64_t>(gif->SWidth > 0 ? gif->SWidth : 0, uint64_t(frame.Left) + frame.Width);
  const uint64_t height = std::max<uint64_t>(gif->SHeight > 0 ? gif->SHeight : 0, uint64_t(frame.Top) + frame.Height);
  if (!PictureSizeAllowed(width, height)) return kErrFileFormat;

  // Indices first: code sizes let a frame use indices beyond its table, and
  // the depth must hold every index it uses.
  std::vector<uint8_t> indices, line;
  // Cells the frame does not cover take the screen background index, but only when the frame uses
  // the global table and that index lies within it; otherwise they take 0.
  const uint8_t background =
      frame.ColorMap == nullptr && gif->SBackGroundColor < map->ColorCount ? uint8_t(gif->SBackGroundColor) : 0;
  // One byte per index, top row first, width × height cells.
  indices.assign(static_cast<size_t>(width * height), background);
  line.resize(static_cast<size_t>(frame.Width));
  const auto readRow = [&](uint64_t row) {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) return false;
    std::copy(line.begin(), line.end(),
              indices.begin() + static_cast<ptrdiff_t>((frame.Top + row) * width + frame.Left));
    return true;
  };
  // Interlaced rows arrive in four passes (rows 0, 8, 16…, then 4, 12…, then 2, 6…, then the odd
  // rows), and readRow puts each in its own row.
  if (frame.Interlace) {
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int row = kStart[pass]; row < frame.Height; row += kStep[pass])
        if (!readRow(static_cast<uint64_t>(row))) return Failure(gif->Error);
  } else {
    for (int row = 0; row < frame.Height; ++row)
      if (!readRow(static_cast<uint64_t>(row))) return Failure(gif->Error);
  }

  // The requested depth is 1, 4 or 8 bits by the largest index, or the table's bit count if
  // larger; for example, a 3-bit table with largest index 5 asks for max(3, 4) = 4.
  const uint32_t largest = *std::max_element(indices.begin(), indices.end());
  const uint16_t bits =
      RecordDepthFor(std::max<uint32_t>(static_cast<uint32_t>(map->BitsPerPixel), largest < 2    ? 1
                                                                                  : largest < 16 ? 4
                                                                                                 : 8));
  DecodedPicture picture;
  if (const int32_t rc = AllocatePicture(picture, static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits);
      rc != kOk)
    return rc;
  // Entries go in 4-byte slots as blue, green, red; entries beyond 2^bits cannot be addressed at
  // that depth and are not copied.
  for (int i = 0; i < map->ColorCount && i < (1 << bits); ++i) {
    uint8_t* e = &picture.palette[size_t(i) * 4];
    e[0] = map->Colors[i].Blue;
    e[1] = map->Colors[i].Green;
    e[2] = map->Colors[i].Red;
  }
  const size_t stride = static_cast<size_t>(PictureRowBytes(width, bits));
  // Output row y takes index row height − 1 − y, so the bitmap runs bottom row first.
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* src = &indices[static_cast<size_t>((height - 1 - y) * width)];
    uint8_t* dst = &picture.pixels[static_cast<size_t>(y) * stride];
    for (uint64_t x = 0; x < width; ++x) {
      const uint8_t index = src[x];
      if (bits == 8) {
        dst[x] = index;
      } else if (bits == 4) {
        dst[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
      } else {
        // At 1 bit, pixel x = 10 sets bit 7 − 2 = 5 of byte 1; at 4 bits an even x takes the high
        // nibble.
        dst[x / 8] |= static_cast<uint8_t>(index << (7 - x % 8));
      }
    }
  }
  // `out` changes only once decoding has succeeded.
  out = std::move(picture);
  return kOk;
}

}  // namespace korvan::project
