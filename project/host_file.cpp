#include "project/host_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "frame/error_codes.h"

namespace korvan::project {

std::string HostPath(std::string_view path) {
  std::string host(path);
#ifndef _WIN32
  for (char& c : host)
    if (c == '\\') c = '/';
#endif
  return host;
}

int32_t ReadHostFile(std::string_view path, std::vector<uint8_t>& bytes) {
  if (path.size() > kMaxPathChars) return kErrNameTooLong;
  const std::string host = HostPath(path);
  std::error_code ec;
  // Directories open on POSIX, and a pipe or device would block or never end.
  if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return kErrFileOpen;
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(host.c_str(), "rb"));
  if (!file) return kErrFileOpen;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return kErrOs;
  const long length = std::ftell(file.get());
  if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return kErrOs;
  // Every length in the project formats is a 32-bit number.
  if (static_cast<unsigned long>(length) > 0xFFFFFFFFul) return kErrOs;
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return kErrOs;
  }
  if (!data.empty() && std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return kErrOs;
  bytes = std::move(data);
  return kOk;
}

}  // namespace korvan::project
