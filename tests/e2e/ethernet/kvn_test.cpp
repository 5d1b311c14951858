// The kvn program against the simulator: what it prints, its exit status,
// and its messages for a controller that does not answer and for bad words.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_ethernet.h"
#include "platform/udp_socket.h"
#include "support/loopback.h"
#include "support/run_program.h"

namespace korvan::e2e {
namespace {

using KvnRun = testsupport::ProgramRun;

// Starts kvn as a separate process, named by the KORVAN_KVN_PROGRAM macro, with the given words;
// each test checks only the returned exit status and output.
KvnRun Kvn(const std::string& arguments) { return testsupport::RunProgram(KORVAN_KVN_PROGRAM, arguments); }

TEST(Kvn, InfoAndCommandAgainstTheSimulator) {
  testsupport::LoopbackSimulator sim;
  StartSimulator(sim);
  // The state is set before kvn runs, so the info output must show these values read back through
  // the link.
  sim.controller().WithState([](sim::ControllerState& s) {
    s.specification.SetAxes(12);
    s.specification.SetField(12, 4, 0xCAFE);
  });
  KvnRun info = Kvn("info " + sim.address_text());
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("axes     12\n"), std::string::npos) << info.output;
  // 0xCAFE is 51966 in decimal, so the field is expected in both forms on one line.
  EXPECT_NE(info.output.find("word12   51966 (0xcafe)"), std::string::npos) << info.output;

  // The ":5000" suffix is ignored on opening, so the echo command 600 still reaches the simulator
  // and returns the three bytes given in hex.
  KvnRun echo = Kvn("cmd " + sim.address_text() + ":5000 600 0a0b0c");
  EXPECT_EQ(echo.status, 0) << echo.output;
  EXPECT_NE(echo.output.find("status 0, 3 data bytes\n0a 0b 0c"), std::string::npos) << echo.output;

  // Command 999 has no handler in the simulator; its status 3205 comes back as the error, and a
  // failure at run time gives exit status 1.
  KvnRun refused = Kvn("cmd " + sim.address_text() + " 999");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("command 999: error 3205"), std::string::npos) << refused.output;
}

TEST(Kvn, ClearMessagesForSilenceAndBadWords) {
  platform::UdpSocket silent;
  const uint32_t address = testsupport::BindFreeLoopback(&silent);
  ASSERT_NE(address, 0u);
  // The socket is bound but never read, so the open runs out of its 100 ms and fails with 3402.
  KvnRun none = Kvn("--timeout 100 info " + testsupport::LoopbackText(address));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.output.find("cannot open " + testsupport::LoopbackText(address) + ": error 3402 (no reply from the controller)"), std::string::npos)
      << none.output;

  // Each of these command lines is malformed: no words, no address, an unknown word, a command
  // number that does not fit 16 bits, bad hex, an option without its value, an unknown option.
  // Words kvn cannot parse give exit status 2, unlike the 1 of a failed exchange.
  for (const char* words : {"", "info", "frobnicate 127.0.0.1", "cmd 127.0.0.1 70000", "cmd 127.0.0.1 1 0xZZ",
                            "--timeout", "--bogus info 127.0.0.1"}) {
    KvnRun bad = Kvn(words);
    EXPECT_EQ(bad.status, 2) << words << ": " << bad.output;
    EXPECT_TRUE(bad.output.find("usage") != std::string::npos || bad.output.find("kvn --help") != std::string::npos)
        << words << ": " << bad.output;
  }
  // A host name instead of a numeric address is expected to fail with error 20002 and exit status
  // 1.
  KvnRun name = Kvn("info localhost");
  EXPECT_EQ(name.status, 1);
  EXPECT_NE(name.output.find("error 20002"), std::string::npos) << name.output;
}

