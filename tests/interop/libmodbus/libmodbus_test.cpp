// Coils, registers and exception replies over the serial transport against
// an RTU server we did not write: libmodbus, in this process, on a
// pseudo-terminal. The library's port is another pseudo-terminal; the test
// joins the two, as a null-modem cable would. No open handshake (libmodbus
// knows no command messages): the connection is set up on the internal
// layer. Besides, a frame libmodbus builds is compared with ours byte for
// byte, CRC included.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/transaction.h"
#include "platform/event.h"
#include "platform/pseudo_terminal.h"
#include "platform/tick.h"
#include "support/frames.h"

namespace korvan::connection {
namespace {

using testsupport::Bytes;

constexpr int kServerUnit = 17;
constexpr int kCoils = 64;
constexpr int kRegisters = 32;

// Two pseudo-terminals whose controller ends are joined: what one device's
// user writes, the other device's user reads.
class NullModem {
 public:
  bool Open(std::string* why) {
    if (!a_.Open(why) || !b_.Open(why)) return false;
    running_ = true;
    threads_.emplace_back([this] { Relay(a_, b_); });
    threads_.emplace_back([this] { Relay(b_, a_); });
    return true;
  }
  ~NullModem() { Close(); }
  void Close() {
    running_ = false;
    a_.Wake();
    b_.Wake();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    a_.Close();
    b_.Close();
  }
  std::string first() const { return a_.slave_path(); }
  std::string second() const { return b_.slave_path(); }

 private:
  void Relay(platform::PseudoTerminal& from, platform::PseudoTerminal& to) {
    uint8_t buffer[512];
    while (running_) {
      int n = from.Read(buffer, platform::kWaitForever);
      if (n > 0) to.Write(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
      if (n == -1) break;
    }
  }
  platform::PseudoTerminal a_, b_;
  std::atomic<bool> running_{false};
  std::vector<std::thread> threads_;
};

// libmodbus answering as unit 17 on a device, on a thread of its own.
class LibmodbusServer {
 public:
  bool Start(const std::string& device, std::string* why) {
    ctx_ = modbus_new_rtu(device.c_str(), 38400, 'N', 8, 1);
    mapping_ = modbus_mapping_new(kCoils, 0, kRegisters, 0);
    if (!ctx_ || !mapping_ || modbus_set_slave(ctx_, kServerUnit) != 0 || modbus_connect(ctx_) != 0) {
      *why = std::string("libmodbus: ") + modbus_strerror(errno);
      return false;
    }
    // Short receive waits, so that the thread sees the stop.
    modbus_set_indication_timeout(ctx_, 0, 100000);
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  ~LibmodbusServer() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (ctx_) {
      modbus_close(ctx_);
      modbus_free(ctx_);
    }
    if (mapping_) modbus_mapping_free(mapping_);
  }
  // f on the server's registers and coils, never while it answers.
  template <class F>
  void WithMapping(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(*mapping_);
  }

 private:
  void Serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (running_) {
      int n = modbus_receive(ctx_, query);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      modbus_reply(ctx_, query, n, mapping_);
    }
  }
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::thread thread_;
};

class LibmodbusInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(cable.Open(&why)) << why;
    ASSERT_TRUE(server.Start(cable.first(), &why)) << why;
    c = AllocConnection();
    ASSERT_TRUE(c);
    ASSERT_EQ(InitConnection(kLinkSerial, cable.second().c_str(), *c), 0);
    ASSERT_EQ(c->engine().SetUnitId(kServerUnit), 0);
  }
  void TearDown() override {
    if (c) {
      CloseConnection(*c);
      FreeConnection(c);
    }
  }

  NullModem cable;
  LibmodbusServer server;
  ConnectionRef c;
};

TEST_F(LibmodbusInterop, RegistersBothWays) {
  const uint16_t values[5] = {0x0102, 0xFFFF, 0, 0x8000, 0x1234};
  ASSERT_EQ(TransactWriteRegisters(*c, 3, 5, values), 0);
  ASSERT_EQ(TransactWriteRegisters(*c, 20, 1, &values[4]), 0) << "function 6";
  server.WithMapping([&](modbus_mapping_t& m) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.tab_registers[3 + i], values[i]);
    EXPECT_EQ(m.tab_registers[20], 0x1234);
    m.tab_registers[kRegisters - 1] = 0xBEEF;
  });
  uint16_t got[kRegisters] = {};
  ASSERT_EQ(TransactReadRegisters(*c, 0, kRegisters, got), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[3 + i], values[i]);
  EXPECT_EQ(got[kRegisters - 1], 0xBEEF);
}

TEST_F(LibmodbusInterop, CoilsBothWays) {
  const uint8_t pattern[2] = {0b10110010, 0b00000101};  // 11 coils
  ASSERT_EQ(TransactWriteCoils(*c, 5, 11, pattern), 0);
  const uint8_t on = 1;
  ASSERT_EQ(TransactWriteCoils(*c, 40, 1, &on), 0) << "function 5";
  server.WithMapping([&](modbus_mapping_t& m) {
    for (int i = 0; i < 11; ++i) EXPECT_EQ(m.tab_bits[5 + i], (pattern[i / 8] >> (i % 8)) & 1) << "coil " << 5 + i;
    EXPECT_EQ(m.tab_bits[40], 1);
  });

  uint8_t got[2] = {0xAA, 0xAA};
  ASSERT_EQ(TransactReadCoils(*c, 5, 11, got), 0);
  EXPECT_EQ(got[0], pattern[0]);
  EXPECT_EQ(got[1], pattern[1]);
}

TEST_F(LibmodbusInterop, ExceptionRepliesBecome3420PlusTheCode) {
  uint16_t values[4] = {};
  EXPECT_EQ(TransactReadRegisters(*c, kRegisters - 2, 4, values), 3420 + MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  EXPECT_EQ(TransactWriteRegisters(*c, kRegisters, 1, values), 3420 + MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  uint8_t coils[1] = {};
  EXPECT_EQ(TransactReadCoils(*c, kCoils, 1, coils), 3420 + MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  // The link stays usable after the exceptions.
  EXPECT_EQ(TransactReadRegisters(*c, 0, 1, values), 0);
  EXPECT_EQ(c->consecutive_timeouts.load(), 0u);
}

TEST(LibmodbusCrc, ItsFramesAndOursAgreeByteForByte) {
  // libmodbus as a client on a bare pseudo-terminal: what it writes is read
  // at the other end and set beside the frame built here.
  platform::PseudoTerminal line;
  std::string why;
  ASSERT_TRUE(line.Open(&why)) << why;
  modbus_t* ctx = modbus_new_rtu(line.slave_path().c_str(), 38400, 'N', 8, 1);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
  const Bytes pdus[] = {
      {kServerUnit, 0x03, 0x00, 0x0A, 0x00, 0x02},
      {0xFE, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD},
      {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01},
      {0xFE, 0x48, 0x06, 0x00, 0x6D, 0x00, 0x07, 0x00},  // a command message
  };
  for (const Bytes& pdu : pdus) {
    ASSERT_EQ(modbus_send_raw_request(ctx, pdu.data(), static_cast<int>(pdu.size())),
              static_cast<int>(pdu.size() + 2));
    Bytes got;
    uint8_t buffer[256];
    const uint32_t start = platform::Tick();
    while (got.size() < pdu.size() + 2 && platform::TicksSince(start) < 5000) {
      int n = line.Read(buffer, 100);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, testsupport::RtuFrame(pdu));
  }
  modbus_close(ctx);
  modbus_free(ctx);
}

}  // namespace
}  // namespace korvan::connection
