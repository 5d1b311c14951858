// The simulated controller's storage: names kept as file names inside the
// store directory whatever bytes they hold, files a user puts there, and the
// RAM-file part protocol message by message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/command_numbers.h"
#include "sim/controller/file_area.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "support/frames.h"
#include "support/temp_dir.h"

using namespace korvan;
using namespace korvan::sim;
using namespace korvan::testsupport;

namespace {

// Tests FileArea's mapping between controller file names and host file names, its storage in a
// directory, and the controller's RAM-file part command. Names are escaped with %XX, so a byte
// string holding dots, slashes, backslashes or NULs still becomes a single file name inside the
// area's directory. DecodeName turns down the spellings EncodeName never writes. The SimRamParts
// fixture drives a Controller through HandleFrame with TCP-framed command PDUs: a begin message,
// numbered blocks and an end marker. It then reads the stored bytes back through the controller's
// state.
TEST(SimFileArea, NamesBecomeFileNamesAndBack) {
  struct Case {
    std::string name;
    std::string file;  // empty: cannot be kept
  };
  // Only a leading dot is escaped, so ".." becomes "%2E.", which is neither "." nor "..". Slashes,
  // backslashes, the percent sign, NUL, control bytes and space become % plus two uppercase hex
  // digits. 255 bytes are kept but 256 are not. 86 slashes also fail because their encoding is 86
  // × 3 = 258 characters, so the limit applies to the encoded length. An empty name cannot be kept
  // either.
  const Case cases[] = {
      {"data.bin", "data.bin"},
      {"A-Z_0+9,=@", "A-Z_0+9,=@"},
      {".hidden", "%2Ehidden"},
      {"..", "%2E."},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
      {"dir\\file", "dir%5Cfile"},
      {"50%", "50%25"},
      {std::string("a\0b", 3), "a%00b"},
      {"DATA\x13" "7", "DATA%137"},
      {"sp ace", "sp%20ace"},
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(256, 'x'), ""},
      {std::string(86, '/'), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileArea::EncodeName(c.name), c.file);
    // A name that cannot be kept has no encoded form, so the round trip is skipped for it.
    if (c.file.empty()) continue;
    std::string back;
    ASSERT_TRUE(FileArea::DecodeName(c.file, &back));
    EXPECT_EQ(back, c.name);
  }
  // Decoding refuses a cut-off or non-hex escape, a lowercase escape, an unescaped leading dot, a
  // raw space and an escape of a byte that needs none (%41). All of these are spellings EncodeName
  // never produces.
  for (const char* stray : {"%", "%2", "%zz", "%2e", ".x", "a b", "a%41"}) {
    std::string name;
    EXPECT_FALSE(FileArea::DecodeName(stray, &name)) << stray;
  }
}

TEST(SimFileArea, DirectoryHoldsExactlyWhatArrived) {
  test::TempDir dir("korvan-sim-store");
  FileArea area;
  std::string error;
  // UseDirectory succeeds on a subdirectory that was not created beforehand, and the files written
  // below land in it.
  ASSERT_TRUE(area.UseDirectory(dir.path() / "area", &error)) << error;
  const std::vector<uint8_t> bytes = {1, 2, 3, 0, 255};
  // Write returns 0 on success. The names include a parent step, an absolute path and a leading
  // dot, and each must end up as one escaped file.
  for (const std::string name : {"../escape", "/abs", "plain", ".dot"}) ASSERT_EQ(area.Write(name, bytes), 0u) << name;
  // Nothing leaves the area's directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape"));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "area")) {
    EXPECT_TRUE(entry.is_regular_file());
    ++files;
  }
  // Four names written give four regular files, so none became a subdirectory and none landed
  // outside the area.
  EXPECT_EQ(files, 4u);

  // A file a user puts there is listed and read; hidden files, stray names
  // and directories are not.
  dir.Write("area/user.txt", "hello");
  dir.Write("area/.swap", "x");
  dir.Write("area/bad%zz", "x");
  std::filesystem::create_directory(dir.path() / "area" / "sub");
  std::vector<std::string> names;
  for (const FileArea::Entry& e : area.List()) names.push_back(e.name);
  // List returns the decoded names in sorted order, with '.' (0x2E) before '/' (0x2F) before
  // letters. It skips .swap and bad%zz because neither decodes, and sub because it is a directory.
  EXPECT_EQ(names, (std::vector<std::string>{"../escape", ".dot", "/abs", "plain", "user.txt"}));
  std::vector<uint8_t> read;
  ASSERT_EQ(area.Read("user.txt", &read), 0u);
  EXPECT_EQ(std::string(read.begin(), read.end()), "hello");
  // An entry with that name exists, but a directory is reported as no file.
  EXPECT_EQ(area.Read("sub", &read), kStatusNoFile);
  // 300 bytes exceed the 255-byte limit seen in the name cases.
  EXPECT_EQ(area.Write(std::string(300, 'n'), bytes), kStatusNameTooLong);
  EXPECT_EQ(area.Remove("missing"), kStatusNoFile);
  // RemoveAll empties the listing but leaves .swap, which List never showed.
  area.RemoveAll();
  EXPECT_EQ(area.List().size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "area" / ".swap"));
}

