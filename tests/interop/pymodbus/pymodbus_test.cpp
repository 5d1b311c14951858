// Coils, registers and exception replies over the Ethernet transport, against
// a Modbus UDP server we did not write: pymodbus, run by /usr/bin/python3 as a
// child process on a loopback address of its own, port 502. No open
// handshake: a connection is set up directly on the internal layer.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/transaction.h"
#include "support/loopback.h"

extern char** environ;

namespace korvan::connection {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The server script as a child: started on an address, told apart by the
// first line it prints ("ready ..." or "error: ..."), stopped with SIGTERM.
class PymodbusServer {
 public:
  ~PymodbusServer() { Stop(); }

  // Tries loopback addresses until one serves; false with the last reason.
  bool Start(std::string* why) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::string address = testsupport::LoopbackText(testsupport::NextLoopbackCandidate());
      std::string line;
      if (StartOn(address, &line)) {
        address_ = address;
        return true;
      }
      *why = line;
      Stop();
    }
    return false;
  }
  const std::string& address() const { return address_; }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid_ = -1;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

 private:
  bool StartOn(const std::string& address, std::string* line) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::vector<std::string> words = {kPython, KORVAN_PYMODBUS_SERVER, "--address", address};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (rc != 0) {
      pid_ = -1;
      *line = "cannot start " + std::string(kPython);
      return false;
    }
    // The first line, within a generous start-up time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line->find('\n') == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) {
        *line = "no word from the server";
        return false;
      }
      char buffer[256];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        *line = "the server ended: " + *line;
        return false;
      }
      line->append(buffer, static_cast<size_t>(n));
    }
    return line->rfind("ready ", 0) == 0;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string address_;
};

class PymodbusInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is missing (scripts/install-deps.sh)";
    server_ = new PymodbusServer;
    std::string why;
    if (!server_->Start(&why)) {
      delete server_;
      server_ = nullptr;
      FAIL() << "pymodbus server: " << why;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    c = AllocConnection();
    ASSERT_TRUE(c);
    ASSERT_EQ(InitConnection(kLinkEthernet, server_->address().c_str(), *c), 0);
    // An interpreter may take longer than the 30 ms first wait; a repeated
    // request would bring a second reply that, carrying no sequence number,
    // could pass for the reply to the next request of the same function.
    c->engine().SetRetry(kEthernetAttemptsForTest, 2000);
    c->set_timeout(10000);
  }
  void TearDown() override {
    if (c) {
      CloseConnection(*c);
      FreeConnection(c);
    }
  }

  static constexpr uint32_t kEthernetAttemptsForTest = 5;
  static PymodbusServer* server_;
  ConnectionRef c;
};
PymodbusServer* PymodbusInterop::server_ = nullptr;

TEST_F(PymodbusInterop, ReadsAndWritesHoldingRegisters) {
  std::array<uint16_t, 3> first{};
  ASSERT_EQ(TransactReadRegisters(*c, 0, 3, first.data()), 0);
  EXPECT_EQ(first, (std::array<uint16_t, 3>{1000, 1001, 1002}));

  const uint16_t one = 0xBEEF;  // function 6
  ASSERT_EQ(TransactWriteRegisters(*c, 5, 1, &one), 0);
  const std::array<uint16_t, 5> several = {1, 0x8000, 0xFFFF, 0x1234, 0};  // function 16
  ASSERT_EQ(TransactWriteRegisters(*c, 10, 5, several.data()), 0);

  std::vector<uint16_t> all(100);
  ASSERT_EQ(TransactReadRegisters(*c, 0, 100, all.data()), 0);
  EXPECT_EQ(all[4], 1004);
  EXPECT_EQ(all[5], 0xBEEF);
  EXPECT_EQ(all[6], 1006);
  EXPECT_EQ(std::vector<uint16_t>(all.begin() + 10, all.begin() + 15),
            std::vector<uint16_t>(several.begin(), several.end()));
  EXPECT_EQ(all[99], 1099);
}

TEST_F(PymodbusInterop, ReadsAndWritesCoils) {
  // Coil i starts on when i % 3 == 0: 0, 3, 6 and 9 of the first ten.
  std::array<uint8_t, 2> coils{};
  ASSERT_EQ(TransactReadCoils(*c, 0, 10, coils.data()), 0);
  EXPECT_EQ(coils[0], 0x49);
  EXPECT_EQ(coils[1], 0x02);

  const uint8_t on = 1;  // function 5
  ASSERT_EQ(TransactWriteCoils(*c, 40, 1, &on), 0);
  const std::array<uint8_t, 2> pattern = {0xA5, 0x03};  // function 15, ten coils
  ASSERT_EQ(TransactWriteCoils(*c, 50, 10, pattern.data()), 0);

  std::array<uint8_t, 1> one{};
  ASSERT_EQ(TransactReadCoils(*c, 40, 1, one.data()), 0);
  EXPECT_EQ(one[0], 0x01);
  std::array<uint8_t, 2> back{};
  ASSERT_EQ(TransactReadCoils(*c, 50, 10, back.data()), 0);
  EXPECT_EQ(back, pattern);
  const uint8_t off = 0;
  ASSERT_EQ(TransactWriteCoils(*c, 40, 1, &off), 0);
  ASSERT_EQ(TransactReadCoils(*c, 40, 1, one.data()), 0);
  EXPECT_EQ(one[0], 0x00);
}

TEST_F(PymodbusInterop, AddressesBeyondItsMemoryGetExceptionReplies) {
  // Illegal data address (2): 3420 + 2.
  std::array<uint16_t, 2> values = {1, 2};
  std::array<uint8_t, 2> coils = {0xFF, 0xFF};
  EXPECT_EQ(TransactReadRegisters(*c, 200, 2, values.data()), 3422);
  EXPECT_EQ(TransactReadRegisters(*c, 99, 2, values.data()), 3422);
  EXPECT_EQ(TransactWriteRegisters(*c, 150, 1, values.data()), 3422);
  EXPECT_EQ(TransactWriteRegisters(*c, 99, 2, values.data()), 3422);
  EXPECT_EQ(TransactReadCoils(*c, 100, 1, coils.data()), 3422);
  EXPECT_EQ(TransactWriteCoils(*c, 95, 10, coils.data()), 3422);
  // The connection goes on working after them.
  ASSERT_EQ(TransactReadRegisters(*c, 99, 1, values.data()), 0);
  EXPECT_EQ(values[0], 1099);
  EXPECT_TRUE(c->IsOpen());
}

}  // namespace
}  // namespace korvan::connection
