// The public C interface over serial lines: the simulator on a
// pseudo-terminal (in this process), opened by device path and by COMn, the
// port search, the serial defaults, the line faults a serial link meets, and
// the baud-rate change.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korvan.h"
#include "platform/byte_order.h"
#include "platform/pseudo_terminal.h"
#include "platform/tick.h"
#include "sim/controller/packages.h"
#include "support/example_project.h"
#include "support/serial_simulator.h"
#include "support/simulator.h"
#include "support/temp_dir.h"

// The POSIX environment block, handed to posix_spawn below so that the child sees the same
// variables as this process.
extern char** environ;

namespace korvan::e2e {
namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::ScopedEnvironment;
using testsupport::SerialSimulator;
using testsupport::SerialSimulatorOptions;

// The number under which each simulator started here answers with an echo.
constexpr uint16_t kEchoCommand = 600;

// The handler puts the request's argument bytes back unchanged as the reply's data.
void AddEchoCommand(sim::Controller& controller) {
  controller.RegisterCommand(kEchoCommand, [](sim::ControllerState&, const sim::CommandRequest& request,
                                               sim::CommandReply& reply) { reply.AppendBytes(request.arguments()); });
}

// Command 600 with args through KVN_CustomCommand: the reply's data, or the
// error code in rc.
int32_t Echo(KVN_HANDLE h, const Bytes& args, Bytes* data) {
  // Request layout: bytes 0-1 hold the total length in little-endian order, bytes 2-3 the command,
  // bytes 4-5 stay zero, and the arguments start at offset 6; three argument bytes give a length
  // of 9.
  Bytes request(6 + args.size(), 0);
  StoreLe16(&request[0], static_cast<uint16_t>(request.size()));
  StoreLe16(&request[2], kEchoCommand);
  std::copy(args.begin(), args.end(), request.begin() + 6);
  // The reply's first two bytes give its total length, and the echoed data runs from offset 10 up
  // to that length.
  Bytes reply(2048, 0);
  int32_t rc = KVN_CustomCommand(h, request.data(), reply.data());
  if (rc == 0 && data) data->assign(reply.begin() + 10, reply.begin() + LoadLe16(&reply[0]));
  return rc;
}

// Byte i is seed + 7i, modulo 256: with seed 1 the bytes run 1, 8, 15, and at i = 37 the value 260
// wraps to 4.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Puts the process-wide serial settings back after each test.
class SerialE2e : public ::testing::Test {
 protected:
  // Closes whatever the test left open and puts back 38400 baud and unit 254, because the defaults
  // are process-wide and every later open takes them.
  void TearDown() override {
    for (KVN_HANDLE h : handles)
      if (h) KVN_Close(h);
    KVN_SetComDefaultBaud(38400, 8, 0, 0);
    KVN_SetComDefaultID(254);
  }
  // Starts a simulator with the echo command.
  std::unique_ptr<SerialSimulator> Simulator(const SerialSimulatorOptions& options = {}) {
    // A failed start is only recorded as a failure, not fatal, so the caller still gets the object
    // back.
    auto sim = std::make_unique<SerialSimulator>(options);
    std::string why;
    EXPECT_TRUE(sim->Start(&why)) << why;
    AddEchoCommand(sim->controller());
    return sim;
  }
  // Each handle lives in the deque until TearDown closes it, so the reference returned stays valid
  // across later calls.
  KVN_HANDLE& Handle() { return handles.emplace_back(nullptr); }

