// Uploads, text queries, firmware sections and host files against the
// scripted peer.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>

#include "frame/error_codes.h"
#include "korvan.h"
#include "platform/byte_order.h"
#include "support/project_fixtures.h"
#include "support/temp_dir.h"
#include "transfer/host_files.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_state.h"
#include "transfer_fixture.h"

namespace korvan::testing {
namespace {

using connection::kLinkEthernet;
using namespace transfer;

// Kept apart from kTestCommand, so the upload responder never shares a command with a download
// script.
constexpr uint16_t kUpCommand = 801;
// A reply uses this block number to mark the final block. The library also sends it as a request
// number to abandon an upload, and the responder answers that with an empty success reply.
constexpr uint16_t kLast = 0xFFFF;

// Serves `source` in blocks of `chunk` bytes; replies can be rewritten.
class UploadTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // Installed before Open. Each request is recorded under the lock before a reply is chosen.
    peer->SetResponder(kUpCommand, [this](const Bytes& m) -> std::optional<Bytes> {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(m);
      const uint16_t number = LoadLe16(m.data() + 6);
      // Number 0 is the begin. Unless begin_status refuses it, the reply carries 8 bytes with the
      // total at offset 4, which is the source size unless announced overrides it.
      if (number == 0) {
        if (begin_status) return MakeReply(m, begin_status, {});
        Bytes data(8);
        StoreLe32(&data[4], announced.value_or(static_cast<uint32_t>(source.size())));
        return MakeReply(m, 0, data);
      }
      if (number == kLast) return MakeReply(m, 0, {});
      if (fail_at && *fail_at == number) return MakeReply(m, kRefusal, {});
      // Blocks are cut from offset in request order, whatever number was asked for. For example,
      // 3000 bytes at the default chunk of 992 go as 992, 992, 992 and 24, and only the fourth,
      // which ends the source, is marked kLast.
      const size_t n = std::min<size_t>(chunk, source.size() - offset);
      const bool end = offset + n == source.size() && mark_last;
      Bytes data(4 + n);
      StoreLe16(&data[0], end ? kLast : number);
      // The length field is n plus claim_extra, so a nonzero claim_extra announces more data than
      // the reply carries.
      StoreLe16(&data[2], static_cast<uint16_t>(n + claim_extra));
      std::copy_n(source.begin() + offset, n, data.begin() + 4);
      offset += n;
      return MakeReply(m, 0, data);
    });
    Open(kLinkEthernet);
  }
  std::vector<uint16_t> Numbers() {
    std::vector<uint16_t> v;
    for (const Bytes& m : requests) v.push_back(LoadLe16(m.data() + 6));
    return v;
  }
  // Resets only the served position and the recorded requests; fail_at, announced, begin_status
  // and the other settings stay until a test resets them.
  void Serve(Bytes bytes) {
    source = std::move(bytes);
    offset = 0;
    requests.clear();
  }

  std::mutex mutex;
  Bytes source;
  size_t offset = 0;
  size_t chunk = 992;
  bool mark_last = true;
  uint16_t claim_extra = 0;
  int32_t begin_status = 0;
  std::optional<uint32_t> announced;
  std::optional<uint16_t> fail_at;
  std::vector<Bytes> requests;
};

TEST_F(UploadTest, WholeUploadAndItsMessages) {
  Serve(Pattern(3000));
  Bytes buffer(4000);
  uint32_t received = 0;
  ASSERT_EQ(UploadToMemory(*c, kUpCommand, buffer.data(), 4000, "log.txt", &received), 0);
  EXPECT_EQ(received, 3000u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3000), source);
  ASSERT_EQ(requests.size(), 5u);
  Bytes begin = requests[0];
  // Bytes 4 and 5 are zeroed so only the other fields are compared. Length 16 and command 801
  // (0x0321) are little-endian, number 0 follows, then the 7-byte name and its terminator: 8 + 8 =
  // 16.
  begin[4] = begin[5] = 0;
  EXPECT_EQ(begin, (Bytes{16, 0, 0x21, 3, 0, 0, 0, 0, 'l', 'o', 'g', '.', 't', 'x', 't', 0}));
  Bytes request = requests[1];
  request[4] = request[5] = 0;
  EXPECT_EQ(request, (Bytes{8, 0, 0x21, 3, 0, 0, 1, 0}));
  EXPECT_EQ(Numbers(), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);

  uint32_t total = 0;
  Serve(Pattern(77));
  ASSERT_EQ(UploadBegin(*c, kUpCommand, &total, nullptr), 0);
  EXPECT_EQ(total, 77u);
  // With a null name the begin still carries one byte after the 8-byte header.
  EXPECT_EQ(requests[0].size(), 9u);
}

