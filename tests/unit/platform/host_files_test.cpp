// The one reader of regular files and the one all-or-nothing writer, on real
// files, links, pipes and devices.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "support/temp_dir.h"

namespace korvan::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Turns text into the byte vectors that ReplaceFile and ReadRegularFile take and fill, so
// expectations can be written as string literals.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Reads in binary mode so the bytes compared are exactly those on disk, with no newline
// translation on Windows; a file that cannot be opened reads as an empty string.
std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything in the directory: no temporary file may stay behind.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before a test compares them with a
  // fixed, sorted list; a temporary file left behind would show up as an extra name.
  std::sort(names.begin(), names.end());
  return names;
}

// The second content is longer than the first and the third is empty, so a write that only
// overwrote in place without truncating would leave old bytes behind; the final listing shows that
// only out.kpk exists.
TEST(ReplaceFile, CreatesAndReplacesWhole) {
  TempDir dir("korvan-files");
  const std::string path = dir.File("out.kpk");
  ASSERT_EQ(ReplaceFile(path, Bytes("first")), FileStatus::kOk);
  EXPECT_EQ(Content(path), "first");
  ASSERT_EQ(ReplaceFile(path, Bytes("second, longer")), FileStatus::kOk);
  EXPECT_EQ(Content(path), "second, longer");
  ASSERT_EQ(ReplaceFile(path, {}), FileStatus::kOk);
  EXPECT_EQ(Content(path), "");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.kpk"});
}

#if !defined(_WIN32)
TEST(ReplaceFile, WritesThroughSymbolicLinks) {
  TempDir dir("korvan-files");
  fs::create_directory(dir.path() / "real");
  const fs::path target = dir.path() / "real" / "project.kpk";
  dir.Write("real/project.kpk", "old");
  // Relative and absolute links, and a chain of two.
  fs::create_symlink("real/project.kpk", dir.path() / "relative.kpk");
  fs::create_symlink(target, dir.path() / "absolute.kpk");
  fs::create_symlink("relative.kpk", dir.path() / "chain.kpk");
  // Each write goes through a link to the same target, so target holds the name of the link just
  // written; checking is_symlink afterwards shows the link was written through, not swapped for a
  // regular file.
  for (const char* link : {"relative.kpk", "absolute.kpk", "chain.kpk"}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(ReplaceFile(dir.File(link), Bytes(link)), FileStatus::kOk);
    EXPECT_TRUE(fs::is_symlink(dir.path() / link));
    EXPECT_EQ(Content(target), link);
  }
  // A link to nothing yet: the file it names is created.
  fs::create_symlink("real/new.kpk", dir.path() / "dangling.kpk");
  ASSERT_EQ(ReplaceFile(dir.File("dangling.kpk"), Bytes("new")), FileStatus::kOk);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.kpk"));
  EXPECT_EQ(Content(dir.path() / "real" / "new.kpk"), "new");
  // A loop of links is refused.
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  // Resolving loop-a never reaches a file, so the call gives kCannotOpen, and the listing of real
  // shows that nothing was created while trying.
  EXPECT_EQ(ReplaceFile(dir.File("loop-a"), Bytes("x")), FileStatus::kCannotOpen);
  EXPECT_EQ(Names(dir.path() / "real"), (std::vector<std::string>{"new.kpk", "project.kpk"}));
}

TEST(ReplaceFile, RefusesOutputsThatAreNoRegularFiles) {
  TempDir dir("korvan-files");
  const fs::path fifo = dir.path() / "pipe.kpk";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.kpk");
  fs::create_symlink("/dev/null", dir.path() / "null.kpk");
  fs::create_symlink("pipe.kpk", dir.path() / "to-pipe.kpk");
  // to-pipe.kpk reaches a pipe only through a link, so the check on what the name finally leads to
  // is tested, not just on the name itself; the checks after the loop show that each output is
  // still what it was.
  for (const char* name : {"pipe.kpk", "folder.kpk", "null.kpk", "to-pipe.kpk"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReplaceFile(dir.File(name), Bytes("data")), FileStatus::kNotRegular);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.kpk"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "null.kpk"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder.kpk", "null.kpk", "pipe.kpk", "to-pipe.kpk"}));
  // A missing parent folder and an empty name are open failures, kCannotOpen, not kNotRegular.
  EXPECT_EQ(ReplaceFile(dir.File("no/such/dir/x.kpk"), Bytes("x")), FileStatus::kCannotOpen);
  EXPECT_EQ(ReplaceFile("", Bytes("x")), FileStatus::kCannotOpen);
}

#else
// Named pipes and devices have names in a namespace of their own; a folder
// is refused like a file that is no regular one.
TEST(ReplaceFile, RefusesOutputsThatAreNoRegularFiles) {
  TempDir dir("korvan-files");
  fs::create_directory(dir.path() / "folder.kpk");
  // The process id keeps the pipe name apart from other test processes running at the same time.
  const std::string pipe = "\\\\.\\pipe\\korvan-files-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // NUL is given both bare and inside a folder, and both name the device, so both are refused like
  // the folder and the pipe.
  for (const std::string& name : {dir.File("folder.kpk"), std::string("NUL"), dir.File("NUL"), pipe}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReplaceFile(name, Bytes("data")), FileStatus::kNotRegular);
  }
  CloseHandle(server);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.kpk"));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"folder.kpk"});
  EXPECT_EQ(ReplaceFile(dir.File("no/such/dir/x.kpk"), Bytes("x")), FileStatus::kCannotOpen);
  EXPECT_EQ(ReplaceFile("", Bytes("x")), FileStatus::kCannotOpen);
}
#endif