  std::deque<KVN_HANDLE> handles;  // references to its elements stay valid
};

TEST_F(SerialE2e, OpenCommandPackageCloseAndReopenTheSamePort) {
  auto sim = Simulator();
  KVN_HANDLE& h = Handle();
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, sim->device().c_str(), &h), 0);
  EXPECT_EQ(KVN_GetConnectType(h), KVN_LINK_SERIAL);
  EXPECT_EQ(std::string(KVN_GetConnectString(h)), sim->device());
  Bytes data;
  // A 180-byte argument block, echoed back whole over the serial link.
  ASSERT_EQ(Echo(h, Pattern(180, 1), &data), 0);
  EXPECT_EQ(data, Pattern(180, 1));

  // A package goes in blocks of at most 192 bytes on a serial link.
  test::ExampleProjectCopy example;
  auto image = example.image();
  ASSERT_EQ(KVN_MakeKpkAndDown2(h, image.data(), example.directory().c_str(), "Belt-42", 0x0C0FFEE0), 0);
  const sim::PackageStore store = sim::PackageSummary(sim->controller());
  ASSERT_TRUE(store.program);
  EXPECT_EQ(store.program->members.size(), 9u);
  const auto blocks = sim->controller().WithState([](sim::ControllerState& s) { return s.blocks.counts; });
  // More than ten blocks shows that the package travelled in many small pieces.
  EXPECT_GT(blocks.blocks_received, 10u);

  ASSERT_EQ(KVN_Close(h), 0);
  // The handle still holds its old value after the close, and using it gives 20009.
  EXPECT_EQ(Echo(h, {1}, nullptr), 20009);
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, sim->device().c_str(), &h), 0) << "the port is free again";
  ASSERT_EQ(Echo(h, {9, 8, 7}, &data), 0);
  EXPECT_EQ(data, (Bytes{9, 8, 7}));

  KVN_HANDLE& second = Handle();
  // While the device is held by the first connection, a second open fails with 20007 and leaves
  // its handle null.
  EXPECT_EQ(KVN_Open(KVN_LINK_SERIAL, sim->device().c_str(), &second), 20007) << "one connection per port";
  EXPECT_EQ(second, nullptr);
}

TEST_F(SerialE2e, PortNumbersReachTheirDevicesThroughTheEnvironment) {
  auto sim = Simulator();
  ScopedEnvironment com3("KORVAN_COM3", sim->device());
  KVN_HANDLE& h = Handle();
  ASSERT_EQ(KVN_OpenCom(3, &h), 0);
  // The port number is padded to width four after "COM".
  EXPECT_STREQ(KVN_GetConnectString(h), "COM   3");
  ASSERT_EQ(KVN_Close(h), 0);
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, "com3", &h), 0);
  ASSERT_EQ(KVN_Close(h), 0);
  // The short wait of 1000 ms applies only to the open: afterwards the handle reports 3000 ms.
  ASSERT_EQ(KVN_PeakCom(3, 1000, &h), 0);
  uint32_t timeout = 0;
  ASSERT_EQ(KVN_GetTimeOut(h, &timeout), 0);
  EXPECT_EQ(timeout, 3000u) << "a fast open keeps 3000 ms afterwards";
}

TEST_F(SerialE2e, PortsOutsideOneTo1024FailWithoutTouchingADevice) {
  // Every device these numbers could name is a file that reports its opens.
  test::TempDir dir;
  const std::string trap = dir.File("trap");
  std::ofstream(trap) << "x";
  ScopedEnvironment com0("KORVAN_COM0", trap), com1025("KORVAN_COM1025", trap),
      com_max("KORVAN_COM4294967295", trap);
  int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, trap.c_str(), IN_OPEN), 0);

  KVN_HANDLE& h = Handle();
  EXPECT_EQ(KVN_OpenCom(0, &h), 20007);
  EXPECT_EQ(KVN_OpenCom(1025, &h), 20007);
  EXPECT_EQ(KVN_PeakCom(0, 100, &h), 20007);
  EXPECT_EQ(KVN_PeakCom(0xFFFFFFFFu, 100, &h), 20007);
  EXPECT_EQ(KVN_Open(KVN_LINK_SERIAL, "COM1025", &h), 20007);
  EXPECT_EQ(h, nullptr);
  char events[4096];
  // The watch is non-blocking, so read fails when no open event is queued. A value below zero
  // therefore means that none of the five calls reached the file.
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the device was opened";
  close(watch);
}