TEST(Kvn, ExecGetAndSetAgainstTheSimulator) {
  testsupport::LoopbackSimulator sim;
  StartSimulator(sim);
  // Input 2 is switched on so that IN(2) in the line below prints 1.
  sim.controller().WithState([](sim::ControllerState& s) { s.memory.io.set_input(2, true); });
  const std::string a = sim.address_text();
  // ShellQuoted keeps the whole line, spaces and colons included, as a single argument; the two
  // printed values come out separated by a tab.
  KvnRun exec = Kvn("exec " + a + " " + testsupport::ShellQuoted("GLOBAL DIM speeds(3) : speeds(1) = 7.5 : ?speeds(1), IN(2)"));
  EXPECT_EQ(exec.status, 0) << exec.output;
  EXPECT_EQ(exec.output, "7.5\t1\n");
  KvnRun json = Kvn("--json exec " + a + " " + testsupport::ShellQuoted("?\"a\" ; 1"));
  EXPECT_EQ(json.output, "{\"output\": \"a1\\n\", \"error\": 0}\n");

  // Two values after the start index write VR(4) and VR(5), which the next get reads back.
  EXPECT_EQ(Kvn("set " + a + " VR 4 1.5 -2.25").status, 0);
  KvnRun vr = Kvn("get " + a + " VR 4 2");
  EXPECT_EQ(vr.output, "VR(4) = 1.5\nVR(5) = -2.25\n");
  // VR(5) holds -2.25, and the integer view gives -2, so the fraction is cut toward zero.
  EXPECT_EQ(Kvn("get " + a + " VR_INT 5").output, "VR_INT(5) = -2\n");
  // speeds was made by the exec above; the simulator keeps its state between separate kvn runs.
  EXPECT_EQ(Kvn("--json get " + a + " speeds 0 3").output, "{\"area\": \"speeds\", \"start\": 0, \"values\": [0, 7.5, 0]}\n");
  EXPECT_EQ(Kvn("set " + a + " 4x:long 20 -5").status, 0);
  // -5 as 32 bits is 0xFFFFFFFB: the low word 0xFFFB (65531) lands in D(20) and the high word
  // 0xFFFF (65535) in D(21).
  EXPECT_EQ(Kvn("get " + a + " D 20 2").output, "D(20) = 65531\nD(21) = 65535\n");
  EXPECT_EQ(Kvn("set " + a + " 0x 7 1 1").status, 0);
  // Setting 0x 7 with two values switched M(7) and M(8) on, while M(6), outside the range, stays
  // 0.
  EXPECT_EQ(Kvn("get " + a + " M 6 3").output, "M(6) = 0\nM(7) = 1\nM(8) = 1\n");
  // More values than one message carries go in several.
  KvnRun table = Kvn("get " + a + " TABLE 0 600");
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.output.find("TABLE(599) = 0\n"), std::string::npos);

  KvnRun unknown = Kvn("get " + a + " nosuch 0");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("error 2033 (Unknown label is met.)"), std::string::npos) << unknown.output;
  // This is refused by the controller, not by the parser, hence status 1 rather than 2.
  EXPECT_EQ(Kvn("set " + a + " X 0 1").status, 1);
  // Each of these fails before any exchange, so kvn exits with 2.
  for (const char* words : {"get 127.0.0.1 C:8 0", "set 127.0.0.1 D 0 70000", "set 127.0.0.1 M 0 2", "get 127.0.0.1",
                            "exec 127.0.0.1", "term"}) {
    KvnRun bad = Kvn(words);
    EXPECT_EQ(bad.status, 2) << words << ": " << bad.output;
  }
}

#if !defined(_WIN32)
// The line editor and its terminal are the POSIX build's.
TEST(Kvn, TermReadsLinesFromAPipe) {
  testsupport::LoopbackSimulator sim;
  StartSimulator(sim);
  // The four lines arrive through a pipe; 2>&1 puts error messages into the same output. The
  // assignment prints nothing, and the unknown label gives an error line without changing the exit
  // status.
  const std::string command = "printf '?1+1\\nn = 4\\n?n*n\\n?nosuch\\n' | " + std::string(KORVAN_KVN_PROGRAM) +
                              " term " + sim.address_text() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // pclose returns a wait status, which is why WIFEXITED and WEXITSTATUS decode it.
  const int raw = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << output;
  EXPECT_EQ(output, "2\n16\nERROR 2033: Unknown label is met.\n");
}

// kvn term in a terminal of its own: a line typed, its output shown, the
// history recalled with the up key, Ctrl-D to leave.
TEST(Kvn, TermInATerminal) {
  testsupport::LoopbackSimulator sim;
  StartSimulator(sim);
  const std::string home = ::testing::TempDir();
  // Everything the child needs is made before the fork: only exec runs there.
  std::vector<std::string> env_text = {"HOME=" + home, "TERM=xterm", "LANG=C.UTF-8"};
  std::vector<char*> env;
  // The pointers point into env_text, which must stay alive until the execve.
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = KORVAN_KVN_PROGRAM, term = "term", address = sim.address_text();
  char* argv[] = {program.data(), term.data(), address.data(), nullptr};
  int master = -1;
  // forkpty gives the child a pseudo-terminal as its terminal; master is the parent's end, used
  // both for reading the screen and for typing.
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execve(argv[0], argv, env.data());
    ::_exit(127);
  }
  std::string screen;
  // Reads until text has been shown (or 20 s have passed).
  auto wait_for = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      // The 100 ms poll lets the loop check the deadline even when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      // A read of zero or less means the terminal closed, so waiting longer cannot help.
      if (n <= 0) break;
      screen.append(buffer, static_cast<size_t>(n));
    }
    return screen.find(text) != std::string::npos;
  };
  auto type = [&](const std::string& keys) { ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); };
  ASSERT_TRUE(wait_for("Ctrl-D leaves")) << screen;
  ASSERT_TRUE(wait_for("> ")) << screen;
  // On a terminal, Enter sends "\r".
  type("?6*7\r");
  EXPECT_TRUE(wait_for("42")) << screen;
  // Clearing keeps the earlier "?6*7" from satisfying the next wait; only a redrawn line can
  // match.
  screen.clear();
  type("\x1b[A");  // up: the line again
  EXPECT_TRUE(wait_for("?6*7")) << screen;
  // Appended to the recalled line, this gives ?6*7+1, which is 43.
  type("+1\r");
  EXPECT_TRUE(wait_for("43")) << screen;
  // Ctrl-D on an empty line leaves with status 0.
  type("\x04");
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

