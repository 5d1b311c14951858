// The file families' single commands and their refusals against the
// simulated controller: checks, listings, deletion, the binary prefix, RAM
// file names and pieces, flash block names, and host files that cannot be
// read or written.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "commands/command_numbers.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "platform/byte_order.h"
#include "sim_controller.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "transfer/host_files.h"

namespace korvan::testing {
namespace {

using testsupport::Concat;
using testsupport::Le32;

// Runs fn on a thread of its own without the capabilities that let root
// read and write any file, so that permission bits hold for it as for any
// user. Capabilities belong to a thread, so the rest of the test keeps them.
template <typename Fn>
void AsAnyUser(Fn fn) {
  // The lambda captures fn by reference, which holds because join() waits for the thread to finish
  // before AsAnyUser returns; a failed ASSERT here only ends this thread's lambda, so fn is then
  // skipped.
  std::thread([&] {
    // Version 3 with pid 0 addresses the calling thread, and capget fills every current set so
    // that only the two bits cleared below change.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &head, caps), 0);
    // Each capability number picks bit cap % 32 of the 32-bit word cap / 32; CAP_DAC_OVERRIDE (1)
    // and CAP_DAC_READ_SEARCH (2) both land in word 0, and only the effective set is cleared.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(::syscall(SYS_capset, &head, caps), 0);
    fn();
  }).join();
}

class FileCommands : public ::testing::Test {
 protected:
  // Starts the simulated controller on the Ethernet link with 10 blocks per acknowledgement.
  void SetUp() override { sim.Start(connection::kLinkEthernet, 10); }
  // The pointer to member chooses which storage area receives the file, so one helper seeds
  // controller files and flash blocks alike.
  void Put(sim::FileArea sim::Storage::*area, const std::string& name, const Bytes& bytes) {
    sim.State([&](sim::ControllerState& s) { (s.storage.*area).Write(name, bytes); });
  }
  // Records the arguments of every message of a command and answers 0.
  std::shared_ptr<std::vector<Bytes>> Capture(uint16_t command) {
    auto seen = std::make_shared<std::vector<Bytes>>();
    // The shared pointer keeps the list alive for both the test and the registered handler, and
    // each message adds one entry, so the size counts messages.
    sim.controller->RegisterCommand(command, [seen](sim::ControllerState&, const sim::CommandRequest& r,
                                                    sim::CommandReply&) {
      seen->emplace_back(r.arguments().begin(), r.arguments().end());
    });
    return seen;
  }

