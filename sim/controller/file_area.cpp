/*
 * Stores named byte files either in an in-memory map or, once UseDirectory succeeds, as regular
 * files in a directory. Every operation branches on whether directory_ is empty. In directory mode
 * each name is turned into a file name by EncodeName via PathOf, and List maps file names back
 * through DecodeName. DecodeName only accepts what EncodeName would produce, so each name has
 * exactly one file. RemoveAll and TotalBytes are built on List.
 */
#include "sim/controller/file_area.h"

#include <cstdio>
#include <system_error>

#include "sim/controller/block_transfers.h"
#include "sim/engine/protocol.h"
#include "transfer/host_files.h"

namespace korvan::sim {
namespace {

constexpr size_t kMaxFileName = 255;
// Returned when a file system call fails for any reason other than a missing file.
constexpr uint32_t kStatusStorage = 20006;

// A dot is kept only after the first byte, so no encoded name is hidden, "." or "..".
bool KeptAsIs(unsigned char c, bool first) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  if (c == '.') return !first;
  return c == '-' || c == '_' || c == '+' || c == ',' || c == '=' || c == '@';
}

// Only upper-case hex digits count, matching the %02X output of EncodeName, so "%2f" is rejected.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FileArea::EncodeName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (KeptAsIs(c, i == 0)) {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      // Four bytes hold "%", two hex digits and the terminator; a space becomes "%20" and "/"
      // becomes "%2F".
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  // The limit applies to the encoded length: a name of 100 spaces encodes to 300 bytes and is
  // refused.
  if (out.empty() || out.size() > kMaxFileName) return {};
  return out;
}

bool FileArea::DecodeName(const std::string& file_name, std::string* name) {
  std::string out;
  for (size_t i = 0; i < file_name.size(); ++i) {
    const char c = file_name[i];
    if (c != '%') {
      if (!KeptAsIs(static_cast<unsigned char>(c), i == 0)) return false;
      out += c;
      continue;
    }
    // A "%" needs two more characters after it.
    if (i + 2 >= file_name.size()) return false;
    const int high = HexValue(file_name[i + 1]), low = HexValue(file_name[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // The round trip rejects non-canonical forms: "%41" decodes to "A", but "A" encodes as "A", so
  // that file is not listed.
  if (out.empty() || EncodeName(out) != file_name) return false;
  *name = std::move(out);
  return true;
}

bool FileArea::UseDirectory(const std::filesystem::path& directory, std::string* error) {
  std::error_code ec;
  // Any creation error is ignored; is_directory alone decides whether the directory can be used.
  std::filesystem::create_directories(directory, ec);
  if (!std::filesystem::is_directory(directory, ec)) {
    *error = "cannot use " + directory.string() + " as a store directory";
    return false;
  }
  directory_ = directory;
  // Files held in memory until now are discarded, not moved into the directory.
  memory_.clear();
  return true;
}

uint32_t FileArea::PathOf(const std::string& name, std::filesystem::path* path) const {
  if (name.empty()) return kStatusBadArgument;
  const std::string file = EncodeName(name);
  // The name is already known to be non-empty, so an empty encoding can only mean it is too long.
  if (file.empty()) return kStatusNameTooLong;
  *path = directory_ / file;
  return kStatusOk;
}

uint32_t FileArea::CheckName(const std::string& name) const {
  if (name.empty()) return kStatusBadArgument;
  // In memory any non-empty name can be stored.
  if (directory_.empty()) return kStatusOk;
  std::filesystem::path path;
  return PathOf(name, &path);
}

uint32_t FileArea::Read(const std::string& name, std::vector<uint8_t>* bytes) const {
  if (directory_.empty()) {
    auto it = memory_.find(name);
    if (it == memory_.end()) return kStatusNoFile;
    *bytes = it->second;
    return kStatusOk;
  }
  std::filesystem::path path;
  if (uint32_t status = PathOf(name, &path); status != kStatusOk) return status;
  const int32_t rc = transfer::ReadWholeFile(path.c_str(), *bytes);
  if (rc == 0) return kStatusOk;
  // A missing file is passed on as kStatusNoFile; any other failure becomes kStatusStorage.
  return rc == kStatusNoFile ? kStatusNoFile : kStatusStorage;
}

uint32_t FileArea::Write(const std::string& name, std::span<const uint8_t> bytes) {
  if (directory_.empty()) {
    if (name.empty()) return kStatusBadArgument;
    memory_[name].assign(bytes.begin(), bytes.end());
    return kStatusOk;
  }
  std::filesystem::path path;
  if (uint32_t status = PathOf(name, &path); status != kStatusOk) return status;
  return transfer::WriteWholeFile(path.c_str(), bytes.data(), bytes.size()) == 0 ? kStatusOk : kStatusStorage;
}

uint32_t FileArea::Remove(const std::string& name) {
  if (directory_.empty()) return memory_.erase(name) ? kStatusOk : kStatusNoFile;
  std::filesystem::path path;
  if (uint32_t status = PathOf(name, &path); status != kStatusOk) return status;
  std::error_code ec;
  // A missing path or a directory under that name both count as no such file.
  if (!std::filesystem::is_regular_file(path, ec)) return kStatusNoFile;
  return std::filesystem::remove(path, ec) ? kStatusOk : kStatusStorage;
}

void FileArea::RemoveAll() {
  if (directory_.empty()) {
    memory_.clear();
    return;
  }
  // Failures are ignored, so files that cannot be removed stay behind.
  for (const Entry& e : List()) Remove(e.name);
}

std::optional<uint32_t> FileArea::Size(const std::string& name) const {
  if (directory_.empty()) {
    auto it = memory_.find(name);
    if (it == memory_.end()) return std::nullopt;
    return static_cast<uint32_t>(it->second.size());
  }
  std::filesystem::path path;
  if (PathOf(name, &path) != kStatusOk) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // Files of 4 GiB or more are treated as absent, as they are in List.
  if (ec || size > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(size);
}

std::vector<FileArea::Entry> FileArea::List() const {
  std::vector<Entry> entries;
  if (directory_.empty()) {
    for (const auto& [name, bytes] : memory_) entries.push_back({name, static_cast<uint32_t>(bytes.size())});
    return entries;
  }
  // A map orders the entries by name, as the in-memory map already does.
  std::map<std::string, uint32_t> found;
  std::error_code ec;
  // A listing error stops the scan, and the files found so far are still returned.
  for (std::filesystem::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name;
    if (!DecodeName(it->path().filename().string(), &name)) continue;
    const uintmax_t size = it->file_size(type_ec);
    if (type_ec || size > UINT32_MAX) continue;
    found[name] = static_cast<uint32_t>(size);
  }
  for (auto& [name, size] : found) entries.push_back({name, size});
  return entries;
}

uint64_t FileArea::TotalBytes() const {
  uint64_t total = 0;
  // In directory mode this rescans the directory on every call.
  for (const Entry& e : List()) total += e.size;
  return total;
}

}  // namespace korvan::sim
