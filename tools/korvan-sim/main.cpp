// korvan-sim: the simulated controller as a program. See --help.
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/tick.h"
#include "platform/udp_socket.h"
#include "sim/cli/simulator_options.h"
#include "sim/controller/packages.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"
#include "sim/frontends/serial_frontend.h"
#include "sim/frontends/udp_frontend.h"

namespace {

// Set by OnSignal and polled by the main loop; volatile sig_atomic_t is the type a signal handler
// may portably write.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// Set once by the detached stdin reader when its input ends; it is atomic because that thread and
// the main loop share it.
std::atomic<bool> g_input_ended{false};

// Log lines carry the seconds since start; one line, flushed, per exchange,
// so a test reading the output sees each line as it happens.
class Logger {
 public:
  Logger() : start_(std::chrono::steady_clock::now()) {}
  void Line(const std::string& text) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("[%10.3f] %s\n", seconds, text.c_str());
    std::fflush(stdout);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace korvan;
  // Read before anything else. keep_running compares it with the current parent id, so with
  // stop_with_parent a change of parent ends the simulator.
  const uint32_t parent = platform::ParentProcessId();
  std::vector<std::string> args(argv + 1, argv + argc);
  sim::SimulatorOptions options;
  std::string error;
  // Bad options exit with 2 and --help exits with 0, both before the controller is built.
  if (!sim::ParseSimulatorOptions(args, &options, &error)) {
    std::fprintf(stderr, "korvan-sim: %s\nTry korvan-sim --help.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::SimulatorUsage().c_str(), stdout);
    return 0;
  }
  if (!options.output.empty()) {
    // stdout and stderr are appended to the same file, and if either cannot be reopened the
    // program exits with 2. stderr is then made unbuffered so its text is written at once.
    if (!std::freopen(options.output.c_str(), "a", stdout) || !std::freopen(options.output.c_str(), "a", stderr))
      return 2;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }

  // The controller is built, adjusted by the options and then given its store; a store that cannot
  // be opened ends the program with 1.
  auto controller = std::make_shared<sim::Controller>(options.controller);
  options.ApplyTo(*controller);
  if (!options.OpenStore(*controller, &error)) {
    std::fprintf(stderr, "korvan-sim: %s\n", error.c_str());
    return 1;
  }
  // Both front ends share the controller and the fault injector, but only the one chosen by
  // options.serial is started.
  auto faults = std::make_shared<sim::FaultInjector>(options.faults);
  sim::UdpFrontEnd udp(controller, faults);
  sim::SerialFrontEnd serial(controller, faults);

  auto logger = std::make_shared<Logger>();
  // log stays empty unless verbose or show_packages is set, and the front end receives it either
  // way.
  std::function<void(const std::string&)> log;
  if (options.verbose) log = [logger](const std::string& line) { logger->Line(line); };
  if (options.show_packages) {
    // Runs on the front-end's thread only, after every exchange.
    auto seen = std::make_shared<sim::PackagesSeen>();
    // Replaces the verbose logger. The exchange line is printed only when verbose, followed by
    // whatever NewPackageLines returns; seen is shared by the copies of this lambda and lives as
    // long as they do.
    log = [logger, controller, seen, verbose = options.verbose](const std::string& line) {
      if (verbose) logger->Line(line);
      for (const std::string& l : sim::NewPackageLines(*controller, seen.get())) logger->Line(l);
    };
  }

  // Handlers are set before a front end starts, so a signal during start-up still sets g_stop and
  // the loop below ends at once.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const uint16_t axes = controller->WithState([](sim::ControllerState& s) { return s.specification.axes(); });
  if (options.serial) {
    sim::SerialFrontEndOptions serial_options;
    serial_options.line = options.line;
    serial_options.log = log;
    if (!serial.Start(serial_options, &error)) {
      std::fprintf(stderr, "korvan-sim: %s\n", error.c_str());
      return 1;
    }
    if (!options.link.empty()) {
      // A link left by a simulator that was killed is taken over; anything
      // else at that path is not.
      std::error_code ec;
      // symlink_status looks at the path itself, not at its target. A regular file or directory
      // there is left in place, and create_symlink then fails into the error below.
      if (std::filesystem::is_symlink(std::filesystem::symlink_status(options.link, ec)))
        std::filesystem::remove(options.link, ec);
      std::filesystem::create_symlink(serial.device_path(), options.link, ec);
      if (ec) {
        std::fprintf(stderr, "korvan-sim: cannot link %s to %s: %s\n", options.link.c_str(),
                     serial.device_path().c_str(), ec.message().c_str());
        return 1;
      }
    }
    // Printed only after Start succeeded and, with a link requested, the link exists.
    std::printf("korvan-sim: serial line on %s at %s, unit %u, %u axes\n", serial.device_path().c_str(),
                sim::FormatLine(serial.line()).c_str(), options.controller.unit, axes);
  } else {
    sim::UdpFrontEndOptions udp_options;
    udp_options.address = options.address;
    udp_options.port = options.port;
    udp_options.search_reply = options.search_reply;
    udp_options.search_delay_ms = options.search_delay_ms;
    udp_options.log = log;
    if (!udp.Start(udp_options, &error)) {
      std::fprintf(stderr, "korvan-sim: %s\n", error.c_str());
      return 1;
    }
    std::printf("korvan-sim: listening on %s:%u, unit %u, %u axes\n",
                platform::FormatIpv4(udp.endpoint().address).c_str(), udp.endpoint().port, options.controller.unit,
                axes);
    if (udp.hears_broadcasts()) std::printf("korvan-sim: hears search broadcasts\n");
  }
  std::fflush(stdout);

  // fread returns 0 at end of input or on a read error, and either one sets g_input_ended. The
  // thread is detached because a blocked read cannot be interrupted from here.
  if (options.stop_at_end_of_input) {
    // Reads (and drops) whatever comes until the input ends; left to the
    // process's end, as a read cannot be cut short.
    std::thread([] {
      char buffer[256];
      while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
      }
      g_input_ended.store(true);
    }).detach();
  }