  SimController sim;
  // Each test gets its own host directory for the files it writes or expects to stay absent.
  test::TempDir dir{"korvan-file-commands"};
};

TEST_F(FileCommands, CheckListAndDelete3Files) {
  uint8_t exists = 9;
  uint32_t size = 1234;
  // A null handle with a null exists pointer gives kErrBadArgument, not kErrInvalidHandle:
  // arguments are checked first.
  EXPECT_EQ(KVN_Check3File(nullptr, "x", nullptr, &size), kErrBadArgument) << "before the handle";
  EXPECT_EQ(KVN_Check3File(nullptr, "x", &exists, &size), kErrInvalidHandle);
  ASSERT_EQ(KVN_Check3File(sim.handle, "absent", &exists, &size), 0);
  // exists started at 9, so this shows the call overwrites it even for an absent file.
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(size, 1234u) << "untouched for an absent file";

  // Stored in the order b.txt, a.bin, c; the listing below comes back in name order, while the
  // current file is the last one stored.
  for (const char* name : {"b.txt", "a.bin", "c"})
    ASSERT_EQ(KVN_DownMem3File(sim.handle, reinterpret_cast<const uint8_t*>("abc"), 3, name), 0);
  ASSERT_EQ(KVN_Check3File(sim.handle, "a.bin", &exists, &size), 0);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(size, 3u);

  std::vector<std::string> names;
  char name[KVN_REPLY_TEXT_SIZE];
  uint32_t value = 0;
  ASSERT_EQ(KVN_FindFirst3File(sim.handle, name, &value), 0);
  // The listing ends on an empty name with a status of 0; every entry reports its size, 3 bytes.
  while (name[0]) {
    names.push_back(name);
    EXPECT_EQ(value, 3u);
    ASSERT_EQ(KVN_FindNext3File(sim.handle, name, &value), 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.txt", "c"}));
  // A null value pointer is accepted here.
  ASSERT_EQ(KVN_GetCur3File(sim.handle, name, nullptr), 0);
  EXPECT_STREQ(name, "c") << "the latest stored";

  EXPECT_EQ(KVN_Delete3File(sim.handle, "a.bin"), 0);
  // Deleting a name a second time passes the controller's status through rather than a library
  // error.
  EXPECT_EQ(KVN_Delete3File(sim.handle, "a.bin"), 20014) << "the controller's status";
  EXPECT_EQ(KVN_Delete3File(sim.handle, nullptr), kErrBadArgument);
  // A 2045-character name is refused before anything is sent.
  EXPECT_EQ(KVN_Delete3File(sim.handle, std::string(2045, 'd').c_str()), kErrBadArgument);
  EXPECT_EQ(KVN_RemoveAll3Files(sim.handle), 0);
  // After RemoveAll the first search already yields the empty name.
  ASSERT_EQ(KVN_FindFirst3File(sim.handle, name, &value), 0);
  EXPECT_STREQ(name, "");
}

TEST_F(FileCommands, ControllerFilesListAndDelete) {
  // Stored out of name order, yet the listing starts with cfg.ini; value is the file size, 5
  // bytes.
  Put(&sim::Storage::files, "log/2026.txt", Pattern(70));
  Put(&sim::Storage::files, "cfg.ini", Pattern(5));
  char name[KVN_REPLY_TEXT_SIZE];
  uint32_t value = 0;
  ASSERT_EQ(KVN_FindFirstFile(sim.handle, name, &value), 0);
  EXPECT_STREQ(name, "cfg.ini");
  EXPECT_EQ(value, 5u);
  ASSERT_EQ(KVN_FindNextFile(sim.handle, name, &value), 0);
  EXPECT_STREQ(name, "log/2026.txt");
  ASSERT_EQ(KVN_FindNextFile(sim.handle, name, &value), 0);
  EXPECT_STREQ(name, "");
  // A null name pointer is refused even in the middle of a listing.
  EXPECT_EQ(KVN_FindNextFile(sim.handle, nullptr, &value), kErrBadArgument);
  EXPECT_EQ(KVN_DeleteFile(sim.handle, "cfg.ini"), 0);
  EXPECT_EQ(KVN_DeleteFile(sim.handle, "cfg.ini"), 20014);
}

TEST_F(FileCommands, RunPackageSendsTheNameWithoutItsZero) {
  // Capture replaces the handler, so both calls below reach it; a null name is sent as a message
  // with no arguments instead of being refused.
  auto seen = Capture(commands::kCmdResumeOrRun);
  ASSERT_EQ(KVN_RunKpkFile(sim.handle, "conveyor"), 0);
  ASSERT_EQ(KVN_RunKpkFile(sim.handle, nullptr), 0);
  ASSERT_EQ(seen->size(), 2u);
  // Eight bytes, with no terminating zero after the name.
  EXPECT_EQ((*seen)[0], Bytes({'c', 'o', 'n', 'v', 'e', 'y', 'o', 'r'}));
  EXPECT_TRUE((*seen)[1].empty());
  EXPECT_EQ(KVN_RunKpkFile(sim.handle, std::string(2045, 'r').c_str()), kErrBadArgument);
}

TEST_F(FileCommands, BinaryPrefixNeverWritesMoreThanTheReplyHolds) {
  // Filling with 0xEE shows which bytes the call writes.
  Bytes buffer(KVN_BIN_PREFIX_SIZE, 0xEE);
  uint32_t count = 0;
  ASSERT_EQ(KVN_ReadCmdBinPrefix(sim.handle, "?VR(0)", buffer.data(), &count), 0);
  // The simulated controller answers with the command text itself, so count is its 6 bytes.
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), "?VR(0)");
  // The largest answer a message carries.
  const Bytes big = Pattern(2040 - 12, 3);
  sim.State([&](sim::ControllerState& s) { s.storage.binary_replies["BIG"] = big; });
  ASSERT_EQ(KVN_ReadCmdBinPrefix(sim.handle, "BIG", buffer.data(), &count), 0);
  ASSERT_EQ(count, big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), buffer.begin()));
  // A zero follows the data and nothing beyond it is written, so the buffer must hold count + 1
  // bytes.
  EXPECT_EQ(buffer[big.size()], 0);
  EXPECT_EQ(buffer[big.size() + 1], 0xEE);
  // A controller whose count runs past its reply: nothing is written.
  sim.controller->RegisterCommand(commands::kCmdReadBinPrefix,
                                  [](sim::ControllerState&, const sim::CommandRequest&, sim::CommandReply& reply) {
                                    // The reply claims 500 bytes but carries 20; the call answers
                                    // kLinkMismatch and leaves count and the buffer as they were.
                                    reply.AppendU16(500);
                                    reply.AppendBytes(Bytes(20, 7));
                                  });
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  count = 99;
  EXPECT_EQ(KVN_ReadCmdBinPrefix(sim.handle, "LIAR", buffer.data(), &count), kLinkMismatch);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(buffer[0], 0xEE);
  // A 2042-character command is refused before sending.
  EXPECT_EQ(KVN_ReadCmdBinPrefix(sim.handle, std::string(2042, 't').c_str(), buffer.data(), &count),
            kErrBadArgument);
  EXPECT_EQ(KVN_ReadCmdBinPrefix(sim.handle, "x", nullptr, &count), kErrBadArgument);
}

