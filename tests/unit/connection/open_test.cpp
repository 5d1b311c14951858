// The open sequence as the controller sees it, the SysSpecification query and
// the pass-through command.
#include <cstring>

#include "commands/command_numbers.h"
#include "commands/connect_secure_id.h"
#include "commands/controller_facts.h"
#include "connection_fixture.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::testing {
namespace {

// Messages are read as little-endian 16-bit fields: length at offset 0, command at 2, sequence at
// 4.
uint16_t Command(const Bytes& m) { return LoadLe16(m.data() + 2); }
uint16_t Sequence(const Bytes& m) { return LoadLe16(m.data() + 4); }

// Sets the process-wide connect secure ID for one test and resets it to 0 on exit, so later opens
// send 0.
class SecureIdScope {
 public:
  explicit SecureIdScope(uint32_t id) { commands::SetConnectSecureId(id); }
  ~SecureIdScope() { commands::SetConnectSecureId(0); }
};

TEST_F(ConnectionTest, TheOpenSendsSpecificationCycleUploadOffAndTransferState) {
  SecureIdScope id(0xA1B2C3D4u);
  // Both open paths send exactly three messages in order: the specification query, cycle-upload
  // off and the transfer-state query.
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast open" : "open");
    auto before = peer->Messages().size();
    KVN_HANDLE h = nullptr;
    ASSERT_EQ(fast ? KVN_FastOpen(kPeerLink, "COM1", 400, &h) : KVN_Open(kPeerLink, "COM1", &h), 0);
    std::vector<Bytes> m = peer->Messages();
    ASSERT_EQ(m.size() - before, 3u);
    const Bytes& spec = m[before];
    const Bytes& cycle = m[before + 1];
    const Bytes& transfer = m[before + 2];

    EXPECT_EQ(Command(spec), commands::kCmdGetSysSpecification);
    // Six header bytes plus the 4-byte secure ID at offset 6.
    ASSERT_EQ(spec.size(), 10u);
    EXPECT_EQ(LoadLe16(spec.data()), 10);
    EXPECT_EQ(LoadLe32(spec.data() + 6), 0xA1B2C3D4u);

    EXPECT_EQ(Command(cycle), commands::kCmdCycleUpSet);
    const Bytes cycle_args{0xFF, 0, 0, 0, 0, 0, 0};  // all channels, off, 0.0f, empty text
    // Six header bytes plus the seven argument bytes.
    ASSERT_EQ(cycle.size(), 13u);
    EXPECT_EQ(LoadLe16(cycle.data()), 13);
    EXPECT_EQ(Bytes(cycle.begin() + 6, cycle.end()), cycle_args);

    EXPECT_EQ(Command(transfer), commands::kCmdTransferState);
    EXPECT_EQ(transfer.size(), 6u);

    // One process-wide counter stamps consecutive numbers.
    EXPECT_EQ(static_cast<uint16_t>(Sequence(cycle) - Sequence(spec)), 1);
    EXPECT_EQ(static_cast<uint16_t>(Sequence(transfer) - Sequence(cycle)), 1);

    connection::ConnectionRef c = connection::AcquireConnection(h);
    ASSERT_TRUE(c);
    // Open stores the axis count from the specification reply and the windowed flag from the
    // transfer-state reply.
    EXPECT_EQ(c->State<commands::ControllerFacts>().axis_count.load(), ScriptedPeer::kAxes);
    EXPECT_TRUE(c->State<commands::ControllerFacts>().windowed_transfers.load());
  }
}

TEST_F(ConnectionTest, AnOpenOverTcpFramingWorksTheSame) {
  PeerTransportRegistration eth(connection::kLinkEthernet, peer);
  KVN_HANDLE h = Open(connection::kLinkEthernet);
  EXPECT_EQ(KVN_GetConnectType(h), connection::kLinkEthernet);
  EXPECT_EQ(peer->CountCommand(commands::kCmdTransferState), 1u);
}

TEST_F(ConnectionTest, RepliesFedByteByByteComplete) {
  // Delivering one byte at a time checks that the receive path keeps collecting until the reply is
  // whole.
  peer->SetChunkSize(1);
  KVN_HANDLE h = Open();
  KVN_SYS_SPECIFICATION spec;
  EXPECT_EQ(KVN_GetSysSpecification(h, &spec), 0);
  EXPECT_EQ(spec.axes, ScriptedPeer::kAxes);
}

TEST_F(ConnectionTest, AFailingTransferStateQueryOnlyClearsTheWindowedFlag) {
  // Status 5 to the transfer-state query still lets the open succeed; only the windowed flag stays
  // false.
  peer->SetResponder(commands::kCmdTransferState, [](const Bytes& m) { return MakeReply(m, 5, {}); });
  KVN_HANDLE h = Open();
  connection::ConnectionRef c = connection::AcquireConnection(h);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->State<commands::ControllerFacts>().windowed_transfers.load());
}

