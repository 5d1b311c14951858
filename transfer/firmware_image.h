#pragma once
// Firmware files: a 32-byte header and an image that the header's type says
// how to decode and how to send. Everything here works on bytes in memory
// and sends nothing, so that a file is judged whole before its first block
// goes out.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvan::transfer {

inline constexpr uint32_t kFirmwareHeaderSize = 32;
inline constexpr uint32_t kSectionDescriptorSize = 16;
// A section name and its zero must fit the section begin message's field.
inline constexpr uint32_t kMaxSectionNameChars = 1023;

struct FirmwareHeader {
  uint32_t hardware_id = 0;
  uint32_t type = 0;
  uint32_t image_length = 0;   // bytes after the header
  uint32_t section_count = 0;  // sectioned images
  uint32_t table_length = 0;   // sectioned images: descriptors before the first section's data
};

enum class FirmwareDecoding : uint8_t {
  kNone,
  kDecipher,  // every 32-byte block deciphered, then the two-minus coding
  kXor,       // every byte XOR 0x83
};

// How an image type goes to the controller.
struct FirmwarePlan {
  uint16_t command = 0;
  uint16_t mode = 0;
  FirmwareDecoding decoding = FirmwareDecoding::kNone;
  bool sectioned = false;
};

// One section of a decoded sectioned image; data points into the image.
struct FirmwareSection {
  uint32_t word = 0;
  uint32_t checksum = 0;
  std::string_view name;
  std::span<const uint8_t> data;
};

// The header's fields. 20018 when the file is shorter than the header.
int32_t ReadFirmwareHeader(std::span<const uint8_t> file, FirmwareHeader* header);

// Command, mode and decoding of an image type. 20018 for a type no
// controller takes.
int32_t PlanFirmware(uint32_t type, FirmwarePlan* plan);

// Decodes the image in place. 20011 when a deciphered image is not whole
// 32-byte blocks (its last block would reach past the image); the image is
// then untouched.
int32_t DecodeFirmwareImage(FirmwareDecoding decoding, std::span<uint8_t> image);

// The sections of a decoded sectioned image (the bytes after the header):
// `count` descriptors chained from the image's start, the sections' data
// one after another from `table_length` on.
//   20018  no sections, or a descriptor (with its name's zero) that does not
//          lie within the image, or data that starts beyond it
//   20013  a section name longer than the section begin message holds
//   20011  a section whose bytes do not add up to its checksum
//   20012  sections that run past the image, or table and sections that do
//          not fill it exactly
// total receives the sum of the section lengths on success.
int32_t ReadFirmwareSections(std::span<const uint8_t> image, uint32_t count, uint32_t table_length,
                             std::vector<FirmwareSection>* sections, uint64_t* total);

// The sum of the bytes as unsigned values, modulo 2^32.
uint32_t SectionChecksum(std::span<const uint8_t> bytes);

}  // namespace korvan::transfer
