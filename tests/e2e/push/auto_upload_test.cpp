// The auto-upload callback and the push handler's sequence rules, through
// the C interface against the simulator over UDP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_numbers.h"
#include "korvan.h"
#include "sim/controller/state.h"
#include "support/simulator_connection.h"
#include "push_support.h"

namespace korvan::e2e {
namespace {

using testsupport::SimulatorConnectionTest;

// Each Message is one callback call. The data is copied with its length so embedded zeros survive,
// and zero_after records whether the byte just past the data was zero.
struct Message {
  KVN_HANDLE handle;
  uint32_t value;
  std::string data;  // length bytes
  bool zero_after;
  std::thread::id thread;
};

// What the callbacks received; one at a time per test.
struct Received {
  std::mutex mutex;
  std::vector<Message> messages;
  // This is atomic because the test thread changes it while the callback thread reads it.
  std::atomic<int> block_ms{0};  // the callback waits this long first
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
  std::vector<Message> All() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    messages.clear();
  }
};
// The pointer is global because the callback is a plain function and receives no context of its
// own.
Received* g_received = nullptr;

void Record(KVN_HANDLE handle, uint32_t value, uint32_t length, const char* data) {
  // The sleep comes before the lock, so Count and All on the test thread are not held up by a slow
  // callback.
  if (const int ms = g_received->block_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::lock_guard<std::mutex> lock(g_received->mutex);
  // Reading data[length] checks that the library puts a zero after the data.
  g_received->messages.push_back({handle, value, std::string(data, length), data[length] == '\0',
                                  std::this_thread::get_id()});
}

// A second callback that does nothing, used only to try replacing Record.
void RecordElsewhere(KVN_HANDLE, uint32_t, uint32_t, const char*) {}

class AutoUpload : public SimulatorConnectionTest {
 protected:
  void SetUp() override {
    // Set before the base fixture's SetUp and cleared only after its TearDown, so Record never
    // finds it null while the connection may deliver pushes.
    g_received = &received;
    SimulatorConnectionTest::SetUp();
  }
  void TearDown() override {
    SimulatorConnectionTest::TearDown();
    g_received = nullptr;
  }
  bool ControllerSends() {
    // This is true while the simulated controller has auto-upload switched on, which setting a
    // callback turns on.
    return State([](sim::ControllerState& s) { return s.auto_upload.enabled; });
  }
  // The simulator sends an unsolicited auto-upload push carrying `value` and the text's bytes. A
  // given sequence number overrides the one the simulator would choose.
  bool Push(const std::string& text, uint32_t value, std::optional<uint16_t> sequence = std::nullopt) {
    return sim.frontend().SendPush(commands::kPushAutoUpload, value,
                                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                   sequence);
  }
  // A round trip: every push sent before it has been handled.
  void Barrier() {
    char answer[8];
    ASSERT_EQ(KVN_DirectCommand(handle, "?1", answer, sizeof answer), 0);
  }
  Received received;
};

TEST_F(AutoUpload, PrintOutputReachesTheCallbackOnTheReceiveThread) {
  char answer[64] = {};
  // Off: PRINT # goes to the command line.
  ASSERT_EQ(KVN_DirectCommand(handle, "PRINT #3, \"before\"", answer, sizeof answer), 0);
  // With no callback set, the PRINT # text comes back in the command's own answer.
  EXPECT_STREQ(answer, "before\n");
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  EXPECT_TRUE(ControllerSends());
  ASSERT_EQ(KVN_DirectCommand(handle, "PRINT #3, \"hello\"; 6*7", answer, sizeof answer), 0);
  // Once the callback is set, the answer is empty; the text goes to the callback, with the channel
  // number (3) as its value.
  EXPECT_STREQ(answer, "");
  ASSERT_EQ(KVN_DirectCommand(handle, "PRINT #1, 1.5,", answer, sizeof answer), 0);
  ASSERT_TRUE(WaitUntil([&] { return received.Count() == 2; }));
  const std::vector<Message> m = received.All();
  EXPECT_EQ(m[0].handle, handle);
  EXPECT_EQ(m[0].value, 3u);
  // The output is "hello", then 6*7 printed as 42, then a newline. The trailing comma on PRINT #1
  // gives a tab and no newline.
  EXPECT_EQ(m[0].data, "hello42\n");
  EXPECT_EQ(m[1].value, 1u);
  EXPECT_EQ(m[1].data, "1.5\t");
  for (const Message& x : m) {
    EXPECT_TRUE(x.zero_after);
    // Callbacks run on the library's receive thread, never on the caller's.
    EXPECT_NE(x.thread, std::this_thread::get_id());
  }
}

TEST_F(AutoUpload, EmptyAndLargestMessages) {
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  // 2030 bytes: a 2040-byte message, whose frame fills the 2048 bytes.
  std::string largest(2030, 'x');
  // The letters cycle a to z, so a shifted or truncated copy would not compare equal.
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(Push("", 10));
  ASSERT_TRUE(Push(largest, 11));
  // The embedded zero must not cut the message short: its length is 9 and is given explicitly.
  ASSERT_TRUE(Push(std::string("with\0zero", 9), 12));
  ASSERT_TRUE(WaitUntil([&] { return received.Count() == 3; }));
  const std::vector<Message> m = received.All();
  EXPECT_EQ(m[0].value, 10u);
  EXPECT_EQ(m[0].data, "");
  EXPECT_EQ(m[1].value, 11u);
  EXPECT_EQ(m[1].data, largest);
  EXPECT_EQ(m[2].data, std::string("with\0zero", 9));
  for (const Message& x : m) EXPECT_TRUE(x.zero_after);
}

TEST_F(AutoUpload, RemovedWithNullAndKeptWhenTheCommandFails) {
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, nullptr), 0);
  EXPECT_FALSE(ControllerSends());
  // Removing the callback also switched the controller off, so this push is discarded; Barrier
  // makes sure it would have been handled by now.
  ASSERT_TRUE(Push("dropped", 1));
  Barrier();
  EXPECT_EQ(received.Count(), 0u);

  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  // The controller does not answer: the old callback stays.
  ASSERT_EQ(KVN_SetTimeOut(handle, 100), 0);
  sim::FaultSettings deaf;
  deaf.silent = true;
  sim.faults().Configure(deaf);
  EXPECT_EQ(KVN_SetAutoUpCallBack(handle, nullptr), 3402);
  EXPECT_EQ(KVN_SetAutoUpCallBack(handle, RecordElsewhere), 3402);
  sim.faults().Configure({});
  ASSERT_TRUE(Push("kept", 2));
  ASSERT_TRUE(WaitUntil([&] { return received.Count() == 1; }));
  // "kept" reaching Record shows that neither failed call replaced the callback.
  EXPECT_EQ(received.All()[0].data, "kept");
  // A null handle is rejected with 20009 before anything is sent.
  EXPECT_EQ(KVN_SetAutoUpCallBack(nullptr, Record), 20009);
}

