// Downloads as the controller sees them: begin message, block sizes from the
// link and the controller's offer, which blocks wait for their reply, the
// block counter, progress and resuming.
#include <set>
#include <string>

#include "commands/controller_facts.h"
#include "commands/envelope.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "platform/byte_order.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_state.h"
#include "transfer_fixture.h"

namespace korvan::testing {
namespace {

using connection::kLinkEthernet;
using connection::kLinkSerial;
using transfer::DownloadBlocks;

// Tests DownloadBlocks, which sends a begin message, numbered data blocks and a last block
// numbered 0xFFFF to a ScriptedPeer acting as the controller. The TransferTest fixture opens the
// connection over Ethernet or serial. The script records the begin bytes and each received block,
// can refuse any block, offers a block size and window, and can answer the transfer-state query.
// That lets the tests check the message layout, block sizes, which blocks wait for a reply,
// counter wrapping, progress and argument checks. ResumeTest adds a controller that loses blocks
// and reports what it holds, and checks that the download goes on from there or ends when the
// report does not fit.
constexpr uint16_t kLast = 0xFFFF;

TEST_F(TransferTest, BeginMessageLayout) {
  OpenForDownload(kLinkEthernet);
  const Bytes data = Pattern(100);
  ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 3, data.data(), 100, "prog.bas"), 0);
  // The begin message starts with its own length as 16 bits: 14 fixed bytes plus the name and its
  // NUL, 14 + 8 + 1 = 23. The third argument sits at byte 8 and the data length 100 as 32 bits at
  // byte 10.
  Bytes expected = {23, 0, 0x20, 3, 0, 0, 0, 0, 3, 0, 100, 0, 0, 0};
  for (char ch : std::string("prog.bas")) expected.push_back(static_cast<uint8_t>(ch));
  expected.push_back(0);
  Bytes begin = script.begin;
  begin[4] = begin[5] = 0;
  EXPECT_EQ(begin, expected);

  // A null name still leaves a NUL, giving 14 + 1 = 15.
  ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), 100, nullptr), 0);
  begin = script.begin;
  begin[4] = begin[5] = 0;
  EXPECT_EQ(begin, (Bytes{15, 0, 0x20, 3, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0}));
}

// One download case: the link, the controller's offer of block size and window (nullopt for none),
// the data length, and the expected data size and number of each block.
struct SizeCase {
  uint8_t link;
  std::optional<std::pair<uint16_t, uint16_t>> offer;
  uint32_t length;
  std::vector<uint16_t> sizes;
  std::vector<uint16_t> numbers;
};

TEST_F(TransferTest, BlockSizesFollowTheLinkAndTheOffer) {
  // The expected sizes fit the offer rounded down to a multiple of 32, capped at 992 on Ethernet
  // or 192 on serial. For example, an offer of 500 gives 480-byte blocks, and 1000 bytes split as
  // 480 + 480 + 40. Without an offer only the cap applies. Data that fits in one block is sent as
  // the last block alone.
  const SizeCase cases[] = {
      // One whole block: the begin and a single last block.
      {kLinkEthernet, std::make_pair(uint16_t{1024}, uint16_t{10}), 992, {992}, {kLast}},
      {kLinkEthernet, std::make_pair(uint16_t{1000}, uint16_t{10}), 1000, {992, 8}, {1, kLast}},
      {kLinkEthernet, std::make_pair(uint16_t{500}, uint16_t{10}), 1000, {480, 480, 40}, {1, 2, kLast}},
      {kLinkEthernet, std::make_pair(uint16_t{4000}, uint16_t{10}), 2000, {992, 992, 16}, {1, 2, kLast}},
      {kLinkEthernet, std::nullopt, 1985, {992, 992, 1}, {1, 2, kLast}},
      {kLinkSerial, std::make_pair(uint16_t{1024}, uint16_t{10}), 400, {192, 192, 16}, {1, 2, kLast}},
      {kLinkSerial, std::make_pair(uint16_t{100}, uint16_t{10}), 200, {96, 96, 8}, {1, 2, kLast}},
      {kLinkSerial, std::nullopt, 1, {1}, {kLast}},
  };
  for (const SizeCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << "link " << int(k.link) << " length " << k.length);
    // Each case gets a fresh fixture and peer, so offers and recorded blocks do not carry over.
    TearDown();
    SetUp();
    peer = std::make_shared<ScriptedPeer>();
    script.blocks.clear();
    script.offer = k.offer;
    OpenForDownload(k.link);
    const Bytes data = Pattern(k.length, k.length);
    ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), k.length, nullptr), 0);
    std::vector<uint16_t> sizes;
    for (const ReceivedBlock& b : script.blocks) {
      sizes.push_back(b.n);
      // Each block's length field counts 10 bytes besides its data.
      EXPECT_EQ(b.length, 10u + b.n);
      EXPECT_EQ(b.data.size(), b.n);
    }
    EXPECT_EQ(sizes, k.sizes);
    EXPECT_EQ(script.Numbers(), k.numbers);
    // The joined block data must equal the source, so no bytes are lost or repeated at block
    // edges.
    EXPECT_EQ(script.Joined(), data);
  }
}

