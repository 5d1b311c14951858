// The block transfers on arbitrary controller answers. A transport of this
// program answers every message the engine sends with the next piece of the
// input, so that the engine itself reads whatever a controller could say:
// begin replies and their offers, out-of-step answers and the transfer state
// that a resume reads, upload blocks and their lengths, RAM-part replies,
// listings, the 3File check and the binary prefix. Input: link type bit and
// operation, a few argument bytes, then the answers, each a length byte and
// that many bytes (status and data of a command message). Nothing may be
// written outside the caller's buffers, no loop may run on without answers,
// and progress is 0 again after every transfer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commands/controller_facts.h"
#include "connection/connection.h"
#include "connection/transport.h"
#include "link/crc16.h"
#include "platform/byte_order.h"
#include "transfer/file_commands.h"
#include "transfer/flash.h"
#include "transfer/ram_files.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_state.h"

namespace {

using namespace korvan;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Script {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool Next(std::vector<uint8_t>* chunk) {
    if (at >= size) return false;
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    chunk->assign(data + at + 1, data + at + 1 + n);
    at += 1 + n;
    return true;
  }
};
Script g_script;

class ScriptTransport : public connection::Transport {
 public:
  ScriptTransport(std::shared_ptr<connection::LinkCore> core, bool tcp) : Transport(std::move(core)), tcp_(tcp) {}
  int32_t Parse(std::string&) override { return 0; }
  int32_t Open() override { return 0; }
  int32_t Wait(uint32_t) override { return 0; }
  void Close() override {}

  // Answers at once, on the requester's own thread, as a receive thread
  // would. Blocks sent without waiting take an answer too, which the engine
  // must ignore.
  int32_t Send(const uint8_t* frame, uint32_t length) override {
    const size_t head = tcp_ ? 6 : 0;
    const size_t tail = tcp_ ? 0 : 2;
    if (length < head + tail + 8) return 0;
    const uint8_t* pdu = frame + head;
    std::vector<uint8_t> chunk;
    if (!g_script.Next(&chunk)) return 0;  // no answer: the request times out
    chunk.resize(std::max<size_t>(chunk.size(), 4), 0);
    std::vector<uint8_t> reply = {pdu[0], pdu[1], 0, 0};
    StoreLe16(&reply[2], static_cast<uint16_t>(6 + chunk.size()));
    reply.insert(reply.end(), pdu + 4, pdu + 8);  // command and sequence
    reply.insert(reply.end(), chunk.begin(), chunk.end());
    std::vector<uint8_t> out;
    if (tcp_) {
      out.assign(6, 0);
      StoreBe16(&out[4], static_cast<uint16_t>(reply.size()));
      out.insert(out.end(), reply.begin(), reply.end());
    } else {
      out = reply;
      const uint16_t crc = link::Crc16Modbus(reply.data(), reply.size());
      out.push_back(static_cast<uint8_t>(crc));
      out.push_back(static_cast<uint8_t>(crc >> 8));
    }
    connection::FeedEngine(core(), out.data(), static_cast<uint32_t>(out.size()));
    return 0;
  }

