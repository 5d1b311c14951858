// Picture files through the signature check and the default decoder: the
// BMP reader of our own, and libjpeg and giflib as we drive them. The first
// byte picks the type the extension would name (0 BMP, 1 JPEG, 2 GIF, 3 each
// in turn) and, in bit 2, packing.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/picture.h"

using namespace korvan;
using namespace korvan::project;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Convert(std::span<const uint8_t> file, PictureType type, uint32_t pack) {
  std::vector<uint8_t> record;
  const int32_t rc = ConvertPictureBytes(DefaultPictureDecoder(), file, type, pack, record);
  Check(rc == kOk || rc == kErrFileFormat || rc == kErrOs);
  if (rc != kOk) return false;
  Check(HasPictureSignature(file, type));
  Check(record.size() >= kPictureHeaderSize && LoadLe32(&record[4]) == record.size());
  const uint32_t width = LoadLe16(&record[10]), height = LoadLe16(&record[12]);
  const uint32_t bits = LoadLe16(&record[14]);
  Check(width >= 1 && height >= 1);
  if (pack == 0) {
    Check(bits == 1 || bits == 8 || bits == 24);
    const uint32_t entries = LoadLe32(&record[20]);
    Check(entries == (bits == 24 ? 0u : 1u << bits));
    Check(LoadLe32(&record[24]) == uint32_t{LoadLe16(&record[8])} * height);
  } else {
    Check(bits == 16 && LoadLe32(&record[28]) == kPicturePackedFlag);
    uint64_t pixels = 0;
    for (size_t i = kPictureHeaderSize; i + 3 <= record.size(); i += 3) pixels += record[i + 2] + 1u;
    Check(pixels == uint64_t{width} * height);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> file(data + 1, size - 1);
  const uint32_t pack = (data[0] >> 2) & 1;
  constexpr PictureType kTypes[] = {PictureType::kBmp, PictureType::kJpeg, PictureType::kGif};
  if (data[0] % 4 < 3) {
    Convert(file, kTypes[data[0] % 4], pack);
  } else {
    // The signatures exclude one another: no bytes are two pictures.
    int decoded = 0;
    for (PictureType type : kTypes) decoded += Convert(file, type, pack) ? 1 : 0;
    Check(decoded <= 1);
  }
  return 0;
}
