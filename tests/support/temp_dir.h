#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvan::test {

// A new, empty directory "<prefix>-<random>" under the system's temporary
// directory (what mkdtemp does, on every system).
inline std::filesystem::path MakeTempDirectory(std::string_view prefix) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "-%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    std::filesystem::path path = base / (std::string(prefix) + suffix);
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path;
  }
  throw std::runtime_error("no temporary directory could be made");
}

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "korvan") : path_(MakeTempDirectory(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(std::string_view name) const { return (path_ / name).string(); }

  // Writes the bytes to a file in the directory and returns its path.
  std::string Write(std::string_view name, std::span<const uint8_t> bytes) const {
    const std::string file = File(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
  }
  std::string Write(std::string_view name, std::string_view text) const {
    return Write(name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace korvan::test
