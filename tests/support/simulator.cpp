/*
 * Starts simulators for tests in two ways. LoopbackSimulator runs the controller and its UDP
 * front-end in this process and tries loopback candidates at port 502 until one binds.
 * SimulatorProcess spawns the korvan-sim program with its standard output and error sent to a file
 * in a fresh temporary directory, then polls that file. Start and StartSerial build the argument
 * list, Launch starts the child and waits for a ready text, and Stop ends the child. On Windows
 * the child is ended by closing its input pipe, or, for a Linux program started under Wine, by
 * removing a stop file.
 */
#include "simulator.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loopback.h"
#include "platform/tick.h"
#include "temp_dir.h"

namespace korvan::testsupport {
namespace {

// Start gives up after this many candidates, reporting the last candidate's reason only.
constexpr int kAddressAttempts = 512;
// How long Launch waits for the ready text; Stop also uses it for each of its waits on the child.
constexpr uint32_t kStartWaitMs = 10000;
// The child ends with this process: on Windows when its input closes (a
// Linux program started from Wine cannot see its parent end).
#if defined(_WIN32)
constexpr char kStopOption[] = "--stop-at-end-of-input";
#else
constexpr char kStopOption[] = "--stop-with-parent";
#endif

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
  // Each try takes the next candidate from NextLoopbackCandidate; why is overwritten on every
  // failure, so the reason reported is the last one.
  for (int i = 0; i < kAddressAttempts; ++i) {
    fo.address = NextLoopbackCandidate();
    if (frontend_->Start(fo, &why)) return true;
  }
  if (error) *error = "no free loopback address: " + why;
  return false;
}

// No retries: a failure to bind the given address goes straight back to the caller.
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
  return BuiltProgramPath();
}

std::string SimulatorProcess::BuiltProgramPath() {
#ifdef KORVAN_SIM_PROGRAM
  return KORVAN_SIM_PROGRAM;
#else
  return "korvan-sim";
#endif
}

SimulatorProcess::~SimulatorProcess() {
  Stop();
  // The output file is alone in its own temporary directory, so the whole directory is removed;
  // errors are ignored through ec.
  if (!output_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(output_path_).parent_path(), ec);
  }
}

std::string SimulatorProcess::address_text() const { return LoopbackText(address_); }

// Reads the whole file anew on each call, so every poll rereads all output so far; a file that
// cannot be opened gives an empty string.
std::string SimulatorProcess::output() const {
  std::ifstream in(output_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls every 10 ms, looking for the text before checking the time, so a timeout of 0 still gives
// one look.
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
  // The output path is made once per object and reused by later starts, each of which truncates
  // the file.
  if (output_path_.empty()) {
    try {
      output_path_ = (test::MakeTempDirectory("korvan-sim") / "output.txt").string();
    } catch (const std::exception&) {
      return fail("no temporary directory");
    }
  }
  const std::string program = ProgramPath();
  // Up to 16 addresses are tried; only a child that reported "cannot bind" leads to another try,
  // and any other failure ends Start.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Probe for a free address, let it go, and hand it to the child; should
    // another process take it in between, the child fails and we move on.
    platform::UdpSocket probe;
    uint32_t address = BindFreeLoopback(&probe);
    if (address == 0) return fail("no free loopback address");
    // The probe is closed before the launch so that the child can bind the same address.
    probe.Close();
    // The address and the stop option come before the caller's options.
    std::vector<std::string> words = {program, "--address", LoopbackText(address), kStopOption};
    words.insert(words.end(), options.begin(), options.end());
    std::string why;
    if (Launch(words, "listening on", &why)) {
      // address_ is set only once the child has reported that it listens.
      address_ = address;
      return true;
    }
    if (why != "cannot bind") return fail(why);
  }
  return fail("korvan-sim found no address to bind");
}

bool SimulatorProcess::StartSerial(const std::vector<std::string>& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (running()) return fail("already running");
  if (output_path_.empty()) {
    try {
      output_path_ = (test::MakeTempDirectory("korvan-sim") / "output.txt").string();
    } catch (const std::exception&) {
      return fail("no temporary directory");
    }
  }
  std::vector<std::string> words = {ProgramPath(), "--serial", kStopOption};
  words.insert(words.end(), options.begin(), options.end());
  // The device name follows this text in the child's ready line and runs until the next " at ".
  static const std::string kReady = "serial line on ";
  if (!Launch(words, kReady, error)) return false;
  const std::string said = output();
  // Launch returned true only after kReady appeared, so find is not npos here; "serial line on
  // /dev/pts/3 at ..." gives device_ "/dev/pts/3", and with no " at " after it the rest of the
  // output is taken.
  const size_t from = said.find(kReady) + kReady.size();
  device_ = said.substr(from, said.find(" at ", from) - from);
  return true;
}

