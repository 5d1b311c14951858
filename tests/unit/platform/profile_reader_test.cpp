/*
 * These tests check ProfileReader against the rules of the system's profile functions: section and
 * key names match without regard to case, the first match wins, values are trimmed unless quoted,
 * and integers come from the leading number. Each test writes test.ini into a fresh temporary
 * directory that the fixture removes. The reader opens the file again on every lookup, so later
 * writes are seen, and a missing file, a pipe, a device or a folder gives the caller's defaults.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/profile_reader.h"
#include "support/temp_dir.h"

using korvan::platform::ProfileReader;
namespace fs = std::filesystem;

namespace {

class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvan::test::MakeTempDirectory("korvan-profile");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& content) {
    std::string path = (dir_ / "test.ini").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir_;
};

}  // namespace

TEST_F(ProfileFile, ReadsLikeTheSystemReader) {
  const std::string long_value(5000, 'v');
  // The text begins with a UTF-8 byte-order mark and mixes CRLF and LF line ends, so neither may
  // become part of a section or key name.
  ProfileReader ini(Write(
      "\xEF\xBB\xBF"
      "top=outside any section\r\n"
      "[Config]\r\n"
      "  LogSet = 2  \r\n"
      "logset=3\r\n"
      "logfile=  /var/log/k.log ; not a comment\t\r\n"
      "; a comment line\n"
      "quoted=\"  spaced  \"\n"
      "single='x'\n"
      "halfquote=\"x\n"
      "empty=\n"
      "novalue\n"
      "equals=a=b\n"
      "long=" + long_value + "\n"
      "[ other ]\n"
      "key=other\n"
      "[config]\n"
      "second=never seen\n"));
  struct Case {
    const char* section;
    const char* key;
    const char* expected;  // nullptr: missing
  };
  const std::string long_expected = long_value;
  // A semicolon inside a value is kept and only a whole line starting with it is a comment; an
  // unmatched quote stays in the value; a line without '=' is no key at all, while "empty=" is a
  // key with an empty value.
  const Case cases[] = {
      {"config", "logset", "2"},  // names without regard to case, first key wins, trimmed
      {"CONFIG", "LOGSET", "2"},
      {"config", "logfile", "/var/log/k.log ; not a comment"},
      {"config", "quoted", "  spaced  "},
      {"config", "single", "x"},
      {"config", "halfquote", "\"x"},
      {"config", "empty", ""},
      {"config", "novalue", nullptr},
      {"config", "equals", "a=b"},
      {"config", "top", nullptr},
      {"config", "second", nullptr},  // only the first section of a name counts
      {"config", "missing", nullptr},
      {"Other", "key", "other"},
      {"absent", "key", nullptr},
  };
  for (const Case& c : cases) {
    auto v = ini.Find(c.section, c.key);
    if (c.expected) {
      ASSERT_TRUE(v.has_value()) << c.section << "/" << c.key;
      EXPECT_EQ(*v, c.expected) << c.section << "/" << c.key;
    } else {
      EXPECT_FALSE(v.has_value()) << c.section << "/" << c.key << " = " << *v;
    }
  }
  EXPECT_EQ(ini.GetString("config", "long", ""), long_expected);
  EXPECT_EQ(ini.GetString("config", "missing", "fallback"), "fallback");
  // A key that is present but empty gives "", not the fallback, unlike a missing key.
  EXPECT_EQ(ini.GetString("config", "empty", "fallback"), "");
}

TEST_F(ProfileFile, IntegersReadTheLeadingNumber) {
  ProfileReader ini(Write(
      "[n]\n"
      "plain=42\nneg=-7\nplus=+5\ntrail=12abc\nword=abc\nempty=\nhex=0x1F\nspaces=  9  \nbig=4294967297\n"));
  // Only the leading number counts: "12abc" gives 12 and "word" gives 0 because the key exists;
  // 0x1F reads as hex, 31; 4294967297 is 2^32 + 1 and comes out as 1; an empty value and a missing
  // key both give the default.
  const std::pair<const char*, int32_t> cases[] = {
      {"plain", 42}, {"neg", -7}, {"plus", 5},     {"trail", 12}, {"word", 0},
      {"empty", -1}, {"hex", 31}, {"spaces", 9},   {"big", 1},    {"missing", -1},
  };
  for (auto [key, expected] : cases) EXPECT_EQ(ini.GetInt("n", key, -1), expected) << key;
}

TEST_F(ProfileFile, MissingFileGivesDefaults) {
  ProfileReader ini((dir_ / "nonexistent.ini").string());
  EXPECT_FALSE(ini.Find("config", "logset").has_value());
  EXPECT_EQ(ini.GetInt("config", "logset", 0), 0);
  EXPECT_EQ(ini.GetString("config", "logfile", "default"), "default");
}

TEST_F(ProfileFile, ReadsTheFileAtEveryCall) {
  std::string path = Write("[a]\nk=1\n");
  ProfileReader ini(path);
  EXPECT_EQ(ini.GetInt("a", "k", 0), 1);
  // The fixture rewrites the same path, so the second lookup sees k=2 only if the file is read
  // again.
  Write("[a]\nk=2\n");
  EXPECT_EQ(ini.GetInt("a", "k", 0), 2);
}

// A project file name can lead to a pipe (or, through a link, a device): the
// reader must not wait for a writer or read without end.
#if defined(_WIN32)
TEST_F(ProfileFile, NonRegularFileGivesDefaults) {
  // A pipe whose server would answer a reader that opened it.
  const std::string name = "\\\\.\\pipe\\korvan-profile-" + std::to_string(GetCurrentProcessId());
  // The feeder thread would answer any reader that connected, so a reader that opened the pipe
  // would see k and fail the assertion instead of hanging.
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::thread feeder([pipe] {
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      static const char kText[] = "[a]\nk=from pipe\n";
      DWORD written = 0;
      WriteFile(pipe, kText, sizeof kText - 1, &written, nullptr);
    }
  });
  ProfileReader ini(name);
  const std::optional<std::string> value = ini.Find("a", "k");
  // Ends the server's wait if nobody connected.
  HANDLE client = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  feeder.join();
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  CloseHandle(pipe);
  ASSERT_FALSE(value.has_value());

  for (const char* device : {"NUL", "CON", "\\\\.\\NUL"}) {
    ProfileReader reader(device);
    EXPECT_EQ(reader.GetString("a", "k", "default"), "default") << device;
    EXPECT_EQ(reader.GetInt("a", "k", 7), 7) << device;
  }
  ProfileReader folder(dir_.string());
  EXPECT_EQ(folder.GetString("a", "k", "default"), "default");
}

// The system's functions take a bare name for a file in the Windows
// directory; the reader takes it in the current directory like every other
// file function.
TEST_F(ProfileFile, BareNameIsInTheCurrentDirectory) {
  Write("[a]\nk=here\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  ProfileReader ini("test.ini");
  const std::string value = ini.GetString("a", "k", "missing");
  // The old directory is restored before the assertion so that a failure cannot leave the process
  // inside dir_, which TearDown removes.
  fs::current_path(before);
  EXPECT_EQ(value, "here");
}
#else
TEST_F(ProfileFile, NonRegularFileGivesDefaults) {
  const std::string fifo = (dir_ / "pipe.ini").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Feeds a reader that opened the pipe, so a reader that does would see the
  // key instead of hanging the test.
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
      // On a FIFO, a non-blocking write-only open fails while no reader has it open, so the feeder
      // retries every 20 ms until a reader appears, done is set, or 30 seconds pass.
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        static const char kText[] = "[a]\nk=from pipe\n";
        EXPECT_GT(write(fd, kText, sizeof kText - 1), 0);
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ProfileReader ini(fifo);
  const std::optional<std::string> value = ini.Find("a", "k");
  done.store(true);
  feeder.join();
  ASSERT_FALSE(value.has_value());

  // /dev/zero never reaches an end of file, so reading it whole would not stop; the default shows
  // it was refused.
  ProfileReader device("/dev/zero");
  EXPECT_EQ(device.GetString("a", "k", "default"), "default");
}
#endif
