// Firmware files on arbitrary bytes: the header, the type's decoding and the
// section descriptor chain. Nothing may be read or written outside the file,
// and a chain the reader accepts must lie within it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transfer/firmware_image.h"

using namespace korvan::transfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  FirmwareHeader header;
  if (ReadFirmwareHeader(file, &header) != 0) return 0;
  FirmwarePlan plan;
  if (PlanFirmware(header.type, &plan) != 0) return 0;
  std::span<uint8_t> image(file.data() + kFirmwareHeaderSize, file.size() - kFirmwareHeaderSize);
  if (DecodeFirmwareImage(plan.decoding, image) != 0) return 0;
  // The header's own counts, and the whole image read as a sectioned one
  // whatever its type, so that the chain reader sees every input.
  std::vector<FirmwareSection> sections;
  uint64_t total = 0;
  if (ReadFirmwareSections(image, header.section_count, header.table_length, &sections, &total) == 0) {
    uint64_t sum = 0;
    for (const FirmwareSection& s : sections) {
      if (s.data.data() < image.data() || s.data.data() + s.data.size() > image.data() + image.size()) std::abort();
      if (SectionChecksum(s.data) != s.checksum) std::abort();
      sum += s.data.size();
    }
    if (sum != total || header.table_length + total != image.size()) std::abort();
  }
  return 0;
}
