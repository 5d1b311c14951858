#pragma once
// A simulator on its own loopback address and a connection to it through the
// public C interface, for end-to-end tests of the controller command
// families:
//
//   class MyTest : public testsupport::SimulatorConnectionTest {};
//   TEST_F(MyTest, X) { KVN_Execute(handle, "?1", 1000, out, sizeof out); ... }
#include <gtest/gtest.h>

#include <string>

#include "korvan.h"
#include "support/simulator.h"

namespace korvan::testsupport {

class SimulatorConnectionTest : public ::testing::Test {
 protected:
  explicit SimulatorConnectionTest(const LoopbackSimulatorOptions& options = {}) : sim(options) {}

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &handle), 0);
  }
  void TearDown() override {
    if (handle) KVN_Close(handle);
    sim.Stop();
  }
  // Runs f on the simulated controller's state, under its lock.
  template <class F>
  auto State(F&& f) {
    return sim.controller().WithState(std::forward<F>(f));
  }

  LoopbackSimulator sim;
  KVN_HANDLE handle = nullptr;
};

}  // namespace korvan::testsupport