TEST(ReplaceFile, NamesUpToTheSystemLimit) {
  TempDir dir("korvan-files");
#if defined(_WIN32)
  const long max = 255;
#else
  const long max = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
#endif
  ASSERT_GE(max, 255);
  for (size_t length : {size_t{200}, size_t{241}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    // The length includes the four-character extension, so 255 gives 251 'n's plus ".kpk", exactly
    // the limit asserted above; each name is written twice to cover both creating and replacing.
    const std::string name = std::string(length - 4, 'n') + ".kpk";
    ASSERT_EQ(ReplaceFile(dir.File(name), Bytes("a")), FileStatus::kOk);
    ASSERT_EQ(ReplaceFile(dir.File(name), Bytes("bb")), FileStatus::kOk);
    EXPECT_EQ(Content(dir.path() / name), "bb");
    fs::remove(dir.path() / name);
  }
  // One character over the limit, 256 when pathconf reports 255, must give kNameTooLong, and the
  // listing after it shows no partial file.
  EXPECT_EQ(ReplaceFile(dir.File(std::string(static_cast<size_t>(max) + 1, 'n')), Bytes("a")),
            FileStatus::kNameTooLong);
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(ReplaceFile, KeepsThePermissionsOfTheFileItReplaces) {
  TempDir dir("korvan-files");
#if defined(_WIN32)
  // A read-only file is replaced (the folder decides, as on POSIX) and stays
  // read-only.
  const std::string path = dir.Write("project.kpk", "old");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(ReplaceFile(path, Bytes("new")), FileStatus::kOk);
  EXPECT_EQ(Content(path), "new");
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
  // Drops the read-only and hidden flags again so the file carries neither when the temporary
  // folder is removed.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  const std::string path = dir.Write("script.sh", "old");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read);
  ASSERT_EQ(ReplaceFile(path, Bytes("new")), FileStatus::kOk);
  // owner_all with group_read is mode 0740; the new file must end up with the same mode as the one
  // it replaced.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all | fs::perms::group_read);
#endif
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithoutWaiting) {
  TempDir dir("korvan-files");
  // bytes starts as {9}: a successful read replaces the contents rather than appending, and the
  // failing calls below must leave it as it was.
  std::vector<uint8_t> bytes{9};
  const std::string file = dir.Write("a.bin", "abcdef");
  ASSERT_EQ(ReadRegularFile(file, 100, bytes), FileStatus::kOk);
  EXPECT_EQ(bytes, Bytes("abcdef"));
  // The file is 6 bytes, so a limit of 5 gives kTooLarge.
  EXPECT_EQ(ReadRegularFile(file, 5, bytes), FileStatus::kTooLarge);
#if defined(_WIN32)
  // A pipe would connect to its server; a device never ends.
  const std::string fifo = "\\\\.\\pipe\\korvan-read-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(fifo.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  bytes = {9};
  EXPECT_EQ(ReadRegularFile(fifo, 100, bytes), FileStatus::kCannotOpen);
  EXPECT_EQ(ReadRegularFile("NUL", 100, bytes), FileStatus::kCannotOpen);
  EXPECT_EQ(ReadRegularFile(dir.File("CON"), 100, bytes), FileStatus::kCannotOpen);
#else
  fs::create_symlink("a.bin", dir.path() / "link.bin");
  ASSERT_EQ(ReadRegularFile(dir.File("link.bin"), 100, bytes), FileStatus::kOk);

  // A pipe without a writer would block a plain open; a device never ends.
  const fs::path fifo = dir.path() / "pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bytes = {9};
  EXPECT_EQ(ReadRegularFile(fifo.string(), 100, bytes), FileStatus::kCannotOpen);
  EXPECT_EQ(ReadRegularFile("/dev/zero", 100, bytes), FileStatus::kCannotOpen);
#endif
  EXPECT_EQ(ReadRegularFile(dir.path().string(), 100, bytes), FileStatus::kCannotOpen);
  EXPECT_EQ(ReadRegularFile(dir.File("missing"), 100, bytes), FileStatus::kCannotOpen);
  // 300 characters exceed the 255 allowed for a name, so this gives kNameTooLong before any open
  // is tried.
  EXPECT_EQ(ReadRegularFile(dir.File(std::string(300, 'x')), 100, bytes), FileStatus::kNameTooLong);
  EXPECT_EQ(bytes, std::vector<uint8_t>{9});

  uint64_t length = 0;
  std::vector<uint8_t> head;
  // ReadRegularFileHead returns at most the requested count, here "abcd", but reports the whole
  // file length, 6.
  ASSERT_EQ(ReadRegularFileHead(file, 4, head, length), FileStatus::kOk);
  EXPECT_EQ(head, Bytes("abcd"));
  EXPECT_EQ(length, 6u);
  // Asking for 40 bytes of a 6-byte file gives just the 6 there are.
  ASSERT_EQ(ReadRegularFileHead(file, 40, head, length), FileStatus::kOk);
  EXPECT_EQ(head, Bytes("abcdef"));
#if defined(_WIN32)
  EXPECT_EQ(RegularFileLength(fifo, length), FileStatus::kCannotOpen);
  CloseHandle(server);
#else
  EXPECT_EQ(RegularFileLength(fifo.string(), length), FileStatus::kCannotOpen);
#endif
}

}  // namespace
}  // namespace korvan::platform