// Command 138 message by message.
class SimRamParts : public ::testing::Test {
 protected:
  // Wraps the arguments in a RAM-file part command PDU with the given sequence, frames it for TCP,
  // hands it to HandleFrame and parses the reply.
  ParsedFrame Send(uint16_t sequence, const Bytes& arguments) {
    Exchange e = controller.HandleFrame(TcpFrame(CommandPdu(commands::kCmd3FileRamDownPart, sequence, arguments)));
    return ParseTcpFrame(e.reply);
  }
  // Block arguments are the block number, the data length and the file identifier, each 16-bit
  // little-endian, followed by the data.
  ParsedFrame Block(uint16_t sequence, uint16_t number, uint16_t id, const Bytes& data) {
    return Send(sequence, Concat({Le16(number), Le16(static_cast<uint16_t>(data.size())), Le16(id), data}));
  }
  // Queries the controller's transfer state under a fixed sequence, 9000; the test reads the
  // reply's fields by offset.
  ParsedFrame State() {
    Exchange e = controller.HandleFrame(TcpFrame(CommandPdu(commands::kCmdTransferState, 9000)));
    return ParseTcpFrame(e.reply);
  }
  Controller controller;
};

TEST_F(SimRamParts, PartsResendsAndOutOfStepBlocks) {
  // The begin message has block number 0 and length 0 in the block layout and names file
  // identifier 7. It ends with a 32-bit value and a NUL-terminated text.
  Bytes begin = Concat({Le16(0), Le16(0), Le16(7), Le32(5), {'R', 'A', 'M', 0}});
  ASSERT_EQ(Send(1, begin).status, 0u);
  // Part one: blocks 1 and 2; block 2 resent with its sequence is not stored twice.
  ASSERT_EQ(Block(2, 1, 7, {1, 2, 3}).status, 0u);
  ASSERT_EQ(Block(3, 2, 7, {4, 5}).status, 0u);
  ParsedFrame again = Block(3, 2, 7, {4, 5});
  ASSERT_EQ(again.status, 0u);
  // The resend gets status 0 instead of being stored again. Bytes 4 to 7 of its reply read 5, the
  // three bytes of block 1 plus the two of block 2.
  EXPECT_EQ(LoadLe32(&again.message_data[4]), 5u);
  // Part two starts at block 1 again; its block 3 without block 2 is out of step.
  ASSERT_EQ(Block(4, 1, 7, {6}).status, 0u);
  // Both out-of-step blocks get the same status and neither is stored, as the final six bytes
  // show.
  EXPECT_EQ(Block(5, 3, 7, {9}).status, 213u);
  EXPECT_EQ(Block(6, 2, 8, {9}).status, 213u) << "another file's identifier";
  ParsedFrame state = State();
  ASSERT_EQ(state.status, 0u);
  // After the refusals, the state still reports 1 byte for the current part (block 1 of part two).
  // It also shows the part command at byte 8, identifier 7 at byte 12 and last block 1 at byte 16.
  EXPECT_EQ(LoadLe32(&state.message_data[0]), 1u) << "bytes of the current part";
  EXPECT_EQ(LoadLe32(&state.message_data[8]), commands::kCmd3FileRamDownPart);
  EXPECT_EQ(LoadLe32(&state.message_data[12]), 7u);
  EXPECT_EQ(LoadLe16(&state.message_data[16]), 1u);
  // The end stores the file; its resend is answered the same.
  Bytes end = Concat({Le16(0xFFFF), Le16(0), Le16(7)});
  ASSERT_EQ(Send(7, end).status, 0u);
  EXPECT_EQ(Send(7, end).status, 0u);
  EXPECT_EQ(Send(8, end).status, 20014u) << "a second end of an ended file";
  std::vector<uint8_t> stored;
  controller.WithState([&](ControllerState& s) { s.storage.ram_files.Read("RAM\x13" "5", &stored); });
  // The stored file joins both parts, 1 to 5 from part one and 6 from part two, and leaves out the
  // refused blocks.
  EXPECT_EQ(stored, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(SimRamParts, SpaceRunsOut) {
  // Capacity is cut to 4 bytes before the file begins.
  controller.WithState([](ControllerState& s) { s.storage.ram_capacity = 4; });
  ASSERT_EQ(Send(1, Concat({Le16(0), Le16(0), Le16(1), Le32(0), {0}})).status, 0u);
  ASSERT_EQ(Block(2, 1, 1, {1, 2, 3}).status, 0u);
  // Three bytes fit in four, but two more would make five, so the second block is refused for
  // space.
  EXPECT_EQ(Block(3, 2, 1, {4, 5}).status, kStatusNoSpace);
  // Remaining space after the refusal is 4 − 3 = 1, so the refused block took no room.
  Exchange e = controller.HandleFrame(TcpFrame(CommandPdu(commands::kCmd3FileRamRemainSpace, 4, Le16(0))));
  EXPECT_EQ(LoadLe32(&ParseTcpFrame(e.reply).message_data[0]), 1u);
}

}  // namespace
