#pragma once
// File operations of the package and library builders beyond whole reads:
// a file's length, its head, and all-or-nothing writes. Paths are given in
// stored form and turned into the host's here.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvan::project {

// Length of a regular file; kErrFileOpen when it cannot be opened (missing,
// not a regular file, no permission).
int32_t HostFileLength(std::string_view path, uint64_t& length);

// Up to `count` bytes from the start of the file, and the file's length.
int32_t ReadHostFileHead(std::string_view path, size_t count, std::vector<uint8_t>& head, uint64_t& length);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`, so the file is either replaced whole or left as it was.
// kErrFileOpen when the file cannot be created or renamed, kErrOs when fewer
// bytes were written.
int32_t WriteHostFileReplacing(std::string_view path, std::span<const uint8_t> bytes);

}  // namespace korvan::project
