// The serial port layer on real pseudo-terminals: exclusive opens, raw bytes
// both ways, any baud rate, the wait for input and its wake-up, and a far end
// that goes away. Pseudo-terminals are POSIX's: the Windows port is tested
// end to end, against a simulator's pseudo-terminal that Wine maps to a COM
// port.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/posix/termios_line.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial_port.h"
#include "platform/tick.h"
#include "support/temp_dir.h"

namespace korvan::platform {
namespace {

using Bytes = std::vector<uint8_t>;

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(line.Open(&why)) << why;
    ASSERT_TRUE(port.Open(line.slave_path()));
  }

  // Everything the far end receives within timeout_ms, until count bytes.
  Bytes FarEndReads(size_t count, uint32_t timeout_ms = 5000) {
    Bytes got;
    const uint32_t start = Tick();
    uint8_t buffer[4096];
    while (got.size() < count && TicksSince(start) < timeout_ms) {
      int n = line.Read(buffer, 100);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Waits until the port has count bytes queued.
  bool Queued(uint32_t count) {
    const uint32_t start = Tick();
    SerialStatus s;
    while (TicksSince(start) < 5000) {
      if (port.ClearErrors(&s) && s.input_queued >= count) return true;
      SleepMs(2);
    }
    return false;
  }

  PseudoTerminal line;
  SerialPort port;
};

TEST_F(SerialPortTest, OneOwnerAtATimeAndOnlySerialDevices) {
  SerialPort second;
  EXPECT_FALSE(second.Open(line.slave_path())) << "the port is taken";
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(second.Open(line.slave_path())) << "free again after the close";

  test::TempDir dir;
  const std::string file = (dir.path() / "not-a-port").string();
  std::ofstream(file) << "x";
  SerialPort other;
  EXPECT_FALSE(other.Open(file)) << "a regular file is no serial device";
  EXPECT_FALSE(other.Open((dir.path() / "missing").string()));
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(other.Write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
  // Line editing, echo, CR/LF mapping, XON/XOFF or signal characters would
  // each change or swallow some of these.
  Bytes all(256);
  std::iota(all.begin(), all.end(), 0);
  ASSERT_EQ(port.Write(all.data(), static_cast<uint32_t>(all.size())), 256);
  EXPECT_EQ(FarEndReads(256), all);

  ASSERT_TRUE(line.Write(all));
  ASSERT_TRUE(Queued(256));
  Bytes got(300);
  ASSERT_EQ(port.Read(got.data(), 300, 0), 256);
  got.resize(256);
  EXPECT_EQ(got, all);
  EXPECT_EQ(FarEndReads(1, 200).size(), 0u) << "nothing echoed back";
}

// A pseudo-terminal keeps the baud rate and the stop bits it is given but
// always reports 8 data bits and no parity; the termios form of every
// setting is checked on its own below.
TEST_F(SerialPortTest, AnyBaudRateReachesTheDevice) {
  const SerialLine cases[] = {
      {9600, 8, kParityNone, kStopBitsOne},     {38400, 8, kParityEven, kStopBitsOne},
      {123457, 8, kParityOdd, kStopBitsTwo},    {250000, 7, kParityMark, kStopBitsOne},
      {1000000, 8, kParitySpace, kStopBitsTwo}, {300, 5, kParityNone, kStopBitsOne},
  };
  for (const SerialLine& want : cases) {
    SCOPED_TRACE(want.baud);
    ASSERT_TRUE(port.SetLine(want));
    SerialLine got, device;
    ASSERT_TRUE(port.GetLine(&got));
    EXPECT_EQ(got.baud, want.baud);
    EXPECT_EQ(got.stop_bits, want.stop_bits);
    ASSERT_TRUE(line.DeviceLine(&device));
    EXPECT_EQ(device, got) << "what the far end sees";
  }
  SerialLine half{19200, 8, kParityNone, kStopBitsOneAndHalf}, got;
  ASSERT_TRUE(port.SetLine(half));
  ASSERT_TRUE(port.GetLine(&got));
  EXPECT_EQ(got.stop_bits, kStopBitsTwo) << "the nearest the driver has";

  const SerialLine refused[] = {{0, 8, 0, 0}, {9600, 9, 0, 0}, {9600, 4, 0, 0}, {9600, 8, 5, 0}, {9600, 8, 0, 3}};
  for (const SerialLine& bad : refused) EXPECT_FALSE(port.SetLine(bad)) << bad.baud << " " << int(bad.data_bits);
  ASSERT_TRUE(port.GetLine(&got));
  EXPECT_EQ(got.baud, 19200u) << "a refused setting changes nothing";
}

TEST(SerialLineTermios, EverySettingHasItsTermiosForm) {
  for (uint8_t bits = 5; bits <= 8; ++bits)
    for (uint8_t parity = kParityNone; parity <= kParitySpace; ++parity)
      for (uint8_t stop : {kStopBitsOne, kStopBitsTwo}) {
        const SerialLine want{bits * 1000u + parity * 10u + stop, bits, parity, stop};
        termios2 t{};
        t.c_cflag = CRTSCTS | B9600;
        t.c_iflag = IXON | IXOFF;
        ASSERT_TRUE(LineToTermios(want, &t));
        EXPECT_EQ(LineFromTermios(t), want);
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER)) << "the rate in the free form";
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, parity != kParityNone) << "parity errors are checked when there is parity";
      }
  termios2 t{};
  EXPECT_FALSE(LineToTermios({0, 8, 0, 0}, &t));
  EXPECT_FALSE(LineToTermios({9600, 8, 7, 0}, &t));
  EXPECT_EQ(t.c_cflag, 0u) << "unchanged";
}

