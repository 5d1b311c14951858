#pragma once
// Simulators for tests, each on its own loopback address at port 502.
//
// LoopbackSimulator runs the controller engine and its UDP front-end inside
// the test process (on the front-end's thread), with the statistics and fault
// knobs at hand:
//
//   testsupport::LoopbackSimulator sim;
//   ASSERT_TRUE(sim.Start());
//   sim.faults().Configure({.drop_first = 2});
//   ... open "sim.address_text()" ...
//   EXPECT_TRUE(sim.WaitForStats([](auto& s) { return s.keep_alives >= 2; }));
//
// SimulatorProcess starts the korvan-sim program as a child with extra
// options and keeps its output (one line per exchange with --verbose). A
// Windows test under Wine may start the Linux program (KORVAN_SIM_PROGRAM in
// the environment names it): the test then talks to a simulator running
// natively, over the loopback addresses both share.
#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"
#include "sim/frontends/udp_frontend.h"

namespace korvan::testsupport {

struct LoopbackSimulatorOptions {
  sim::ControllerConfig controller;
  sim::FaultSettings faults;
  bool verbose = false;  // exchanges to stderr
};

class LoopbackSimulator {
 public:
  explicit LoopbackSimulator(const LoopbackSimulatorOptions& options = {});
  ~LoopbackSimulator();
  LoopbackSimulator(const LoopbackSimulator&) = delete;
  LoopbackSimulator& operator=(const LoopbackSimulator&) = delete;

  // Binds the first free address of this process's loopback stretch, port
  // 502, and starts answering. False (with a reason) when nothing could be bound.
  bool Start(std::string* error = nullptr);
  // The same on one given address (a network namespace's, say).
  bool StartAt(uint32_t address, std::string* error = nullptr);
  void Stop();

  uint32_t address() const { return frontend_->endpoint().address; }
  std::string address_text() const;  // "127.x.y.z", what a connection string takes
  platform::Ipv4Endpoint endpoint() const { return frontend_->endpoint(); }

  sim::Controller& controller() { return *controller_; }
  sim::FaultInjector& faults() { return *faults_; }
  sim::UdpFrontEnd& frontend() { return *frontend_; }

  sim::StatisticsSnapshot stats() const { return controller_->statistics().Snapshot(); }
  // Waits until the predicate holds (re-checked at every change of the
  // counts); false when timeout_ms passed first.
  bool WaitForStats(const std::function<bool(const sim::StatisticsSnapshot&)>& predicate,
                    uint32_t timeout_ms = 10000) const {
    return controller_->statistics().WaitUntil(predicate, timeout_ms);
  }

 private:
  LoopbackSimulatorOptions options_;
  std::shared_ptr<sim::Controller> controller_;
  std::shared_ptr<sim::FaultInjector> faults_;
  std::unique_ptr<sim::UdpFrontEnd> frontend_;
};

class SimulatorProcess {
 public:
  SimulatorProcess() = default;
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // Starts korvan-sim on a free loopback address with the extra options and
  // waits until it reports that it listens. False (with a reason) otherwise.
  bool Start(const std::vector<std::string>& options = {}, std::string* error = nullptr);
  // Starts korvan-sim on a serial line instead (--serial and the extra
  // options, say --link) and waits until it reports the line's device. The
  // program must be a POSIX one: under Wine the Linux simulator.
  bool StartSerial(const std::vector<std::string>& options = {}, std::string* error = nullptr);
  // The line's device as the simulator reported it ("/dev/pts/N").
  const std::string& device() const { return device_; }
  // SIGTERM, then waits for the exit; returns the exit status (-1: killed by
  // a signal or not running). On Windows the child's input is closed
  // instead; a Linux program started from Wine is told by removing its stop
  // file and leaves no exit status to read, so there its closing report
  // stands for an exit status of 0.
  int Stop();
#if defined(_WIN32)
  bool running() const { return running_; }
#else
  bool running() const { return pid_ > 0; }
#endif

  uint32_t address() const { return address_; }
  std::string address_text() const;
  platform::Ipv4Endpoint endpoint() const { return {address_, 502}; }
  // Everything the program wrote so far (standard output and error).
  std::string output() const;
  // Waits until the output holds text; false after timeout_ms.
  bool WaitForOutput(const std::string& text, uint32_t timeout_ms = 10000) const;

  // KORVAN_SIM_PROGRAM from the environment, else the program of this build.
  static std::string ProgramPath();
  // The korvan-sim this build made, whatever the environment says.
  static std::string BuiltProgramPath();

 private:
  // Starts the program (words[0]) with the other words as its arguments and
  // waits until its output holds `ready`; "cannot bind" in error when it
  // ended for want of an address.
  bool Launch(const std::vector<std::string>& words, const std::string& ready, std::string* error);
#if defined(_WIN32)
  bool running_ = false;
  void* process_ = nullptr;  // none for a Linux program started from Wine
  void* input_ = nullptr;    // the write end of the child's standard input
  std::string stop_file_;    // a Linux program under Wine ends when it goes
#else
  pid_t pid_ = -1;
#endif
  uint32_t address_ = 0;
  std::string device_;
  std::string output_path_;
};

}  // namespace korvan::testsupport
