// The socket operations behind the Ethernet transport's two readers: waiting
// without reading, peeking, reading without waiting, and a watch that another
// thread can take the socket out of.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/udp_socket.h"

namespace korvan::platform {
namespace {

class ReceiveWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reader.Create());
    ASSERT_TRUE(reader.Bind({0x7F000001, 0}));
    ASSERT_TRUE(writer.Create());
    ASSERT_TRUE(writer.Bind({0x7F000001, 0}));
  }
  void Send(std::vector<uint8_t> bytes) {
    ASSERT_EQ(writer.SendTo(bytes, reader.LocalEndpoint()), static_cast<int>(bytes.size()));
  }
  UdpSocket reader, writer;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(64);
};

TEST_F(ReceiveWatchTest, PeekLeavesTheDatagramAndReceiveNowTakesIt) {
  // With nothing queued, ReceiveNow and Peek return -2 at once, and WaitReadable returns 0 when
  // its timeout passes, 1 when data is there.
  EXPECT_EQ(reader.ReceiveNow(buffer, nullptr), -2);
  EXPECT_EQ(reader.Peek(buffer), -2);
  EXPECT_EQ(reader.WaitReadable(0), 0);
  Send({1, 2, 3});
  ASSERT_EQ(reader.WaitReadable(5000), 1);
  EXPECT_EQ(reader.Peek(buffer), 3);
  EXPECT_EQ(reader.Peek(buffer), 3);
  Ipv4Endpoint from;
  EXPECT_EQ(reader.ReceiveNow(buffer, &from), 3);
  EXPECT_EQ(from, writer.LocalEndpoint());
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(reader.ReceiveNow(buffer, nullptr), -2);
  Send({});
  ASSERT_EQ(reader.WaitReadable(5000), 1);
  // An empty datagram reads as 0 bytes, which is distinct from -2 for nothing queued.
  EXPECT_EQ(reader.ReceiveNow(buffer, nullptr), 0) << "an empty datagram";
}

TEST_F(ReceiveWatchTest, SuspendedSocketWakesNobodyUntilResumed) {
  ReceiveWatch watch;
  ASSERT_TRUE(watch.Create(reader));
  EXPECT_EQ(watch.Wait(0), 0);
  Send({7});
  EXPECT_EQ(watch.Wait(5000), 1);
  ASSERT_EQ(reader.ReceiveNow(buffer, nullptr), 1);

  watch.Suspend();
  // After Suspend, Wait returns 2 once; the next wait sees nothing.
  EXPECT_EQ(watch.Wait(5000), 2) << "the waiting thread hears of the suspension once";
  EXPECT_EQ(watch.Wait(0), 0);
  Send({8});
  ASSERT_EQ(reader.WaitReadable(5000), 1);
  // The socket is readable, but a suspended watch does not wake for it.
  EXPECT_EQ(watch.Wait(50), 0) << "a datagram for the other reader";
  watch.Resume();
  EXPECT_EQ(watch.Wait(5000), 1) << "what came meanwhile ends the wait at once";
  ASSERT_EQ(reader.ReceiveNow(buffer, nullptr), 1);
  EXPECT_EQ(watch.Wait(0), 0);
}

TEST_F(ReceiveWatchTest, ShutdownEndsAWaitInProgress) {
  ReceiveWatch watch;
  ASSERT_TRUE(watch.Create(reader));
  int result = -3;
  std::thread waiter([&] { result = watch.Wait(kWaitForever); });
  reader.Shutdown();
  waiter.join();
  // Shutdown ends the blocked Wait with 1, as if there were data, and ReceiveNow then returns 0
  // rather than -2.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(reader.ReceiveNow(buffer, nullptr), 0);
}

}  // namespace
}  // namespace korvan::platform