TEST_F(FileCommands, RamFileNamesAndPieces) {
  const Bytes data = Pattern(3000);
  ASSERT_EQ(KVN_DownMem3FileRam(sim.handle, data.data(), 100, "DATA", 7), 0);
  // RAM files are keyed by the name, byte 0x13, then the number in decimal: "DATA", 0x13, "7".
  sim.State([](sim::ControllerState& s) { EXPECT_EQ(s.storage.ram_files.Size("DATA\x13" "7"), 100u); });
  // The whole field (name, 0x13, number) holds 127 characters.
  EXPECT_EQ(KVN_DownMem3FileRam(sim.handle, data.data(), 10, std::string(121, 'n').c_str(), -1234), 0);
  // The message count taken here shows that the refused calls below send nothing.
  const uint64_t sent = sim.Sent(commands::kCmdDown3FileRam);
  EXPECT_EQ(KVN_DownMem3FileRam(sim.handle, data.data(), 10, std::string(122, 'n').c_str(), -1234),
            kErrNameTooLong);
  // Refused as well when the data comes from a host file.
  EXPECT_EQ(KVN_Down3FileRam(sim.handle, dir.Write("r", data).c_str(), std::string(200, 'n').c_str(), 0),
            kErrNameTooLong);
  EXPECT_EQ(sim.Sent(commands::kCmdDown3FileRam), sent);

  uint32_t space = 0;
  ASSERT_EQ(KVN_3FileRamGetRemainSpace(sim.handle, 0, &space), 0);
  // One mebibyte less the 100 + 10 bytes already stored: 1048576 - 110 = 1048466.
  EXPECT_EQ(space, (1u << 20) - 110);
  uint32_t value = 0;
  // DownBegin answers with the same remaining space.
  ASSERT_EQ(KVN_3FileRamDownBegin(sim.handle, 3, 1, "P", &value), 0);
  EXPECT_EQ(value, space);
  EXPECT_EQ(KVN_3FileRamDownBegin(sim.handle, 3, 1, std::string(1025, 'p').c_str(), &value), kErrNameTooLong);

  // Pieces: a first piece beyond the link's first block (992 bytes) gives
  // 20001 before anything is sent; malformed boundaries 20002.
  const uint64_t parts = sim.Sent(commands::kCmd3FileRamDownPart);
  const uint32_t too_long[] = {0, 993, 1000};
  EXPECT_EQ(KVN_3FileRamDownPart_Bin(sim.handle, 3, 2, too_long, data.data(), nullptr), kErrUnknown);
  const uint32_t decreasing[] = {0, 500, 400};
  // bounds holds count + 1 offsets; here the second piece would run from 500 back to 400.
  EXPECT_EQ(KVN_3FileRamDownPart_Bin(sim.handle, 3, 2, decreasing, data.data(), nullptr), kErrBadArgument);
  const uint32_t empty[] = {40, 40, 40};
  // Equal bounds make zero-length pieces; a count of 0 and a length of 0 are refused too.
  EXPECT_EQ(KVN_3FileRamDownPart_Bin(sim.handle, 3, 2, empty, data.data(), nullptr), kErrBadArgument);
  EXPECT_EQ(KVN_3FileRamDownPart_Bin(sim.handle, 3, 0, empty, data.data(), nullptr), kErrBadArgument);
  EXPECT_EQ(KVN_3FileRamDownPart(sim.handle, 3, data.data(), 0, nullptr), kErrBadArgument);
  EXPECT_EQ(sim.Sent(commands::kCmd3FileRamDownPart), parts);

  // Pieces from an offset into the data, each block whole pieces: 10 pieces
  // of 300 bytes, blocks of 992 then of the controller's 1024.
  std::vector<uint32_t> bounds;
  // Eleven offsets, 0 to 3000, mark ten pieces.
  for (uint32_t at = 0; at <= 3000; at += 300) bounds.push_back(at);
  ASSERT_EQ(KVN_3FileRamDownPart_Bin(sim.handle, 3, 10, bounds.data(), data.data(), &value), 0);
  EXPECT_EQ(value, 3000u);
  // The first 992-byte block takes three 300-byte pieces (900 bytes) and so does each 1024-byte
  // block, so 3000 = 900 + 900 + 900 + 300 is four messages.
  EXPECT_EQ(sim.Sent(commands::kCmd3FileRamDownPart), parts + 4) << "900, 900, 900 and 300 bytes";
  ASSERT_EQ(KVN_3FileRamDownEnd(sim.handle, 3), 0);
  // Ending file 4, which was never begun, passes the controller's status through.
  EXPECT_EQ(KVN_3FileRamDownEnd(sim.handle, 4), 20014);
  sim.State([&](sim::ControllerState& s) {
    Bytes stored;
    // The pieces landed in the file begun as "P" with number 1, byte for byte.
    s.storage.ram_files.Read("P\x13" "1", &stored);
    EXPECT_EQ(stored, data);
  });
  // 0x10003 keeps only its low 16 bits, 3; the high 1 is dropped.
  ASSERT_EQ(KVN_Run3FileRam(sim.handle, 0x10003, 2), 0);
  sim.State([](sim::ControllerState& s) {
    ASSERT_EQ(s.storage.ram_runs.size(), 1u);
    EXPECT_EQ(s.storage.ram_runs[0].first, 3u) << "sent as 16 bits";
    EXPECT_EQ(s.storage.ram_runs[0].second, 2u);
  });
}

