#pragma once
// One area of the simulated controller's storage (3Files, controller files,
// flash blocks, RAM files, firmware): named files, held in memory or, with a
// directory, as the regular files in it, so that a user can look at what
// arrived and a test can put files there for the host to upload.
//
// In a directory, a name becomes a file name by keeping letters, digits and
// "-_.+,=@" and writing every other byte (a leading dot, separators, control
// characters) as %XX; a name whose file name would exceed the file system's
// 255 bytes is refused. Files are replaced whole (written beside, then
// renamed); hidden files and names that do not decode are not listed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvan::sim {

inline constexpr uint32_t kStatusNameTooLong = 20013;

class FileArea {
 public:
  struct Entry {
    std::string name;
    uint32_t size = 0;
  };

  // Keeps files in `directory` from now on (created when missing). False with
  // a reason when it cannot be used.
  bool UseDirectory(const std::filesystem::path& directory, std::string* error);
  const std::filesystem::path& directory() const { return directory_; }

  // 0, or the status a controller refuses with: 20014 no such file, 20013 a
  // name the directory cannot hold, 20002 an empty name, 20006 the file
  // system failed.
  uint32_t CheckName(const std::string& name) const;
  uint32_t Read(const std::string& name, std::vector<uint8_t>* bytes) const;
  uint32_t Write(const std::string& name, std::span<const uint8_t> bytes);
  uint32_t Remove(const std::string& name);
  void RemoveAll();
  std::optional<uint32_t> Size(const std::string& name) const;
  // Every file, ordered by name.
  std::vector<Entry> List() const;
  uint64_t TotalBytes() const;

  // The file name a name is kept under, or empty when it cannot be.
  static std::string EncodeName(const std::string& name);
  // The name a file name stands for; false when it is not one EncodeName
  // makes.
  static bool DecodeName(const std::string& file_name, std::string* name);

 private:
  uint32_t PathOf(const std::string& name, std::filesystem::path* path) const;

  std::filesystem::path directory_;
  std::map<std::string, std::vector<uint8_t>> memory_;
};

}  // namespace korvan::sim