#if !defined(_WIN32)

bool SimulatorProcess::Launch(const std::vector<std::string>& words, const std::string& ready, std::string* error) {
  // argv needs mutable char pointers, so the words are copied and each copy's buffer is pointed
  // at; copy must outlive posix_spawn.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output opens the output file, truncated on each launch, and its standard
  // error is made a duplicate of it.
  posix_spawn_file_actions_addopen(&actions, 1, output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn takes copy[0] as the file's path, without a search of PATH.
  int rc = ::posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "cannot start " + copy[0];
    return false;
  }
  uint32_t start = platform::Tick();
  // Polls every 5 ms: the ready text is checked first; a child that has exited ends the loop and
  // its output decides the error; after kStartWaitMs the child is killed and reaped.
  for (;;) {
    if (output().find(ready) != std::string::npos) {
      pid_ = pid;
      return true;
    }
    int status = 0;
    // WNOHANG reaps a child that has already ended without blocking when it is still running.
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (platform::TicksSince(start) >= kStartWaitMs) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      *error = "korvan-sim did not start: " + output();
      return false;
    }
    platform::SleepMs(5);
  }
  const std::string said = output();
  *error = said.find("cannot bind") != std::string::npos ? "cannot bind" : "korvan-sim ended: " + said;
  return false;
}

#endif

#if defined(_WIN32)

namespace {

// A nonempty word without spaces, tabs or quotes stays bare; otherwise it is wrapped in quotes
// with a backslash before each inner quote, so a b becomes "a b".
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One of Wine's own functions, where this program runs under Wine; null
// elsewhere. (Cast to the caller's type through the generic one.)
void (*WineFunction(const char* name))() {
  // GetProcAddress gives null when kernel32 exports no such name, so null means the program is not
  // running under Wine.
  return reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
}

// Wine's own name translations.
std::string UnixName(const std::string& windows_path) {
  using Translate = char*(CDECL*)(const wchar_t*);
  const auto translate =
      reinterpret_cast<Translate>(WineFunction("wine_get_unix_file_name"));
  if (!translate) return "";
  const std::wstring wide(windows_path.begin(), windows_path.end());
  // The name comes from the process heap and is freed here once copied into a std::string.
  char* unix_name = translate(wide.c_str());
  if (!unix_name) return "";
  std::string name(unix_name);
  HeapFree(GetProcessHeap(), 0, unix_name);
  return name;
}

// This process's id on the Linux side: the first number in /proc/self/stat,
// which Wine opens in this very process.
uint32_t UnixProcessId() {
  using Translate = wchar_t*(CDECL*)(const char*);
  const auto translate =
      reinterpret_cast<Translate>(WineFunction("wine_get_dos_file_name"));
  // 0 stands for no Linux id, which Launch takes as not running under Wine.
  if (!translate) return 0;
  wchar_t* dos_name = translate("/proc/self/stat");
  if (!dos_name) return 0;
  FILE* stat = _wfopen(dos_name, L"r");
  HeapFree(GetProcessHeap(), 0, dos_name);
  if (!stat) return 0;
  unsigned long id = 0;
  // A read that finds no number leaves the id at 0.
  if (std::fscanf(stat, "%lu", &id) != 1) id = 0;
  std::fclose(stat);
  return static_cast<uint32_t>(id);
}

bool IsWindowsProgram(const std::string& program) {
  // Only a name ending in .exe, in any letter case, counts as a Windows program; anything else is
  // started as a Linux program.
  return program.size() > 4 && _stricmp(program.c_str() + program.size() - 4, ".exe") == 0;
}

}  // namespace

