/*
 * Forwards each host-file operation to the platform layer with the path turned into host form, and
 * maps the platform's result to a project error code through FileErrorCode.
 */
#include "project/host_file.h"

#include "frame/error_codes.h"
#include "frame/file_errors.h"
#include "platform/host_files.h"

namespace korvan::project {

std::string HostPath(std::string_view path) {
  std::string host(path);
#ifndef _WIN32
  // Only non-Windows hosts rewrite separators; dir\sub\a.bin becomes dir/sub/a.bin.
  for (char& c : host)
    if (c == '\\') c = '/';
#endif
  return host;
}

int32_t ReadHostFile(std::string_view path, std::vector<uint8_t>& bytes) {
  // Every length in the project formats is a 32-bit number.
  return FileErrorCode(platform::ReadRegularFile(HostPath(path), 0xFFFFFFFFu, bytes));
}

int32_t HostFileLength(std::string_view path, uint64_t& length) {
  return FileErrorCode(platform::RegularFileLength(HostPath(path), length));
}

int32_t ReadHostFileHead(std::string_view path, size_t count, std::vector<uint8_t>& head, uint64_t& length) {
  return FileErrorCode(platform::ReadRegularFileHead(HostPath(path), count, head, length));
}

int32_t WriteHostFileReplacing(std::string_view path, std::span<const uint8_t> bytes) {
  return FileErrorCode(platform::ReplaceFile(HostPath(path), bytes));
}

}  // namespace korvan::project
