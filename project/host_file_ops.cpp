/*
 * Host-file operations built on C stdio and std::filesystem. OpenRegular checks that the path
 * names a regular file, opens it and reports its size, and the length and head readers build on
 * it. Replacing writes to a uniquely named temporary beside the target, flushes and closes it,
 * then renames it over the target; on a failed write or rename the temporary is removed.
 */
#include "project/host_file_ops.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "frame/error_codes.h"
#include "project/host_file.h"

namespace korvan::project {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns kErrFileOpen for an empty path, a non-regular file, a failed open or a failed size
// query; on success the file stays open in `file`.
int32_t OpenRegular(std::string_view path, File& file, uint64_t& length) {
  const std::string host = HostPath(path);
  std::error_code ec;
  if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return kErrFileOpen;
  file.reset(std::fopen(host.c_str(), "rb"));
  if (!file) return kErrFileOpen;
  uintmax_t size = std::filesystem::file_size(host, ec);
  if (ec) return kErrFileOpen;
  length = size;
  return kOk;
}

// Names end in ".part-", eight hex digits from a per-thread random generator, a dash and a
// process-wide counter, so two calls in one process never repeat the counter part.
std::string TemporaryNameFor(const std::string& host) {
  static std::atomic<uint32_t> counter{0};
  thread_local std::minstd_rand rng{std::random_device{}()};
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".part-%08x-%u", static_cast<unsigned>(rng()),
                static_cast<unsigned>(counter.fetch_add(1)));
  return host + suffix;
}

}  // namespace

int32_t HostFileLength(std::string_view path, uint64_t& length) {
  File file;
  return OpenRegular(path, file, length);
}

int32_t ReadHostFileHead(std::string_view path, size_t count, std::vector<uint8_t>& head, uint64_t& length) {
  File file;
  if (int32_t rc = OpenRegular(path, file, length); rc != kOk) return rc;
  // Asks for the smaller of `count` and the length; a short read ends the loop early, and `head`
  // then holds only what arrived, still with kOk.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(count, length));
  std::vector<uint8_t> data(want);
  size_t done = 0;
  while (done < want) {
    size_t got = std::fread(data.data() + done, 1, want - done, file.get());
    if (got == 0) break;
    done += got;
  }
  data.resize(done);
  head.swap(data);
  return kOk;
}

int32_t WriteHostFileReplacing(std::string_view path, std::span<const uint8_t> bytes) {
  const std::string host = HostPath(path);
  if (host.empty()) return kErrFileOpen;
  std::error_code ec;
  // A directory at the target is refused before any temporary is made.
  if (std::filesystem::is_directory(host, ec)) return kErrFileOpen;
  std::string temp;
  File file;
  // Exclusive creation fails when a name already exists, so up to 16 fresh names are tried.
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp = TemporaryNameFor(host);
    // "x": never take over a file someone else is writing.
    file.reset(std::fopen(temp.c_str(), "wbx"));
  }
  if (!file) return kErrFileOpen;
  // Empty input skips fwrite but still yields an empty file that replaces the target.
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  bool ok = written == bytes.size();
  // Flush and close run even after a failed write so the handle is released; release hands the
  // pointer to fclose so the deleter does not close it a second time.
  ok = (std::fflush(file.get()) == 0) && ok;
  ok = (std::fclose(file.release()) == 0) && ok;
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return kErrOs;
  }
  std::filesystem::rename(temp, host, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return kErrFileOpen;
  }
  return kOk;
}

}  // namespace korvan::project