// Which blocks wait for their reply: a refusal of a block that waits ends the
// download with it at once; a refusal of one that does not wait goes unheard.
struct WindowCase {
  const char* name;
  uint8_t link;
  uint16_t window_offer;
  bool answer_transfer_state;  // at open: sets the windowed-transfers flag
  uint32_t blocks;             // full blocks before the last
  // Block numbers whose refusal must end the download at once.
  std::set<uint16_t> acknowledged;
};

TEST_F(TransferTest, AcknowledgedBlocksFollowTheWindow) {
  // Every block from 1 to n, plus the last, for cases where each block waits.
  auto upto = [](uint16_t n) {
    std::set<uint16_t> s{kLast};
    for (uint16_t i = 1; i <= n; ++i) s.insert(i);
    return s;
  };
  // On Ethernet with transfer state answered at open, block 1, each multiple of the window and the
  // last block wait for a reply. A window offer of 0 acts as 1 and one of 250 as 100. Serial
  // links, or no transfer state at open, make every block wait.
  const WindowCase cases[] = {
      {"ethernet window 10", kLinkEthernet, 10, true, 34, {1, 10, 20, 30, kLast}},
      {"window offer 0 is 1", kLinkEthernet, 0, true, 12, upto(12)},
      {"window offer 250 is 100", kLinkEthernet, 250, true, 205, {1, 100, 200, kLast}},
      {"serial waits for every block", kLinkSerial, 10, true, 12, upto(12)},
      {"no transfer state at open", kLinkEthernet, 10, false, 12, upto(12)},
  };
  for (const WindowCase& k : cases) {
    SCOPED_TRACE(k.name);
    const uint32_t block = 32;
    // 32-byte blocks with 7 bytes left over, so the last block is short.
    const uint32_t length = block * k.blocks + 7;
    const Bytes data = Pattern(length);
    std::vector<size_t> probes;
    // Short cases refuse each block in turn. Long ones try only a sample: every 25th index, the
    // first, the indexes around blocks 100, 200 and 201, and the last.
    for (size_t i = 0; i <= k.blocks; ++i)
      if (k.blocks < 40 || i % 25 == 0 || i == 1 || i == 99 || i == 199 || i == 200 || i == k.blocks)
        probes.push_back(i);
    for (size_t failing : probes) {
      TearDown();
      SetUp();
      peer = std::make_shared<ScriptedPeer>();
      // For cases without transfer state, this query is answered with an error status, which the
      // next assert shows leaves windowed_transfers off.
      if (!k.answer_transfer_state) peer->SetResponder(148, [](const Bytes& m) { return MakeReply(m, 3205, {}); });
      script.blocks.clear();
      script.offer = std::make_pair(uint16_t{block}, k.window_offer);
      script.status = [failing](const ReceivedBlock&, size_t i) -> std::optional<int32_t> {
        if (i == failing) return kRefusal;
        return std::nullopt;
      };
      OpenForDownload(k.link);
      ASSERT_EQ(c->State<commands::ControllerFacts>().windowed_transfers.load(), k.answer_transfer_state);
      const int32_t rc = DownloadBlocks(*c, kTestCommand, 0, data.data(), length, nullptr);
      // Index failing is the block sent at that position. It carries number failing + 1, except at
      // the final index, which is the last block.
      const uint16_t number = failing == k.blocks ? kLast : static_cast<uint16_t>(failing + 1);
      if (k.acknowledged.count(number)) {
        // A refusal of a block that waits becomes the download's result, and nothing is sent after
        // it.
        EXPECT_EQ(rc, kRefusal) << "block " << number << " should wait for its reply";
        EXPECT_EQ(script.blocks.size(), failing + 1) << "blocks after a refused one";
      } else {
        // A refusal of a block that does not wait goes unheard, so every block goes out and the
        // download succeeds.
        EXPECT_EQ(rc, 0) << "block " << number << " should not wait for its reply";
        EXPECT_EQ(script.blocks.size(), k.blocks + 1);
      }
    }
  }
  script.status = nullptr;
}

