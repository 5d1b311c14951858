/*
 * Builds the in-process serial simulator and a scoped change of one environment variable. The
 * constructor gives one controller in RTU framing, with the options' unit, and one fault injector
 * to the serial front-end, which shares both. Start passes the line settings to the front-end, and
 * the destructor stops it. ScopedEnvironment records the variable's value at construction and puts
 * it back at destruction.
 */
#include "serial_simulator.h"

#include "environment.h"

#include <cstdio>

namespace korvan::testsupport {

SerialSimulator::SerialSimulator(const SerialSimulatorOptions& options)
    : options_(options),
      controller_(std::make_shared<sim::Controller>(
          sim::ControllerConfig{.framing = sim::Framing::kRtu, .unit = options.unit})),
      faults_(std::make_shared<sim::FaultInjector>(options.faults)),
      frontend_(std::make_unique<sim::SerialFrontEnd>(controller_, faults_)) {}

SerialSimulator::~SerialSimulator() { Stop(); }

bool SerialSimulator::Start(std::string* error) {
  sim::SerialFrontEndOptions fo;
  fo.line = options_.line;
  // The log callback is installed only with verbose set; otherwise the front-end gets no logger.
  if (options_.verbose) fo.log = [](const std::string& line) { std::fprintf(stderr, "sim: %s\n", line.c_str()); };
  return frontend_->Start(fo, error);
}

void SerialSimulator::Stop() { frontend_->Stop(); }

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
  // A variable that was unset before is removed at destruction, not set back to an empty value.
  if (const char* old = ::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  SetEnv(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_)
    SetEnv(name_, old_);
  else
    UnsetEnv(name_);
}

}  // namespace korvan::testsupport
