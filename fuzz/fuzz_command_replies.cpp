// The readers of command-line and memory replies on arbitrary controller
// answers. A transport of this program answers every request the services
// send with the next piece of the input, so that the services themselves
// (output collection, the queries' number reading, register and array
// lengths, batch-line and Modbus replies) read whatever a controller could
// say. Input: link type bit and service, a few argument bytes, then the
// answers, each a length byte and that many bytes (for a command message:
// status and data; for Modbus: the bytes after the function code, 0xFF first
// for an exception). Nothing may be written outside the caller's buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commands/memory.h"
#include "commands/text_command.h"
#include "connection/connection.h"
#include "connection/transport.h"
#include "link/crc16.h"
#include "platform/byte_order.h"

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
  // would: the engine takes a reply that comes before its wait.
  int32_t Send(const uint8_t* frame, uint32_t length) override {
    const size_t head = tcp_ ? 6 : 0;
    const size_t tail = tcp_ ? 0 : 2;
    if (length < head + tail + 2) return 0;
    const uint8_t* pdu = frame + head;
    std::vector<uint8_t> chunk;
    if (!g_script.Next(&chunk)) return 0;  // no answer: the request times out
    std::vector<uint8_t> reply = {pdu[0], pdu[1]};
    if (pdu[1] == 0x48) {
      if (length < head + tail + 8) return 0;
      chunk.resize(std::max<size_t>(chunk.size(), 4), 0);
      const size_t message = 6 + chunk.size();
      reply.resize(2 + 6);
      StoreLe16(&reply[2], static_cast<uint16_t>(message));
      std::memcpy(&reply[4], pdu + 4, 4);  // command and sequence
      reply.insert(reply.end(), chunk.begin(), chunk.end());
    } else {
      if (!chunk.empty() && chunk[0] == 0xFF) {
        reply[1] |= 0x80;
        chunk.erase(chunk.begin());
      }
      reply.insert(reply.end(), chunk.begin(), chunk.end());
    }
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

const char* const kAreas[] = {"D", "M", "C", "T", "X", "VR", "VR_INT", "DT", "RTSV", "TABLE", "AD", "bad"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static connection::ConnectionRef ethernet = Open(connection::kLinkEthernet);
  static connection::ConnectionRef serial = Open(connection::kLinkSerial);
  connection::ControllerConnection& c = (data[0] & 0x80) ? *serial : *ethernet;
  const uint8_t service = data[0] & 0x7F;
  const uint8_t a = data[1], b = data[2], d = data[3];
  g_script = Script{data + 4, size - 4, 0};
  const uint32_t timeout = (d & 1) ? 0 : 1000;

  switch (service % 12) {
    case 0: {
      Guarded out(a);
      commands::Execute(c, (b & 1) ? "?1" : "", timeout, out.text(), a);
      out.Verify();
      break;
    }
    case 1:
      commands::ExecuteNoAck(c, "?\"a longer text than a piece\"", timeout);
      break;
    case 2:
      commands::ExecuteWaitDown(c, timeout);
      break;
    case 3: {
      Guarded out(a);
      uint32_t length = 0xFFFFFFFF;
      uint8_t idle = 9;
      if (commands::ExecuteGetReceive(c, out.text(), a, &length, &idle) == 0) Check(length <= a && idle <= 1);
      out.Verify();
      break;
    }
    case 4:
      commands::ExecuteGetRemainBuffSpace(c);
      break;
    case 5: {
      Guarded out(a);
      commands::DirectCommand(c, "?1", a ? out.text() : nullptr, a);
      out.Verify();
      break;
    }
    case 6: {
      float value = 0;
      if (b & 1)
        commands::GlobalVarGet(c, "name", &value);
      else
        commands::GlobalArrayGet(c, "name", static_cast<int8_t>(a), &value);
      break;
    }
    case 7: {
      const int32_t ids[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      uint32_t values[64] = {};
      int32_t out = 0;
      commands::MultiLineN(c, a, b, a % 9, b % 9, ids, values, (d & 2) ? &out : nullptr);
      break;
    }
    case 8: {
      const uint8_t width = static_cast<uint8_t>(b);
      Guarded out(1000);
      commands::RegisterRead(c, kAreas[a % (sizeof kAreas / sizeof kAreas[0])], width, d, static_cast<uint16_t>(a * 31),
                             out.data());
      out.Verify();
      break;
    }
    case 9: {
      Guarded out(4 * size_t{a});
      commands::ArrayReadf(c, "TABLE", b, a, reinterpret_cast<float*>(out.data()));
      out.Verify();
      break;
    }
    case 10: {
      Guarded out(8 * size_t{a});
      if (b % 3 == 0)
        commands::ModbusGet32(c, d, a, out.data());
      else if (b % 3 == 1)
        commands::ModbusGet4x(c, d, a, reinterpret_cast<uint16_t*>(out.data()));
      else
        commands::ModbusGet0x(c, d, a, out.data());
      out.Verify();
      break;
    }
    default: {
      uint8_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      commands::RegisterWrite(c, kAreas[a % (sizeof kAreas / sizeof kAreas[0])], b, d, 4, values);
      commands::ModbusSet32(c, d, 2, values);
      break;
    }
  }
  return 0;
}