TEST_F(TransferTest, BlockCounterWrapsPast0xFFFE) {
  OpenForDownload(kLinkEthernet);
  script.offer = std::make_pair(uint16_t{32}, uint16_t{100});
  // 0xFFFE + 6 full blocks: numbers run 1 to 0xFFFE and then start again at 1, because 0xFFFF
  // marks the last block. So the tail reads 1 to 6 and then the last.
  const uint32_t full = 0xFFFE + 6;
  const uint32_t length = 32 * full + 5;
  const Bytes data = Pattern(length);
  ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), length, nullptr), 0);
  const std::vector<uint16_t> numbers = script.Numbers();
  ASSERT_EQ(numbers.size(), full + 1);
  for (uint32_t i = 0; i < 0xFFFE; ++i) ASSERT_EQ(numbers[i], i + 1) << i;
  EXPECT_EQ(std::vector<uint16_t>(numbers.begin() + 0xFFFE, numbers.end()),
            (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, kLast}));
  EXPECT_EQ(script.Joined(), data);
}

TEST_F(TransferTest, ProgressRisesDuringADownloadAndIsZeroAfter) {
  OpenForDownload(kLinkEthernet);
  // An offer of 1024 gives 992-byte blocks: 5000 bytes make five full blocks (4960) and a last
  // block of 40, six in all.
  script.offer = std::make_pair(uint16_t{1024}, uint16_t{1});
  const uint32_t length = 5000;
  const Bytes data = Pattern(length);
  ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), length, nullptr), 0);
  ASSERT_EQ(script.blocks.size(), 6u);
  for (size_t i = 0; i < script.blocks.size(); ++i)
    EXPECT_FLOAT_EQ(script.blocks[i].progress, static_cast<float>(992.0 * static_cast<double>(i) / length)) << i;
  EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);

  script.blocks.clear();
  script.status = [](const ReceivedBlock&, size_t i) -> std::optional<int32_t> {
    return i == 3 ? std::optional<int32_t>(kRefusal) : std::nullopt;
  };
  // Window 1 makes every block wait, so refusing index 3 ends the download. Progress had passed
  // one half, and it is reset to 0 even after this failure.
  EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), length, nullptr), kRefusal);
  EXPECT_GT(script.blocks[3].progress, 0.5f);
  EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);
}

TEST_F(TransferTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  OpenForDownload(kLinkEthernet);
  const Bytes data = Pattern(64);
  const std::string long_name(1025, 'n');
  const std::string longest_name(1024, 'n');
  EXPECT_EQ(KVN_DownMemKpk(nullptr, data.data(), 64, nullptr), kErrInvalidHandle);
  EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, nullptr, 64, nullptr), kErrBadArgument);
  EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), 0, nullptr), kErrBadArgument);
  // A 1025-character name is refused and a 1024-character one accepted, making the begin length 14
  // + 1024 + 1.
  EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), 64, long_name.c_str()), kErrNameTooLong);
  // None of the refused calls sent the command at all.
  EXPECT_EQ(peer->CountCommand(kTestCommand), 0u);
  ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), 64, longest_name.c_str()), 0);
  EXPECT_EQ(LoadLe16(script.begin.data()), 14 + 1024 + 1);

  // A begin refused, and an offer of blocks too small to carry anything.
  script.blocks.clear();
  script.begin_status = kRefusal;
  EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), 64, nullptr), kRefusal);
  script.begin_status = 0;
  // An offer of 31 rounds down to no data per block, so the download fails with kErrUnknown.
  script.offer = std::make_pair(uint16_t{31}, uint16_t{10});
  EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), 64, nullptr), kErrUnknown);
  // No block was sent either after the refused begin or with the too-small offer.
  EXPECT_TRUE(script.blocks.empty());

  // After CloseConnection the handle counts as invalid.
  connection::CloseConnection(*c);
  EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), 64, nullptr), kErrInvalidHandle);
}