bool SimulatorProcess::Launch(const std::vector<std::string>& given, const std::string& ready, std::string* error) {
  std::vector<std::string> words = given;
  // Cleared on every launch so that a Windows program is not tied to an earlier stop file.
  stop_file_.clear();
  if (!IsWindowsProgram(words[0])) {
    // A Linux program started from Wine gets none of the handles given to
    // it (its input is empty, its output goes nowhere) and no parent to
    // watch: it writes to the output file itself, watches this process by
    // its Linux id, and ends when the stop file goes.
    const std::string out = UnixName(output_path_);
    const uint32_t self = UnixProcessId();
    stop_file_ = (std::filesystem::path(output_path_).parent_path() / "running").string();
    // The stop file is created before its Linux name is looked up and before the child starts, so
    // it exists for both.
    std::ofstream(stop_file_) << "korvan-sim runs while this file exists\n";
    const std::string stop = UnixName(stop_file_);
    if (out.empty() || self == 0 || stop.empty()) {
      *error = "a Linux simulator can be started only under Wine";
      return false;
    }
    // The Windows stop option is dropped, and right after the program name the child is told to
    // write the output file itself, to watch this process's Linux id and to watch the stop file.
    std::erase(words, std::string("--stop-at-end-of-input"));
    words.insert(words.begin() + 1, {"--output", out, "--stop-with-process", std::to_string(self),
                                     "--stop-when-gone", stop});
  }
  // The child's input is a pipe whose write end only this object holds: the
  // child ends when it closes (Stop, or this process's end).
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    *error = "no pipe";
    return false;
  }
  // Only the read end is inherited; with the write end kept from the child, the pipe closes when
  // this object closes its handle.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  // The output handle is inheritable and shares reading, so output() can read the file while the
  // child writes it.
  HANDLE out = CreateFileA(output_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    *error = "cannot write " + output_path_;
    return false;
  }
  const std::string& program = words[0];
  std::string command = Quoted(program);
  // The program is repeated as the first word of the command line, which the child sees as its
  // argv[0].
  for (size_t i = 1; i < words.size(); ++i) command += " " + Quoted(words[i]);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read_end;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &info);
  // The parent's copies of the child's ends are closed once the child has been created; the child
  // keeps its own.
  CloseHandle(read_end);
  CloseHandle(out);
  if (!started) {
    CloseHandle(write_end);
    *error = "cannot start " + program;
    return false;
  }
  // Wine starts a Linux program without a process handle to give back.
  if (info.hThread) CloseHandle(info.hThread);
  // process_ stays null for a Linux program under Wine, and the loop below then watches the output
  // instead.
  process_ = info.hProcess;
  input_ = write_end;
  running_ = true;
  const uint32_t start = platform::Tick();
  for (;;) {
    // One look at the output for both: the line it is ready with also
    // begins with the program's name.
    const std::string said = output();
    if (said.find(ready) != std::string::npos) return true;
    // With no handle, any "korvan-sim: " text read after the ready text was missed counts as the
    // child having ended.
    const bool ended = process_ ? WaitForSingleObject(process_, 0) == WAIT_OBJECT_0
                                : said.find("korvan-sim: ") != std::string::npos;
    if (ended || platform::TicksSince(start) >= kStartWaitMs) break;
    platform::SleepMs(5);
  }
  const std::string said = output();
  // It ended or never listened: nothing to wait for.
  running_ = false;
  CloseHandle(input_);
  input_ = nullptr;
  if (!stop_file_.empty()) {
    std::error_code ec;
    std::filesystem::remove(stop_file_, ec);
  }
  if (process_) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, kStartWaitMs);
    CloseHandle(process_);
    process_ = nullptr;
  }
  *error = said.find("cannot bind") != std::string::npos ? "cannot bind" : "korvan-sim did not start: " + said;
  return false;
}

int SimulatorProcess::Stop() {
  if (!running_) return -1;
  running_ = false;
  CloseHandle(input_);
  input_ = nullptr;
  if (!stop_file_.empty()) {
    std::error_code ec;
    std::filesystem::remove(stop_file_, ec);
  }
  int status = -1;
  if (process_) {
    DWORD code = 0;
    // After its input closes, the child gets kStartWaitMs to end by itself; only then is it
    // terminated, and it gets the same time again to finish.
    if (WaitForSingleObject(process_, kStartWaitMs) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
    if (WaitForSingleObject(process_, kStartWaitMs) == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code))
      status = static_cast<int>(code);
    CloseHandle(process_);
    process_ = nullptr;
  } else if (WaitForOutput("korvan-sim: stopped", kStartWaitMs) && WaitForOutput(" refused; ", kStartWaitMs)) {
    status = 0;
  }
  return status;
}

#else

int SimulatorProcess::Stop() {
  // pid_ is set only by a successful launch and reset here, so a second Stop returns -1.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Waits without a timeout, so a child that does not exit on SIGTERM keeps Stop waiting.
  pid_t waited = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal, SIGTERM included, gives -1.
  if (waited < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif

}  // namespace korvan::testsupport
