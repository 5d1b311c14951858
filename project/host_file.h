#pragma once
// Host files named the way project files name them. Stored names use
// backslashes; on POSIX both "\" and "/" separate directories, and a path is
// turned into the host's form only when a file is opened.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::project {

// Directory and member paths live in 272-byte buffers in the file formats'
// world; longer ones are refused with kErrNameTooLong.
inline constexpr size_t kMaxPathChars = 271;

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The path as the host's file functions take it ("\" becomes "/" on POSIX).
std::string HostPath(std::string_view path);

// Reads a whole file. kErrNameTooLong for a path over kMaxPathChars,
// kErrFileOpen when it cannot be opened, kErrOs when memory runs out or fewer
// bytes arrive than the file's length. `bytes` is written only on success.
int32_t ReadHostFile(std::string_view path, std::vector<uint8_t>& bytes);

}  // namespace korvan::project