// A controller that drops the blocks 6 to 9 of a window: it answers block 10
// out of step, reports what it holds, and the download carries on from there.
class ResumeTest : public TransferTest {
 protected:
  static constexpr uint32_t kBlock = 64;
  static constexpr uint32_t kBlocks = 30;  // full blocks before the last
  // Thirty 64-byte blocks and a 10-byte last block, 1930 bytes in all.
  static constexpr uint32_t kLength = kBlock * kBlocks + 10;

  void SetUp() override {
    TransferTest::SetUp();
    script.offer = std::make_pair(uint16_t{kBlock}, uint16_t{10});
    // While losses remain, blocks 6 to 9 vanish without a refusal and block 10, which waits in a
    // window of 10, is refused as out of step. Every other block is appended to held and becomes
    // last.
    script.status = [this](const ReceivedBlock& b, size_t) -> std::optional<int32_t> {
      std::lock_guard<std::mutex> lock(mutex);
      if (b.number >= 6 && b.number <= 9 && losses > 0) return std::nullopt;  // lost on the way
      if (b.number == 10 && losses > 0) {
        --losses;
        return 213;
      }
      held.insert(held.end(), b.data.begin(), b.data.end());
      last = b.number;
      return std::nullopt;
    };
    // The transfer-state reply gives bytes held at 0, total length at 4, command at 8 and last
    // block at 16. Each field can be overridden by a case, or the reply can be replaced by
    // state_status alone.
    peer->SetResponder(148, [this](const Bytes& m) {
      std::lock_guard<std::mutex> lock(mutex);
      ++queries;
      if (state_status != 0) return MakeReply(m, state_status, {});
      Bytes data(18);
      StoreLe32(&data[0], report_held.value_or(static_cast<uint32_t>(held.size())));
      StoreLe32(&data[4], report_total.value_or(kLength));
      StoreLe32(&data[8], report_command.value_or(kTestCommand));
      StoreLe16(&data[16], report_last.value_or(last));
      return MakeReply(m, 0, data);
    });
    OpenForDownload(kLinkEthernet);
    std::lock_guard<std::mutex> lock(mutex);
    // Queries made while opening are not counted, so tests see only those made during the
    // download.
    queries = 0;
  }

  // The controller's side, set by the cases.
 public:
  // Guards the controller-side fields, which the script and responder callbacks change and the
  // test reads.
  std::mutex mutex;
  // How many more times blocks 6 to 9 are lost and block 10 refused.
  int losses = 1;
  Bytes held;
  uint16_t last = 0;
  int queries = 0;
  int32_t state_status = 0;
  std::optional<uint32_t> report_held, report_total, report_command;
  std::optional<uint16_t> report_last;
};

TEST_F(ResumeTest, CarriesOnFromWhatTheControllerHolds) {
  const Bytes data = Pattern(kLength);
  ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), kLength, nullptr), 0);
  EXPECT_EQ(held, data);
  // One loss costs one state query. The numbers sent run 1 to 10, restart at 6 once the controller
  // reports holding up to block 5, then go on to the last.
  EXPECT_EQ(queries, 1);
  std::vector<uint16_t> expected;
  for (uint16_t i = 1; i <= 10; ++i) expected.push_back(i);
  for (uint16_t i = 6; i <= kBlocks; ++i) expected.push_back(i);
  expected.push_back(kLast);
  EXPECT_EQ(script.Numbers(), expected);
  EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);
}