 private:
  bool tcp_;
};

connection::ConnectionRef Open(uint8_t link_type) {
  const bool tcp = link_type == connection::kLinkEthernet;
  connection::RegisterTransport(link_type, [tcp](std::shared_ptr<connection::LinkCore> core) {
    return std::make_unique<ScriptTransport>(std::move(core), tcp);
  });
  connection::ConnectionRef c = connection::AllocConnection();
  Check(c && connection::InitConnection(link_type, "script", *c) == 0);
  c->auto_close_threshold.store(0);
  // Windowed downloads, so that unacknowledged blocks and resumes run too.
  c->State<commands::ControllerFacts>().windowed_transfers.store(true);
  return c;
}

// A buffer with guard bytes on both sides of its capacity.
class Guarded {
 public:
  explicit Guarded(size_t capacity) : bytes_(capacity + 32, 0xA5), capacity_(capacity) {}
  uint8_t* data() { return bytes_.data() + 16; }
  char* text() { return reinterpret_cast<char*>(data()); }
  void Verify() const {
    for (size_t i = 0; i < 16; ++i) Check(bytes_[i] == 0xA5 && bytes_[16 + capacity_ + i] == 0xA5);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t capacity_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static connection::ConnectionRef ethernet = Open(connection::kLinkEthernet);
  static connection::ConnectionRef serial = Open(connection::kLinkSerial);
  connection::ControllerConnection& c = (data[0] & 0x80) ? *serial : *ethernet;
  const uint8_t operation = data[0] & 0x7F;
  const uint8_t a = data[1], b = data[2], d = data[3];
  g_script = Script{data + 4, size - 4, 0};
  // A firmware section of an earlier input may have left its progress.
  c.State<transfer::TransferState>().progress.store(0.0f);
  // Downloads of up to 64 KiB: a few thousand blocks at the smallest offer.
  std::vector<uint8_t> payload(size_t{a} * 256 + b + 1);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  const uint32_t length = static_cast<uint32_t>(payload.size());

  switch (operation % 9) {
    case 0:
      transfer::DownloadBlocks(c, 209, d, payload.data(), length, (d & 1) ? "name" : nullptr);
      break;
    case 1: {
      c.State<transfer::TransferState>().image_total.store(length + size_t{d});
      c.State<transfer::TransferState>().image_done.store(d);
      transfer::DownloadSection(c, 198, 0, payload.data(), length, (b & 1) ? -1 : b, {d, "section"});
      break;
    }
    case 2: {
      Guarded out(a);
      uint32_t received = 0xFFFFFFFF;
      const int32_t rc = transfer::UploadToMemory(c, 210, out.data(), a, (d & 1) ? "name" : nullptr, &received);
      if (rc == 0) Check(received <= a);
      out.Verify();
      break;
    }
    case 3: {
      uint32_t value = 0;
      transfer::DownloadRamPart(c, d, payload.data(), length, nullptr, &value);
      break;
    }
    case 4: {
      // Pieces of up to 255 bytes; some longer than a block the controller
      // may offer.
      std::vector<uint32_t> bounds = {0};
      for (size_t i = 0; bounds.back() < length; ++i)
        bounds.push_back(std::min<uint32_t>(length, bounds.back() + 1 + payload[i % payload.size()] % (d | 1)));
      uint32_t value = 0;
      const transfer::RamPieces pieces{static_cast<uint32_t>(bounds.size() - 1), bounds.data()};
      transfer::DownloadRamPart(c, d, payload.data(), 0, &pieces, &value);
      break;
    }
    case 5: {
      Guarded out(a);
      uint32_t value = 0;
      if (transfer::QueryText(c, 208, d, out.text(), a, &value) == 0) Check(std::memchr(out.text(), 0, a) != nullptr);
      out.Verify();
      break;
    }
    case 6: {
      uint8_t exists = 7;
      uint32_t file_size = 0;
      if (transfer::Check3File(c, "file", &exists, &file_size) == 0) Check(exists <= 1);
      break;
    }
    case 7: {
      Guarded out(transfer::kBinaryPrefixBufferSize);
      uint32_t count = 0;
      if (transfer::ReadBinaryPrefix(c, "?", out.data(), &count) == 0)
        Check(count < transfer::kBinaryPrefixBufferSize && out.data()[count] == 0);
      out.Verify();
      break;
    }
    default: {
      Guarded out(4 * size_t{a});
      uint32_t read = 0xFFFFFFFF;
      const int32_t rc = transfer::FlashRead(c, d, a, out.data(), &read);
      if (rc == 0) Check(read <= a);
      out.Verify();
      uint32_t value = 0;
      transfer::RamFileBegin(c, d, b, "ram", &value);
      transfer::RamFileEnd(c, d);
      break;
    }
  }
  // Every transfer but a firmware section (whose progress stands for the
  // whole image) ends at 0.
  const uint8_t kind = operation % 9;
  if (kind == 0 || kind == 2 || kind == 3 || kind == 4 || kind == 8)
    Check(c.State<transfer::TransferState>().progress.load() == 0.0f);
  return 0;
}