TEST_F(UploadTest, EndsAtTheLastBlockMark) {
  Serve(Pattern(10));
  Bytes buffer(100, 0xEE);
  uint32_t received = 0;
  // UploadBlocks runs here without a begin. The single 10-byte block is marked last, and
  // buffer[10] keeping 0xEE shows nothing is written past the received bytes.
  ASSERT_EQ(UploadBlocks(*c, kUpCommand, buffer.data(), 100, &received), 0);
  EXPECT_EQ(received, 10u);
  EXPECT_EQ(Numbers(), (std::vector<uint16_t>{1}));
  EXPECT_EQ(buffer[10], 0xEE);
}

TEST_F(UploadTest, MoreThanTheBufferHoldsFillsItAndAbandonsTheUpload) {
  Serve(Pattern(20));
  Bytes buffer(16);
  uint32_t received = 0;
  // With 20 bytes for a 16-byte buffer, the buffer is filled, the error is returned, and a request
  // numbered kLast is sent afterwards.
  EXPECT_EQ(UploadBlocks(*c, kUpCommand, buffer.data(), 16, &received), kErrBufferTooSmall);
  EXPECT_EQ(received, 16u);
  EXPECT_EQ(buffer, Bytes(source.begin(), source.begin() + 16));
  EXPECT_EQ(Numbers(), (std::vector<uint16_t>{1, kLast}));
}