TEST_F(SerialE2e, SearchFindsTheControllerOnPort4AfterTryingPorts1To3) {
  auto sim = Simulator();
  // Nine slots so that the index is the port number; slots 0 and 4 stay empty because port 4 is
  // the simulator.
  std::vector<std::unique_ptr<platform::PseudoTerminal>> silent(9);
  std::vector<std::unique_ptr<ScopedEnvironment>> names;
  for (int port = 1; port <= 8; ++port) {
    std::string device = sim->device();
    if (port != 4) {
      silent[port] = std::make_unique<platform::PseudoTerminal>();
      ASSERT_TRUE(silent[port]->Open());
      device = silent[port]->slave_path();
    }
    names.push_back(std::make_unique<ScopedEnvironment>("KORVAN_COM" + std::to_string(port), device));
  }
  KVN_HANDLE& h = Handle();
  uint32_t port = 0;
  // A first port above the last is rejected at once, and port is left at 0.
  EXPECT_EQ(KVN_SearchAndOpenCom(5, 4, &port, 0, &h), 20007) << "an empty range";
  EXPECT_EQ(port, 0u);

  const uint32_t start = platform::Tick();
  ASSERT_EQ(KVN_SearchAndOpenCom(1, 8, &port, 12345, &h), 0);
  // Five seconds bounds the search over the three silent ports before port 4.
  EXPECT_LT(platform::TicksSince(start), 5000u) << "300 ms per silent port, not the full first wait";
  EXPECT_EQ(port, 4u);
  EXPECT_STREQ(KVN_GetConnectString(h), "COM   4");
  Bytes data;
  EXPECT_EQ(Echo(h, {4}, &data), 0);
  uint8_t buffer[256];
  // A read with a zero wait returns what is already queued: ports 1 to 3 each got a request, and
  // ports 5 to 8 got none, since the search ended at the first answer.
  for (int p : {1, 2, 3}) EXPECT_GT(silent[p]->Read(buffer, 0), 0) << "port " << p << " was asked first";
  for (int p : {5, 6, 7, 8}) EXPECT_EQ(silent[p]->Read(buffer, 0), 0) << "port " << p << " never tried";
}

TEST_F(SerialE2e, UnitIdentifiers) {
  SerialSimulatorOptions options;
  options.unit = 1;
  auto sim = Simulator(options);
  const std::string device = sim->device();
  KVN_HANDLE& h = Handle();

  KVN_SetComDefaultID(2);
  // The simulator is unit 1, so a request to unit 2 goes unanswered and the 300 ms open fails with
  // 3402.
  EXPECT_EQ(KVN_FastOpen(KVN_LINK_SERIAL, device.c_str(), 300, &h), 3402) << "unit 1 does not answer unit 2";
  for (uint32_t zero_byte : {0u, 256u}) {
    KVN_SetComDefaultID(zero_byte);  // 254: every controller answers it
    ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, device.c_str(), &h), 0) << zero_byte;
    ASSERT_EQ(KVN_Close(h), 0);
  }
  // Like 256 acting as 0, 257 here and 0x101 below reach unit 1.
  KVN_SetComDefaultID(257);  // unit 1
  // The counters are cleared so that frames_ignored counts only this open; zero means the
  // simulator took every frame as its own.
  sim->controller().statistics().Reset();
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, device.c_str(), &h), 0);
  EXPECT_EQ(sim->stats().frames_ignored, 0u);

  // This connection only: another unit, then back.
  ASSERT_EQ(KVN_SetComCurID(h, 2), 0);
  // The short wait makes the expected 3402 below come quickly, and the next Echo shows the handle
  // still works after it.
  ASSERT_EQ(KVN_SetTimeOut(h, 300), 0);
  ASSERT_EQ(KVN_SetTimeOutAutoClose(h, 0), 0);
  EXPECT_EQ(Echo(h, {1}, nullptr), 3402);
  ASSERT_EQ(KVN_SetComCurID(h, 0x101), 0);
  EXPECT_EQ(Echo(h, {1}, nullptr), 0);
  // A null handle gives 20009.
  EXPECT_EQ(KVN_SetComCurID(nullptr, 1), 20009);
}

