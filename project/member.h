#pragma once
// Preparation of project members: each member kind becomes the content a
// package stores, together with its content hash.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvan::project {

struct PreparedMember {
  // The N content bytes. The package builder writes the zero byte that
  // follows every content itself.
  std::vector<uint8_t> content;
  uint32_t hash = 0;
};

// Prepares the member file at `path` as member kind `kind`; `picturePack`
// non-zero packs picture records. 0 or an error code (kErrNameTooLong,
// kErrFileOpen, kErrOs, kErrFileFormat, kErrFileLength, kErrKlbInvalid,
// kErrPlcNoCode, or a picture conversion error). `out` is written only on
// success.
int32_t PrepareMember(std::string_view path, uint8_t kind, uint32_t picturePack, PreparedMember& out);

// Rewrites BASIC source in place (comments, blanks and carriage returns
// dropped); stops at the length or the first zero byte. Returns the new
// length and writes a zero after the text when it shrank.
size_t NormaliseBasicText(std::span<uint8_t> text);
inline size_t NormaliseBasicText(std::span<char> text) {
  return NormaliseBasicText(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
}

// Hash of BASIC source as its normalised form reads; a text and its
// normalised form hash alike.
uint32_t ProgramTextHash(std::span<const uint8_t> text);
inline uint32_t ProgramTextHash(std::span<const char> text) {
  return ProgramTextHash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The code section of a compiled PLC program file and its StringHash.
// kErrNameTooLong, kErrFileOpen, kErrOs, kErrFileLength (under 68 bytes),
// kErrFileFormat (magic, sections past the end), kErrPlcNoCode.
int32_t ReadPlcCode(std::string_view path, std::vector<uint8_t>& code, uint32_t& hash);
// The same on a file already in memory; `file` is deciphered and decoded in
// place.
int32_t ExtractPlcCode(std::span<uint8_t> file, std::vector<uint8_t>& code, uint32_t& hash);

// The body of a compiled library file (everything after its 16-byte header,
// zero fill included) and the hash its header holds. kErrNameTooLong,
// kErrFileOpen, kErrOs, kErrKlbInvalid.
int32_t ReadLibraryBody(std::string_view path, std::vector<uint8_t>& body, uint32_t& hash);
// The same on a file already in memory; `file` is deciphered in place.
int32_t ExtractLibraryBody(std::span<uint8_t> file, std::vector<uint8_t>& body, uint32_t& hash);

}  // namespace korvan::project
