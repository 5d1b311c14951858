#pragma once
// Firmware files as a vendor would ship them, built from the image a
// controller should end up with: the header, then the image encoded the way
// its type names (enciphered and coded, XOR 0x83, or as it is). Written
// from the file format, not from the library's reader.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/ksecure.h"

namespace korvan::testsupport {

struct FirmwareSectionSpec {
  std::vector<uint8_t> data;
  uint32_t word = 0;
  std::string name;
};

// The decoded body of a sectioned image: the descriptor chain (each
// descriptor followed by its name and zero, then `padding` spare bytes), then
// the sections' data. table_length receives the chain's length.
inline std::vector<uint8_t> SectionedBody(const std::vector<FirmwareSectionSpec>& sections, uint32_t* table_length,
                                          uint32_t padding = 3) {
  std::vector<uint8_t> table, data;
  for (const FirmwareSectionSpec& s : sections) {
    const uint32_t step = static_cast<uint32_t>(16 + s.name.size() + 1 + padding);
    const size_t at = table.size();
    table.resize(at + step, 0);
    StoreLe32(&table[at], static_cast<uint32_t>(s.data.size()));
    StoreLe32(&table[at + 4], step);
    StoreLe32(&table[at + 8], s.word);
    uint32_t sum = 0;
    for (uint8_t b : s.data) sum += b;
    StoreLe32(&table[at + 12], sum);
    std::copy(s.name.begin(), s.name.end(), table.begin() + static_cast<std::ptrdiff_t>(at + 16));
    data.insert(data.end(), s.data.begin(), s.data.end());
  }
  *table_length = static_cast<uint32_t>(table.size());
  table.insert(table.end(), data.begin(), data.end());
  return table;
}

// A whole firmware file of `type` whose decoded image is `image`. Deciphered
// types need whole 32-byte blocks (the caller pads). section_count and
// table_length go into the header as given.
inline std::vector<uint8_t> FirmwareFile(uint32_t type, uint32_t hardware_id, std::vector<uint8_t> image,
                                         uint32_t section_count = 0, uint32_t table_length = 0) {
  const bool deciphered = type == 1234 || (type >= 3234 && type <= 3234 + 0xFFFF);
  if (deciphered) {
    project::TwoMinusCode(image.data(), static_cast<uint32_t>(image.size()));
    for (size_t at = 0; at + 32 <= image.size(); at += 32) project::KsecureEncipher(&image[at]);
  } else if (type == 2234) {
    for (uint8_t& b : image) b ^= 0x83;
  }
  std::vector<uint8_t> file(32 + image.size(), 0);
  StoreLe32(&file[0], hardware_id);
  StoreLe32(&file[4], 0xA5A5A5A5);
  StoreLe32(&file[8], type);
  StoreLe32(&file[12], static_cast<uint32_t>(image.size()));
  StoreLe32(&file[16], section_count);
  StoreLe32(&file[20], table_length);
  std::copy(image.begin(), image.end(), file.begin() + 32);
  return file;
}

}  // namespace korvan::testsupport
