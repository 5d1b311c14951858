// The kvn program against the simulator: what it prints, its exit status,
// and its messages for a controller that does not answer and for bad words.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "e2e_ethernet.h"
#include "platform/udp_socket.h"
#include "support/loopback.h"

namespace korvan::e2e {
namespace {

struct KvnRun {
  int status = -1;
  std::string output;  // standard output and error
};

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

TEST(Kvn, InfoAndCommandAgainstTheSimulator) {
  testsupport::LoopbackSimulator sim;
  StartSimulator(sim);
  sim.controller().WithState([](sim::ControllerState& s) {
    s.specification.SetAxes(12);
    s.specification.SetField(12, 4, 0xCAFE);
  });
  KvnRun info = Kvn("info " + sim.address_text());
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("axes     12\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("word12   51966 (0xcafe)"), std::string::npos) << info.output;

  KvnRun echo = Kvn("cmd " + sim.address_text() + ":5000 600 0a0b0c");
  EXPECT_EQ(echo.status, 0) << echo.output;
  EXPECT_NE(echo.output.find("status 0, 3 data bytes\n0a 0b 0c"), std::string::npos) << echo.output;

  KvnRun refused = Kvn("cmd " + sim.address_text() + " 999");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("command 999: error 3205"), std::string::npos) << refused.output;
}

TEST(Kvn, ClearMessagesForSilenceAndBadWords) {
  platform::UdpSocket silent;
  const uint32_t address = testsupport::BindFreeLoopback(&silent);
  ASSERT_NE(address, 0u);
  KvnRun none = Kvn("--timeout 100 info " + testsupport::LoopbackText(address));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.output.find("cannot open " + testsupport::LoopbackText(address) + ": error 3402"), std::string::npos)
      << none.output;

  for (const char* words : {"", "info", "frobnicate 127.0.0.1", "cmd 127.0.0.1 70000", "cmd 127.0.0.1 1 0xZZ",
                            "--timeout", "--bogus info 127.0.0.1"}) {
    KvnRun bad = Kvn(words);
    EXPECT_EQ(bad.status, 2) << words << ": " << bad.output;
    EXPECT_TRUE(bad.output.find("usage") != std::string::npos || bad.output.find("kvn --help") != std::string::npos)
        << words << ": " << bad.output;
  }
  KvnRun name = Kvn("info localhost");
  EXPECT_EQ(name.status, 1);
  EXPECT_NE(name.output.find("error 20002"), std::string::npos) << name.output;
}

}  // namespace
}  // namespace korvan::e2e
