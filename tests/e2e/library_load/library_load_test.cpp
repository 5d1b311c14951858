#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/simulator.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr char kLibraryName[] = "korvan.dll";
#else
constexpr char kLibraryName[] = "libkorvan.so";
#endif

// In text mode: the log is written in text mode, which on Windows ends its
// lines with CR LF.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class LibraryLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvan::test::MakeTempDirectory("korvan-load");
    lib_dir_ = dir_ / "lib";
    home_ = dir_ / "home";
    fs::create_directories(lib_dir_);
    fs::create_directories(home_);
    fs::copy_file(fs::canonical(KORVAN_LIBRARY_FILE), lib_dir_ / kLibraryName);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteIni(const std::string& content) { std::ofstream(lib_dir_ / "korvandll.ini") << content; }

#if defined(_WIN32)
  // Runs the probe on the copy. The debug text goes to the system's debugger
  // channel, which no test reads; standard output and error come together.
  void RunInto(bool /*debug*/, ProbeRun& run, const std::string& controller = "") {
    korvan::testsupport::ProgramRun r =
        korvan::testsupport::RunProgram(KORVAN_LOAD_PROBE, "\"" + (lib_dir_ / kLibraryName).string() + "\" " + controller);
    run.exit_code = r.status;
    run.out = r.output;
  }
#else
  // Runs the probe on the copy with a home directory of its own.
  void RunInto(bool debug, ProbeRun& run, const std::string& controller = "") {
    fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
    if (debug) env.push_back("KORVAN_DEBUG=1");
    for (const char* keep : {"UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker cannot name anything allocated by a module that is
    // unloaded before the process ends (libgomp, which the picture decoder
    // pulls in, keeps a block from its own start-up), so it stays off in the
    // probe; everything else of AddressSanitizer still watches the unload.
    asan += std::string(asan.empty() ? "" : ":") + "detect_leaks=0";
#endif
    if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string probe = KORVAN_LOAD_PROBE, lib = (lib_dir_ / kLibraryName).string();
    std::string address = controller;
    char* argv[] = {probe.data(), lib.data(), address.empty() ? nullptr : address.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(90);
      execve(argv[0], argv, envp.data());
      _exit(91);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
  }
#endif

  ProbeRun Run(bool debug) {
    ProbeRun run;
    RunInto(debug, run);
    return run;
  }

  static bool HasGetState(const ProbeRun& run) { return run.out.find("getstate=absent") == std::string::npos; }

  fs::path dir_, lib_dir_, home_;
};

const std::regex kPrefix(R"(\d\d/\d\d/\d{4}\t\d\d:\d\d:\d\d:\d{3}  )");

// The log lines after `before`, each checked for the time prefix and returned
// without it.
std::vector<std::string> LogMessages(const std::string& content, std::size_t before) {
  std::vector<std::string> messages;
  std::istringstream in(content.substr(before));
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, kPrefix) && m.position(0) == 0) << line;
    messages.push_back(line.substr(m.length(0)));
  }
  return messages;
}

}  // namespace

TEST_F(LibraryLoad, WithoutConfigurationNoLogAndTheDebugLine) {
  ProbeRun run = Run(true);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("version=0 " KORVAN_EXPECTED_VERSION "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("description=Connect too many.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("unloaded\n"), std::string::npos);
#if !defined(_WIN32)
  EXPECT_EQ(run.err, "DebugSwitch to 2!\r\n");
  EXPECT_TRUE(fs::is_empty(home_));  // not even the default log's directory
#endif
  EXPECT_EQ(std::distance(fs::directory_iterator(lib_dir_), fs::directory_iterator()), 1);
}

TEST_F(LibraryLoad, DebugOutputIsSilentUnlessAskedFor) {
  ProbeRun run = Run(false);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(LibraryLoad, ConfiguredLogIsAppendedTo) {
  fs::path log = dir_ / "logs" / "k.log";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << "old line\n";
  WriteIni("[Config]\r\nLogSet=1\r\nlogfile = " + log.string() + "\r\n");
  ProbeRun run = Run(false);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::string content = ReadFile(log);
  ASSERT_TRUE(content.starts_with("old line\n")) << content;
  std::vector<std::string> expected;
  if (HasGetState(run)) {
    EXPECT_NE(run.out.find("getstate=20009"), std::string::npos) << run.out;
    expected.push_back("KVN_GetState err:20009");
  }
  expected.push_back("probe line 7");
  EXPECT_EQ(LogMessages(content, 9), expected) << content;

  // A second load appends again.
  ASSERT_EQ(Run(false).exit_code, 0);
  EXPECT_EQ(LogMessages(ReadFile(log), 9).size(), 2 * expected.size());
}

TEST_F(LibraryLoad, LogWithoutAPathGoesToTheDefault) {
  WriteIni("[config]\nlogset=1\n");
  ProbeRun run = Run(false);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
#if defined(_WIN32)
  const fs::path log = "c:\\korvan\\korvandll.log";
#else
  const fs::path log = home_ / ".local" / "state" / "korvan" / "korvandll.log";
#endif
  ASSERT_TRUE(fs::exists(log));
  std::vector<std::string> messages = LogMessages(ReadFile(log), 0);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "probe line 7");
}

TEST_F(LibraryLoad, LevelZeroWritesNothing) {
  fs::path log = dir_ / "zero.log";
  WriteIni("[config]\nlogset=0\nlogfile=" + log.string() + "\n");
  ProbeRun run = Run(false);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(log));
}

// The time-out settings reach the log only from level 2 on.
TEST_F(LibraryLoad, TimeOutSettingsAreLoggedFromLevelTwo) {
  korvan::testsupport::LoopbackSimulator sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  for (int level : {1, 2}) {
    fs::path log = dir_ / ("level" + std::to_string(level) + ".log");
    WriteIni("[config]\nlogset=" + std::to_string(level) + "\nlogfile=" + log.string() + "\n");
    ProbeRun run;
    RunInto(false, run, sim.address_text());
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    if (run.out.find("open=20002") != std::string::npos) {
      GTEST_SKIP() << "the library has no Ethernet transport yet";
    }
    ASSERT_NE(run.out.find("open=0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("settimeout=0\n"), std::string::npos) << run.out;
    std::vector<std::string> messages = LogMessages(ReadFile(log), 0);
    auto has = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) != messages.end(); };
    EXPECT_EQ(has("KVN_SetTimeOut(4321)"), level >= 2) << ReadFile(log);
    EXPECT_EQ(has("KVN_SetTimeOutAutoClose(3)"), level >= 2) << ReadFile(log);
    EXPECT_TRUE(has("probe line 7"));
  }
}