TEST_F(AutoUpload, CloseSwitchesTheControllerOff) {
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  EXPECT_TRUE(ControllerSends());
  ASSERT_EQ(KVN_Close(handle), 0);
  // The handle is cleared so nothing uses it after the close.
  handle = nullptr;
  EXPECT_FALSE(ControllerSends());
}

TEST_F(AutoUpload, TextOnTheControllersTimer) {
  // The controller sends "tick" with value 9 every 20 ms while auto-upload is on.
  State([](sim::ControllerState& s) {
    s.auto_upload.timer_text = "tick";
    s.auto_upload.timer_ms = 20;
    s.auto_upload.timer_value = 9;
  });
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  ASSERT_TRUE(WaitUntil([&] { return received.Count() >= 5; }));
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, nullptr), 0);
  const size_t count = received.Count();
  // The test waits five timer periods plus a round trip; the count must not grow once the callback
  // is removed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Barrier();
  EXPECT_EQ(received.Count(), count);
  for (const Message& x : received.All()) {
    EXPECT_EQ(x.value, 9u);
    EXPECT_EQ(x.data, "tick");
  }
}

TEST_F(AutoUpload, ASlowCallbackDelaysButCorruptsNothing) {
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  // Each callback now takes 150 ms; the 300 ms bound below equals two such callbacks.
  received.block_ms = 150;
  State([](sim::ControllerState& s) { s.memory.vr[0] = 2.5f; });
  ASSERT_EQ(KVN_CycleUpEnable(handle, 1, 0.0f, "VR(0)"), 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Push("slow " + std::to_string(i), static_cast<uint32_t>(i)));
  // Meanwhile a request from another thread and cyclic data: both wait for
  // the callbacks before them, then arrive whole.
  const auto begin = std::chrono::steady_clock::now();
  int32_t rc = -1;
  char answer[16] = {};
  // This request goes out from a second thread while cyclic data for channel 1 is forced on this
  // one.
  std::thread other([&] { rc = KVN_DirectCommand(handle, "?7*6", answer, sizeof answer); });
  ASSERT_EQ(KVN_CycleUpForceOnce(handle, 1), 0);
  other.join();
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(answer, "42\n");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
  double v = 0;
  ASSERT_EQ(KVN_CycleUpReadBuff(handle, 1, "VR", 0, &v), 0);
  EXPECT_EQ(v, 2.5);
  // Lifting the delay lets the remaining callbacks finish quickly.
  received.block_ms = 0;
  ASSERT_TRUE(WaitUntil([&] { return received.Count() == 5; }));
  const std::vector<Message> m = received.All();
  for (int i = 0; i < 5; ++i) {
    // The callbacks see the five pushes in the order they were sent, each with its own value.
    EXPECT_EQ(m[static_cast<size_t>(i)].data, "slow " + std::to_string(i));
    EXPECT_EQ(m[static_cast<size_t>(i)].value, static_cast<uint32_t>(i));
  }
}