TEST_F(SerialE2e, DefaultLineSettingsApplyToLaterOpens) {
  SerialSimulatorOptions options;
  options.line = {9600, 8, platform::kParityEven, platform::kStopBitsOne};
  auto sim = Simulator(options);
  KVN_HANDLE& h = Handle();
  // The simulator runs at 9600 baud with even parity, so the default 38400 bytes reach it garbled
  // and nothing answers.
  EXPECT_EQ(KVN_FastOpen(KVN_LINK_SERIAL, sim->device().c_str(), 300, &h), 3402) << "38400 8N1 arrives garbled";
  EXPECT_GT(sim->frontend().garbled_bytes(), 0u);

  ASSERT_EQ(KVN_SetComDefaultBaud(9600, 7, 2, 0), 0);
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, sim->device().c_str(), &h), 0);
  platform::SerialLine host;
  ASSERT_TRUE(sim->frontend().host_line(&host));
  EXPECT_EQ(host.baud, 9600u);
  // Passing 0 for the stop bits has left the host line at one stop bit.
  EXPECT_EQ(host.stop_bits, platform::kStopBitsOne);
  ASSERT_EQ(KVN_Close(h), 0);

  // Two stop bits where the controller has one: garbled again.
  ASSERT_EQ(KVN_SetComDefaultBaud(9600, 8, 2, 2), 0);
  EXPECT_EQ(KVN_FastOpen(KVN_LINK_SERIAL, sim->device().c_str(), 300, &h), 3402);
}

TEST_F(SerialE2e, BaudChangeThenMoreCommandsAtTheNewRate) {
  auto sim = Simulator();
  KVN_HANDLE& h = Handle();
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, sim->device().c_str(), &h), 0);
  // A rate of 12 is refused with 20002, and the simulator's line stays at 38400.
  EXPECT_EQ(KVN_TempModBaud(h, 12), 20002) << "the controller refuses a rate it cannot make";
  EXPECT_EQ(sim->frontend().line().baud, 38400u);

  ASSERT_EQ(KVN_TempModBaud(h, 115200), 0);
  EXPECT_EQ(sim->frontend().line().baud, 115200u);
  platform::SerialLine host;
  ASSERT_TRUE(sim->frontend().host_line(&host));
  EXPECT_EQ(host.baud, 115200u);
  for (uint8_t i = 0; i < 5; ++i) {
    Bytes data;
    ASSERT_EQ(Echo(h, Pattern(100, i), &data), 0);
    EXPECT_EQ(data, Pattern(100, i));
  }
  // No garbled byte at the new rate shows that both ends switched together.
  EXPECT_EQ(sim->frontend().garbled_bytes(), 0u);
  EXPECT_EQ(KVN_TempModBaud(nullptr, 9600), 20009);

  // Only this port moved: the next open uses the defaults again.
  ASSERT_EQ(KVN_Close(h), 0);
  // The simulator stays at 115200 after the close, while a new open starts at the default 38400,
  // so it gets no answer.
  EXPECT_EQ(KVN_FastOpen(KVN_LINK_SERIAL, sim->device().c_str(), 300, &h), 3402);
}

TEST_F(SerialE2e, BaudChangeIsRefusedOnEthernetWithoutSendingAnything) {
  testsupport::LoopbackSimulator eth;
  std::string why;
  ASSERT_TRUE(eth.Start(&why)) << why;
  KVN_HANDLE& h = Handle();
  ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, eth.address_text().c_str(), &h), 0);
  EXPECT_EQ(KVN_TempModBaud(h, 115200), 20002);
  // No command 226 reaches the simulator, so the refusal comes before anything is sent.
  EXPECT_EQ(eth.stats().command(226), 0u);
  // Setting the unit still succeeds on an Ethernet handle.
  EXPECT_EQ(KVN_SetComCurID(h, 254), 0) << "the unit identifier works on every link";
}

// Faults a serial line brings, each at the start of the exchange that opens
// the connection and for the commands after it.
struct LineFaultCase {
  const char* name;
  sim::FaultSettings faults;
  // How many times beyond the first the opening specification query (command 109) is sent.
  uint64_t extra_sendings;  // of the first request
};

// The fixture's TearDown also restores the process-wide serial defaults after each fault case.
class SerialLineFaults : public SerialE2e, public ::testing::WithParamInterface<LineFaultCase> {};

TEST_P(SerialLineFaults, CommandsStillGetThrough) {
  SerialSimulatorOptions options;
  options.faults = GetParam().faults;
  auto sim = Simulator(options);
  KVN_HANDLE& h = Handle();
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, sim->device().c_str(), &h), 0);
  // With a fault on the first exchange, the open still succeeds, but only after sending the query
  // extra_sendings more times.
  EXPECT_EQ(sim->stats().command(109), 1 + GetParam().extra_sendings) << "specification queries";
  for (uint8_t i = 0; i < 3; ++i) {
    Bytes data;
    ASSERT_EQ(Echo(h, Pattern(150, i), &data), 0);
    EXPECT_EQ(data, Pattern(150, i));
  }
}

