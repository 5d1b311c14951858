// The serial line to the korvan-sim program, opened by port number: on Linux
// COMn names the simulator's pseudo-terminal through KORVAN_COMn; a Windows
// build under Wine opens \\.\COMn, which the Wine prefix's dosdevices link
// leads to the same pseudo-terminal of the (Linux) simulator. The same tests
// then run the Windows serial port on a real line, and the port layer on its
// own besides.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvan.h"
#include "platform/process.h"
#include "platform/serial_port.h"
#include "platform/tick.h"
#include "support/example_project.h"
#include "support/frames.h"
#include "support/run_program.h"
#include "support/serial_simulator.h"
#include "support/simulator.h"
#include "support/temp_dir.h"

namespace korvan::e2e {
namespace {

using testsupport::Bytes;
using testsupport::SimulatorProcess;

// Where a simulator's --link goes so that COM<port> reaches its line.
class ComPortLink {
 public:
  explicit ComPortLink(int port) : port_(port) {
#if defined(_WIN32)
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
      path_ = std::string(prefix) + "/dosdevices/com" + std::to_string(port);
#else
    path_ = dir_.File("com" + std::to_string(port));
    env_ = std::make_unique<testsupport::ScopedEnvironment>("KORVAN_COM" + std::to_string(port), path_);
#endif
  }
  int port() const { return port_; }
  const std::string& path() const { return path_; }

 private:
  int port_;
  std::string path_;
#if !defined(_WIN32)
  test::TempDir dir_{"korvan-com"};
  std::unique_ptr<testsupport::ScopedEnvironment> env_;
#endif
};

// Port numbers of this process's own, away from the ones a machine has.
int FirstPort() { return 100 + static_cast<int>(platform::ProcessId() % 300) * 3; }

class SerialProcess : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    if (!std::getenv("WINEPREFIX"))
      GTEST_FAIL() << "a COM port reaches the simulator's line only under Wine (WINEPREFIX names the prefix)";
#endif
  }
  void TearDown() override {
    for (KVN_HANDLE h : handles)
      if (h) KVN_Close(h);
    KVN_SetComDefaultBaud(38400, 8, 0, 0);
  }
  // A simulator on a serial line reachable as COM<link.port()>.
  std::unique_ptr<SimulatorProcess> Simulator(const ComPortLink& link, std::vector<std::string> options = {}) {
    auto sim = std::make_unique<SimulatorProcess>();
    options.insert(options.end(), {"--link", link.path()});
    std::string why;
    EXPECT_TRUE(sim->StartSerial(options, &why)) << why;
    return sim;
  }
  KVN_HANDLE& Handle() { return handles.emplace_back(nullptr); }

  std::deque<KVN_HANDLE> handles;  // references to its elements stay valid
};

std::string Exec(KVN_HANDLE h, const char* text, int32_t* rc) {
  char out[512] = {};
  *rc = KVN_Execute(h, text, 5000, out, sizeof out);
  return out;
}

TEST_F(SerialProcess, OpenByPortNumberCommandsRegistersAndAPackage) {
  ComPortLink link(FirstPort());
  auto sim = Simulator(link);
  KVN_HANDLE& h = Handle();
  ASSERT_EQ(KVN_OpenCom(static_cast<uint32_t>(link.port()), &h), 0);
  EXPECT_EQ(std::string(KVN_GetConnectString(h)), "COM " + std::to_string(link.port()));
  int32_t rc = -1;
  EXPECT_EQ(Exec(h, "?1+2", &rc), "3\n");
  EXPECT_EQ(rc, 0);

  // 90 registers: 180 bytes, close to the 192 a serial message carries.
  std::vector<uint16_t> values(90), back(90, 0);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i * 701 + 3);
  ASSERT_EQ(KVN_Modbus_Set4x(h, 100, static_cast<uint16_t>(values.size()), values.data()), 0);
  ASSERT_EQ(KVN_Modbus_Get4x(h, 100, static_cast<uint16_t>(back.size()), back.data()), 0);
  EXPECT_EQ(back, values);

  // A package goes in blocks of at most 192 bytes.
  test::ExampleProjectCopy example;
  auto image = example.image();
  ASSERT_EQ(KVN_MakeKpkAndDown2(h, image.data(), example.directory().c_str(), "Belt-42", 0x0C0FFEE0), 0);
  EXPECT_EQ(Exec(h, "?1", &rc), "1\n");

  KVN_HANDLE& second = Handle();
  EXPECT_EQ(KVN_OpenCom(static_cast<uint32_t>(link.port()), &second), 20007) << "the port is taken";
  ASSERT_EQ(KVN_Close(h), 0);
  ASSERT_EQ(KVN_OpenCom(static_cast<uint32_t>(link.port()), &second), 0) << "free again once closed";
  EXPECT_EQ(Exec(second, "?2*3", &rc), "6\n");
  EXPECT_EQ(sim->Stop(), 0) << sim->output();
}

TEST_F(SerialProcess, SearchFindsThePortThatAnswers) {
  // The first port leads nowhere, the second to a simulator.
  ComPortLink nowhere(FirstPort() + 1), there(FirstPort() + 2);
  auto sim = Simulator(there);
  KVN_HANDLE& h = Handle();
  uint32_t port = 0;
  ASSERT_EQ(KVN_SearchAndOpenCom(static_cast<uint32_t>(nowhere.port()), static_cast<uint32_t>(there.port()), &port, 0,
                                 &h),
            0);
  EXPECT_EQ(port, static_cast<uint32_t>(there.port()));
  int32_t rc = -1;
  EXPECT_EQ(Exec(h, "?7", &rc), "7\n");
}