  uint32_t last_push = platform::Tick();
  // The loop stops on a signal, the end of input, a new parent, the end of the watched process, or
  // a watched path that no longer exists. exists with an error code returns false on failure,
  // which also counts as gone.
  auto keep_running = [&] {
    std::error_code ec;
    return !g_stop && !g_input_ended.load() && !(options.stop_with_parent && platform::ParentProcessId() != parent) &&
           !(options.stop_with_process != 0 && !platform::ProcessRunning(options.stop_with_process)) &&
           !(!options.stop_when_gone.empty() && !std::filesystem::exists(options.stop_when_gone, ec));
  };
  while (keep_running()) {
    // Sleeps at most 50 ms so the stop conditions are seen quickly; a shorter push interval
    // shortens the sleep. For example, 20 ms pushes sleep 20 ms, and 200 ms pushes sleep 50 ms and
    // send after about four passes.
    platform::SleepMs(options.push_every_ms != 0 ? std::min<uint32_t>(options.push_every_ms, 50) : 50);
    if (options.push_every_ms != 0 && platform::TicksSince(last_push) >= options.push_every_ms) {
      last_push = platform::Tick();
      // The push goes out on the active front end and is logged only when verbose and the front
      // end reports it sent.
      bool sent = options.serial ? serial.SendPush(options.push.type, options.push.value, options.push.payload)
                                 : udp.SendPush(options.push.type, options.push.value, options.push.payload);
      if (options.verbose && sent) logger->Line("push " + std::to_string(options.push.type) + " sent unasked");
    }
  }
  if (!options.link.empty()) {
    // Only while it still leads to this simulator's line.
    std::error_code ec;
    // A link that now points elsewhere, or cannot be read, is left alone.
    if (std::filesystem::read_symlink(options.link, ec) == serial.device_path()) std::filesystem::remove(options.link, ec);
  }
  // Both front ends are stopped, whether started or not, before the statistics are read.
  udp.Stop();
  serial.Stop();

  sim::StatisticsSnapshot s = controller->statistics().Snapshot();
  // A serial line has no datagrams to count.
  const std::string datagrams = options.serial ? std::string()
                                               : std::to_string(s.datagrams_received) + " datagrams in, " +
                                                     std::to_string(s.datagrams_sent) + " out, " +
                                                     std::to_string(s.search_probes) + " search probes; ";
  std::printf(
      "korvan-sim: stopped; %s%llu requests, %llu keep-alives, %llu ignored, "
      "%llu dropped requests, %llu lost replies, %llu pushes\n",
      datagrams.c_str(), static_cast<unsigned long long>(s.frames_received),
      static_cast<unsigned long long>(s.keep_alives), static_cast<unsigned long long>(s.frames_ignored),
      static_cast<unsigned long long>(s.requests_dropped), static_cast<unsigned long long>(s.replies_dropped),
      static_cast<unsigned long long>(s.pushes_sent));
  const sim::PackageStore packages = sim::PackageSummary(*controller);
  // Each group of counters is copied out under WithState, and the printing works on those copies.
  const sim::BlockTransferCounts blocks = controller->WithState([](sim::ControllerState& st) { return st.blocks.counts; });
  std::printf("korvan-sim: %llu packages accepted, %llu refused; %llu download blocks, %llu out of step, %llu repeated\n",
              static_cast<unsigned long long>(packages.accepted), static_cast<unsigned long long>(packages.refused),
              static_cast<unsigned long long>(blocks.blocks_received),
              static_cast<unsigned long long>(blocks.blocks_out_of_step),
              static_cast<unsigned long long>(blocks.blocks_repeated));
  const sim::CommandLineCounts lines = controller->WithState([](sim::ControllerState& st) { return st.command_line.counts; });
  std::printf("korvan-sim: %llu command lines run (%llu failed), %llu direct commands, %llu text pieces (%llu refused)\n",
              static_cast<unsigned long long>(lines.lines_run), static_cast<unsigned long long>(lines.line_errors),
              static_cast<unsigned long long>(lines.direct_commands), static_cast<unsigned long long>(lines.pieces),
              static_cast<unsigned long long>(lines.pieces_refused));
  const auto [copies, messages] = controller->WithState(
      [](sim::ControllerState& st) { return std::make_pair(st.cycle_upload.copies, st.auto_upload.messages); });
  std::printf("korvan-sim: %llu cyclic-upload copies, %llu auto-upload messages\n",
              static_cast<unsigned long long>(copies), static_cast<unsigned long long>(messages));
  // Serial runs add the garbled-byte count and the line settings the link ended with.
  if (options.serial)
    std::printf("korvan-sim: %llu bytes arrived garbled (the host's line differed); the line ended at %s\n",
                static_cast<unsigned long long>(serial.garbled_bytes()), sim::FormatLine(serial.line()).c_str());
  const sim::StorageCounts stored = controller->WithState([](sim::ControllerState& st) { return st.storage.counts; });
  // The "kept in" suffix appears only when a store path was given.
  std::printf("korvan-sim: %llu files stored, %llu sent, %llu deleted%s%s\n",
              static_cast<unsigned long long>(stored.files_stored), static_cast<unsigned long long>(stored.files_sent),
              static_cast<unsigned long long>(stored.files_deleted), options.store.empty() ? "" : "; kept in ",
              options.store.c_str());
  std::fflush(stdout);
  return 0;
}
