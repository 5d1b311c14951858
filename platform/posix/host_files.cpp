/*
 * Reads whole regular files and replaces files all at once through POSIX calls. Opening goes
 * through OpenRegular, which accepts only regular files and reports their length, and reads loop
 * over short reads. ReplaceFile follows links to the real target, writes a uniquely named
 * temporary file beside it, syncs it, and renames it over the target. An Fd object owns each
 * descriptor and closes it on every return path.
 */
#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <random>

namespace korvan::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes any descriptor already held before taking the new one.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Hands the descriptor over without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

FileStatus OpenError(int error) { return error == ENAMETOOLONG ? FileStatus::kNameTooLong : FileStatus::kCannotOpen; }

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
FileStatus OpenRegular(const std::string& path, Fd& fd, uint64_t& length) {
  if (path.empty()) return FileStatus::kCannotOpen;
  // Held in its own Fd and moved into the caller's only on success, so a failed open leaves `fd`
  // untouched.
  Fd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (opened.get() < 0) return OpenError(errno);
  struct stat st {};
  // A directory, pipe or device can be opened but is refused here.
  if (::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileStatus::kCannotOpen;
  // The length comes from the moment of opening; later growth is not read.
  length = static_cast<uint64_t>(st.st_size);
  fd.reset(opened.release());
  return FileStatus::kOk;
}

// Reads exactly `count` bytes unless the file ends first.
size_t ReadFully(int fd, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd, out + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    // A zero return means end of file; an error also stops the loop, and the caller sees the short
    // count.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool WriteFully(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin.
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

std::string DirectoryPart(const std::string& path) {
  // "logs/a.txt" gives "logs/"; a bare name gives "", which later calls treat as the current
  // directory.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a write to `path` lands in: symbolic links followed to the end
// of the chain, also when the last one points at nothing yet.
FileStatus ResolveLinks(const std::string& path, std::string& target) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A missing file is not an error: the end of a dangling link becomes the file to create.
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return OpenError(errno);
    } else if (S_ISLNK(st.st_mode)) {
      // The buffer is one byte longer than the link should need (256 when the size reads 0), so a
      // result that fills it means truncation and is refused.
      std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
      if (n <= 0 || static_cast<size_t>(n) >= link.size()) return FileStatus::kCannotOpen;
      link.resize(static_cast<size_t>(n));
      // A relative link counts from the link's own directory: "/etc/x" pointing at "y" gives
      // "/etc/y".
      current = link[0] == '/' ? link : DirectoryPart(current) + link;
      continue;
    }
    target = current;
    return FileStatus::kOk;
  }
  return FileStatus::kCannotOpen;  // a loop of links
}

// ".kvn-" and 16 hex digits and a counter: far below any name limit.
std::string TemporaryNameIn(const std::string& directory) {
  // A per-thread random value plus a process-wide counter keeps names apart across threads and
  // processes; O_EXCL catches any collision left.
  static std::atomic<uint32_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char name[48];
  std::snprintf(name, sizeof name, ".kvn-%016llx-%u.tmp", static_cast<unsigned long long>(rng()),
                static_cast<unsigned>(counter.fetch_add(1)));
  return directory + name;
}

}  // namespace

FileStatus RegularFileLength(const std::string& path, uint64_t& length) {
  Fd fd;
  return OpenRegular(path, fd, length);
}

FileStatus ReadRegularFile(const std::string& path, uint64_t maxLength, std::vector<uint8_t>& bytes) {
  Fd fd;
  uint64_t length = 0;
  if (const FileStatus s = OpenRegular(path, fd, length); s != FileStatus::kOk) return s;
  // The SIZE_MAX test matters where size_t is narrower than 64 bits.
  if (length > maxLength || length > SIZE_MAX) return FileStatus::kTooLarge;
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return FileStatus::kNoMemory;
  }
  // A file that shrank after fstat yields kIoError.
  if (ReadFully(fd.get(), data.data(), data.size()) != data.size()) return FileStatus::kIoError;
  // The swap writes `bytes` only once the whole read has succeeded.
  bytes.swap(data);
  return FileStatus::kOk;
}

FileStatus ReadRegularFileHead(const std::string& path, size_t count, std::vector<uint8_t>& head,
                               uint64_t& length) {
  Fd fd;
  if (const FileStatus s = OpenRegular(path, fd, length); s != FileStatus::kOk) return s;
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(std::min<uint64_t>(count, length)));
  } catch (const std::bad_alloc&) {
    return FileStatus::kNoMemory;
  }
  // A file that shrank since opening gives fewer bytes, not an error.
  data.resize(ReadFully(fd.get(), data.data(), data.size()));
  head.swap(data);
  return FileStatus::kOk;
}

FileStatus ReplaceFile(const std::string& path, std::span<const uint8_t> bytes) {
  if (path.empty()) return FileStatus::kCannotOpen;
  std::string target;
  if (const FileStatus s = ResolveLinks(path, target); s != FileStatus::kOk) return s;
  // A new file starts from 0666, which the umask narrows.
  mode_t mode = 0666;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    // A device, pipe or directory is never replaced by a file.
    if (!S_ISREG(st.st_mode)) return FileStatus::kNotRegular;
    // Keeps the existing permission and special mode bits for the new file.
    mode = st.st_mode & 07777;
  } else if (errno == ENAMETOOLONG) {
    return FileStatus::kNameTooLong;
  }
  // A name the directory cannot hold fails here rather than at the rename.
  const std::string directory = DirectoryPart(target);
  const std::string name = target.substr(directory.size());
  const long nameMax = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  if (name.empty()) return FileStatus::kCannotOpen;
  // A limit of zero or less means none is known, and the test is skipped.
  if (nameMax > 0 && name.size() > static_cast<size_t>(nameMax)) return FileStatus::kNameTooLong;

  std::string temp;
  Fd fd;
  // Only a name clash (EEXIST) tries another name; any other failure returns at once.
  for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
    temp = TemporaryNameIn(directory);
    // O_EXCL: never take over a file someone else is writing.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.get() < 0 && errno != EEXIST) return OpenError(errno);
  }
  if (fd.get() < 0) return FileStatus::kCannotOpen;
  // The umask applied at creation; a replaced file keeps its own bits.
  if (mode != 0666) (void)::fchmod(fd.get(), mode);
  bool ok = WriteFully(fd.get(), bytes.data(), bytes.size());
  // The data reaches the disk before the rename makes it visible; each step runs even after an
  // earlier failure, so the descriptor is always closed.
  ok = ::fsync(fd.get()) == 0 && ok;
  ok = ::close(fd.release()) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return FileStatus::kIoError;
  }
  // On one file system rename replaces the target in a single step, so readers never see a partial
  // file.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    // A directory in the way of the target, or a path part that is not a directory, counts as
    // kNotRegular.
    return error == EISDIR || error == ENOTDIR ? FileStatus::kNotRegular : OpenError(error);
  }
  return FileStatus::kOk;
}

}  // namespace korvan::platform
