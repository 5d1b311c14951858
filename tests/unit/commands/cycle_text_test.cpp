// The cycle text as the library reads it, and the controller's layout reply
// applied to what it read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/cycle_data.h"
#include "commands/cycle_text.h"
#include "frame/error_codes.h"
#include "support/frames.h"

namespace korvan::commands {
namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::Le16;

// One item as the parser should leave it: the name upper-cased and its start index.
struct Expected {
  std::string name;
  int32_t start;
};

// rc is ParseCycleText's expected return; items are compared even when rc is an error, since what
// was read before the error stays in the layout.
struct TextCase {
  const char* what;
  std::string text;
  int32_t rc;
  std::vector<Expected> items;  // what was read (also before an error)
};

// Names(3) gives "A0,A1,A2,", whose trailing comma the grammar accepts.
std::string Names(int n, const std::string& prefix = "A") {
  std::string text;
  for (int i = 0; i < n; ++i) text += prefix + std::to_string(i) + ",";
  return text;
}

// NameItems(3) gives the items A0, A1 and A2, each with start 0, matching Names(3).
std::vector<Expected> NameItems(int n, const std::string& prefix = "A") {
  std::vector<Expected> items;
  for (int i = 0; i < n; ++i) items.push_back({prefix + std::to_string(i), 0});
  return items;
}

TEST(CycleText, Grammar) {
  const std::string name47(47, 'n'), name48(48, 'n');
  // The limits these cases fix: a 47-character name is kept and a 48-character one gives
  // kErrWordTooLong; the 33rd item gives kErrTooManyItems with 32 kept; a number of 31 characters
  // is read but one of 32 reads as 0; a value beyond 32 bits becomes 2147483647; a line feed is
  // allowed only after a "_" continuation, otherwise it is kErrUnexpectedChar.
  const TextCase cases[] = {
      {"missing comma accepted", "mpos(0),dpos(0) vr(10)", 0, {{"MPOS", 0}, {"DPOS", 0}, {"VR", 10}}},
      {"no closing parenthesis ends the text", "a(5", 0, {{"A", 5}}},
      {"two names", "a b", 0, {{"A", 0}, {"B", 0}}},
      {"second parenthesis where a name must start", "a (1)(2)", kErrUnexpectedChar, {{"A", 1}}},
      {"empty text", "", 0, {}},
      {"only blanks", " \t\r ", 0, {}},
      {"blanks everywhere", "  vr ( 3 ) ,\tin\t(7)\r,  op  ", 0, {{"VR", 0}, {"IN", 7}, {"OP", 0}}},
      {"letter case", "MpOs(1),table(2)", 0, {{"MPOS", 1}, {"TABLE", 2}}},
      {"count and more for the controller", "VR(0,4),IN(0,8),MPOS(0,2)", 0, {{"VR", 0}, {"IN", 0}, {"MPOS", 0}}},
      {"parentheses without a number", "vr(),table(x)", 0, {{"VR", 0}, {"TABLE", 0}}},
      {"decimal point stops the number", "vr(12.5)", 0, {{"VR", 12}}},
      {"negative start", "vr(-5)", 0, {{"VR", -5}}},
      {"start above 16 bits", "table(70000,2)", 0, {{"TABLE", 70000}}},
      {"a number of 31 characters", "vr(" + std::string(30, '0') + "7)", 0, {{"VR", 7}}},
      {"a number of 32 characters counts as 0", "vr(" + std::string(31, '0') + "7)", 0, {{"VR", 0}}},
      {"a number beyond 32 bits is held", "vr(99999999999)", 0, {{"VR", 2147483647}}},
      {"a minus alone", "vr(-)", 0, {{"VR", 0}}},
      {"trailing comma", "vr(1),", 0, {{"VR", 1}}},
      {"underscore names", "_x1 a_b", 0, {{"_X1", 0}, {"A_B", 0}}},
      {"line continuation", "vr(1) _\n\n  in(2)", 0, {{"VR", 1}, {"IN", 2}}},
      {"continuation after a blank", "vr _ \n in", 0, {{"VR", 0}, {"IN", 0}}},
      {"line feed without continuation", "vr\nin", kErrUnexpectedChar, {{"VR", 0}}},
      {"digit where a name must start", "vr,1a", kErrUnexpectedChar, {{"VR", 0}}},
      {"comma where a name must start", ",vr", kErrUnexpectedChar, {}},
      {"two commas", "vr,,in", kErrUnexpectedChar, {{"VR", 0}}},
      {"name of 47 characters", name47 + "(3)", 0, {{std::string(47, 'N'), 3}}},
      {"name of 48 characters", "vr " + name48, kErrWordTooLong, {{"VR", 0}}},
      {"32 items", Names(32), 0, NameItems(32)},
      {"33rd item", Names(33), kErrTooManyItems, NameItems(32)},
  };
  for (const TextCase& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh layout per case, so items from one case cannot carry into the next.
    CycleLayout layout;
    EXPECT_EQ(ParseCycleText(k.text, &layout), k.rc);
    // ASSERT ends the case before the loop could index items that were never read.
    ASSERT_EQ(layout.item_count, static_cast<int32_t>(k.items.size()));
    for (size_t i = 0; i < k.items.size(); ++i) {
      EXPECT_EQ(layout.items[i].name, k.items[i].name) << i;
      EXPECT_EQ(layout.items[i].start, k.items[i].start) << i;
    }
  }
}

// A command-427 reply: header, item count, total bytes, then per item start
// (16 bits), count, type and width.
struct LayoutItem {
  // width is bits per value: the byte sizes below are count times width rounded up to whole bytes.
  uint16_t start, count;
  uint8_t type, width;
};
Bytes LayoutReply(uint16_t count, uint16_t total, const std::vector<LayoutItem>& items) {
  // Status bytes 6 to 9 are zero and data starts at byte 10; with one item the reply is
  // 2+2+2+4+2+2+6 = 20 bytes.
  Bytes reply = Concat({Le16(0), Le16(427), Le16(1), {0, 0, 0, 0}, Le16(count), Le16(total)});
  for (const LayoutItem& i : items) reply = Concat({reply, Le16(i.start), Le16(i.count), {i.type, i.width}});
  // The length field is filled in last, once the size is known, low byte first.
  reply[0] = static_cast<uint8_t>(reply.size());
  reply[1] = static_cast<uint8_t>(reply.size() >> 8);
  return reply;
}

TEST(CycleLayoutReply, StartIndicesCountsAndMismatches) {
  struct Case {
    const char* what;
    std::string text;
    Bytes reply;
    int32_t rc;
    std::vector<int32_t> starts;
  } cases[] = {
      {"start above 16 bits kept when the low half agrees", "table(70000)",
       LayoutReply(1, 8, {{4464, 1, 0x80, 64}}), 0, {70000}},
      {"the controller's start otherwise", "table(70000)", LayoutReply(1, 8, {{4465, 1, 0x80, 64}}), 0, {4465}},
      {"the controller's start below 16 bits", "vr(3) in", LayoutReply(2, 5, {{7, 1, 0x80, 32}, {9, 8, 0, 1}}), 0,
       {7, 9}},
      {"another item count", "vr in", LayoutReply(1, 4, {{0, 1, 0x80, 32}}), kErrItemCount, {}},
      {"a reply too short for its items", "vr in", LayoutReply(2, 5, {{0, 1, 0x80, 32}}), kErrItemCount, {}},
      {"a reply without a layout", "vr", Concat({Le16(10), Le16(427), Le16(1), {0, 0, 0, 0}}), kErrItemCount, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CycleLayout layout;
    // ASSERT on the parse, so a failure below belongs to ApplyCycleLayout.
    ASSERT_EQ(ParseCycleText(k.text, &layout), 0);
    ASSERT_EQ(ApplyCycleLayout(k.reply, &layout), k.rc);
    // Starts are listed only for successful cases; error cases have none to check.
    for (size_t i = 0; i < k.starts.size(); ++i) EXPECT_EQ(layout.items[i].start, k.starts[i]);
  }
}

TEST(CycleLayoutReply, ByteSizesAndTheDataCopyBound) {
  CycleLayout layout;
  ASSERT_EQ(ParseCycleText("in, vr", &layout), 0);
  // 10 bits take 2 bytes; the float follows at byte 2. A lying count puts
  // high indices far beyond the copy: refused, never read.
  ASSERT_EQ(ApplyCycleLayout(LayoutReply(2, 6, {{0, 10, 0, 1}, {0, 0xFFFF, 0x80, 32}}), &layout), 0);
  // 10 values of 1 bit are 10 bits, rounded up to 2 bytes.
  EXPECT_EQ(layout.items[0].byte_size, 2);
  // 65535 values of 32 bits are 262140 bytes, far past the copied data; ApplyCycleLayout accepts
  // this and the bound is enforced per read.
  EXPECT_EQ(layout.items[1].byte_size, 4 * 0xFFFF);
  std::array<uint8_t, kCycleDataSize> data{};
  data[1] = 0x02;  // IN(9): bit 1 of the item's second byte
  data[2] = 0x00, data[3] = 0x00, data[4] = 0xC0, data[5] = 0x3F;  // 1.5f
  CycleValue v;
  ASSERT_EQ(ReadCycleValue(layout, data, "in", 9, &v), 0);
  EXPECT_EQ(v.integer, 1);
  // Index 8 is bit 0 of the item's second byte, which is clear.
  ASSERT_EQ(ReadCycleValue(layout, data, "in", 8, &v), 0);
  EXPECT_EQ(v.integer, 0);
  // The name lookup ignores letter case: "Vr" finds VR.
  ASSERT_EQ(ReadCycleValue(layout, data, "Vr", 0, &v), 0);
  EXPECT_EQ(v.real, 1.5);
  EXPECT_EQ(ReadCycleValue(layout, data, "VR", 510, &v), 0);                // bytes 2042 to 2045
  // Index 511 would end past the copied data, so it is refused although the layout claims 65535
  // values.
  EXPECT_EQ(ReadCycleValue(layout, data, "VR", 511, &v), kErrItemCount);    // 2046 to 2049
  EXPECT_EQ(ReadCycleValue(layout, data, "VR", 65534, &v), kErrItemCount);
  EXPECT_EQ(ReadCycleValue(layout, data, "in", 9, &v), 0);
  // IN holds indices 0 to 9, so 10 is past its count and gives kErrNoSuchItem, not the data-bound
  // error.
  EXPECT_EQ(ReadCycleValue(layout, data, "in", 10, &v), kErrNoSuchItem);
  EXPECT_EQ(ReadCycleValue(layout, data, "op", 0, &v), kErrNoSuchItem);
  // An overlong name is simply not found; no word-length error applies to lookups.
  EXPECT_EQ(ReadCycleValue(layout, data, std::string(200, 'v'), 0, &v), kErrNoSuchItem);
}

}  // namespace
}  // namespace korvan::commands
