#pragma once
// Host files named the way project files name them. Stored names use
// backslashes; on POSIX both "\" and "/" separate directories, and a path is
// turned into the host's form only when a file is opened. The reading and
// writing itself is the platform's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::project {

// Directory and member paths live in 272-byte buffers in the file formats'
// world; longer ones are refused with kErrNameTooLong where such a field
// holds them. Other paths (library sources and outputs, package outputs)
// may be as long as the system allows.
inline constexpr size_t kMaxPathChars = 271;

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The path as the host's file functions take it ("\" becomes "/" on POSIX).
std::string HostPath(std::string_view path);

// Reads a whole regular file. kErrFileOpen when it cannot be opened or is no
// regular file, kErrNameTooLong when the system refuses the path's length,
// kErrOs when it is over 32 bits long, memory runs out or fewer bytes arrive
// than its length. `bytes` is written only on success.
int32_t ReadHostFile(std::string_view path, std::vector<uint8_t>& bytes);

// Length of a regular file; kErrFileOpen when it cannot be opened (missing,
// not a regular file, no permission).
int32_t HostFileLength(std::string_view path, uint64_t& length);

// Up to `count` bytes from the start of the file, and the file's length.
int32_t ReadHostFileHead(std::string_view path, size_t count, std::vector<uint8_t>& head, uint64_t& length);

// Replaces the file whole or leaves it as it was (a symbolic link is written
// through to its target). kErrFileOpen when it cannot be created or exists
// and is no regular file, kErrNameTooLong when the system refuses the name,
// kErrOs when the bytes could not all be written.
int32_t WriteHostFileReplacing(std::string_view path, std::span<const uint8_t> bytes);

}  // namespace korvan::project
