/*
 * Builds the shared pieces of the transfer tests: a repeatable byte pattern, a download script
 * that answers one command on the scripted peer, and a fixture that opens a controller connection
 * over that peer. Install registers a responder that treats message number 0 as the begin and any
 * other number as a data block. It records the begin message, records each block with its header
 * fields and the connection's progress at that moment, and replies with a status the test chooses.
 * TransferTest registers the peer transport before it opens and acquires the connection, and in
 * TearDown drops the connection before the registration.
 */
#include "transfer_fixture.h"
#include "transfer/transfer_state.h"

#include "commands/envelope.h"
#include "commands/session.h"
#include "platform/byte_order.h"

namespace korvan::testing {

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // The seed is spread by a multiplicative constant and then stepped as a 32-bit linear
  // congruential generator that wraps mod 2^32. Each byte takes bits 16 to 23 of the state, so the
  // same n and seed always give the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

Bytes DownloadScript::Joined() const {
  Bytes all;
  for (const ReceivedBlock& b : blocks) all.insert(all.end(), b.data.begin(), b.data.end());
  return all;
}

std::vector<uint16_t> DownloadScript::Numbers() const {
  std::vector<uint16_t> numbers;
  for (const ReceivedBlock& b : blocks) numbers.push_back(b.number);
  return numbers;
}

void DownloadScript::Install(ScriptedPeer& peer, uint16_t command, connection::ControllerConnection* c) {
  peer.SetResponder(command, [this, c](const Bytes& m) -> std::optional<Bytes> {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint16_t number = LoadLe16(m.data() + 6);
    if (number == 0) {
      begin = m;
      Bytes data;
      if (offer) {
        data.resize(4);
        StoreLe16(data.data(), offer->first);
        StoreLe16(data.data() + 2, offer->second);
      }
      return MakeReply(m, begin_status, data);
    }
    ReceivedBlock block;
    block.number = number;
    block.n = LoadLe16(m.data() + 8);
    block.length = LoadLe16(m.data());
    block.data.assign(m.begin() + 10, m.end());
    // The caller is blocked on this block's reply when it is acknowledged;
    // for the others the value may already be the next block's.
    block.progress = c->State<transfer::TransferState>().progress.load();
    // k is the count before this block is appended, so the first block message gets 0.
    const size_t k = blocks.size();
    blocks.push_back(block);
    std::optional<int32_t> s = status ? status(block, k) : std::nullopt;
    return MakeReply(m, s.value_or(0), {});
  });
}

void TransferTest::SetUp() { connection::ReleaseAllConnections(); }

void TransferTest::TearDown() {
  c.reset();
  connection::ReleaseAllConnections();
  registration.reset();
}

void TransferTest::Open(uint8_t link_type) {
  registration = std::make_unique<PeerTransportRegistration>(link_type, peer);
  ASSERT_EQ(commands::OpenController(link_type, "peer", &handle), 0);
  c = connection::AcquireConnection(handle);
  ASSERT_TRUE(c);
}

DownloadScript& TransferTest::OpenForDownload(uint8_t link_type) {
  Open(link_type);
  script.Install(*peer, kTestCommand, c.get());
  return script;
}

}  // namespace korvan::testing
