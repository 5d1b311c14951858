// Many callers on one connection and on several at once: every reply belongs
// to its own request. Run it under ThreadSanitizer as well.
#include <atomic>
#include <thread>
#include <vector>

#include "commands/envelope.h"
#include "connection_fixture.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::testing {
namespace {

// Sends `rounds` echo commands with a payload unique to (thread, round) and
// counts the replies that carry exactly that payload.
int EchoRounds(KVN_HANDLE h, uint32_t thread_id, int rounds) {
  // A reply counts only with rc 0, exactly 8 bytes and both words equal to what was sent; a reply
  // routed to another caller carries another (thread, round) pair and is not counted.
  int matched = 0;
  for (int r = 0; r < rounds; ++r) {
    // The connection is acquired each round; once the handle is no longer valid the loop stops,
    // and the shortfall shows as fewer matches.
    auto c = connection::AcquireConnection(h);
    if (!c) return matched;
    uint8_t args[8];
    StoreLe32(args, thread_id);
    StoreLe32(args + 4, static_cast<uint32_t>(r));
    uint8_t out[16] = {};
    uint16_t count = 0;
    int32_t rc = commands::CmdExchange(*c, 900, args, sizeof args, out, sizeof out, &count);
    if (rc == 0 && count == 8 && LoadLe32(out) == thread_id && LoadLe32(out + 4) == static_cast<uint32_t>(r)) ++matched;
  }
  return matched;
}

TEST_F(ConnectionTest, ManyThreadsOnOneConnectionGetTheirOwnReplies) {
  KVN_HANDLE h = Open();
  // 8 threads × 40 rounds: all 320 exchanges must match.
  constexpr int kThreads = 8, kRounds = 40;
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { matched += EchoRounds(h, static_cast<uint32_t>(t), kRounds); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched.load(), kThreads * kRounds);
}

TEST_F(ConnectionTest, SeveralConnectionsInParallel) {
  constexpr int kConnections = 4, kThreadsEach = 3, kRounds = 25;
  std::vector<KVN_HANDLE> handles;
  for (int i = 0; i < kConnections; ++i) handles.push_back(Open());
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i)
    for (int t = 0; t < kThreadsEach; ++t)
      threads.emplace_back(
          [&, i, t] { matched += EchoRounds(handles[i], static_cast<uint32_t>(i * 100 + t), kRounds); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched.load(), kConnections * kThreadsEach * kRounds);
}

TEST_F(ConnectionTest, OpensAndClosesFromManyThreads) {
  constexpr int kThreads = 6, kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        KVN_HANDLE h = nullptr;
        // Each thread opens and closes its own handle every round, all on the same link type and
        // name.
        if (KVN_Open(kPeerLink, "COM1", &h) != 0) {
          ++failures;
          continue;
        }
        if (EchoRounds(h, static_cast<uint32_t>(t), 2) != 2) ++failures;
        if (KVN_Close(h) != 0) ++failures;
        // A second close of the same handle must give kErrInvalidHandle.
        if (KVN_Close(h) != kErrInvalidHandle) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Closing and reclaiming while other threads still call in: they get replies
// or 20009, never a crash or a read of freed memory.
TEST_F(ConnectionTest, CloseAndReclaimWhileCallsAreInFlight) {
  for (int round = 0; round < 5; ++round) {
    KVN_HANDLE h = Open();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        while (!stop) {
          uint32_t timeout = 0;
          int32_t rc = KVN_GetTimeOut(h, &timeout);
          // Either a real answer or kErrInvalidHandle is allowed; any other code counts as bad.
          if (rc != 0 && rc != kErrInvalidHandle) ++bad;
          Bytes request = Message(900, {static_cast<uint8_t>(t)});
          uint8_t reply[2048];
          rc = KVN_CustomCommand(h, request.data(), reply);
          if (rc != 0 && rc != kErrInvalidHandle) ++bad;
          // Counts as bad a connect type of 255 seen together with a successful command and a
          // non-null connect string.
          if (KVN_GetConnectType(h) == 255 && rc == 0 && KVN_GetConnectString(h) != nullptr) ++bad;
        }
      });
    // Ensures the connection has carried traffic before it is closed under the running threads.
    EchoRounds(h, 99, 5);
    EXPECT_EQ(KVN_Close(h), 0);
    // Reclaiming happens before stop is set, so the threads keep calling after the connection's
    // memory is released.
    connection::ReleaseAllConnections();  // reclaim at once
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    // After the reclaim the old handle value is no longer valid.
    EXPECT_FALSE(connection::IsValidHandle(h));
  }
}

}  // namespace
}  // namespace korvan::testing
