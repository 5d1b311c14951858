/*
 * Parses and decodes firmware images in memory. ReadFirmwareHeader takes five little-endian fields
 * from the header, and PlanFirmware maps the type to a command, a mode, a decoding and whether the
 * image is sectioned. DecodeFirmwareImage works in place, and ReadFirmwareSections walks the
 * descriptor chain, checking bounds, names and checksums. The callers use them in that order. The
 * sections point into the image, so the image must outlive them.
 */
#include "transfer/firmware_image.h"

#include <cstring>

#include "commands/command_numbers.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/ksecure.h"

namespace korvan::transfer {
namespace {

constexpr uint32_t kTypePlain = 0;
constexpr uint32_t kTypeEnciphered = 1234;
constexpr uint32_t kTypePlainOther = 1235;
constexpr uint32_t kTypeSectioned = 2234;
// Part types span 65536 values, and the offset from 3234 becomes the mode: type 3240 gives mode 6.
constexpr uint32_t kTypePartFirst = 3234;
constexpr uint32_t kTypePartLast = 3234 + 0xFFFF;
constexpr uint8_t kSectionXor = 0x83;

}  // namespace

int32_t ReadFirmwareHeader(std::span<const uint8_t> file, FirmwareHeader* header) {
  if (file.size() < kFirmwareHeaderSize) return kErrFirmwareSize;
  header->hardware_id = LoadLe32(&file[0]);
  header->type = LoadLe32(&file[8]);
  header->image_length = LoadLe32(&file[12]);
  header->section_count = LoadLe32(&file[16]);
  header->table_length = LoadLe32(&file[20]);
  return kOk;
}

int32_t PlanFirmware(uint32_t type, FirmwarePlan* plan) {
  FirmwarePlan p;
  if (type == kTypePlain) {
    p.command = commands::kCmdDownFirmwareStream;
  } else if (type == kTypeEnciphered) {
    p.command = commands::kCmdDownFirmwareStream;
    p.decoding = FirmwareDecoding::kDecipher;
  } else if (type == kTypePlainOther) {
    p.command = commands::kCmdDownFirmwareStream1235;
  } else if (type == kTypeSectioned) {
    p.command = commands::kCmdDownFirmware;
    p.decoding = FirmwareDecoding::kXor;
    p.sectioned = true;
  } else if (type >= kTypePartFirst && type <= kTypePartLast) {
    p.command = commands::kCmdDownFirmwarePart;
    p.mode = static_cast<uint16_t>(type - kTypePartFirst);
    p.decoding = FirmwareDecoding::kDecipher;
  } else {
    // An unknown type reports kErrFirmwareSize, as the header's error list states.
    return kErrFirmwareSize;
  }
  *plan = p;
  return kOk;
}

int32_t DecodeFirmwareImage(FirmwareDecoding decoding, std::span<uint8_t> image) {
  switch (decoding) {
    case FirmwareDecoding::kNone:
      return kOk;
    case FirmwareDecoding::kXor:
      for (uint8_t& b : image) b ^= kSectionXor;
      return kOk;
    case FirmwareDecoding::kDecipher:
      // The block size is checked before deciphering starts, so a failing image is left untouched.
      if (image.size() % project::kKsecureBlockSize != 0) return kErrFileFormat;
      if (int32_t rc = project::KsecureDecipherBlocks(image); rc != kOk) return rc;
      return project::TwoMinusCode(image);
  }
  return kErrFirmwareSize;
}

uint32_t SectionChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  // Overflow wraps, which gives the sum modulo 2^32.
  for (uint8_t b : bytes) sum += b;
  return sum;
}

int32_t ReadFirmwareSections(std::span<const uint8_t> image, uint32_t count, uint32_t table_length,
                             std::vector<FirmwareSection>* sections, uint64_t* total) {
  const uint64_t size = image.size();
  // A table that reaches past the image would put the first section's data beyond it.
  if (count == 0 || table_length > size) return kErrFirmwareSize;
  std::vector<FirmwareSection> found;
  uint64_t at = 0;               // the current descriptor
  uint64_t data = table_length;  // the current section's data
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kSectionDescriptorSize > size) return kErrFirmwareSize;
    const uint8_t* d = image.data() + at;
    // Each descriptor holds the data length, the step to the next descriptor, the section word and
    // the checksum.
    const uint32_t length = LoadLe32(d);
    const uint32_t step = LoadLe32(d + 4);
    FirmwareSection s;
    s.word = LoadLe32(d + 8);
    s.checksum = LoadLe32(d + 12);
    const uint8_t* name = d + kSectionDescriptorSize;
    // The search for the name's zero is bounded by the end of the image, and no zero there is a
    // format error.
    const void* zero = std::memchr(name, 0, size - at - kSectionDescriptorSize);
    if (!zero) return kErrFirmwareSize;
    const size_t name_length = static_cast<const uint8_t*>(zero) - name;
    if (name_length > kMaxSectionNameChars) return kErrNameTooLong;
    s.name = std::string_view(reinterpret_cast<const char*>(name), name_length);
    // The values are 64-bit, so data + length cannot wrap.
    if (data + length > size) return kErrFileLength;
    s.data = image.subspan(data, length);
    if (SectionChecksum(s.data) != s.checksum) return kErrFileFormat;
    data += length;
    found.push_back(s);
    if (i + 1 < count) {
      // Descriptors follow one another: a step that does not pass this one's
      // name would chain back into it (and bound nothing).
      if (step < kSectionDescriptorSize + name_length + 1) return kErrFirmwareSize;
      at += step;
    }
  }
  // The data must end exactly at the image's end. For example, an image of 1000 bytes with a table
  // of 100 and sections of 500 and 400 passes, and the total is 900.
  if (data != size) return kErrFileLength;
  *total = data - table_length;
  // *sections changes only on success, and on any error it keeps its old contents.
  sections->swap(found);
  return kOk;
}

}  // namespace korvan::transfer
