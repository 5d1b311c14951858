#pragma once
// Whole host files: the one reader of regular files and the one writer that
// replaces a file all at once. Paths are in the host's own form.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// <windows.h> makes ReplaceFile a macro for the system's ReplaceFileA, which
// would rename this one wherever both are seen.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

namespace korvan::platform {

enum class FileStatus {
  kOk,
  kCannotOpen,   // missing, no permission, or (reading) not a regular file
  kNotRegular,   // an output that exists and is a directory, pipe, device, …
  kNameTooLong,  // the system refuses the path's length
  kTooLarge,     // longer than the caller's limit
  kNoMemory,
  kIoError,      // fewer bytes read or written than asked
};

// Opens a regular file once, never waiting on a pipe or device.
// kCannotOpen for anything else.
FileStatus RegularFileLength(const std::string& path, uint64_t& length);

// The whole file; kTooLarge when it is longer than `maxLength`. `bytes` is
// written only on success.
FileStatus ReadRegularFile(const std::string& path, uint64_t maxLength, std::vector<uint8_t>& bytes);

// Up to `count` bytes from the start, and the file's length.
FileStatus ReadRegularFileHead(const std::string& path, size_t count, std::vector<uint8_t>& head,
                               uint64_t& length);

// Writes the bytes to a temporary file beside the target and renames it over
// the target, so that readers see the old file or the new one whole, never a
// part. A symbolic link is followed: its target is replaced and the link
// stays. An existing target that is not a regular file is refused
// (kNotRegular) and left alone. The temporary name is short whatever the
// target's, so that any name the system allows can be written. A replaced
// file keeps its permission bits.
FileStatus ReplaceFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace korvan::platform
