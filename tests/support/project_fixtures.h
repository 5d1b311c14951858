#pragma once
// Member files for project-building tests: compiled PLC programs, operator
// panel files and PLC code records made the way the controller tools make
// them, plus small file helpers.
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/kpj_image.h"
#include "project/ksecure.h"

namespace korvan::test {

inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A compiled PLC program file: 68-byte header, four sections, the code; the
// first block enciphered, the rest two-minus coded.
inline std::vector<uint8_t> CompiledPlcFile(std::span<const uint8_t> code, std::array<uint32_t, 4> sections = {},
                                            uint16_t field26 = 1, const char* magic = "KPC") {
  uint32_t sectionBytes = sections[0] + sections[1] + sections[2] + sections[3];
  std::vector<uint8_t> file(68 + sectionBytes + code.size());
  std::memcpy(file.data(), magic, 4);
  StoreLe16(&file[26], field26);
  for (int i = 0; i < 4; ++i) StoreLe32(&file[36 + 4 * i], sections[i]);
  StoreLe32(&file[52], static_cast<uint32_t>(code.size()));
  for (uint32_t i = 0; i < sectionBytes; ++i) file[68 + i] = static_cast<uint8_t>(0xA0 + i % 7);
  if (!code.empty()) std::memcpy(&file[68 + sectionBytes], code.data(), code.size());
  project::KsecureEncipher(file.data());
  project::TwoMinusCode(file.data() + 32, static_cast<uint32_t>(file.size() - 32));
  return file;
}

// PLC code records: class 17, instruction, u16 length.
inline std::vector<uint8_t> PlcRecord(uint8_t instruction, uint16_t length, uint8_t recordClass = 17) {
  std::vector<uint8_t> r(length);
  if (length >= 4) {
    r[0] = recordClass;
    r[1] = instruction;
    StoreLe16(&r[2], length);
  }
  for (size_t i = 4; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
  return r;
}
inline std::vector<uint8_t> PlcNumberedLabel(int32_t number) {
  std::vector<uint8_t> r = PlcRecord(28, 16);
  r[9] = 11;
  StoreLe32(&r[12], static_cast<uint32_t>(number));
  return r;
}
inline std::vector<uint8_t> PlcNamedLabel(std::string_view name) {
  std::vector<uint8_t> r = PlcRecord(28, static_cast<uint16_t>((12 + name.size() + 1 + 3) & ~size_t{3}));
  r[9] = 50;
  std::memset(&r[12], 0, r.size() - 12);
  std::memcpy(&r[12], name.data(), name.size());
  return r;
}
inline void Append(std::vector<uint8_t>& to, std::span<const uint8_t> more) { to.insert(to.end(), more.begin(), more.end()); }

// An operator panel file as the panel editor stores it: two-minus coded.
inline std::vector<uint8_t> HmiFile(std::span<const uint8_t> content) {
  std::vector<uint8_t> file(content.begin(), content.end());
  project::TwoMinusCode(file);
  return file;
}

struct MemberSpec {
  std::string name;
  uint8_t kind;
  int8_t autoRun = -1;
};

// A project image in memory with the given records, sizes and hashes 0.
inline std::vector<uint8_t> KpjImageOf(const std::vector<MemberSpec>& members, uint32_t picturePack = 0) {
  std::vector<uint8_t> image(project::KpjImageLength(members.size()));
  project::WriteKpjHeader(image.data(), static_cast<uint16_t>(members.size()));
  StoreLe32(&image[project::kKpjOffPicturePack], picturePack);
  for (size_t i = 0; i < members.size(); ++i) {
    project::WriteKpjRecord(project::KpjRecord(image.data(), i), members[i].name, members[i].kind,
                            members[i].autoRun, 0, 0);
  }
  return image;
}

}  // namespace korvan::test
