// The connection table, opening and closing, and handle validation.
#include <atomic>
#include <cstring>
#include <memory>

#include "commands/envelope.h"
#include "connection_fixture.h"
#include "frame/error_codes.h"
#include "platform/tick.h"

namespace korvan::testing {
namespace {

// Tests move time by assigning this value instead of sleeping; FakeTick hands it to the platform
// once a test installs it as the tick source.
std::atomic<uint32_t> g_now{0};
uint32_t FakeTick() { return g_now.load(); }

// What every handle-taking function answers for a handle it refuses.
void ExpectRefused(KVN_HANDLE h) {
  // Starts at 77 so that the check below can prove a refused getter leaves its output untouched.
  uint32_t value = 77;
  EXPECT_EQ(KVN_Close(h), kErrInvalidHandle);
  EXPECT_EQ(KVN_SetTimeOut(h, 100), kErrInvalidHandle);
  EXPECT_EQ(KVN_GetTimeOut(h, &value), kErrInvalidHandle);
  EXPECT_EQ(KVN_SetTimeOutAutoClose(h, 1), kErrInvalidHandle);
  EXPECT_EQ(KVN_GetTimeOutAutoClose(h, &value), kErrInvalidHandle);
  EXPECT_EQ(value, 77u);
  // Calls that return no error code answer a refused handle with fixed values instead: progress
  // 0.0f, connect type 255 and a null connect string.
  EXPECT_EQ(KVN_GetProgress(h), 0.0f);
  EXPECT_EQ(KVN_GetConnectType(h), 255);
  EXPECT_EQ(KVN_GetConnectString(h), nullptr);
  KVN_SYS_SPECIFICATION spec;
  EXPECT_EQ(KVN_GetSysSpecification(h, &spec), kErrInvalidHandle);
  Bytes request = Message(700);
  uint8_t reply[2048];
  EXPECT_EQ(KVN_CustomCommand(h, request.data(), reply), kErrInvalidHandle);
  // The internal check must agree with every exported call, so a handle refused here is refused
  // everywhere.
  EXPECT_FALSE(connection::IsValidHandle(h));
}

// The table holds 256 entries: the 257th open fails with kErrTooMany and leaves the output handle
// null.
TEST_F(ConnectionTest, The257thOpenIsRefusedAndAClosedEntryIsReusedAtOnce) {
  std::vector<KVN_HANDLE> handles;
  for (int i = 0; i < 256; ++i) handles.push_back(Open());
  ASSERT_EQ(connection::ConnectionTableUsed(), 256u);
  KVN_HANDLE extra = nullptr;
  EXPECT_EQ(KVN_Open(kPeerLink, "COM1", &extra), kErrTooMany);
  EXPECT_EQ(extra, nullptr);

  // When the table is full, the closed entry is taken over at the next open without waiting out
  // the twenty minutes of the reclamation test below, so the used count stays 256 and the old
  // handle leaves the table.
  ASSERT_EQ(KVN_Close(handles[100]), 0);
  KVN_HANDLE reuse = Open();
  EXPECT_TRUE(connection::IsValidHandle(reuse));
  EXPECT_FALSE(connection::ConnectionInTable(handles[100]));
  EXPECT_EQ(connection::ConnectionTableUsed(), 256u);
  ExpectRefused(handles[100]);
}

// Closed connections give their entries (and memory) to new ones: none of
// the new handles may equal a closed one, and no closed handle may reach a
// new connection, however the memory is reused.
TEST_F(ConnectionTest, AClosedHandleNeverComesBackAsANewConnection) {
  std::vector<KVN_HANDLE> handles;
  for (int i = 0; i < 256; ++i) handles.push_back(Open());
  std::vector<KVN_HANDLE> closed;
  // Closes entries 0, 13, …, 247, which is 20 handles, spread across the table.
  for (int i = 0; i < 256; i += 13) {
    ASSERT_EQ(KVN_Close(handles[i]), 0);
    closed.push_back(handles[i]);
  }
  // Each open reclaims one closed entry; its memory is free for the next.
  std::vector<KVN_HANDLE> fresh;
  // Exactly as many opens as closes, refilling the table to 256, so every fresh connection lands
  // on a reclaimed entry.
  for (size_t i = 0; i < closed.size(); ++i) fresh.push_back(Open());
  ASSERT_EQ(connection::ConnectionTableUsed(), 256u);
  for (KVN_HANDLE old : closed) {
    for (KVN_HANDLE now : fresh) ASSERT_NE(old, now);
    ExpectRefused(old);
  }
  for (KVN_HANDLE now : fresh) EXPECT_TRUE(connection::IsValidHandle(now));
}

// Values that were never handles, or name an entry under another serial.
TEST_F(ConnectionTest, MadeUpHandlesAreRefused) {
  KVN_HANDLE live = Open();
  const uintptr_t v = reinterpret_cast<uintptr_t>(live);
  // The values are small integers, plus near misses of a live handle made by flipping or adding
  // low bits or a bit at 0x100, and all ones. None may be accepted, and the live handle must still
  // work afterwards.
  for (uintptr_t made_up : {uintptr_t{1}, uintptr_t{0xFF}, v ^ 0x100, v + 0x100, v ^ 1, ~uintptr_t{0}}) {
    SCOPED_TRACE(made_up);
    ExpectRefused(reinterpret_cast<KVN_HANDLE>(made_up));
  }
  EXPECT_TRUE(connection::IsValidHandle(live));
}

TEST_F(ConnectionTest, AClosedConnectionIsReclaimedOnlyAfterTwentyMinutes) {
  // A nonzero start makes the close time distinguishable from an unset one.
  g_now = 5000;
  platform::SetTickSourceForTesting(FakeTick);
  KVN_HANDLE a = Open();
  ASSERT_EQ(KVN_Close(a), 0);
  EXPECT_EQ(stats().closed, 1);
  EXPECT_TRUE(connection::ConnectionInTable(a));

  // 1,200,000 ms after the close the entry is still kept, so reclamation needs an age strictly
  // greater than twenty minutes. The Open that follows is what triggers the check.
  g_now += 20 * 60 * 1000;  // exactly 20 minutes: kept
  KVN_HANDLE b = Open();
  EXPECT_TRUE(connection::ConnectionInTable(a));
  EXPECT_EQ(stats().released, 0);
  ExpectRefused(a);

  // One more millisecond makes the age 1,200,001, so the next Open releases the entry and the
  // released count rises to 1.
  g_now += 1;
  KVN_HANDLE c = Open();
  EXPECT_FALSE(connection::ConnectionInTable(a));
  EXPECT_EQ(stats().released, 1);
  ExpectRefused(a);
  EXPECT_TRUE(connection::IsValidHandle(b));
  EXPECT_TRUE(connection::IsValidHandle(c));
}

TEST_F(ConnectionTest, AClosedConnectionsAgeSurvivesTheTickWrap) {
  // 256 ticks before the 32-bit counter wraps. Adding 1,200,001 lands on 1,199,745, and only an
  // unsigned difference still yields an age of 1,200,001.
  g_now = 0xFFFFFF00u;
  platform::SetTickSourceForTesting(FakeTick);
  KVN_HANDLE a = Open();
  ASSERT_EQ(KVN_Close(a), 0);
  g_now += 20 * 60 * 1000 + 1;  // wraps past 0
  Open();
  EXPECT_FALSE(connection::ConnectionInTable(a));
}

TEST_F(ConnectionTest, UnknownLinkTypesAndRefusedStringsLeaveNoEntry) {
  struct Case {
    int32_t link_type;
    const char* text;
    int32_t expected;
  } cases[] = {
      {3, "COM1", kErrBadArgument},       {6, "COM1", kErrBadArgument},
      {0, "COM1", kErrBadArgument},       {-1, "COM1", kErrBadArgument},
      {256 + kPeerLink, "COM1", kErrBadArgument},  // never truncated to a known type
      {kPeerLink, "refuse", kErrBadArgument},      {kPeerLink, "fail-open", kErrEth},
      {kPeerLink, nullptr, kErrBadArgument},
  };
  for (const Case& c : cases) {
    KVN_HANDLE h = nullptr;
    EXPECT_EQ(KVN_Open(c.link_type, c.text, &h), c.expected) << c.link_type << " " << (c.text ? c.text : "null");
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(KVN_FastOpen(c.link_type, c.text, 300, &h), c.expected);
    EXPECT_EQ(h, nullptr);
    // A failed open, by either path, must leave no table entry behind.
    EXPECT_EQ(connection::ConnectionTableUsed(), 0u);
  }
  // A null output pointer is refused before anything is sent, as the send count of zero below
  // confirms.
  EXPECT_EQ(KVN_Open(kPeerLink, "COM1", nullptr), kErrBadArgument);
  EXPECT_EQ(connection::ConnectionTableUsed(), 0u);
  EXPECT_EQ(peer->Sendings(), 0u);
}

TEST_F(ConnectionTest, InvalidHandlesAreRefusedWithoutBeingRead) {
  ExpectRefused(nullptr);

  int on_stack = 0;
  ExpectRefused(&on_stack);
  // An address that was never a connection and is no longer valid memory.
  auto* freed = new char[sizeof(connection::ControllerConnection)];
  // Only the integer address survives the delete; the test never touches the freed memory.
  volatile uintptr_t dangling = reinterpret_cast<uintptr_t>(freed);  // only the address is kept
  delete[] freed;
  ExpectRefused(reinterpret_cast<KVN_HANDLE>(dangling));
  ExpectRefused(reinterpret_cast<KVN_HANDLE>(uintptr_t{0x10}));

  KVN_HANDLE closed = Open();
  ASSERT_EQ(KVN_Close(closed), 0);
  ExpectRefused(closed);

  // Reclaimed: gone from the table, its memory possibly freed.
  connection::ReleaseAllConnections();
  ExpectRefused(closed);
}

TEST_F(ConnectionTest, SettingsAndAccessors) {
  KVN_HANDLE h = Open();
  uint32_t value = 0;
  // Defaults after Open: a 5000 ms time-out and an auto-close threshold of 3.
  EXPECT_EQ(KVN_GetTimeOut(h, &value), 0);
  EXPECT_EQ(value, 5000u);
  EXPECT_EQ(KVN_SetTimeOut(h, 1234), 0);
  EXPECT_EQ(KVN_GetTimeOut(h, &value), 0);
  EXPECT_EQ(value, 1234u);
  EXPECT_EQ(KVN_GetTimeOutAutoClose(h, &value), 0);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(KVN_SetTimeOutAutoClose(h, 7), 0);
  EXPECT_EQ(KVN_GetTimeOutAutoClose(h, &value), 0);
  EXPECT_EQ(value, 7u);
  // A valid handle with a null output pointer gives kErrBadArgument, not kErrInvalidHandle.
  EXPECT_EQ(KVN_GetTimeOut(h, nullptr), kErrBadArgument);
  EXPECT_EQ(KVN_GetTimeOutAutoClose(h, nullptr), kErrBadArgument);

  EXPECT_EQ(KVN_GetConnectType(h), kPeerLink);
  ASSERT_NE(KVN_GetConnectString(h), nullptr);
  EXPECT_STREQ(KVN_GetConnectString(h), "COM1");
  EXPECT_EQ(KVN_GetProgress(h), 0.0f);

  KVN_HANDLE fast = nullptr;
  // FastOpen given 300 reports a time-out of 3000 rather than the 5000 default.
  ASSERT_EQ(KVN_FastOpen(kPeerLink, "COM2", 300, &fast), 0);
  EXPECT_EQ(KVN_GetTimeOut(fast, &value), 0);
  EXPECT_EQ(value, 3000u);
  EXPECT_STREQ(KVN_GetConnectString(fast), "COM2");
}

TEST_F(ConnectionTest, ALongConnectStringIsCutTo1023Characters) {
  std::string text(3000, 'x');
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(kPeerLink, text.c_str(), &h), 0);
  // Of the 3000 characters, only the first 1023 are kept.
  EXPECT_EQ(std::strlen(KVN_GetConnectString(h)), 1023u);
}

TEST_F(ConnectionTest, CloseStopsTheTransportAndKeepsTheEntry) {
  KVN_HANDLE h = Open();
  EXPECT_EQ(stats().opened, 1);
  ASSERT_EQ(KVN_Close(h), 0);
  EXPECT_EQ(stats().closed, 1);
  EXPECT_TRUE(connection::ConnectionInTable(h));
  // The entry survives the first close, but a second close is refused and does not stop the
  // transport again, so the closed count stays 1.
  EXPECT_EQ(KVN_Close(h), kErrInvalidHandle);
  EXPECT_EQ(stats().closed, 1);
}

}  // namespace
}  // namespace korvan::testing
