// The profile reader on the system's own private-profile functions.
#include "platform/profile_reader.h"

#include <windows.h>

namespace korvan::platform {
namespace {

// Not a value anybody writes: tells a missing key from an empty value.
constexpr char kMissing[] = "\x01korvan-missing\x01";

// The functions take a name without a directory to mean a file in the
// Windows directory; the reader means the current one, as every other file
// function does. And they would read a device or pipe named like a file:
// only a regular file on a disk is read.
bool FullPathOfRegularFile(const std::string& path, std::string* full) {
  if (path.empty()) return false;
  DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  full->assign(n, '\0');
  n = GetFullPathNameA(path.c_str(), n, full->data(), nullptr);
  if (n == 0 || n >= full->size()) return false;
  full->resize(n);
  // Pipes, and devices whatever directory their name is given in (NUL, or
  // COM1 in any folder), have full paths in the device namespace (\\.\);
  // \\?\ passes long paths of files on drives and shares. Nothing is opened
  // to find out: opening a pipe would connect to its server.
  if (full->rfind("\\\\.\\", 0) == 0) return false;
  if (full->rfind("\\\\?\\", 0) == 0) {
    const std::string rest = full->substr(4);
    const bool drive = rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\';
    if (!drive && rest.rfind("UNC\\", 0) != 0) return false;
  }
  const DWORD attributes = GetFileAttributesA(full->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

}  // namespace

std::optional<std::string> ProfileReader::Find(std::string_view section, std::string_view key) const {
  std::string file;
  if (!FullPathOfRegularFile(path_, &file)) return std::nullopt;
  const std::string section_text(section), key_text(key);
  // A value that fills the buffer may have been cut: read again with more room.
  std::string value(256, '\0');
  for (;;) {
    DWORD n = GetPrivateProfileStringA(section_text.c_str(), key_text.c_str(), kMissing, value.data(),
                                       static_cast<DWORD>(value.size()), file.c_str());
    if (n + 1 < value.size()) {
      value.resize(n);
      break;
    }
    if (value.size() >= (1u << 24)) return std::nullopt;
    value.assign(value.size() * 4, '\0');
  }
  if (value == kMissing) return std::nullopt;
  return value;
}

std::string ProfileReader::GetString(std::string_view section, std::string_view key,
                                     std::string_view fallback) const {
  std::optional<std::string> value = Find(section, key);
  return value ? std::move(*value) : std::string(fallback);
}

int32_t ProfileReader::GetInt(std::string_view section, std::string_view key, int32_t fallback) const {
  std::string file;
  if (!FullPathOfRegularFile(path_, &file)) return fallback;
  const std::string section_text(section), key_text(key);
  return static_cast<int32_t>(
      GetPrivateProfileIntA(section_text.c_str(), key_text.c_str(), fallback, file.c_str()));
}

}  // namespace korvan::platform
