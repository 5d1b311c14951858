#pragma once
// The tests' one builder of frames and messages (requests as a host builds
// them, replies and pushes as a controller does) and replies taken apart,
// written independently of the library's link engine so that tests check both
// ends against the wire format itself; plus a plain UDP client.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/crc16.h"
#include "link/link_engine.h"
#include "platform/byte_order.h"
#include "platform/udp_socket.h"

namespace korvan::testsupport {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fields are appended one by one: a vector sized first and then copied into
// draws false overflow warnings from GCC 12 where an empty tail is inlined.
inline void AppendLe16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendBe16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void AppendLe32(Bytes& b, uint32_t v) {
  AppendLe16(b, static_cast<uint16_t>(v));
  AppendLe16(b, static_cast<uint16_t>(v >> 16));
}

// Header (transaction, protocol 0, length) in front of the PDU.
inline Bytes TcpFrame(const Bytes& pdu, uint16_t transaction = 0) {
  Bytes f;
  AppendBe16(f, transaction);
  AppendBe16(f, 0);
  AppendBe16(f, static_cast<uint16_t>(pdu.size()));
  f.insert(f.end(), pdu.begin(), pdu.end());
  return f;
}

// PDU and its CRC, low-order byte first.
inline Bytes RtuFrame(const Bytes& pdu) {
  Bytes f = pdu;
  uint16_t crc = link::Crc16Modbus(pdu.data(), pdu.size());
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// A command message: length, command, sequence, then the arguments.
inline Bytes CommandMessage(uint16_t command, uint16_t sequence, const Bytes& arguments = {}) {
  Bytes m;
  AppendLe16(m, static_cast<uint16_t>(6 + arguments.size()));
  AppendLe16(m, command);
  AppendLe16(m, sequence);
  m.insert(m.end(), arguments.begin(), arguments.end());
  return m;
}

inline Bytes CommandPdu(uint16_t command, uint16_t sequence, const Bytes& arguments = {}, uint8_t unit = 254) {
  return Concat({{unit, 0x48}, CommandMessage(command, sequence, arguments)});
}

// A reply message: length, command, sequence, status, then the data.
inline Bytes ReplyMessage(uint16_t command, uint16_t sequence, int32_t status, const Bytes& data = {}) {
  Bytes m;
  AppendLe16(m, static_cast<uint16_t>(10 + data.size()));
  AppendLe16(m, command);
  AppendLe16(m, sequence);
  AppendLe32(m, static_cast<uint32_t>(status));
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

// The reply message to a request message: its command and sequence (zeros
// where the request is too short to carry them), the status and the data.
inline Bytes ReplyTo(const Bytes& request, int32_t status, const Bytes& data = {}) {
  const uint16_t command = request.size() >= 4 ? LoadLe16(&request[2]) : 0;
  const uint16_t sequence = request.size() >= 6 ? LoadLe16(&request[4]) : 0;
  return ReplyMessage(command, sequence, status, data);
}

// A push message PDU: its length counts itself, then the body.
inline Bytes PushPdu(uint8_t unit, const Bytes& body) {
  Bytes p = {unit, 0x49, 0, 0};
  StoreLe16(&p[2], static_cast<uint16_t>(2 + body.size()));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// The frame of a PDU in the link's framing (link::kFramingTcp or RTU).
inline Bytes Frame(uint8_t framing, const Bytes& pdu) {
  return framing == link::kFramingTcp ? TcpFrame(pdu) : RtuFrame(pdu);
}

// The PDU inside a frame; empty when the frame is too short or its CRC is
// wrong.
inline Bytes Unframe(uint8_t framing, const Bytes& frame) {
  if (framing == link::kFramingTcp) {
    if (frame.size() < 8) return {};
    return Bytes(frame.begin() + 6, frame.end());
  }
  if (frame.size() < 4) return {};
  const uint16_t crc = link::Crc16Modbus(frame.data(), frame.size() - 2);
  if (frame[frame.size() - 2] != static_cast<uint8_t>(crc) || frame.back() != static_cast<uint8_t>(crc >> 8)) return {};
  return Bytes(frame.begin(), frame.end() - 2);
}

// Function, address and a second 16-bit field (quantity or value), big-endian.
inline Bytes ModbusPdu(uint8_t function, uint16_t address, uint16_t second, const Bytes& tail = {},
                       uint8_t unit = 254) {
  Bytes p = {unit, function, 0, 0, 0, 0};
  StoreBe16(&p[2], address);
  StoreBe16(&p[4], second);
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

inline Bytes Le32(uint32_t v) {
  Bytes b(4);
  StoreLe32(b.data(), v);
  return b;
}
inline Bytes Le16(uint16_t v) {
  Bytes b(2);
  StoreLe16(b.data(), v);
  return b;
}

// A TCP-framed reply or push taken apart; ok is false for anything else.
struct ParsedFrame {
  bool ok = false;
  uint16_t transaction = 0;
  uint8_t unit = 0;
  uint8_t function = 0;
  Bytes data;  // after the function code
  // Functions 0x48 and 0x49: the message fields.
  uint16_t length = 0;
  uint16_t command = 0;  // 0x49: the push type
  uint16_t sequence = 0;
  uint32_t status = 0;  // 0x49: the push value
  Bytes message_data;   // from message offset 10
};

inline ParsedFrame ParseTcpFrame(std::span<const uint8_t> f) {
  ParsedFrame r;
  if (f.size() < 8 || LoadBe16(&f[4]) != f.size() - 6) return r;
  r.transaction = LoadBe16(&f[0]);
  r.unit = f[6];
  r.function = f[7];
  r.data.assign(f.begin() + 8, f.end());
  if (r.function == 0x48 || r.function == 0x49) {
    if (r.data.size() < 10 || LoadLe16(&r.data[0]) != r.data.size()) return r;
    r.length = LoadLe16(&r.data[0]);
    r.command = LoadLe16(&r.data[2]);
    r.sequence = LoadLe16(&r.data[4]);
    r.status = LoadLe32(&r.data[6]);
    r.message_data.assign(r.data.begin() + 10, r.data.end());
  }
  r.ok = true;
  return r;
}

// Cuts a datagram holding several TCP frames into them (by the header length).
inline std::vector<Bytes> SplitTcpFrames(std::span<const uint8_t> datagram) {
  std::vector<Bytes> frames;
  size_t at = 0;
  while (at + 6 <= datagram.size()) {
    size_t n = 6 + LoadBe16(&datagram[at + 4]);
    if (at + n > datagram.size()) break;
    frames.emplace_back(datagram.begin() + at, datagram.begin() + at + n);
    at += n;
  }
  return frames;
}

// A plain UDP socket on 127.0.0.1 for talking to a simulator.
class UdpClient {
 public:
  UdpClient() {
    socket_.Create();
    socket_.Bind({0x7F000001, 0});
  }
  bool ok() const { return socket_.IsOpen(); }
  platform::Ipv4Endpoint local() const { return socket_.LocalEndpoint(); }

  bool Send(const Bytes& datagram, const platform::Ipv4Endpoint& to) {
    return socket_.SendTo(datagram, to) == static_cast<int>(datagram.size());
  }
  // The next datagram, or nothing within timeout_ms.
  std::optional<Bytes> Receive(uint32_t timeout_ms, platform::Ipv4Endpoint* from = nullptr) {
    Bytes buffer(65536);
    platform::Ipv4Endpoint sender;
    int n = socket_.ReceiveFrom(buffer, &sender, timeout_ms);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    if (from) *from = sender;
    return buffer;
  }
  // Sends and waits for one datagram.
  std::optional<Bytes> Exchange(const Bytes& datagram, const platform::Ipv4Endpoint& to, uint32_t timeout_ms = 5000) {
    if (!Send(datagram, to)) return std::nullopt;
    return Receive(timeout_ms);
  }

 private:
  platform::UdpSocket socket_;
};

}  // namespace korvan::testsupport
