#pragma once
// The simulator on a serial line for tests: the controller engine and its
// serial front-end inside the test process, on a pseudo-terminal of its own.
// The library opens device() (a connection string of its own, or the
// device behind a COMn through KORVAN_COMn):
//
//   testsupport::SerialSimulator sim;
//   ASSERT_TRUE(sim.Start());
//   KVN_Open(KVN_LINK_SERIAL, sim.device().c_str(), &handle);
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial_port.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"
#include "sim/frontends/serial_frontend.h"

namespace korvan::testsupport {

struct SerialSimulatorOptions {
  uint8_t unit = sim::kDefaultUnit;
  platform::SerialLine line;  // the controller's line settings
  sim::FaultSettings faults;
  bool verbose = false;  // exchanges to stderr
};

class SerialSimulator {
 public:
  explicit SerialSimulator(const SerialSimulatorOptions& options = {});
  ~SerialSimulator();
  SerialSimulator(const SerialSimulator&) = delete;
  SerialSimulator& operator=(const SerialSimulator&) = delete;

  bool Start(std::string* error = nullptr);
  void Stop();

  std::string device() const { return frontend_->device_path(); }
  sim::Controller& controller() { return *controller_; }
  sim::FaultInjector& faults() { return *faults_; }
  sim::SerialFrontEnd& frontend() { return *frontend_; }

  sim::StatisticsSnapshot stats() const { return controller_->statistics().Snapshot(); }
  bool WaitForStats(const std::function<bool(const sim::StatisticsSnapshot&)>& predicate,
                    uint32_t timeout_ms = 10000) const {
    return controller_->statistics().WaitUntil(predicate, timeout_ms);
  }

 private:
  SerialSimulatorOptions options_;
  std::shared_ptr<sim::Controller> controller_;
  std::shared_ptr<sim::FaultInjector> faults_;
  std::unique_ptr<sim::SerialFrontEnd> frontend_;
};

// Sets an environment variable for the lifetime of the object (the old value
// comes back).
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace korvan::testsupport