TEST_F(ResumeTest, AtMostThreeResumes) {
  losses = 3;
  const Bytes data = Pattern(kLength);
  ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), kLength, nullptr), 0);
  EXPECT_EQ(held, data);
  EXPECT_EQ(queries, 3);

  script.blocks.clear();
  held.clear();
  last = 0;
  // Three losses in a row are each resumed from. A fourth brings a fourth query, then ends the
  // download with the refusal, and block 10 is the last thing sent.
  losses = 4;
  EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), kLength, nullptr), 213);
  EXPECT_EQ(queries, 3 + 4);
  EXPECT_EQ(script.Numbers().back(), 10);
}

TEST_F(ResumeTest, ResumesAreCountedPerWindowOfProgress) {
  // Every odd block from 3 to 19 lost the first time it is sent: four
  // resumes within the first window and five within the second, each after
  // the controller got further, and the download arrives.
  std::set<uint16_t> lost;
  script.status = [this, &lost](const ReceivedBlock& b, size_t) -> std::optional<int32_t> {
    std::lock_guard<std::mutex> lock(mutex);
    // A block is in step if it follows the last one held. Each odd number from 3 to 19 is lost on
    // its first in-step arrival, and any other out-of-step block except the last is refused.
    const bool in_step = b.number == static_cast<uint16_t>(last + 1);
    if (in_step && b.number >= 3 && b.number <= 19 && b.number % 2 == 1 && lost.insert(b.number).second)
      return std::nullopt;
    if (b.number != kLast && b.number != static_cast<uint16_t>(last + 1)) return 213;
    held.insert(held.end(), b.data.begin(), b.data.end());
    last = b.number;
    return std::nullopt;
  };
  const Bytes data = Pattern(kLength);
  ASSERT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), kLength, nullptr), 0);
  EXPECT_EQ(held, data);
  // Nine lost blocks cost nine queries. Each resume starts after a block the controller had not
  // reached at the previous one, so the limit seen with repeated losses at block 10 is never hit.
  EXPECT_EQ(queries, 9);
}

TEST_F(ResumeTest, AStateThatDoesNotFitEndsTheDownload) {
  struct Case {
    const char* name;
    std::function<void(ResumeTest&)> set;
  } cases[] = {
      {"no transfer running", [](ResumeTest& t) { t.report_last = kLast; }},
      {"another command", [](ResumeTest& t) { t.report_command = kTestCommand + 1; }},
      {"another length", [](ResumeTest& t) { t.report_total = kLength + 1; }},
      {"more than was sent", [](ResumeTest& t) { t.report_held = kBlock * 11; }},
      {"everything without the last block", [](ResumeTest& t) { t.report_held = kLength; }},
      // Command and length fit, but no block of this download ended there:
      // another transfer's state, never taken over.
      {"a block number that ended elsewhere", [](ResumeTest& t) { t.report_last = 3; }},
      {"bytes that end within a block", [](ResumeTest& t) { t.report_held = kBlock * 5 - 1; }},
      {"no answer to the query", [](ResumeTest& t) { t.state_status = 5; }},
  };
  // Each case changes one field of the report or the query's status. The changes are: last block
  // 0xFFFF, another command or length, 11 blocks' bytes when only 10 went out, all bytes without
  // the last block, a last block that does not match the bytes held (3 versus 5), a byte count
  // inside a block, or an error status.
  const Bytes data = Pattern(kLength);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // All cases share one connection and one controller side, so that state is reset at the top of
    // each.
    script.blocks.clear();
    held.clear();
    last = 0;
    losses = 1;
    report_held.reset();
    report_total.reset();
    report_command.reset();
    report_last.reset();
    state_status = 0;
    k.set(*this);
    EXPECT_EQ(DownloadBlocks(*c, kTestCommand, 0, data.data(), kLength, nullptr), 213);
    EXPECT_EQ(script.Numbers().back(), 10) << "nothing is sent after a resume that does not fit";
    // Progress is back to 0 even though the download failed.
    EXPECT_EQ(c->State<transfer::TransferState>().progress.load(), 0.0f);
  }
}

}  // namespace
}  // namespace korvan::testing