TEST_F(SerialPortTest, WaitEventSleepsUntilInputOrWake) {
  // Woken before anything arrives.
  auto waiting = std::async(std::launch::async, [&] { return port.WaitEvent(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "no busy return";
  port.Wake();
  EXPECT_EQ(waiting.get(), SerialEvent::kWoken);

  waiting = std::async(std::launch::async, [&] { return port.WaitEvent(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_TRUE(line.Write(Bytes{1, 2, 3}));
  EXPECT_EQ(waiting.get(), SerialEvent::kReceived);
  ASSERT_TRUE(Queued(3));
  uint8_t buffer[8];
  EXPECT_EQ(port.Read(buffer, 2, 0), 2) << "no more than the capacity";
  EXPECT_EQ(port.Read(buffer, 8, 0), 1) << "the rest stays queued until asked for";

  // A wake that comes first ends the next wait at once, and only that one.
  port.Wake();
  EXPECT_EQ(port.WaitEvent(), SerialEvent::kWoken);
  const uint32_t start = Tick();
  EXPECT_EQ(port.Read(buffer, 8, 50), 0) << "nothing queued: waits, then 0";
  EXPECT_GE(TicksSince(start), 40u);
}

TEST_F(SerialPortTest, AnArrivalThatComesWithAWakeIsReportedNext) {
  ASSERT_TRUE(line.Write(Bytes{5}));
  ASSERT_TRUE(Queued(1));
  port.Wake();
  EXPECT_EQ(port.WaitEvent(), SerialEvent::kWoken);
  EXPECT_EQ(port.WaitEvent(), SerialEvent::kReceived) << "the arrival is not lost";
}

TEST_F(SerialPortTest, PurgeDropsQueuedInput) {
  ASSERT_TRUE(line.Write(Bytes(100, 0x55)));
  ASSERT_TRUE(Queued(100));
  ASSERT_TRUE(port.Purge(true, true));
  SerialStatus s;
  ASSERT_TRUE(port.ClearErrors(&s));
  EXPECT_EQ(s.input_queued, 0u);
  EXPECT_FALSE(s.errors) << "a pseudo-terminal has no line errors";
}

TEST_F(SerialPortTest, FarEndGoneEndsTheWait) {
  auto waiting = std::async(std::launch::async, [&] { return port.WaitEvent(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  line.Close();
  EXPECT_EQ(waiting.get(), SerialEvent::kFailed);
  uint8_t buffer[4];
  EXPECT_EQ(port.Read(buffer, 4, 0), -1);
  EXPECT_EQ(port.WaitEvent(), SerialEvent::kFailed) << "and stays failed";
}

TEST(PseudoTerminalTest, DeviceQueueAndWake) {
  PseudoTerminal line;
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(line.DeviceQueued(), 0u);
  ASSERT_TRUE(line.Write(Bytes(10, 1)));
  const uint32_t start = Tick();
  while (line.DeviceQueued() < 10 && TicksSince(start) < 5000) SleepMs(2);
  EXPECT_EQ(line.DeviceQueued(), 10u);
  uint8_t buffer[4];
  EXPECT_EQ(line.Read(buffer, 0), 0);
  line.Wake();
  EXPECT_EQ(line.Read(buffer, kWaitForever), -2);
}

}  // namespace
}  // namespace korvan::platform

#endif