TEST_F(SerialProcess, LineSettingsAndTheBaudRateChange) {
  ComPortLink link(FirstPort());
  // A controller at 9600 baud and two stop bits answers a port set alike.
  auto sim = Simulator(link, {"--baud", "9600", "--stop-bits", "2"});
  KVN_HANDLE& h = Handle();
  EXPECT_EQ(KVN_PeakCom(static_cast<uint32_t>(link.port()), 500, &h), 3402) << "38400 baud meets 9600: no answer";
  KVN_SetComDefaultBaud(9600, 8, 0, 2);
  // The failed open's port is free once its watch thread has let go, which
  // under Wine (whose comm-event wait ends only at its next look) may take
  // longer than the close waits.
  int32_t opened = -1;
  for (int attempt = 0; attempt < 20 && opened != 0; ++attempt) {
    if (attempt > 0) platform::SleepMs(100);
    opened = KVN_OpenCom(static_cast<uint32_t>(link.port()), &h);
  }
  ASSERT_EQ(opened, 0) << sim->output();
  int32_t rc = -1;
  EXPECT_EQ(Exec(h, "?4", &rc), "4\n");
  // Both ends move to 115200 baud.
  ASSERT_EQ(KVN_TempModBaud(h, 115200), 0);
  EXPECT_EQ(Exec(h, "?5", &rc), "5\n");
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(KVN_Close(h), 0);
  ASSERT_EQ(KVN_PeakCom(static_cast<uint32_t>(link.port()), 500, &h), 3402)
      << "a new open takes the defaults again (9600)";
}

TEST_F(SerialProcess, ALineThatGoesAwayFailsTheExchangeWithoutHanging) {
  ComPortLink link(FirstPort());
  auto sim = Simulator(link);
  KVN_HANDLE& h = Handle();
  ASSERT_EQ(KVN_OpenCom(static_cast<uint32_t>(link.port()), &h), 0);
  ASSERT_EQ(KVN_SetTimeOut(h, 1000), 0);
  sim->Stop();
  const uint32_t start = platform::Tick();
  int32_t rc = 0;
  Exec(h, "?1", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_LT(platform::TicksSince(start), 20000u);
  // The third time-out in a row may have closed the connection already.
  const int32_t closed = KVN_Close(h);
  EXPECT_TRUE(closed == 0 || closed == 20009) << closed;
}

// The port layer alone on the line: raw frames out, the reply through the
// input wait, and a wait that another thread ends.
TEST_F(SerialProcess, ThePortLayerOnTheLine) {
  ComPortLink link(FirstPort());
  auto sim = Simulator(link);
  platform::SerialPort port;
#if defined(_WIN32)
  const std::string device = platform::DefaultSerialDevice(link.port());
#else
  const std::string device = link.path();
#endif
  ASSERT_TRUE(port.Open(device)) << device;
  platform::SerialPort other;
  EXPECT_FALSE(other.Open(device)) << "one owner at a time";
  ASSERT_TRUE(port.SetQueues(2048, 2048));
  ASSERT_TRUE(port.SetWriteTimeout(2000));
  ASSERT_TRUE(port.SetLine({38400, 8, platform::kParityNone, platform::kStopBitsOne}));
  platform::SerialLine line;
  ASSERT_TRUE(port.GetLine(&line));
  EXPECT_EQ(line, (platform::SerialLine{38400, 8, platform::kParityNone, platform::kStopBitsOne}));
  ASSERT_TRUE(port.Purge(true, true));

  // Read 3 holding registers at 0: unit 254, function 3.
  const Bytes request = testsupport::RtuFrame(testsupport::ModbusPdu(0x03, 0, 3));
  ASSERT_EQ(port.Write(request.data(), static_cast<uint32_t>(request.size())), static_cast<int>(request.size()));
  Bytes reply;
  const uint32_t start = platform::Tick();
  // 254, 3, 6 bytes, the registers, the CRC.
  while (reply.size() < 11 && platform::TicksSince(start) < 10000) {
    ASSERT_EQ(port.WaitEvent(), platform::SerialEvent::kReceived);
    platform::SerialStatus status;
    ASSERT_TRUE(port.ClearErrors(&status));
    EXPECT_FALSE(status.errors);
    uint8_t buffer[64];
    const int n = port.Read(buffer, sizeof buffer, 20);
    ASSERT_GE(n, 0);
    reply.insert(reply.end(), buffer, buffer + n);
  }
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(reply[0], 254);
  EXPECT_EQ(reply[1], 0x03);
  EXPECT_EQ(reply[2], 6);
  EXPECT_EQ(testsupport::RtuFrame(Bytes(reply.begin(), reply.end() - 2)), reply) << "the CRC holds";

  // Nothing more comes: a wait ends only by Wake, from another thread.
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    platform::SleepMs(300);
    woken = true;
    port.Wake();
  });
  EXPECT_EQ(port.WaitEvent(), platform::SerialEvent::kWoken);
  EXPECT_TRUE(woken.load());
  waker.join();
  // A wake that comes first ends the next wait at once.
  port.Wake();
  EXPECT_EQ(port.WaitEvent(), platform::SerialEvent::kWoken);
  uint8_t buffer[8];
  const uint32_t before = platform::Tick();
  EXPECT_EQ(port.Read(buffer, sizeof buffer, 200), 0);
  EXPECT_GE(platform::TicksSince(before), 150u) << "an empty line is waited on for the time given";
  port.Close();
  EXPECT_TRUE(other.Open(device)) << "free again";
}

// kvn takes COMn as an address.
TEST_F(SerialProcess, KvnOnAComPort) {
  ComPortLink link(FirstPort());
  auto sim = Simulator(link, {"--axes", "6"});
  const testsupport::ProgramRun info =
      testsupport::RunProgram(KORVAN_KVN_PROGRAM, "info COM" + std::to_string(link.port()));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("axes     6\n"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace korvan::e2e
