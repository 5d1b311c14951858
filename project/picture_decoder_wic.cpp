// JPEG and GIF on the Windows Imaging Component (BMP is our own reader on
// every system). The file's bytes are handed over from memory to the one
// decoder the format names, so no other coder ever runs and no file name is
// interpreted. The records match libjpeg's and giflib's on Linux: the same
// depths, palettes, orientation and resolutions.
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "frame/error_codes.h"
#include "project/picture_decoders.h"

namespace korvan::project {
namespace {

template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T** put() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM on the calling thread for the time of one decoding. A thread the
// application already set up (in either model) is used as it is.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  bool ok() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

int32_t Failure(HRESULT hr) { return hr == E_OUTOFMEMORY ? kErrOs : kErrFileFormat; }

struct IndexedFormat {
  const GUID* format;
  uint32_t bits;
};
const IndexedFormat kIndexed[] = {
    {&GUID_WICPixelFormat1bppIndexed, 1},
    {&GUID_WICPixelFormat2bppIndexed, 2},
    {&GUID_WICPixelFormat4bppIndexed, 4},
    {&GUID_WICPixelFormat8bppIndexed, 8},
};

size_t Stride(uint64_t width, uint32_t bits) { return static_cast<size_t>(PictureRowBytes(width, bits)); }

// Where a GIF's first picture lies on its logical screen, and the index that
// fills the rest; a picture without a screen is one of its own size.
struct Screen {
  uint32_t width = 0, height = 0, left = 0, top = 0;
  uint32_t background = 0;
};

uint32_t Number(IWICMetadataQueryReader* reader, const wchar_t* name, uint32_t fallback) {
  PROPVARIANT value;
  PropVariantInit(&value);
  uint32_t n = fallback;
  if (reader && SUCCEEDED(reader->GetMetadataByName(name, &value))) {
    if (value.vt == VT_UI2) n = value.uiVal;
    if (value.vt == VT_UI1) n = value.bVal;
    if (value.vt == VT_BOOL) n = value.boolVal ? 1 : 0;
  }
  PropVariantClear(&value);
  return n;
}

Screen GifScreen(IWICBitmapDecoder* decoder, IWICBitmapFrameDecode* frame) {
  Screen screen;
  Com<IWICMetadataQueryReader> file, picture;
  if (FAILED(decoder->GetMetadataQueryReader(file.put())) || FAILED(frame->GetMetadataQueryReader(picture.put())))
    return screen;
  screen.width = Number(file.get(), L"/logscrdesc/Width", 0);
  screen.height = Number(file.get(), L"/logscrdesc/Height", 0);
  screen.left = Number(picture.get(), L"/imgdesc/Left", 0);
  screen.top = Number(picture.get(), L"/imgdesc/Top", 0);
  // The background index belongs to the screen's table: a picture with a
  // table of its own fills with index 0.
  if (!Number(picture.get(), L"/imgdesc/LocalColorTableFlag", 0))
    screen.background = Number(file.get(), L"/logscrdesc/BackgroundColorIndex", 0);
  return screen;
}

int32_t DecodeFrame(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, const Screen& screen,
                    DecodedPicture& out) {
  UINT width = 0, height = 0;
  HRESULT hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) return Failure(hr);
  if (!PictureSizeAllowed(width, height)) return kErrFileFormat;
  WICPixelFormatGUID format{};
  if (FAILED(hr = frame->GetPixelFormat(&format))) return Failure(hr);
  double dpi_x = 0, dpi_y = 0;
  if (FAILED(frame->GetResolution(&dpi_x, &dpi_y))) dpi_x = dpi_y = 0;

  DecodedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.xPelsPerMetre = PelsPerMetreFromDpi(dpi_x);
  picture.yPelsPerMetre = PelsPerMetreFromDpi(dpi_y);

  uint32_t source_bits = 0;
  for (const IndexedFormat& f : kIndexed)
    if (IsEqualGUID(format, *f.format)) source_bits = f.bits;