TEST_F(AutoUpload, SequenceNumbersRepeatedAndAfterAnother) {
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  // Only an immediate repeat of the last number is dropped. 5 comes back after 6 and is taken; 0
  // after 0xFFFF is taken; a second 0 is dropped.
  struct Step {
    const char* text;
    uint16_t sequence;
    bool taken;
  } steps[] = {
      {"a", 5, true},  {"a again", 5, false}, {"b", 6, true},       {"a", 5, true},  {"c", 100, true},
      {"c", 100, false}, {"c", 100, false}, {"wrap", 0xFFFF, true}, {"zero", 0, true}, {"zero", 0, false},
  };
  std::vector<std::string> expected;
  for (const Step& s : steps) {
    ASSERT_TRUE(Push(s.text, 0, s.sequence));
    if (s.taken) expected.push_back(s.text);
  }
  // The round trip ensures all ten pushes have been handled before the list is compared.
  Barrier();
  std::vector<std::string> got;
  for (const Message& x : received.All()) got.push_back(x.data);
  EXPECT_EQ(got, expected);
}

TEST_F(AutoUpload, TheFirstPushAfterTheOpen) {
  // A fresh connection takes a first push numbered 0 and drops one numbered
  // 0xFFFF (taken for a repeat of the number it starts with). The fixture's
  // connection goes, so that the pushes reach the new one.
  ASSERT_EQ(KVN_Close(handle), 0);
  handle = nullptr;
  for (uint16_t first : {uint16_t{0}, uint16_t{0xFFFF}}) {
    KVN_HANDLE h = nullptr;
    ASSERT_EQ(KVN_Open(KVN_LINK_ETHERNET, sim.address_text().c_str(), &h), 0);
    ASSERT_EQ(KVN_SetAutoUpCallBack(h, Record), 0);
    ASSERT_TRUE(Push("first", 0, first));  // to the latest sender: h
    char answer[8];
    ASSERT_EQ(KVN_DirectCommand(h, "?1", answer, sizeof answer), 0);
    EXPECT_EQ(received.Count(), first == 0 ? 1u : 0u) << first;
    // Clear empties the record so the second connection's count starts from zero.
    received.Clear();
    ASSERT_EQ(KVN_Close(h), 0);
  }
}

TEST_F(AutoUpload, PushesInsideReplyDatagrams) {
  ASSERT_EQ(KVN_SetAutoUpCallBack(handle, Record), 0);
  sim::FaultSettings faults;
  for (sim::PushPlacement where : {sim::PushPlacement::kJoinedBefore, sim::PushPlacement::kJoinedAfter}) {
    sim::PushInjection push;
    push.type = commands::kPushAutoUpload;
    // Value 1 marks the push joined before the reply and 2 the push joined after it, so the
    // recorded order reveals the placement.
    push.value = where == sim::PushPlacement::kJoinedBefore ? 1 : 2;
    push.payload = {'i', 'n'};
    push.placement = where;
    push.command = commands::kCmdDirectCommand;
    push.count = 3;
    faults.pushes.push_back(push);
  }
  sim.faults().Configure(faults);
  char answer[16];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(KVN_DirectCommand(handle, "?5", answer, sizeof answer), 0);
    // The reply is still read correctly when a push shares its datagram.
    EXPECT_STREQ(answer, "5\n");
  }
  Barrier();
  std::vector<uint32_t> values;
  for (const Message& x : received.All()) {
    EXPECT_EQ(x.data, "in");
    values.push_back(x.value);
  }
  // Each of the three replies carries one push before it and one after it, delivered in datagram
  // order.
  EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 1, 2, 1, 2}));
}

}  // namespace
}  // namespace korvan::e2e
