// Whole host files on Windows: handles checked to be disk files, and the
// replacing writer's rename through MoveFileEx. Links (symbolic links,
// junctions) are followed by the system when the target is opened; the
// final path it reports is what gets replaced.
#include <windows.h>

#include "platform/host_files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <random>

namespace korvan::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }
  HANDLE release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// A name longer than a file system takes is refused in several ways, or
// just not found.
constexpr size_t kNameMax = 255;
FileStatus OpenError(DWORD error, const std::string& path) {
  if (error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BUFFER_OVERFLOW) return FileStatus::kNameTooLong;
  size_t start = 0;
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '\\' || path[at] == '/') {
      if (at - start > kNameMax) return FileStatus::kNameTooLong;
      start = at + 1;
    }
  }
  return FileStatus::kCannotOpen;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A path as the system's wide functions take it: absolute, and with the
// long-path prefix where it is longer than the old limit, so that any
// length the file system allows works.
std::wstring SystemPath(const std::string& path) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 0) return L"";
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  DWORD m = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (m == 0) return wide;
  std::wstring full(m, L'\0');
  m = GetFullPathNameW(wide.c_str(), m, full.data(), nullptr);
  if (m == 0 || m >= full.size()) return wide;
  full.resize(m);
  if (full.size() < MAX_PATH - 12 || full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A disk file that is no directory: what a regular file is here.
bool IsRegular(HANDLE h, uint64_t* length) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (length) *length = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return true;
}

// Pipes, and devices whatever directory their name is given in (NUL, or
// COM1 in any folder), have full paths in the device namespace; \\?\ passes
// long paths of files on drives and shares. Told without opening anything:
// opening a pipe would connect to its server, opening a port set its lines.
bool InDeviceNamespace(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.assign(n, '\0');
    n = GetFullPathNameA(path.c_str(), n, full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return false;
  full.resize(n);
  if (full.rfind("\\\\.\\", 0) == 0) return true;
  if (full.rfind("\\\\?\\", 0) == 0) {
    const std::string rest = full.substr(4);
    const bool drive = rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\';
    return !drive && rest.rfind("UNC\\", 0) != 0;
  }
  return false;
}

// Opening a directory needs a flag it is not given, and a pipe or device is
// told apart by its type once open.
FileStatus OpenRegular(const std::string& path, Handle& handle, uint64_t& length) {
  if (path.empty() || InDeviceNamespace(path)) return FileStatus::kCannotOpen;
  Handle opened(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!opened.valid()) return OpenError(GetLastError(), path);
  if (!IsRegular(opened.get(), &length)) return FileStatus::kCannotOpen;
  handle.reset(opened.release());
  return FileStatus::kOk;
}

size_t ReadFully(HANDLE h, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h, out + done, ask, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

bool WriteFully(HANDLE h, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h, bytes + done, ask, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

// ".kvn-" and 16 hex digits and a counter: far below any name limit.
std::string TemporaryNameIn(const std::string& directory) {
  static std::atomic<uint32_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char name[48];
  std::snprintf(name, sizeof name, ".kvn-%016llx-%u.tmp", static_cast<unsigned long long>(rng()),
                static_cast<unsigned>(counter.fetch_add(1)));
  return directory + name;
}

}  // namespace

FileStatus RegularFileLength(const std::string& path, uint64_t& length) {
  Handle h;
  return OpenRegular(path, h, length);
}

FileStatus ReadRegularFile(const std::string& path, uint64_t maxLength, std::vector<uint8_t>& bytes) {
  Handle h;
  uint64_t length = 0;
  if (const FileStatus s = OpenRegular(path, h, length); s != FileStatus::kOk) return s;
  if (length > maxLength || length > SIZE_MAX) return FileStatus::kTooLarge;
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return FileStatus::kNoMemory;
  }
  if (ReadFully(h.get(), data.data(), data.size()) != data.size()) return FileStatus::kIoError;
  bytes.swap(data);
  return FileStatus::kOk;
}

FileStatus ReadRegularFileHead(const std::string& path, size_t count, std::vector<uint8_t>& head,
                               uint64_t& length) {
  Handle h;
  if (const FileStatus s = OpenRegular(path, h, length); s != FileStatus::kOk) return s;
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(std::min<uint64_t>(count, length)));
  } catch (const std::bad_alloc&) {
    return FileStatus::kNoMemory;
  }
  data.resize(ReadFully(h.get(), data.data(), data.size()));
  head.swap(data);
  return FileStatus::kOk;
}

FileStatus ReplaceFile(const std::string& path, std::span<const uint8_t> bytes) {
  if (path.empty()) return FileStatus::kCannotOpen;
  if (InDeviceNamespace(path)) return FileStatus::kNotRegular;
  std::wstring target = SystemPath(path);
  if (target.empty()) return FileStatus::kCannotOpen;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  {
    // No access asked: the existing object is only looked at. The backup
    // flag lets a directory open, so that it can be refused as one.
    Handle existing(CreateFileW(target.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
    if (existing.valid()) {
      if (!IsRegular(existing.get(), nullptr)) return FileStatus::kNotRegular;
      // Through every link to the file itself.
      std::wstring final_path(1024, L'\0');
      DWORD n = GetFinalPathNameByHandleW(existing.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                          FILE_NAME_NORMALIZED);
      if (n >= final_path.size()) {
        final_path.assign(n + 1, L'\0');
        n = GetFinalPathNameByHandleW(existing.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                      FILE_NAME_NORMALIZED);
      }
      if (n > 0 && n < final_path.size()) target.assign(final_path.data(), n);
      BY_HANDLE_FILE_INFORMATION info{};
      if (GetFileInformationByHandle(existing.get(), &info)) attributes = info.dwFileAttributes;
    } else if (GetLastError() == ERROR_FILENAME_EXCED_RANGE) {
      return FileStatus::kNameTooLong;
    }
  }
  const size_t separator = target.find_last_of(L"\\/");
  if (separator == std::wstring::npos || separator + 1 == target.size()) return FileStatus::kCannotOpen;
  const std::wstring directory = target.substr(0, separator + 1);
  // The file systems' limit for one name: refused here rather than at the
  // rename.
  if (target.size() - directory.size() > kNameMax) return FileStatus::kNameTooLong;

  std::wstring temp;
  Handle h;
  for (int attempt = 0; attempt < 16 && !h.valid(); ++attempt) {
    const std::string name = TemporaryNameIn("");
    temp = directory + std::wstring(name.begin(), name.end());
    // CREATE_NEW: never take over a file someone else is writing.
    h.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid() && GetLastError() != ERROR_FILE_EXISTS) return OpenError(GetLastError(), path);
  }
  if (!h.valid()) return FileStatus::kCannotOpen;
  bool ok = WriteFully(h.get(), bytes.data(), bytes.size());
  ok = FlushFileBuffers(h.get()) && ok;
  h.reset();
  if (!ok) {
    DeleteFileW(temp.c_str());
    return FileStatus::kIoError;
  }
  // A read-only file is replaced as on POSIX (the directory decides), and
  // keeps being read-only, hidden or whatever else it was.
  const bool restore = attributes != INVALID_FILE_ATTRIBUTES && attributes != FILE_ATTRIBUTE_NORMAL;
  if (restore && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temp.c_str());
    if (restore) SetFileAttributesW(target.c_str(), attributes);
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD a = GetFileAttributesW(target.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return FileStatus::kNotRegular;
    }
    return OpenError(error, path);
  }
  if (restore) SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY});
  return FileStatus::kOk;
}

}  // namespace korvan::platform