TEST_F(FileCommands, FlashBlocksByTheirLowSixteenBits) {
  std::vector<float> values(10);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 0.5f * static_cast<float>(i) - 1.0f;
  // 65538 is 0x10002, so the block is "2"; ten floats make 40 bytes.
  ASSERT_EQ(KVN_FlashWritef(sim.handle, 65538, 10, values.data()), 0);
  sim.State([](sim::ControllerState& s) { EXPECT_EQ(s.storage.flash.Size("2"), 40u); });
  // 24 bytes hold 6 floats, so a read with room for 10 reports 6.
  Put(&sim::Storage::flash, "9", Pattern(24));
  std::vector<float> back(10, -7.0f);
  uint32_t read = 0;
  ASSERT_EQ(KVN_FlashReadf(sim.handle, 9, 10, back.data(), &read), 0);
  EXPECT_EQ(read, 6u);
  // Block 2 holds 10 floats; asking for 4 fills 4 and answers kErrBufferTooSmall.
  ASSERT_EQ(KVN_FlashReadf(sim.handle, 2, 4, back.data(), &read), kErrBufferTooSmall);
  EXPECT_EQ(read, 4u) << "the controller holds more than was asked";
  EXPECT_EQ(std::vector<float>(back.begin(), back.begin() + 4), std::vector<float>(values.begin(), values.begin() + 4));
  EXPECT_EQ(KVN_FlashReadf(sim.handle, 2, 0, back.data(), &read), kErrBadArgument);
  // 0x40000000 floats would be 4 × 0x40000000 = 2^32 bytes, more than 32 bits can count.
  EXPECT_EQ(KVN_FlashWritef(sim.handle, 2, 0x40000000, values.data()), kErrBadArgument);
  EXPECT_EQ(KVN_FlashReadf(sim.handle, 77, 1, back.data(), &read), 20014);
}

TEST_F(FileCommands, CurrentProjectNeedsAPackage) {
  Bytes buffer(4096);
  uint32_t n = 0;
  // With no package loaded the controller's status comes back; a null buffer is refused first.
  EXPECT_EQ(KVN_UpCurKpjToMem(sim.handle, buffer.data(), 4096, &n), 20014);
  EXPECT_EQ(KVN_UpCurKpjToMem(sim.handle, nullptr, 4096, &n), kErrBadArgument);
}