  try {
    if (source_bits != 0) {
      // Indices first, placed on the screen: the depth must hold the colour
      // table and every index used (a code size may reach beyond the table).
      Com<IWICPalette> palette;
      if (FAILED(hr = factory->CreatePalette(palette.put())) || FAILED(hr = frame->CopyPalette(palette.get())))
        return Failure(hr);
      UINT colours = 0;
      if (FAILED(hr = palette->GetColorCount(&colours))) return Failure(hr);
      if (colours < 1 || colours > 256) return kErrFileFormat;
      std::vector<WICColor> map(colours);
      if (FAILED(hr = palette->GetColors(colours, map.data(), &colours))) return Failure(hr);
      const size_t source_stride = Stride(width, source_bits);
      std::vector<uint8_t> rows(source_stride * height);
      if (FAILED(hr = frame->CopyPixels(nullptr, static_cast<UINT>(source_stride), static_cast<UINT>(rows.size()),
                                        rows.data())))
        return Failure(hr);
      const uint64_t screen_width = std::max<uint64_t>(screen.width, uint64_t{screen.left} + width);
      const uint64_t screen_height = std::max<uint64_t>(screen.height, uint64_t{screen.top} + height);
      if (!PictureSizeAllowed(screen_width, screen_height)) return kErrFileFormat;
      const uint8_t background = screen.background < colours ? static_cast<uint8_t>(screen.background) : 0;
      std::vector<uint8_t> indices(static_cast<size_t>(screen_width * screen_height), background);
      for (UINT y = 0; y < height; ++y) {
        const uint8_t* src = &rows[y * source_stride];
        uint8_t* dst = &indices[static_cast<size_t>((screen.top + y) * screen_width + screen.left)];
        for (UINT x = 0; x < width; ++x) {
          const size_t bit = size_t{x} * source_bits;
          dst[x] = static_cast<uint8_t>((src[bit / 8] >> (8 - source_bits - bit % 8)) & ((1u << source_bits) - 1));
        }
      }
      const uint32_t largest = *std::max_element(indices.begin(), indices.end());
      const uint32_t table_bits = colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
      const uint16_t bits = RecordDepthFor(std::max<uint32_t>(table_bits, largest < 2 ? 1 : largest < 16 ? 4 : 8));
      picture.width = static_cast<uint32_t>(screen_width);
      picture.height = static_cast<uint32_t>(screen_height);
      picture.bitsPerPixel = bits;
      picture.palette.assign(size_t{1} << bits << 2, 0);
      for (UINT i = 0; i < colours && i < (1u << bits); ++i) {
        // WICColor is 0xAARRGGBB; an entry is blue, green, red, reserved.
        picture.palette[i * 4] = static_cast<uint8_t>(map[i]);
        picture.palette[i * 4 + 1] = static_cast<uint8_t>(map[i] >> 8);
        picture.palette[i * 4 + 2] = static_cast<uint8_t>(map[i] >> 16);
      }
      const size_t stride = Stride(screen_width, bits);
      picture.pixels.assign(stride * screen_height, 0);
      for (uint64_t y = 0; y < screen_height; ++y) {
        const uint8_t* src = &indices[static_cast<size_t>(y * screen_width)];
        uint8_t* dst = &picture.pixels[static_cast<size_t>(screen_height - 1 - y) * stride];
        for (uint64_t x = 0; x < screen_width; ++x) {
          const size_t at = static_cast<size_t>(x) * bits;
          dst[at / 8] |= static_cast<uint8_t>(src[x] << (8 - bits - at % 8));
        }
      }
    } else if (IsEqualGUID(format, GUID_WICPixelFormat32bppCMYK)) {
      // Inks to light as libjpeg's reader does it (the decoder has already
      // undone Adobe's inverted inks).
      const size_t source_stride = Stride(width, 32);
      std::vector<uint8_t> rows(source_stride * height);
      if (FAILED(hr = frame->CopyPixels(nullptr, static_cast<UINT>(source_stride), static_cast<UINT>(rows.size()),
                                        rows.data())))
        return Failure(hr);
      picture.bitsPerPixel = 24;
      const size_t stride = Stride(width, 24);
      picture.pixels.assign(stride * height, 0);
      for (UINT y = 0; y < height; ++y) {
        const uint8_t* src = &rows[y * source_stride];
        uint8_t* dst = &picture.pixels[(height - 1 - y) * stride];
        for (UINT x = 0; x < width; ++x) {
          const uint8_t* p = src + size_t{x} * 4;
          const uint32_t k = 255u - p[3];
          for (int c = 0; c < 3; ++c)
            dst[size_t{x} * 3 + 2 - static_cast<size_t>(c)] = static_cast<uint8_t>(((255u - p[c]) * k + 127) / 255);
        }
      }
    } else if (IsEqualGUID(format, GUID_WICPixelFormat8bppGray)) {
      // A grey picture without a map (a grey JPEG) gets an 8-bit grey map.
      picture.bitsPerPixel = 8;
      picture.palette.assign(256 * 4, 0);
      for (uint32_t i = 0; i < 256; ++i)
        picture.palette[i * 4] = picture.palette[i * 4 + 1] = picture.palette[i * 4 + 2] = static_cast<uint8_t>(i);
      const size_t stride = Stride(width, 8);
      std::vector<uint8_t> rows(stride * height);
      if (FAILED(hr = frame->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(rows.size()), rows.data())))
        return Failure(hr);
      picture.pixels.resize(rows.size());
      for (UINT y = 0; y < height; ++y)
        std::copy_n(&rows[y * stride], stride, &picture.pixels[(height - 1 - y) * stride]);
    } else {
      // Everything else becomes 24-bit colour. Pixels with alpha keep the
      // colours the file stores (as a display without transparency shows
      // them): they are read as four bytes and the alpha byte dropped. Four
      // bytes also because Wine's converter makes them from every format (not
      // three from 5-6-5 pixels, for one).
      const bool four_bytes =
          IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) || IsEqualGUID(format, GUID_WICPixelFormat32bppBGR);
      Com<IWICFormatConverter> converter;
      IWICBitmapSource* source = frame;
      if (!four_bytes) {
        if (FAILED(hr = factory->CreateFormatConverter(converter.put())) ||
            FAILED(hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                              0.0, WICBitmapPaletteTypeCustom)))
          return Failure(hr);
        source = converter.get();
      }
      const uint32_t source_bytes = 4;
      const size_t source_stride = Stride(width, source_bytes * 8);
      std::vector<uint8_t> rows(source_stride * height);
      if (FAILED(hr = source->CopyPixels(nullptr, static_cast<UINT>(source_stride), static_cast<UINT>(rows.size()),
                                         rows.data())))
        return Failure(hr);
      picture.bitsPerPixel = 24;
      const size_t stride = Stride(width, 24);
      picture.pixels.assign(stride * height, 0);
      for (UINT y = 0; y < height; ++y) {
        const uint8_t* src = &rows[y * source_stride];
        uint8_t* dst = &picture.pixels[(height - 1 - y) * stride];
        for (UINT x = 0; x < width; ++x) std::copy_n(src + size_t{x} * source_bytes, 3, dst + size_t{x} * 3);
      }
    }
  } catch (const std::bad_alloc&) {
    return kErrOs;
  }
  out = std::move(picture);
  return kOk;
}

// The first picture of the file through the decoder of one container format.
int32_t DecodeWith(const GUID& container, std::span<const uint8_t> file, DecodedPicture& out) {
  if (file.empty() || file.size() > 0xFFFFFFFFu) return kErrFileFormat;
  ComScope com;
  if (!com.ok()) return kErrOs;
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return kErrOs;
  Com<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(stream.put())) ||
      FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()))))
    return Failure(hr);
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoder(container, nullptr, decoder.put()))) return kErrOs;
  if (FAILED(hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) return Failure(hr);
  // Only the first picture of an animated GIF.
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(hr = decoder->GetFrame(0, frame.put()))) return Failure(hr);
  const Screen screen = IsEqualGUID(container, GUID_ContainerFormatGif) ? GifScreen(decoder.get(), frame.get()) : Screen{};
  return DecodeFrame(factory.get(), frame.get(), screen, out);
}

}  // namespace

int32_t DecodeJpeg(std::span<const uint8_t> file, DecodedPicture& out) {
  return DecodeWith(GUID_ContainerFormatJpeg, file, out);
}

int32_t DecodeGif(std::span<const uint8_t> file, DecodedPicture& out) {
  return DecodeWith(GUID_ContainerFormatGif, file, out);
}

}  // namespace korvan::project
