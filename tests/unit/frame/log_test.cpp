/*
 * Exercises the frame layer's log, debug output, configuration reading, platform paths and library
 * start-up, each against a fresh temporary directory. The FrameFiles fixture pins the local-time
 * source to FixedTime and sends debug text into g_debug_lines, so every log line begins with the
 * known kFixedPrefix and debug output can be compared exactly. TearDown closes the log and
 * restores the real clock and debug sink before deleting the directory. Start-up tests fill
 * StartupSteps with function pointers that record their calls in g_steps or fail on purpose, then
 * check the order of steps and what a failed start leaves behind.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/config.h"
#include "frame/debug.h"
#include "frame/error_codes.h"
#include "frame/library_state.h"
#include "frame/log.h"
#include "frame/startup.h"
#include "platform/debug_out.h"
#include "platform/local_time.h"
#include "platform/module_path.h"
#include "support/temp_dir.h"

using namespace korvan;
using namespace korvan::frame;
namespace fs = std::filesystem;

namespace {

// Fields run year, month, day, hour, minute, second, millisecond, as kFixedPrefix shows: day 5 and
// month 3 print as "05/03", and millisecond 45 prints as "045".
platform::DateTime FixedTime() { return {2024, 3, 5, 14, 7, 9, 45}; }
// Day/month/year, a tab, hours:minutes:seconds:milliseconds with the milliseconds padded to three
// digits, then two spaces before the message.
constexpr char kFixedPrefix[] = "05/03/2024\t14:07:09:045  ";

// In text mode: the log is written in text mode, which on Windows ends its
// lines with CR LF.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Receives one entry per call of the debug sink; SetUp clears it so each test sees only its own
// output.
std::vector<std::string> g_debug_lines;
void CatchDebug(const char* text) { g_debug_lines.emplace_back(text); }

class FrameFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvan::test::MakeTempDirectory("korvan-frame");
    platform::SetLocalTimeSourceForTesting(FixedTime);
    platform::SetDebugSinkForTesting(CatchDebug);
    g_debug_lines.clear();
  }
  // The log is closed before remove_all because an open file can block deleting the directory on
  // Windows; passing nullptr puts back the real clock and debug output for later tests.
  void TearDown() override {
    CloseLog();
    platform::SetLocalTimeSourceForTesting(nullptr);
    platform::SetDebugSinkForTesting(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

}  // namespace

// The second case shows midnight printed as "00" and the largest millisecond value, 999, kept at
// three digits.
TEST(LogPrefix, DayFirstWithMilliseconds) {
  EXPECT_EQ(LogPrefix(FixedTime()), kFixedPrefix);
  EXPECT_EQ(LogPrefix({1999, 12, 31, 0, 0, 0, 999}), "31/12/1999\t00:00:00:999  ");
}

// Level 0 accepts OpenLog but creates no file; level 1 writes only WriteLog lines; level 2 also
// writes the WriteLogAt(2, ...) lines, each with its own prefix.
TEST_F(FrameFiles, LevelsGateTheLogAndTheTimeOutLines) {
  for (int level : {0, 1, 2}) {
    fs::path path = dir_ / ("level" + std::to_string(level) + ".log");
    EXPECT_TRUE(OpenLog(level, path.string()));
    EXPECT_EQ(LogLevel(), level);
    EXPECT_EQ(LogIsOpen(), level != 0);
    WriteLog("%s err:%d\n", "KVN_GetState", 20009);
    WriteLogAt(2, "KVN_SetTimeOut(%d)\n", 5000);
    WriteLogAt(2, "KVN_SetTimeOutAutoClose(%d)\n", 3);
    CloseLog();
    EXPECT_FALSE(LogIsOpen());
    std::string state = std::string(kFixedPrefix) + "KVN_GetState err:20009\n";
    std::string timeouts = std::string(kFixedPrefix) + "KVN_SetTimeOut(5000)\n" + kFixedPrefix +
                           "KVN_SetTimeOutAutoClose(3)\n";
    switch (level) {
      case 0: EXPECT_FALSE(fs::exists(path)); break;
      case 1: EXPECT_EQ(ReadFile(path), state); break;
      case 2: EXPECT_EQ(ReadFile(path), state + timeouts); break;
    }
  }
}

// OpenLog appends rather than truncating, so "earlier\n" survives; the 2000-character message is
// cut to kLogMessageMax; no line end is added, so "a" runs straight into the next prefix; a write
// after CloseLog is dropped.
TEST_F(FrameFiles, AppendsCutsAndAddsNoLineEnd) {
  fs::path path = dir_ / "k.log";
  std::ofstream(path) << "earlier\n";
  ASSERT_TRUE(OpenLog(1, path.string()));
  std::string longer(2000, 'x');
  WriteLog("%s", longer.c_str());
  WriteLog("a");
  WriteLog("b\n");
  CloseLog();
  WriteLog("after close\n");
  EXPECT_EQ(ReadFile(path), "earlier\n" + std::string(kFixedPrefix) + std::string(kLogMessageMax, 'x') +
                                kFixedPrefix + "a" + kFixedPrefix + "b\n");
}

// A failed OpenLog still records the requested level while leaving no file open, and later writes
// must then do nothing.
TEST_F(FrameFiles, UnopenableLogLeavesTheLibraryWithoutALog) {
  EXPECT_FALSE(OpenLog(1, (dir_ / "no-such-dir" / "k.log").string()));
  EXPECT_FALSE(LogIsOpen());
  EXPECT_EQ(LogLevel(), 1);
  WriteLog("nothing\n");  // must not crash
}

// Four threads write 300 lines each at once; every line read back must match the whole pattern,
// which fails if two writes were split or interleaved, and the per-thread counters check that each
// thread's lines keep their order.
TEST_F(FrameFiles, LinesOfSimultaneousThreadsNeverMix) {
  platform::SetLocalTimeSourceForTesting(nullptr);  // the real clock, as in use
  fs::path path = dir_ / "threads.log";
  ASSERT_TRUE(OpenLog(1, path.string()));
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteLog("thread %d line %d %s\n", t, i, "payload payload payload");
    });
  }
  for (auto& th : threads) th.join();
  CloseLog();
  std::ifstream in(path);
  // The time part is matched loosely because the real clock is in use here.
  std::regex line_re(R"(\d\d/\d\d/\d{4}\t\d\d:\d\d:\d\d:\d{3}  thread (\d) line (\d+) payload payload payload)");
  std::vector<int> next(kThreads, 0);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its own order
    ++count;
  }
  // 4 × 300 = 1200 lines, so no write was lost.
  EXPECT_EQ(count, kThreads * kLines);
}

// DebugReset sets level 3; each accepted switch sends "DebugSwitch to N!\r\n" to the sink and
// keeps it as LastDebugMessage.
TEST_F(FrameFiles, DebugSwitchAndOutput) {
  DebugReset();
  EXPECT_EQ(DebugLevel(), 3);
  EXPECT_EQ(DebugSwitch(2), kOk);
  EXPECT_EQ(DebugLevel(), 2);
  ASSERT_EQ(g_debug_lines.size(), 1u);
  EXPECT_EQ(g_debug_lines[0], "DebugSwitch to 2!\r\n");
  EXPECT_EQ(LastDebugMessage(), "DebugSwitch to 2!\r\n");

  // A level above 3 is accepted once; after it every switch is refused.
  EXPECT_EQ(DebugSwitch(7), kOk);
  EXPECT_EQ(DebugSwitch(1), kErrBadArgumentLocal);
  EXPECT_EQ(DebugLevel(), 7);

  g_debug_lines.clear();
  // A 300-character message comes out as one piece of kDebugBufferSize − 1 characters.
  DebugPrint("%s", std::string(300, 'd').c_str());
  ASSERT_EQ(g_debug_lines.size(), 1u);
  EXPECT_EQ(g_debug_lines[0], std::string(kDebugBufferSize - 1, 'd'));

  // At level 0 DebugPrint emits nothing at all.
  DebugReset();
  EXPECT_EQ(DebugSwitch(0), kOk);
  g_debug_lines.clear();
  DebugPrint("CreateEvent Error[%d]\n", 12);
  EXPECT_TRUE(g_debug_lines.empty());
  // Leaves the debug state at level 2 rather than 0 so later tests do not inherit silenced output.
  DebugReset();
  DebugSwitch(2);
}

// With no file, the level is 0 and the log path falls back to platform::DefaultLogPath(), flagged
// by default_log_file.
TEST_F(FrameFiles, ConfigurationDefaultsAndValues) {
  Config none = ReadConfig((dir_ / "absent.ini").string());
  EXPECT_EQ(none.log_level, 0);
  EXPECT_TRUE(none.default_log_file);
  EXPECT_EQ(none.log_file, platform::DefaultLogPath());

  fs::path ini = dir_ / kConfigFileName;
  // Section and key names match whatever their case, and spaces around '=', the trailing space and
  // the CR LF line ends are trimmed from the value.
  std::ofstream(ini) << "[Config]\r\nLogSet = 2\r\nlogfile = " << (dir_ / "x.log").string() << " \r\n";
  Config set = ReadConfig(ini.string());
  EXPECT_EQ(set.log_level, 2);
  EXPECT_FALSE(set.default_log_file);
  EXPECT_EQ(set.log_file, (dir_ / "x.log").string());

  // A 601-character path value is cut to kLogPathMax characters.
  std::ofstream(ini) << "[config]\nlogset=1\nlogfile=/" << std::string(600, 'p') << "\n";
  EXPECT_EQ(ReadConfig(ini.string()).log_file.size(), kLogPathMax);

  // An empty logfile value counts as absent and brings back the default path.
  std::ofstream(ini) << "[config]\nlogset=1\nlogfile=\n";
  Config empty = ReadConfig(ini.string());
  EXPECT_TRUE(empty.default_log_file);
  EXPECT_EQ(empty.log_file, platform::DefaultLogPath());
}

#if defined(_WIN32)

TEST(DefaultLogPath, IsTheSystemWideOne) { EXPECT_EQ(platform::DefaultLogPath(), "c:\\korvan\\korvandll.log"); }

TEST(ModulePath, NamesTheFileHoldingTheCode) {
  // The core is linked into this test program.
  char program[MAX_PATH * 4];
  // n is the number of characters copied, so the string is built to that exact length.
  const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(platform::ModulePath(), std::string(program, n));
  // DirectoryPart keeps the trailing separator, accepts either slash, and gives an empty string
  // when there is none.
  EXPECT_EQ(platform::DirectoryPart("c:\\a\\b\\korvan.dll"), "c:\\a\\b\\");
  EXPECT_EQ(platform::DirectoryPart("c:/a/b/korvan.dll"), "c:/a/b/");
  EXPECT_EQ(platform::DirectoryPart("korvan.dll"), "");
}

#else

// XDG_STATE_HOME wins when set; without it the path falls under HOME/.local/state. Both variables
// are restored at the end.
TEST(DefaultLogPath, FollowsTheUsersStateDirectory) {
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* old_state = std::getenv("XDG_STATE_HOME");
  std::string saved_state = old_state ? old_state : "";
  setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(platform::DefaultLogPath(), "/srv/state/korvan/korvandll.log");
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(platform::DefaultLogPath(), "/home/someone/.local/state/korvan/korvandll.log");
  setenv("HOME", old_home.c_str(), 1);
  // XDG_STATE_HOME was unset above, so it is set again only if it existed before.
  if (old_state) setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
}

TEST(ModulePath, NamesTheFileHoldingTheCode) {
  // The core is linked into this test program.
  EXPECT_EQ(fs::path(platform::ModulePath()), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(platform::DirectoryPart("/a/b/c.so"), "/a/b/");
  EXPECT_EQ(platform::DirectoryPart("c.so"), "");
}

#endif

namespace {
// Failing steps for the start-up cases: SocketsFail makes socket start-up fail, KeyFails returns
// the key error, and CountTable lets the test check that no table was made.
bool SocketsFail() { return false; }
int32_t KeyFails() { return kErrKeyNotHex; }
int g_tables_created = 0;
void CountTable() { ++g_tables_created; }
// What the start-up and exit steps did, in order.
std::vector<std::string> g_steps;
bool SocketsStart() {
  g_steps.push_back("sockets");
  return true;
}
int32_t KeyCipher() {
  g_steps.push_back("cipher");
  return kOk;
}
void CreateTable() { g_steps.push_back("table"); }
// Records whether the log was still open at release time, so the test can check that exit releases
// connections before closing the log.
void ReleaseConnections() { g_steps.push_back(LogIsOpen() ? "release, log open" : "release, log closed"); }
}  // namespace

// A good start-up runs sockets, cipher and table in that order, opens the log named by the
// configuration at level 1, switches debug output to level 2 with one message, and leaves the
// process locale as it was.
TEST_F(FrameFiles, StartupRunsItsStepsAndReadsTheConfiguration) {
  fs::path ini = dir_ / kConfigFileName;
  fs::path log = dir_ / "start.log";
  std::ofstream(ini) << "[config]\nlogset=1\nlogfile=" << log.string() << "\n";
  StartupSteps steps;
  steps.config_path = ini.string();
  steps.start_sockets = SocketsStart;
  steps.key_cipher = KeyCipher;
  steps.create_connection_table = CreateTable;
  steps.release_connections = ReleaseConnections;
  g_steps.clear();
  // Saved before start-up so it can be compared afterwards.
  const std::string locale_before = std::setlocale(LC_ALL, nullptr);
  ASSERT_EQ(LibraryStartup(steps), kOk);
  EXPECT_TRUE(LibraryReady());
  EXPECT_EQ(LibraryStartupError(), kOk);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"sockets", "cipher", "table"}));
  // The process's locale belongs to the application.
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale_before);
  ASSERT_EQ(g_debug_lines.size(), 1u);
  EXPECT_EQ(g_debug_lines[0], "DebugSwitch to 2!\r\n");
  EXPECT_EQ(DebugLevel(), 2);
  EXPECT_TRUE(LogIsOpen());
  WriteLog("%s err:%d\n", "KVN_GetState", 20009);
  LibraryExit(steps);
  EXPECT_FALSE(LogIsOpen());
  // Connections are released while the log is still open.
  EXPECT_EQ(g_steps.back(), "release, log open");
  EXPECT_EQ(ReadFile(log), std::string(kFixedPrefix) + "KVN_GetState err:20009\n");
}

// Each case fails at a different step; start-up must return that step's code, print its message to
// stderr once, keep the code in LibraryStartupError, create no table and open no log, even though
// the configuration asks for one.
TEST_F(FrameFiles, FailedStartupTellsOnceAndLeavesTheLibraryNotReady) {
  struct Case {
    bool (*sockets)();
    int32_t (*key)();
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {SocketsFail, nullptr, kErrOs, kSocketStartFailure},
      {nullptr, KeyFails, kErrKeyNotHex, kCipherStartFailure},
  };
  fs::path ini = dir_ / kConfigFileName;
  std::ofstream(ini) << "[config]\nlogset=1\nlogfile=" << (dir_ / "never.log").string() << "\n";
  for (const Case& c : cases) {
    StartupSteps steps;
    steps.start_sockets = c.sockets;
    steps.key_cipher = c.key;
    steps.config_path = ini.string();
    steps.create_connection_table = CountTable;
    g_tables_created = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LibraryStartup(steps), c.code);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    EXPECT_FALSE(LibraryReady());
    EXPECT_EQ(LibraryStartupError(), c.code);
    EXPECT_EQ(g_tables_created, 0);
    EXPECT_FALSE(LogIsOpen());
    // Called between cases so each start-up begins from an exited library.
    LibraryExit();
  }
  // The log named in the configuration is never created by a failed start-up.
  EXPECT_FALSE(fs::exists(dir_ / "never.log"));
  // A good start-up makes the library usable again.
  StartupSteps good;
  // An absent configuration file is not an error: start-up succeeds after the earlier failures.
  good.config_path = (dir_ / "absent.ini").string();
  EXPECT_EQ(LibraryStartup(good), kOk);
  EXPECT_TRUE(LibraryReady());
  LibraryExit();
}
