// Host files on either end of a transfer: read whole before the first block,
// written whole (beside the target, then renamed over it) after the last.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "frame/error_codes.h"
#include "transfer/host_files.h"
#include "transfer/transfer_engine.h"

namespace korvan::transfer {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<uint32_t> counter{0};
  thread_local std::minstd_rand rng{std::random_device{}()};
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".part-%08x-%u", static_cast<unsigned>(rng()),
                static_cast<unsigned>(counter.fetch_add(1)));
  return path + suffix;
}

}  // namespace

int32_t ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
  if (!path || !*path) return kErrFileOpen;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return kErrFileOpen;
  File file(std::fopen(path, "rb"));
  if (!file) return kErrFileOpen;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return kErrFileOpen;
  // A transfer's length is 32 bits.
  if (size > UINT32_MAX) return kErrOs;
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return kErrOs;
  }
  if (!data.empty() && std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return kErrOs;
  bytes.swap(data);
  return kOk;
}

int32_t WriteWholeFile(const char* path, const uint8_t* bytes, size_t count) {
  if (!path || !*path) return kErrFileOpen;
  const std::string target(path);
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) return kErrFileOpen;
  std::string temp;
  File file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp = TemporaryNameFor(target);
    // "x": never take over a file someone else is writing.
    file.reset(std::fopen(temp.c_str(), "wbx"));
  }
  if (!file) return kErrFileOpen;
  bool ok = count == 0 || std::fwrite(bytes, 1, count, file.get()) == count;
  ok = std::fflush(file.get()) == 0 && ok;
  ok = std::fclose(file.release()) == 0 && ok;
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return kErrOs;
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return kErrFileOpen;
  }
  return kOk;
}

int32_t DownloadHostFile(ControllerConnection& c, uint16_t command, const char* path, const char* name) {
  if (!path) return kErrBadArgument;
  std::vector<uint8_t> bytes;
  if (int32_t rc = ReadWholeFile(path, bytes); rc != kOk) return rc;
  return DownloadBlocks(c, command, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), name);
}

int32_t UploadHostFile(ControllerConnection& c, uint16_t command, const char* path, const char* name) {
  if (!path) return kErrBadArgument;
  const TransferHold hold = HoldTransfer(c);
  uint32_t total = 0;
  if (int32_t rc = UploadBegin(c, command, &total, name); rc != kOk) return rc;
  // Not zeroed: only the bytes received are written out.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total == 0 ? 1 : total]);
  if (!buffer) return kErrOs;
  uint32_t received = 0;
  if (int32_t rc = UploadBlocks(c, command, buffer.get(), total, &received); rc != kOk) return rc;
  return WriteWholeFile(path, buffer.get(), received);
}

}  // namespace korvan::transfer
