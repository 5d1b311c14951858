#pragma once
// Project images made from project files (.kpj, INI text) or from a single
// program file, and their completion with every member's stored size and
// hash as a package would hold them.
#include <cstdint>
#include <string_view>

namespace korvan::project {

// The member kind a path's extension names (a ".klb" file is opened for its
// library kind); 255 for any other extension.
uint8_t KindOfFile(std::string_view path);

// A number as project files hold it: optional white space and sign, decimal
// digits up to the first other character; 0 without digits. Saturates at
// the limits of 32 bits.
int32_t ProjectNumber(std::string_view text);

// One record for a ".bas" or ".plc" file. `directory` (272 bytes, may be
// null) receives the file's directory.
int32_t MakeOneFileKpj(uint8_t* image, char* directory, std::string_view path);

// The records a ".kpj" project file lists, with size and hash 0. `image` must
// hold 64 + 36 n bytes for the n it lists (at most 1000).
int32_t MakeMultiFileKpj(uint8_t* image, char* directory, std::string_view path);

// Fills in the stored size and hash of every record in place; the members are
// `directory` followed by their names, with no separator added.
int32_t MakeRealKpjMem(std::string_view directory, uint8_t* image);

// Reads a binary project image file, completes it with the members beside
// it and copies it to `out`. kErrBufferTooSmall when it does not fit.
int32_t MakeRealKpj(std::string_view path, uint8_t* out, uint32_t size);

}  // namespace korvan::project
