#pragma once
// Reads INI files ("private profiles") the way the system's own reader does,
// so that configuration and project files written for it read the same:
// - "[section]" and "key=value" lines; section and key names compare without
//   regard to case and without the white space around them;
// - the first matching section, and in it the first matching key, wins;
// - the value is everything after the first '=', trimmed of surrounding white
//   space, then stripped of one pair of matching surrounding quotes ('' or "");
//   there are no inline comments (';' inside a value is part of it);
// - values may be of any length; lines end with LF or CR LF.
// The file is read at every call, as the system reader does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvan::platform {

class ProfileReader {
 public:
  explicit ProfileReader(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // The value, or nullopt when the file, the section or the key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  // The value, or `fallback` when the file, the section or the key is missing.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback) const;

  // The value's leading integer: optional white space and sign, then decimal
  // digits (or hexadecimal after "0x"); 0 when the value does not start with
  // a number; `fallback` when the key is missing or its value is empty.
  // Wraps modulo 2^32 like the system reader.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t fallback) const;

  // The same lookup in file content already read.
  static std::optional<std::string> FindInText(std::string_view content, std::string_view section,
                                               std::string_view key);

 private:
  std::string path_;
};

}  // namespace korvan::platform
