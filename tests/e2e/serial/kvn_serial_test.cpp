// kvn on serial lines: COMn and device paths wherever it takes an address,
// and the port search, against the simulator on pseudo-terminals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/pseudo_terminal.h"
#include "support/serial_simulator.h"

namespace korvan::e2e {
namespace {

using testsupport::ScopedEnvironment;

// Holds the result of one kvn run; status stays -1 when the pipe cannot be opened or the program
// does not end with a normal exit.
struct KvnRun {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs the kvn program through the shell with the arguments as given, unquoted, so they split at
// spaces. 2>&1 folds error output into the captured text, which is read until fread returns 0, and
// the wait status is reduced to the exit code.
KvnRun Kvn(const std::string& arguments) {
  KvnRun r;
  const std::string command = std::string(KORVAN_KVN_PROGRAM) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// A plain substring test on the merged output.
bool Has(const KvnRun& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

TEST(KvnSerial, DevicePathsAndPortNumbersAsAddresses) {
  testsupport::SerialSimulator sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  sim.controller().WithState([](sim::ControllerState& s) { s.specification.SetAxes(6); });

  // The device path itself works as the address; the line checked reflects the six axes set just
  // before.
  KvnRun info = Kvn("info " + sim.device());
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_TRUE(Has(info, "axes     6\n")) << info.output;

  // KORVAN_COM7 sends port 7 to the simulator's pseudo-terminal, and the lowercase "com7" is taken
  // as that port.
  ScopedEnvironment com7("KORVAN_COM7", sim.device());
  KvnRun cmd = Kvn("cmd com7 1");
  EXPECT_EQ(cmd.status, 0) << cmd.output;
  EXPECT_TRUE(Has(cmd, "command 1: status 0, 2 data bytes")) << cmd.output;

  // At 9600 baud the simulator gives no answer, so the open fails with 3402 and kvn exits with 1.
  KvnRun other_rate = Kvn("--baud 9600 --timeout 300 info COM7");
  EXPECT_EQ(other_rate.status, 1);
  EXPECT_TRUE(Has(other_rate, "cannot open COM7: error 3402")) << other_rate.output;

  // Only the start of the description is checked: the code, then an opening parenthesis.
  KvnRun missing = Kvn("info /nonexistent/ttyX");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing, "error 20007 (")) << "the catalogue's description: " << missing.output;
}

TEST(KvnSerial, SearchListsWhereAControllerAnswers) {
  // COM2 and COM4 reach simulators, while COM1, COM3 and COM5 share one pseudo-terminal that
  // nobody answers on.
  testsupport::SerialSimulator sim2, sim4;
  std::string why;
  ASSERT_TRUE(sim2.Start(&why)) << why;
  ASSERT_TRUE(sim4.Start(&why)) << why;
  platform::PseudoTerminal silent;
  ASSERT_TRUE(silent.Open(&why)) << why;
  // The environment entries must outlive every kvn run below, so they are kept here until the test
  // ends.
  std::vector<std::unique_ptr<ScopedEnvironment>> names;
  for (int port = 1; port <= 5; ++port) {
    const std::string device = port == 2 ? sim2.device() : port == 4 ? sim4.device() : silent.slave_path();
    names.push_back(std::make_unique<ScopedEnvironment>("KORVAN_COM" + std::to_string(port), device));
  }
  // Only the ports that answered are listed, one line each, in port order.
  KvnRun listed = Kvn("search --serial 1-5");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(listed.output, "COM2: a controller answers, 8 axes\nCOM4: a controller answers, 8 axes\n");

  KvnRun json = Kvn("search --json --serial 3-4");
  EXPECT_EQ(json.status, 0) << json.output;
  EXPECT_EQ(json.output, "[{\"port\":4,\"name\":\"COM4\",\"axes\":8}]\n");

  // --long and --time mean for ports what they mean for the network search.
  KvnRun details = Kvn("search --serial 2-3 --time 1000 --long");
  EXPECT_EQ(details.status, 0) << details.output;
  // rfind at position 0 tests for a prefix: with --long an indented block of details follows the
  // summary line, and the silent COM3 is not mentioned.
  EXPECT_EQ(details.output.rfind("COM2: a controller answers, 8 axes\n  axes     8\n  byte0 ", 0), 0u)
      << details.output;
  EXPECT_FALSE(Has(details, "COM3")) << details.output;
  KvnRun details_json = Kvn("search --json --long --serial 4");
  EXPECT_EQ(details_json.status, 0) << details_json.output;
  EXPECT_EQ(details_json.output.rfind("[{\"port\":4,\"name\":\"COM4\",\"axes\":8,\"byte0\":", 0), 0u)
      << details_json.output;

  // A range in which no controller answers exits with status 1.
  KvnRun none = Kvn("search --serial 5");
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Has(none, "no controller on COM5: error 20007")) << none.output;

  // (A bare "search" is the network search, broadcast: never run here, on
  // the machine's own interfaces.)
  for (const char* words : {"search extra", "search --serial", "search --serial 0-3", "search --serial 5-4",
                            "search --serial 1-1025", "search --serial x", "search --serial 1 --time"}) {
    // Each of these is a usage error with exit status 2: an extra word, a missing range, port 0, a
    // reversed range, a port above 1024, a range that is not a number, and --time without a value.
    KvnRun bad = Kvn(words);
    EXPECT_EQ(bad.status, 2) << words << ": " << bad.output;
  }
}

}  // namespace
}  // namespace korvan::e2e