TEST_F(FileCommands, HostFilesThatCannotBeReadOrWritten) {
  const std::string fifo = dir.File("fifo");
  // A named pipe is not a regular file, so every download must refuse it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling"));
  struct Case {
    const char* what;
    std::string path;
    int32_t rc;
  };
  // Every download call is checked against the same code; the two firmware calls report an empty
  // file as kErrFirmwareSize instead of kErrBadArgument.
  std::vector<Case> cases = {
      {"missing", dir.File("missing"), kErrFileOpen},
      {"empty", dir.Write("empty", Bytes{}), kErrBadArgument},
      {"a directory", dir.path().string(), kErrFileOpen},
      {"a pipe", fifo, kErrFileOpen},
      {"a dangling link", dir.File("dangling"), kErrFileOpen},
      {"below a file", dir.Write("plain", Pattern(4)) + "/x", kErrFileOpen},
  };
  // Mode 0 only blocks reading once the DAC capabilities are gone, which is why the calls run
  // inside AsAnyUser.
  const std::string locked = dir.Write("locked", Pattern(4));
  ::chmod(locked.c_str(), 0);
  cases.push_back({"unreadable", locked, kErrFileOpen});
  const std::string sealed = dir.File("sealed");
  // Mode 0555 lets the directory be listed but takes no new entry.
  std::filesystem::create_directory(sealed);
  ::chmod(sealed.c_str(), 0555);
  // A 5000-byte controller file for the uploads below.
  Put(&sim::Storage::files, "src", Pattern(5000));
  AsAnyUser([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(KVN_Down3File(sim.handle, c.path.c_str(), "x"), c.rc);
      EXPECT_EQ(KVN_DownFile(sim.handle, c.path.c_str(), "x"), c.rc);
      EXPECT_EQ(KVN_DownFirmWare(sim.handle, c.path.c_str()), c.rc == kErrBadArgument ? kErrFirmwareSize : c.rc);
      EXPECT_EQ(KVN_CheckFirmWare(sim.handle, c.path.c_str()), c.rc == kErrBadArgument ? kErrFirmwareSize : c.rc);
    }
    // A directory that takes no new file.
    EXPECT_EQ(KVN_UpFile(sim.handle, (sealed + "/f").c_str(), "src"), kErrFileOpen);
  });
  // The refused upload left nothing behind in the sealed directory.
  EXPECT_TRUE(std::filesystem::is_empty(sealed));
  // None of the refused host files led to a download message.
  EXPECT_EQ(sim.Sent(commands::kCmdDown3File) + sim.Sent(commands::kCmdDownFile), 0u);
  EXPECT_EQ(KVN_Down3File(sim.handle, nullptr, "x"), kErrBadArgument);

  // Uploads: a target in a missing directory, a directory, a controller that
  // fails half-way: the host file stays as it was and no stray file is left.
  EXPECT_EQ(KVN_UpFile(sim.handle, dir.File("no/such/dir/f").c_str(), "src"), kErrFileOpen);
  EXPECT_EQ(KVN_UpFile(sim.handle, dir.path().c_str(), "src"), kErrFileOpen);
  const std::string target = dir.Write("target", "old contents");
  sim.controller->RegisterCommand(commands::kCmdUpFile, [](sim::ControllerState&, const sim::CommandRequest& r,
                                                           sim::CommandReply& reply) {
    uint16_t block = 0;
    // The block number is read as 16 bits at byte offset 6 of the arguments.
    r.U16(6, &block);
    // Block 0 answers 0 and the length 5000; blocks 1 and 2 bring 1000 bytes each, and block 3
    // fails after 2000 of the 5000 bytes.
    if (block == 0) return reply.AppendBytes(Concat({Le32(0), Le32(5000)}));
    if (block >= 3) return reply.Fail(4242);
    reply.AppendU16(block);
    reply.AppendU16(1000);
    reply.AppendBytes(Bytes(1000, 0xAB));
  });
  // The entry count taken before the upload shows afterwards that no partial file was left.
  const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  EXPECT_EQ(KVN_UpFile(sim.handle, target.c_str(), "src"), 4242);
  Bytes kept;
  ASSERT_EQ(transfer::ReadWholeFile(target.c_str(), kept), 0);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old contents");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before);
  // Progress is back to 0 after the failure.
  EXPECT_EQ(KVN_GetProgress(sim.handle), 0.0f);
}

}  // namespace
}  // namespace korvan::testing