// Builds FaultSettings from a lambda that sets fields, so each case below stays one expression.
template <class Set>
sim::FaultSettings Faults(Set set) {
  sim::FaultSettings f;
  set(f);
  return f;
}

// Each case's name becomes the suffix of the generated test name.
INSTANTIATE_TEST_SUITE_P(
    Faults, SerialLineFaults,
    ::testing::Values(
        LineFaultCase{"NoiseBeforeEveryFrame", Faults([](auto& f) { f.noise_bytes = 40; }), 0},
        LineFaultCase{"OneByteAtATime", Faults([](auto& f) { f.trickle_ms = 1; }), 0},
        LineFaultCase{"SlowController", Faults([](auto& f) { f.delay_ms = 400; }), 0},
        // Dropped by the receiver, then sent again after the first wait
        // (3000 ms).
        LineFaultCase{"CorruptedCrc", Faults([](auto& f) { f.corrupt_crc_first = 1; }), 1},
        // The frame stays incomplete until the staleness rule clears it for
        // the reply to the resend.
        LineFaultCase{"LostByte", Faults([](auto& f) { f.lose_byte_first = 1; }), 1}),
    [](const auto& test) { return std::string(test.param.name); });

// The korvan-sim program on a serial line: what it prints, a connection
// through the device it names, a baud change, and its account at the end.
TEST_F(SerialE2e, TheSimulatorProgramOnASerialLine) {
  // The child's standard output goes into this pipe. The child drops the read end, and this
  // process drops the write end after the spawn, so read returns 0 once the child exits.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = testsupport::SimulatorProcess::ProgramPath();
  std::vector<std::string> words = {program, "--serial", "--axes", "3", "--unit", "9", "--stop-with-parent"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // Reads in 500 ms polls until the text appears, 20000 ticks pass, or the pipe closes, and
  // reports whether the text was seen.
  auto read_until = [&](const std::string& text, std::string* got) {
    const uint32_t start = platform::Tick();
    char buffer[512];
    while (got->find(text) == std::string::npos && platform::TicksSince(start) < 20000) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 500) <= 0) continue;
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got->append(buffer, static_cast<size_t>(n));
    }
    return got->find(text) != std::string::npos;
  };
  std::string output;
  ASSERT_TRUE(read_until(", 3 axes\n", &output)) << output;
  const std::string prefix = "korvan-sim: serial line on ";
  ASSERT_EQ(output.rfind(prefix, 0), 0u) << output;
  // The device is the word between the prefix and the next space.
  const std::string device = output.substr(prefix.size(), output.find(' ', prefix.size()) - prefix.size());
  EXPECT_NE(output.find(" at 38400 8N1, unit 9, 3 axes"), std::string::npos) << output;

  // The simulator was started as unit 9, so the opens must address that unit.
  KVN_SetComDefaultID(9);
  KVN_HANDLE& h = Handle();
  ASSERT_EQ(KVN_Open(KVN_LINK_SERIAL, device.c_str(), &h), 0);
  ASSERT_EQ(KVN_TempModBaud(h, 57600), 0);
  // A bare six-byte request for command 1 with no arguments; its length is 6 in little-endian
  // order.
  Bytes request = {6, 0, 1, 0, 0, 0}, reply(2048);
  EXPECT_EQ(KVN_CustomCommand(h, request.data(), reply.data()), 0);
  ASSERT_EQ(KVN_Close(h), 0);

  kill(pid, SIGTERM);
  // On SIGTERM the simulator prints its final report, which must show the 57600 rate the host
  // moved it to.
  EXPECT_TRUE(read_until("the line ended at 57600 8N1\n", &output)) << output;
  EXPECT_EQ(output.find("datagrams"), std::string::npos) << "nothing about datagrams on a serial line";
  int status = 0;
  waitpid(pid, &status, 0);
  // A clean shutdown means a normal exit with code 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  close(out[0]);
}

}  // namespace
}  // namespace korvan::e2e