// kvn watch as a script sees it: a line per copy, or JSON lines, for a
// given number of copies; the channel is switched off on the way out.
TEST(Kvn, WatchLinesJsonAndPrintedTexts) {
  testsupport::LoopbackSimulator sim;
  StartSimulator(sim);
  sim.controller().WithState([](sim::ControllerState& s) {
    s.memory.vr[0] = 1.5f;
    s.memory.io.set_input(3, true);
  });
  const std::string address = sim.address_text();
  KvnRun lines = Kvn("watch " + address + " " + testsupport::ShellQuoted("VR(0,2) IN(3)") + " --every 20 --count 3");
  EXPECT_EQ(lines.status, 0) << lines.output;
  size_t count = 0;
  // Each found line moves the search one character on, so the three copies are counted separately.
  for (size_t at = 0; (at = lines.output.find(" VR(0)=1.5 VR(1)=0 IN(3)=1\n", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 3u) << lines.output;
  // rfind from position 0 checks only that the output begins with "copies=".
  EXPECT_EQ(lines.output.rfind("copies=", 0), 0u) << lines.output;
  // After kvn exits, no cyclic channel remains on the controller.
  EXPECT_TRUE(sim.controller().WithState([](sim::ControllerState& s) { return s.cycle_upload.channels.empty(); }));

  KvnRun json = Kvn("--json watch " + address + " " + testsupport::ShellQuoted("vr(0)") + " --every 20 --count 2 --channel 7");
  EXPECT_EQ(json.status, 0) << json.output;
  EXPECT_NE(json.output.find("\"values\": {\"VR(0)\": 1.5}}\n{\"copies\": "), std::string::npos) << json.output;
  // The last cycle request must have used the channel given by --channel.
  EXPECT_EQ(sim.controller().WithState([](sim::ControllerState& s) { return s.cycle_requests.back().channel; }), 7);

  sim.controller().WithState([](sim::ControllerState& s) {
    s.auto_upload.timer_text = "tick\n";
    // The controller prints "tick" every 30 ms; --print shows those texts, and --count 2 stops
    // after two.
    s.auto_upload.timer_ms = 30;
  });
  KvnRun printed = Kvn("watch --print " + address + " --count 2");
  EXPECT_EQ(printed.status, 0) << printed.output;
  EXPECT_EQ(printed.output, "tick\ntick\n");
  EXPECT_FALSE(sim.controller().WithState([](sim::ControllerState& s) { return s.auto_upload.enabled; }));

  // The controller refuses this item list with 3203 while enabling the cyclic upload, so the exit
  // status is 1.
  KvnRun refused = Kvn("watch " + address + " " + testsupport::ShellQuoted("vr(0) 1"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("enabling the cyclic upload: error 3203"), std::string::npos) << refused.output;
  // No items, items with --print, a zero interval and channel 255 are all rejected as bad words.
  for (const std::string& words : {"watch " + address, "watch --print " + address + " vr", "watch " + address +
                                   " vr --every 0", "watch " + address + " vr --channel 255"}) {
    KvnRun bad = Kvn(words);
    EXPECT_EQ(bad.status, 2) << words << ": " << bad.output;
  }
}

#if !defined(_WIN32)
// kvn watch in a terminal: a table that refreshes in place until Ctrl-C.
TEST(Kvn, WatchTableInATerminal) {
  testsupport::LoopbackSimulator sim;
  StartSimulator(sim);
  sim.controller().WithState([](sim::ControllerState& s) {
    s.memory.vr[1] = -7.0f;
    // With a speed on axis 1, MPOS(1) keeps changing, so the table has new values to draw.
    s.memory.io.axis(1).speed = 100.0;  // MPOS(1) moves
  });
  std::vector<std::string> env_text = {"TERM=xterm", "LANG=C.UTF-8"};
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = KORVAN_KVN_PROGRAM, watch = "watch", address = sim.address_text(),
              text = "VR(0,2),MPOS(0,2)", every = "--every", ms = "20";
  char* argv[] = {program.data(), watch.data(), address.data(), text.data(), every.data(), ms.data(), nullptr};
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execve(argv[0], argv, env.data());
    ::_exit(127);
  }
  std::string screen;
  auto wait_for = [&](const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      screen.append(buffer, static_cast<size_t>(n));
    }
    return screen.find(wanted) != std::string::npos;
  };
  ASSERT_TRUE(wait_for("every 20 ms")) << screen;
  EXPECT_TRUE(wait_for("-7")) << screen;
  // ESC [3A moves the cursor up three lines, the sign that the table is drawn again in place.
  EXPECT_TRUE(wait_for("\033[3A")) << screen;  // drawn again over itself
  ::kill(child, SIGINT);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Ctrl-C must still lead to a normal exit that switches the channel off.
  EXPECT_TRUE(sim.controller().WithState([](sim::ControllerState& s) { return s.cycle_upload.channels.empty(); }));
}

#endif

}  // namespace
}  // namespace korvan::e2e
