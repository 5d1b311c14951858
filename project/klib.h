#pragma once
// Compiled libraries (.klb): a 16-byte header (magic, body length, content
// hash, 0) and the body, zero-filled to whole 32-byte blocks and enciphered
// with the Ksecure cipher. A BASIC library holds normalised BASIC text, a PLC
// library the code section of a compiled PLC program.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::project {

inline constexpr size_t kLibraryHeaderSize = 16;

// Makes the library file `klibPath` from a ".bas" or ".plc" source: written
// whole or not at all. kErrFileFormat for another source, kErrNameTooLong,
// kErrFileOpen, kErrOs and the compiled PLC program reader's errors.
int32_t MakeKlib(std::string_view sourcePath, std::string_view klibPath);

// The unenciphered library image of normalised BASIC text / of PLC code.
std::vector<uint8_t> BasicKlibImage(std::span<const uint8_t> normalisedText, uint32_t hash);
std::vector<uint8_t> PlcKlibImage(std::span<const uint8_t> code, uint32_t hash);

// The library kind of a file: 2 (BASIC) or 3 (PLC). kErrFileOpen; kErrOs when
// its first 32 bytes cannot be read; kErrKlbInvalid when it is not a whole
// number of blocks or shows no library magic.
int32_t GetKlibFileType(std::string_view path, int32_t& kind);

// What a library makes visible: the "global" lines of a BASIC library, or a
// "LBL" line for every label of a PLC library. The text is cut to fit `size`
// bytes with its terminating zero, and the rest of `out` is zeroed.
int32_t GetKlibGlobalDefine(std::string_view path, char* out, uint32_t size);

// The same on a library file held in memory; `file` is deciphered in place.
// The result is the whole text, not yet cut to an output size.
int32_t KlibGlobalDefine(std::span<uint8_t> file, std::string& text);

}  // namespace korvan::project
