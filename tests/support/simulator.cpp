#include "simulator.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "loopback.h"
#include "platform/tick.h"

extern char** environ;

namespace korvan::testsupport {
namespace {

constexpr int kAddressAttempts = 512;
constexpr uint32_t kStartWaitMs = 10000;

}  // namespace

LoopbackSimulator::LoopbackSimulator(const LoopbackSimulatorOptions& options)
    : options_(options),
      controller_(std::make_shared<sim::Controller>(options.controller)),
      faults_(std::make_shared<sim::FaultInjector>(options.faults)),
      frontend_(std::make_unique<sim::UdpFrontEnd>(controller_, faults_)) {}

LoopbackSimulator::~LoopbackSimulator() { Stop(); }

bool LoopbackSimulator::Start(std::string* error) {
  sim::UdpFrontEndOptions fo;
  fo.port = 502;
  if (options_.verbose) fo.log = [](const std::string& line) { std::fprintf(stderr, "sim: %s\n", line.c_str()); };
  std::string why;
  for (int i = 0; i < kAddressAttempts; ++i) {
    fo.address = NextLoopbackCandidate();
    if (frontend_->Start(fo, &why)) return true;
  }
  if (error) *error = "no free loopback address: " + why;
  return false;
}

bool LoopbackSimulator::StartAt(uint32_t address, std::string* error) {
  sim::UdpFrontEndOptions fo;
  fo.port = 502;
  fo.address = address;
  if (options_.verbose) fo.log = [](const std::string& line) { std::fprintf(stderr, "sim: %s\n", line.c_str()); };
  return frontend_->Start(fo, error);
}

void LoopbackSimulator::Stop() { frontend_->Stop(); }

std::string LoopbackSimulator::address_text() const { return LoopbackText(address()); }

std::string SimulatorProcess::ProgramPath() {
  if (const char* env = std::getenv("KORVAN_SIM_PROGRAM")) return env;
#ifdef KORVAN_SIM_PROGRAM
  return KORVAN_SIM_PROGRAM;
#else
  return "korvan-sim";
#endif
}

SimulatorProcess::~SimulatorProcess() {
  Stop();
  if (!output_path_.empty()) ::unlink(output_path_.c_str());
}

std::string SimulatorProcess::address_text() const { return LoopbackText(address_); }

std::string SimulatorProcess::output() const {
  std::ifstream in(output_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SimulatorProcess::WaitForOutput(const std::string& text, uint32_t timeout_ms) const {
  uint32_t start = platform::Tick();
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    if (platform::TicksSince(start) >= timeout_ms) return false;
    platform::SleepMs(10);
  }
}

bool SimulatorProcess::Start(const std::vector<std::string>& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (running()) return fail("already running");
  if (output_path_.empty()) {
    char path[] = "/tmp/korvan-sim-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return fail("no temporary file");
    ::close(fd);
    output_path_ = path;
  }
  const std::string program = ProgramPath();
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Probe for a free address, let it go, and hand it to the child; should
    // another process take it in between, the child fails and we move on.
    platform::UdpSocket probe;
    uint32_t address = BindFreeLoopback(&probe);
    if (address == 0) return fail("no free loopback address");
    probe.Close();

    std::vector<std::string> words = {program, "--address", LoopbackText(address), "--stop-with-parent"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail("cannot start " + program);

    uint32_t start = platform::Tick();
    for (;;) {
      if (output().find("listening on") != std::string::npos) {
        pid_ = pid;
        address_ = address;
        return true;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it gave up: try another address
      if (platform::TicksSince(start) >= kStartWaitMs) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return fail("korvan-sim did not start: " + output());
      }
      platform::SleepMs(5);
    }
    if (output().find("cannot bind") == std::string::npos) return fail("korvan-sim ended: " + output());
  }
  return fail("korvan-sim found no address to bind");
}

int SimulatorProcess::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  pid_t waited = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (waited < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace korvan::testsupport