TEST_F(UploadTest, AFullBufferWithoutTheMarkEndsQuietly) {
  Serve(Pattern(100));
  chunk = 50;
  mark_last = false;
  Bytes buffer(100);
  uint32_t received = 0;
  // Without a kLast mark, two 50-byte blocks that fill the 100-byte buffer exactly end the upload
  // with success and no third request.
  ASSERT_EQ(UploadBlocks(*c, kUpCommand, buffer.data(), 100, &received), 0);
  EXPECT_EQ(received, 100u);
  EXPECT_EQ(Numbers(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(UploadTest, FailuresAreReturnedAndOutputsStay) {
  Bytes buffer(4000);
  uint32_t received = 1234;
  Serve(Pattern(3000));
  fail_at = 2;
  EXPECT_EQ(UploadBlocks(*c, kUpCommand, buffer.data(), 4000, &received), kRefusal);
  // A failed upload leaves received at its earlier value and the progress at 0.
  EXPECT_EQ(received, 1234u);
  EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);
  fail_at.reset();

  // A data length beyond the reply itself.
  Serve(Pattern(30));
  claim_extra = 1;
  EXPECT_EQ(UploadBlocks(*c, kUpCommand, buffer.data(), 4000, &received), kLinkMismatch);
  claim_extra = 0;

  EXPECT_EQ(UploadBlocks(*c, kUpCommand, nullptr, 10, &received), kErrBadArgument);
  EXPECT_EQ(UploadBlocks(*c, kUpCommand, buffer.data(), 0, &received), kErrBadArgument);
  EXPECT_EQ(UploadBegin(*c, kUpCommand, nullptr, nullptr), kErrBadArgument);
  uint32_t total = 0;
  EXPECT_EQ(UploadBegin(*c, kUpCommand, &total, std::string(1025, 'x').c_str()), kErrNameTooLong);
}

TEST_F(UploadTest, HostFileIsWrittenWholeOrNotAtAll) {
  test::TempDir dir("upload");
  const std::string path = dir.File("out.bin");
  Serve(Pattern(2500));
  ASSERT_EQ(UploadHostFile(*c, kUpCommand, path.c_str(), "name"), 0);
  EXPECT_EQ(test::ReadFileBytes(path), source);

  // A failed upload leaves the earlier file as it was, and no stray files.
  const Bytes before = source;
  // 2500 bytes go as 992, 992 and 516. Refusing block 2 fails the second upload after one block,
  // and out.bin keeps the first upload's bytes.
  Serve(Pattern(2500, 2));
  fail_at = 2;
  EXPECT_EQ(UploadHostFile(*c, kUpCommand, path.c_str(), nullptr), kRefusal);
  EXPECT_EQ(test::ReadFileBytes(path), before);
  fail_at.reset();

  // The controller sends more than it announced.
  Serve(Pattern(2500, 3));
  // The begin announces 1000 bytes but 2500 follow. The call fails and other.bin is not left
  // behind.
  announced = 1000;
  const std::string other = dir.File("other.bin");
  EXPECT_EQ(UploadHostFile(*c, kUpCommand, other.c_str(), nullptr), kErrBufferTooSmall);
  EXPECT_FALSE(std::filesystem::exists(other));
  announced.reset();

  // An empty controller file: nothing to hold it.
  Serve({});
  // An empty source announces a total of 0, which is refused as a bad argument instead of creating
  // an empty file.
  EXPECT_EQ(UploadHostFile(*c, kUpCommand, other.c_str(), nullptr), kErrBadArgument);
  EXPECT_FALSE(std::filesystem::exists(other));

  // A begin refused, and a file that cannot be created.
  Serve(Pattern(10));
  begin_status = kRefusal;
  EXPECT_EQ(UploadHostFile(*c, kUpCommand, other.c_str(), nullptr), kRefusal);
  begin_status = 0;
  // A parent directory that does not exist and a path that is itself a directory both fail to
  // open.
  EXPECT_EQ(UploadHostFile(*c, kUpCommand, dir.File("no/such/dir/x.bin").c_str(), nullptr), kErrFileOpen);
  EXPECT_EQ(UploadHostFile(*c, kUpCommand, dir.path().string().c_str(), nullptr), kErrFileOpen);

  // After all the failures, the directory holds only out.bin: no partial or temporary file
  // remains.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // Through a link to its target; never over a pipe; any name the system
  // allows.
  test::TempDir other_dir("upload");
#if !defined(_WIN32)
  const std::string target = other_dir.Write("target.bin", Bytes{1});
  std::filesystem::create_symlink(target, other_dir.path() / "link.bin");
  Serve(Pattern(700, 4));
  // Uploading to the link writes into the target and leaves link.bin a symbolic link.
  ASSERT_EQ(UploadHostFile(*c, kUpCommand, other_dir.File("link.bin").c_str(), nullptr), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(other_dir.path() / "link.bin"));
  EXPECT_EQ(test::ReadFileBytes(target), source);
  const std::filesystem::path fifo = other_dir.path() / "pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Serve(Pattern(700, 5));
  // The named pipe is refused, and is_fifo afterwards shows it was not replaced by a regular file.
  EXPECT_EQ(UploadHostFile(*c, kUpCommand, fifo.c_str(), nullptr), kErrFileOpen);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
#else
  Serve(Pattern(700, 5));
  // On Windows the NUL device is the non-regular target and is refused the same way.
  EXPECT_EQ(UploadHostFile(*c, kUpCommand, "NUL", nullptr), kErrFileOpen);
#endif
  const std::string long_name = other_dir.File(std::string(250, 'u'));
  Serve(Pattern(700, 6));
  ASSERT_EQ(UploadHostFile(*c, kUpCommand, long_name.c_str(), nullptr), 0);
  EXPECT_EQ(test::ReadFileBytes(long_name), source);
}

TEST_F(TransferTest, HostFileDownloads) {
  OpenForDownload(kLinkEthernet);
  test::TempDir dir("download");
  const Bytes data = Pattern(3000);
  const std::string path = dir.Write("prog.bin", data);
  ASSERT_EQ(DownloadHostFile(*c, kTestCommand, path.c_str(), "PROG"), 0);
  EXPECT_EQ(script.Joined(), data);
  // The begin carries the file size as a 32-bit value at offset 10.
  EXPECT_EQ(LoadLe32(script.begin.data() + 10), 3000u);

  script.blocks.clear();
  const size_t begins = peer->CountCommand(kTestCommand);
  EXPECT_EQ(DownloadHostFile(*c, kTestCommand, dir.File("missing.bin").c_str(), nullptr), kErrFileOpen);
  EXPECT_EQ(DownloadHostFile(*c, kTestCommand, dir.path().string().c_str(), nullptr), kErrFileOpen);
  EXPECT_EQ(DownloadHostFile(*c, kTestCommand, nullptr, nullptr), kErrBadArgument);
  EXPECT_EQ(DownloadHostFile(*c, kTestCommand, dir.Write("empty.bin", Bytes{}).c_str(), nullptr), kErrBadArgument);
  EXPECT_EQ(KVN_DownKpk(nullptr, path.c_str(), nullptr), kErrInvalidHandle);
  // None of the rejected calls above sent a message on kTestCommand.
  EXPECT_EQ(peer->CountCommand(kTestCommand), begins);
}

TEST_F(TransferTest, QueryTextCopiesTheTextAndItsValue) {
  Open(kLinkEthernet);
  Bytes last_request;
  peer->SetResponder(131, [&](const Bytes& m) {
    last_request = m;
    Bytes data(4);
    // The reply data is a 32-bit value followed by the text with no terminator.
    StoreLe32(data.data(), 77);
    for (char ch : std::string("FILE.BAS")) data.push_back(static_cast<uint8_t>(ch));
    return MakeReply(m, 0, data);
  });
  char text[32];
  std::memset(text, 'x', sizeof text);
  uint32_t value = 0;
  ASSERT_EQ(QueryText(*c, 131, 0xFFFE, text, sizeof text, &value), 0);
  EXPECT_STREQ(text, "FILE.BAS");
  EXPECT_EQ(value, 77u);
  last_request[4] = last_request[5] = 0;
  // The number argument 0xFFFE travels in the number field at offset 6, and command 131 fills
  // bytes 2 and 3.
  EXPECT_EQ(last_request, (Bytes{8, 0, 131, 0, 0, 0, 0xFE, 0xFF}));

  char small[9];
  std::memset(small, 'x', sizeof small);
  value = 0;
  // The 8-character text needs 9 bytes with its terminator, so a size of 8 fails and neither the
  // text nor the value is written.
  EXPECT_EQ(QueryText(*c, 131, 0, small, 8, &value), kErrBufferTooSmall);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(QueryText(*c, 131, 0, small, 9, nullptr), 0);
  EXPECT_STREQ(small, "FILE.BAS");
  EXPECT_EQ(QueryText(*c, 131, 0, nullptr, 10, nullptr), kErrBadArgument);
}

TEST_F(TransferTest, SectionsRunTheProgressOverTheWholeImage) {
  DownloadScript& s = OpenForDownload(kLinkEthernet);
  s.offer = std::make_pair(uint16_t{1024}, uint16_t{1});
  const Bytes first = Pattern(2000, 1);
  const Bytes second = Pattern(1000, 2);
  c->State<transfer::TransferState>().image_total.store(first.size() + second.size());
  c->State<transfer::TransferState>().image_done.store(0);

  ASSERT_EQ(DownloadSection(*c, kTestCommand, 7, first.data(), 2000, 0, {0xA1B2C3D4, "boot"}), 0);
  Bytes begin = s.begin;
  begin[4] = begin[5] = 0;
  // The third argument 7 sits at offset 10, the sixth argument at 14, 0xA1B2C3D4 at 18 and the
  // size 2000 at 22, followed by "boot" and its terminator: 26 + 5 = 31 bytes.
  EXPECT_EQ(begin, (Bytes{31, 0, 0x20, 3,    0,    0,    0,    0,    0, 0, 7,   0,   0,   0,   0, 0,
                          0,  0, 0xD4, 0xC3, 0xB2, 0xA1, 0xD0, 0x07, 0, 0, 'b', 'o', 'o', 't', 0}));
  // image_done is now 2000 of the 3000 set in image_total, so the progress is 2000 / 3000.
  EXPECT_FLOAT_EQ(c->State<transfer::TransferState>().progress.load(), 2000.0f / 3000.0f);
  EXPECT_EQ(c->State<transfer::TransferState>().image_done.load(), 2000u);

  s.blocks.clear();
  ASSERT_EQ(DownloadSection(*c, kTestCommand, 7, second.data(), 1000, -1, {1, "app"}), 0);
  // The sixth argument -1 is sent as 0xFFFFFFFF.
  EXPECT_EQ(LoadLe32(s.begin.data() + 14), 0xFFFFFFFFu);
  ASSERT_EQ(s.blocks.size(), 2u);
  // The 1000 bytes go as 992 and 8. While the second block is in flight, the progress counts the
  // 2000 earlier bytes plus the 992 just sent, over 3000.
  EXPECT_FLOAT_EQ(s.blocks[1].progress, (2000.0f + 992.0f) / 3000.0f);
  EXPECT_EQ(s.Joined(), second);
  EXPECT_FLOAT_EQ(c->State<transfer::TransferState>().progress.load(), 1.0f);

  // An empty section sends its begin only; a failure sets the progress to 0.
  s.blocks.clear();
  const size_t messages = peer->CountCommand(kTestCommand);
  ASSERT_EQ(DownloadSection(*c, kTestCommand, 0, first.data(), 0, 2, {0, "empty"}), 0);
  EXPECT_EQ(peer->CountCommand(kTestCommand), messages + 1);
  s.begin_status = kRefusal;
  EXPECT_EQ(DownloadSection(*c, kTestCommand, 0, first.data(), 10, 3, {0, "x"}), kRefusal);
  EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);
  s.begin_status = 0;
  EXPECT_EQ(DownloadSection(*c, kTestCommand, 0, nullptr, 10, 3, {0, "x"}), kErrBadArgument);
  // For a section, the longest accepted name is 1023 characters.
  EXPECT_EQ(DownloadSection(*c, kTestCommand, 0, first.data(), 10, 3, {0, std::string(1024, 'n')}), kErrNameTooLong);
  EXPECT_EQ(DownloadSection(*c, kTestCommand, 0, first.data(), 10, 3, {0, std::string(1023, 'n')}), 0);
}

}  // namespace
}  // namespace korvan::testing