TEST_F(ConnectionTest, AnOpenWhoseControllerIsSilentLeavesNothingBehind) {
  peer->SetSilent(true);
  KVN_HANDLE h = nullptr;
  // The first exchange's total wait decides how often it is sent: 5000 ms
  // allows the 3000 ms base wait twice, 300 ms once.
  EXPECT_EQ(KVN_Open(kPeerLink, "COM1", &h), kLinkNoReply);
  // The counts are cumulative: 2 sendings for Open, then one more for FastOpen.
  EXPECT_EQ(peer->Sendings(), 2u);
  EXPECT_EQ(KVN_FastOpen(kPeerLink, "COM1", 300, &h), kLinkNoReply);
  EXPECT_EQ(peer->Sendings(), 3u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(connection::ConnectionTableUsed(), 0u);
  // Each failed open releases its entry at once, which gives two releases and an empty table.
  EXPECT_EQ(stats().released, 2);
}

struct SpecCase {
  uint32_t reply_length;
  int32_t expected;
};

class SpecReplyLength : public ConnectionTest, public ::testing::WithParamInterface<SpecCase> {};

TEST_P(SpecReplyLength, ShortRepliesAreRefusedAndMissingFieldsAreZero) {
  const SpecCase& p = GetParam();
  peer->SetSpecReplyLength(p.reply_length);
  KVN_HANDLE h = nullptr;
  ASSERT_EQ(KVN_Open(kPeerLink, "COM1", &h), p.expected);
  if (p.expected != 0) {
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(connection::ConnectionTableUsed(), 0u);
    return;
  }
  KVN_SYS_SPECIFICATION spec;
  // 0xEE marks bytes the call left unwritten, so they cannot be mistaken for zero fill.
  std::memset(&spec, 0xEE, sizeof spec);
  ASSERT_EQ(KVN_GetSysSpecification(h, &spec), 0);
  uint8_t raw[60];
  std::memcpy(raw, &spec, sizeof raw);
  // The reply has a 10-byte header, so a length of 68 carries record bytes 0–57 and leaves 58–59
  // zero, while 70 carries all 60.
  const uint32_t carried = p.reply_length - 10;
  for (uint32_t i = 0; i < 60; ++i) {
    if (i == 4 || i == 5) continue;
    EXPECT_EQ(raw[i], i < carried ? ScriptedPeer::SpecByte(i) : 0) << "record byte " << i;
  }
  EXPECT_EQ(spec.axes, ScriptedPeer::kAxes);
  // Fields by name land at their offsets, little-endian.
  EXPECT_EQ(spec.word12, LoadLe32(Bytes{ScriptedPeer::SpecByte(12), ScriptedPeer::SpecByte(13),
                                        ScriptedPeer::SpecByte(14), ScriptedPeer::SpecByte(15)}
                                      .data()));
  EXPECT_EQ(spec.value52, ScriptedPeer::SpecByte(52) | ScriptedPeer::SpecByte(53) << 8);
}

// 67 (57 record bytes) and 10 (none) are too short; 68 through 70 succeed, with missing tail bytes
// zeroed.
INSTANTIATE_TEST_SUITE_P(Lengths, SpecReplyLength,
                         ::testing::Values(SpecCase{67, kErrSpecTooShort}, SpecCase{10, kErrSpecTooShort},
                                           SpecCase{68, 0}, SpecCase{69, 0}, SpecCase{70, 0}));

TEST_F(ConnectionTest, GetSysSpecificationRefusesANullRecordBeforeSending) {
  KVN_HANDLE h = Open();
  size_t before = peer->Sendings();
  EXPECT_EQ(KVN_GetSysSpecification(h, nullptr), kErrBadArgument);
  // An unchanged send count shows the null check runs before any exchange.
  EXPECT_EQ(peer->Sendings(), before);
}

TEST_F(ConnectionTest, CustomCommandSendsTheCallersLengthWithTheNextSequenceNumber) {
  KVN_HANDLE h = Open();
  peer->SetResponder(777, [](const Bytes& m) { return MakeReply(m, 0, {9, 8, 7}); });
  // The length field says 8; the bytes beyond it are not sent.
  uint8_t request[16] = {8, 0, 0x09, 0x03, 0xAA, 0xBB, 0x11, 0x22, 0x33, 0x44};
  uint8_t reply[2048];
  std::memset(reply, 0xEE, sizeof reply);
  ASSERT_EQ(KVN_CustomCommand(h, request, reply), 0);

  std::vector<Bytes> m = peer->Messages();
  const Bytes& sent = m.back();
  EXPECT_EQ(sent.size(), 8u);
  EXPECT_EQ(Command(sent), 777);
  EXPECT_EQ(static_cast<uint16_t>(Sequence(sent) - Sequence(m[m.size() - 2])), 1);
  EXPECT_EQ(sent[6], 0x11);
  EXPECT_EQ(sent[7], 0x22);

  // 13 bytes: a 10-byte header with status, then the three data bytes. The reply echoes the
  // command and the sequence actually sent.
  EXPECT_EQ(LoadLe16(reply), 13);
  EXPECT_EQ(LoadLe16(reply + 2), 777);
  EXPECT_EQ(LoadLe16(reply + 4), Sequence(sent));
  EXPECT_EQ(LoadLe32(reply + 6), 0u);
  EXPECT_EQ(reply[10], 9);
  EXPECT_EQ(reply[12], 7);
  EXPECT_EQ(reply[13], 0xEE);  // nothing beyond the reply is written

  EXPECT_EQ(KVN_CustomCommand(h, nullptr, reply), kErrBadArgument);
  EXPECT_EQ(KVN_CustomCommand(h, request, nullptr), kErrBadArgument);
  // A length of 5 is below the 6-byte header, so the request is refused.
  uint8_t too_short[6] = {5, 0, 0x09, 0x03, 0, 0};
  EXPECT_EQ(KVN_CustomCommand(h, too_short, reply), kErrBadArgument);
}

}  // namespace
}  // namespace korvan::testing
