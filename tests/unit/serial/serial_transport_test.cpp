// The serial transport against a bare pseudo-terminal standing in for the
// controller: connection strings and the naming of ports, what the port is
// set to at open, what goes out, how received bytes reach the link engine,
// and a line that goes away under a waiting request.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/serial/com_extend.h"
#include "connection/serial/serial_settings.h"
#include "connection/serial/serial_transport.h"
#include "connection/transaction.h"
#include "platform/pseudo_terminal.h"
#include "platform/tick.h"
#include "support/environment.h"
#include "support/frames.h"
#include "support/temp_dir.h"

namespace korvan::connection {
namespace {

using testsupport::Bytes;

// ParseSerialConnectString skips the first three characters whatever they are, then blanks, then
// reads decimal digits. "COM\t 0042" gives 42, "com12x" stops at the x with 12, and "COM-3" gives
// 0 because no digit follows. A text beginning with '/' is kept whole as the device, with port 0.
// Overflowing digits clamp to 1025, one past the 1..1024 range, so they still fail at open.
TEST(SerialConnectString, FirstThreeCharactersSkippedThenADecimalNumber) {
  struct Case {
    const char* text;
    int32_t port;
    const char* device;
  } cases[] = {
      {"COM3", 3, ""},
      {"COM   3", 3, ""},  // as the port-number helpers write it
      {"com12x", 12, ""},
      {"XYZ7", 7, ""},
      {"COM\t 0042", 42, ""},
      {"COMx", 0, ""},
      {"COM", 0, ""},
      {"", 0, ""},
      {"COM-3", 0, ""},
      {"COM1024", 1024, ""},
      {"COM1025", 1025, ""},
      {"COM99999999999999999999", 1025, ""},  // never wraps into range
      {"/dev/ttyUSB0", 0, "/dev/ttyUSB0"},
      {"/dev/pts/7", 0, "/dev/pts/7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SerialTarget t = ParseSerialConnectString(c.text);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.device, c.device);
    // Each case gets a fresh transport on its own LinkCore, so no parse sees another case's state.
    SerialTransport transport(std::make_shared<LinkCore>());
    std::string text = c.text;
    EXPECT_EQ(transport.Parse(text), 0) << "a bad number fails the open, not the parse";
    // Parse takes the string by reference but must leave it exactly as given.
    EXPECT_EQ(text, c.text);
  }
}

// kLinkSerial must build a SerialTransport; the dynamic_cast yields null for any other transport
// type.
TEST(SerialConnectString, LinkTypeOneIsBuiltIn) {
  auto t = MakeTransport(kLinkSerial, std::make_shared<LinkCore>());
  EXPECT_NE(dynamic_cast<SerialTransport*>(t.get()), nullptr);
}

// DeviceForComPort looks first at KORVAN_COM<n>, then at the com<n> key of the [Serial] section of
// the given ini file, and last at the system's name. On POSIX that name is zero-based: COM3
// becomes /dev/ttyS2 and COM1024 becomes /dev/ttyS1023. An empty value at either of the first two
// steps passes the lookup on to the next step.
TEST(SerialPortNames, EnvironmentThenConfigurationThenTheSystemsName) {
  test::TempDir dir;
  const std::string ini = dir.File("korvandll.ini");
  // Cleared first, so a variable set in the runner's environment cannot change the results below.
  testsupport::UnsetEnv("KORVAN_COM3");
  testsupport::UnsetEnv("KORVAN_COM4");
#if defined(_WIN32)
  const std::string com1 = "\\\\.\\COM1", com3 = "\\\\.\\COM3", com4 = "\\\\.\\COM4", com1024 = "\\\\.\\COM1024";
#else
  const std::string com1 = "/dev/ttyS0", com3 = "/dev/ttyS2", com4 = "/dev/ttyS3", com1024 = "/dev/ttyS1023";
#endif
  // The ini path names a file not yet written, so only the system's names apply.
  EXPECT_EQ(DeviceForComPort(1, ini), com1) << "no file";
  EXPECT_EQ(DeviceForComPort(3, ini), com3);
  EXPECT_EQ(DeviceForComPort(1024, ini), com1024);

  // The [config] section ahead of [Serial] must not disturb the lookup.
  std::ofstream(ini) << "[config]\nlogset=0\n[Serial]\ncom3 = /dev/ttyUSB0\nCOM4=\n";
  EXPECT_EQ(DeviceForComPort(3, ini), "/dev/ttyUSB0") << "section and key in any letter case";
  EXPECT_EQ(DeviceForComPort(4, ini), com4) << "an empty value names nothing";

  testsupport::SetEnv("KORVAN_COM3", "/dev/pts/9");
  // An empty variable falls through to the file, whose COM4 is empty too, so the system's name
  // results.
  testsupport::SetEnv("KORVAN_COM4", "");
  EXPECT_EQ(DeviceForComPort(3, ini), "/dev/pts/9") << "the environment wins";
  EXPECT_EQ(DeviceForComPort(4, ini), com4);
  // Removed again so later tests in the same process see no override.
  testsupport::UnsetEnv("KORVAN_COM3");
  testsupport::UnsetEnv("KORVAN_COM4");
}

// SetSerialDefaultUnit keeps the low byte of the value and turns a zero byte into 254. 256 is
// 0x100, whose low byte is 0, so it gives 254; 257 gives 1, and so does 0xFFFFFF01.
TEST(SerialDefaults, UnitIdentifierRules) {
  // The defaults are process-wide, so the starting unit is saved here and put back at the end.
  const SerialDefaults saved = GetSerialDefaults();
  struct {
    uint32_t given;
    uint8_t unit;
  } cases[] = {{0, 254}, {256, 254}, {257, 1}, {7, 7}, {255, 255}, {0xFFFFFF01u, 1}};
  for (auto c : cases) {
    SetSerialDefaultUnit(c.given);
    EXPECT_EQ(GetSerialDefaults().unit, c.unit) << c.given;
  }
  SetSerialDefaultUnit(saved.unit);
}

// OpenPort checks the 1..1024 range before it names any device, so a refused number leaves
// device() empty.
TEST(SerialPortRange, NumbersOutsideOneTo1024OpenNothing) {
  for (int32_t port : {0, -1, 1025}) {
    auto comm = std::make_shared<ComExtend>(std::make_shared<LinkCore>());
    EXPECT_FALSE(OpenPort(*comm, port)) << port;
    EXPECT_TRUE(comm->device().empty()) << "no device was even named for " << port;
  }
}

#if !defined(_WIN32)
// A connection on the internal layer over a pseudo-terminal (a POSIX
// facility; on Windows the end-to-end serial tests reach a simulator's
// pseudo-terminal through a COM port that Wine maps to it).
class SerialTransportTest : public ::testing::Test {
 protected:
  // Every fixture test needs the pseudo-terminal; Open reports why it failed through the string.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(line.Open(&why)) << why;
  }
  // c is set only by Open, so tests that never open skip the close. The serial line and unit
  // defaults are restored because tests here change them for the whole process.
  void TearDown() override {
    if (c) {
      CloseConnection(*c);
      FreeConnection(c);
    }
    SetSerialDefaultLine(saved.baud, saved.parity, saved.stop_bits);
    SetSerialDefaultUnit(saved.unit);
  }
  void Open(const std::string& text) {
    c = AllocConnection();
    ASSERT_TRUE(c);
    ASSERT_EQ(InitConnection(kLinkSerial, text.c_str(), *c), 0);
  }
  // The static_cast holds because Open always uses kLinkSerial, which builds a SerialTransport.
  SerialTransport& transport() { return static_cast<SerialTransport&>(*c->transport); }

  // Collects what the controller side receives until count bytes have arrived or timeout_ms have
  // passed. It returns fewer on timeout, which AShortTimeOutBoundsEachWait relies on, and can
  // return more if one read brings extra bytes.
  Bytes FarEndReads(size_t count, uint32_t timeout_ms = 5000) {
    Bytes got;
    const uint32_t start = platform::Tick();
    uint8_t buffer[4096];
    while (got.size() < count && platform::TicksSince(start) < timeout_ms) {
      int n = line.Read(buffer, 100);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Captured when the fixture is built, before any test body changes the defaults.
  const SerialDefaults saved = GetSerialDefaults();
  platform::PseudoTerminal line;
  ConnectionRef c;
};

// With unit 17 and a 9600-baud line set beforehand, Open must hand these to the engine and the
// device. A command message must then leave as a 10-byte RTU frame: unit, function 0x48, length,
// command, sequence, and two CRC bytes.
TEST_F(SerialTransportTest, OpenSetsTheDefaultsAndRequestsGoOutAsRtuFrames) {
  SetSerialDefaultLine(9600, 2, 2);
  SetSerialDefaultUnit(17);
  Open(line.slave_path());
  EXPECT_STREQ(c->connect_string(), line.slave_path().c_str());
  EXPECT_EQ(c->engine().framing(), link::kFramingRtu);
  EXPECT_EQ(c->engine().unit_id(), 17);
  EXPECT_EQ(c->engine().attempts(), 2u);
  EXPECT_EQ(c->engine().base_wait(), 3000u);
  platform::SerialLine device;
  ASSERT_TRUE(line.DeviceLine(&device));
  // What a pseudo-terminal shows of it: the rate and the stop bits.
  EXPECT_EQ(device.baud, 9600u);
  EXPECT_EQ(device.stop_bits, platform::kStopBitsTwo);
  // The port must already be watched for input once the connection is open.
  ASSERT_TRUE(transport().port()->watching());

  const Bytes message = testsupport::CommandMessage(0, 0);
  ASSERT_EQ(TransactNoReply(*c, message.data()), 0);
  Bytes frame = FarEndReads(10);
  ASSERT_EQ(frame.size(), 10u);
  EXPECT_EQ(frame[0], 17);
  EXPECT_EQ(frame[1], 0x48);
  // The engine picks the sequence number, so it is read back from bytes 6 and 7 before the whole
  // frame is compared.
  const uint16_t sequence = LoadLe16(&frame[6]);
  EXPECT_EQ(frame, testsupport::RtuFrame(testsupport::CommandPdu(0, sequence, {}, 17)));
}

// The refused line must leave the device at a default-constructed SerialLine.
TEST_F(SerialTransportTest, ARefusedDefaultLineLeavesThePortAt38400) {
  SetSerialDefaultLine(9600, 9, 0);  // no such parity
  Open(line.slave_path());
  platform::SerialLine device;
  ASSERT_TRUE(line.DeviceLine(&device));
  EXPECT_EQ(device, platform::SerialLine{});
}

// The request blocks until its reply arrives, so it runs on its own thread while this one plays
// the controller. The 8-byte request is a 6-byte read PDU plus CRC. The reply bytes go out one at
// a time, 2 ms apart, after three bytes of noise, so the engine must assemble partial input;
// 0x12,0x34 become register 0x1234.
TEST_F(SerialTransportTest, RepliesArriveThroughTheWatchThread) {
  Open(line.slave_path());
  auto reader = std::async(std::launch::async, [&] {
    uint16_t values[2] = {};
    int32_t rc = TransactReadRegisters(*c, 10, 2, values);
    return std::make_pair(rc, std::vector<uint16_t>{values[0], values[1]});
  });
  Bytes request = FarEndReads(8);
  ASSERT_EQ(request, testsupport::RtuFrame(testsupport::ModbusPdu(3, 10, 2)));
  // Noise first, then the reply one byte at a time.
  ASSERT_TRUE(line.Write(Bytes{0x00, 0x13, 0x37}));
  for (uint8_t b : testsupport::RtuFrame({254, 3, 4, 0x12, 0x34, 0xAB, 0xCD})) {
    ASSERT_TRUE(line.Write(Bytes{b}));
    platform::SleepMs(2);
  }
  auto [rc, values] = reader.get();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(values, (std::vector<uint16_t>{0x1234, 0xABCD}));
}

// While one connection holds the port, a second open of the same path fails with 20007, the same
// code as a path that does not exist. After CloseConnection the port object is gone and the path
// opens again.
TEST_F(SerialTransportTest, ThePortIsTheConnectionsAloneUntilClosed) {
  Open(line.slave_path());
  ConnectionRef other = AllocConnection();
  ASSERT_TRUE(other);
  EXPECT_EQ(InitConnection(kLinkSerial, line.slave_path().c_str(), *other), 20007);
  FreeConnection(other);

  CloseConnection(*c);
  EXPECT_EQ(transport().port(), nullptr) << "the port object goes with the close";
  other = AllocConnection();
  ASSERT_EQ(InitConnection(kLinkSerial, line.slave_path().c_str(), *other), 0) << "and the port is free";
  CloseConnection(*other);
  FreeConnection(other);

  other = AllocConnection();
  EXPECT_EQ(InitConnection(kLinkSerial, "/nonexistent/tty", *other), 20007);
  FreeConnection(other);
}

// Closing only the transport, under a still-open connection, makes Send return 20001 instead of
// writing.
TEST_F(SerialTransportTest, SendOnAClosedPortIs20001) {
  Open(line.slave_path());
  transport().Close();
  const uint8_t frame[4] = {1, 2, 3, 4};
  EXPECT_EQ(transport().Send(frame, 4), 20001);
}

// The 60-second timeout leaves the lost line as the only thing that can end the wait early. Once
// the far end has read the 10-byte request, closing its side must fail the transaction with 20010
// in under 2500 ms and leave the connection closed.
TEST_F(SerialTransportTest, ALineThatGoesAwayWakesTheWaitingRequest) {
  Open(line.slave_path());
  c->set_timeout(60000);
  auto request = std::async(std::launch::async, [&] {
    const Bytes message = testsupport::CommandMessage(1, 0);
    uint8_t reply[2048];
    const uint32_t start = platform::Tick();
    int32_t rc = Transact(*c, message.data(), reply);
    return std::make_pair(rc, platform::TicksSince(start));
  });
  ASSERT_EQ(FarEndReads(10).size(), 10u);
  line.Close();
  auto [rc, ms] = request.get();
  EXPECT_EQ(rc, 20010) << "the resend finds the device gone";
  EXPECT_LT(ms, 2500u) << "not the full first wait of 3000 ms";
  EXPECT_FALSE(c->IsOpen()) << "the failed link closed the connection";
}

// With a 300 ms timeout, Transact gives up with 3402 after at least 290 ms (10 ms of tick slack)
// and well before 2500 ms. Within the next 300 ms the far end sees only the one 10-byte frame.
TEST_F(SerialTransportTest, AShortTimeOutBoundsEachWait) {
  Open(line.slave_path());
  c->set_timeout(300);
  const Bytes message = testsupport::CommandMessage(1, 0);
  uint8_t reply[2048];
  const uint32_t start = platform::Tick();
  EXPECT_EQ(Transact(*c, message.data(), reply), 3402);
  const uint32_t spent = platform::TicksSince(start);
  EXPECT_GE(spent, 290u);
  EXPECT_LT(spent, 2500u);
  EXPECT_EQ(FarEndReads(100, 300).size(), 10u) << "one sending";
}

// Chunk sizes as the link engine sees them.
std::mutex g_chunks_mutex;
// RecordChunk writes this on the watch thread while the test thread reads it, so both sides hold
// g_chunks_mutex.
std::vector<uint32_t> g_chunks;

// Installed as the engine's is_stale callback so that each call records how many bytes the engine
// was handed at once.
bool RecordChunk(link::LinkEngine&, const uint8_t*, uint32_t count) {
  std::lock_guard<std::mutex> lock(g_chunks_mutex);
  g_chunks.push_back(count);
  return false;
}

// Three thousand bytes waiting at once must reach the engine as 2047 bytes and then the remaining
// 953.
TEST(ComExtendTest, OneNotificationPassesAtMost2047BytesAndTheRestFollows) {
  platform::PseudoTerminal line;
  ASSERT_TRUE(line.Open());
  auto core = std::make_shared<LinkCore>();
  // No connection is made here, so the engine is set up by hand, with RTU framing and the core's
  // buffers, before the port feeds it.
  ASSERT_EQ(core->engine.Init(link::kFramingRtu, link::kFrameCapacity, core->transmit, core->reply, core->receive),
            0);
  link::LinkCallbacks callbacks;
  callbacks.is_stale = RecordChunk;
  core->engine.SetCallbacks(callbacks);
  // Cleared because the vector is global to the process.
  g_chunks.clear();

  auto comm = std::make_shared<ComExtend>(core);
  ASSERT_TRUE(OpenPort(*comm, line.slave_path()));
  // All 3000 bytes are queued before the watch thread looks at the port.
  ASSERT_TRUE(comm->StopWatch(1000));
  ASSERT_TRUE(line.Write(Bytes(3000, 0x00)));
  const uint32_t start = platform::Tick();
  // Waits up to 5 s for the pseudo-terminal to report all 3000 bytes queued on the device side.
  while (platform::TicksSince(start) < 5000) {
    if (line.DeviceQueued() >= 3000) break;
    platform::SleepMs(2);
  }
  ASSERT_EQ(line.DeviceQueued(), 3000u);
  ASSERT_TRUE(comm->StartWatch());
  // Waits up to 10 s from the start for the two notifications to arrive.
  while (platform::TicksSince(start) < 10000) {
    {
      std::lock_guard<std::mutex> lock(g_chunks_mutex);
      if (g_chunks.size() >= 2) break;
    }
    platform::SleepMs(5);
  }
  // Closing stops the watch thread before the vector is compared.
  comm->Close();
  std::lock_guard<std::mutex> lock(g_chunks_mutex);
  EXPECT_EQ(g_chunks, (std::vector<uint32_t>{2047, 953}));
}

#endif

}  // namespace
}  // namespace korvan::connection
