/*
 * Splits incoming bytes into whole request frames and wraps reply PDUs in TCP or RTU framing.
 * TcpFrameReader relies on the header's length field, takes several frames from one buffer by
 * advancing an offset, and compacts only when it must wait. RtuFrameReader derives each frame's
 * length from its function code and hunts byte by byte until a CRC matches. ParseFrame and
 * AppendFrame are the matching per-frame split and wrap used by the controller.
 */
#include "sim/engine/framing.h"

#include <algorithm>

#include "link/crc16.h"
#include "platform/byte_order.h"

namespace korvan::sim {
namespace {

// Largest frame the simulator accepts; a header announcing more is garbage.
constexpr size_t kMaxFrame = kFrameCapacity;
// An RTU request with a function the simulator does not know has no length
// rule; it ends where the CRC first matches within the bytes at hand, at
// most this many.
constexpr size_t kMaxUnknownRtuFrame = 256;

// Consumed frames advance start_ rather than being erased, so a datagram holding several frames is
// not shifted once per frame.
class TcpFrameReader final : public FrameReader {
 public:
  void Push(std::span<const uint8_t> bytes) override { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

  bool Next(std::vector<uint8_t>* frame) override {
    // The header's length at offset 4 counts unit, function and data.
    if (start_ + kTcpHeaderSize > buffer_.size()) return Compact();
    size_t length = LoadBe16(&buffer_[start_ + 4]);
    // Allows up to 2042 bytes after the header (6 + 2042 = 2048), so 2043 is refused. Under 2
    // bytes cannot hold unit and function.
    if (length < 2 || kTcpHeaderSize + length > kMaxFrame) {
      // Nothing after a broken header can be delimited.
      Reset();
      return false;
    }
    size_t total = kTcpHeaderSize + length;
    // Compact returns false, so a frame that is still incomplete waits for more bytes.
    if (start_ + total > buffer_.size()) return Compact();
    frame->assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + total));
    start_ += total;
    return true;
  }

  void Reset() override {
    buffer_.clear();
    start_ = 0;
  }
  size_t pending() const override { return buffer_.size() - start_; }

 private:
  // Drops the frames already taken so the buffer holds only the incomplete tail.
  bool Compact() {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    return false;
  }
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
};

// Four bytes is the least that holds unit, function and the two CRC bytes. The CRC is stored low
// byte first.
bool CrcMatches(const uint8_t* frame, size_t length) {
  if (length < 4) return false;
  uint16_t crc = link::Crc16Modbus(frame, length - 2);
  return frame[length - 2] == static_cast<uint8_t>(crc) && frame[length - 1] == static_cast<uint8_t>(crc >> 8);
}

class RtuFrameReader final : public FrameReader {
 public:
  void Push(std::span<const uint8_t> bytes) override { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

  // Always works on the buffer front. Each pass either waits, takes a frame, or drops one byte and
  // retries.
  bool Next(std::vector<uint8_t>* frame) override {
    for (;;) {
      size_t available = buffer_.size();
      if (available < 2) return false;
      size_t length = 0;
      bool need_more = false;
      bool invalid = false;
      // The function code at byte 1 decides the length.
      switch (buffer_[1]) {
        case kFnReadCoils:
        case kFnReadRegisters:
        case kFnWriteCoil:
        case kFnWriteRegister:
          // Unit, function, address, quantity and CRC make 8 bytes.
          length = 8;
          break;
        case kFnWriteCoils:
        case kFnWriteRegisters:
          // Byte 6 is the data byte count, so the frame is 7 + count + 2. For example, writing 2
          // registers gives count 4 and a 13-byte frame.
          if (available < 7)
            need_more = true;
          else
            length = 9 + buffer_[6];
          break;
        // The little-endian message length follows unit and function. Adding unit, function and
        // CRC gives message + 4, so a 6-byte message makes a 10-byte frame.
        case kFnCommand:
          if (available < 4) {
            need_more = true;
          } else {
            size_t message = LoadLe16(&buffer_[2]);
            if (message < kCommandHeaderSize || message > MessageLimit(Framing::kRtu))
              invalid = true;
            else
              length = message + 4;
          }
          break;
        default: {
          // No length rule: only a request that has arrived whole is found.
          size_t limit = std::min(available, kMaxUnknownRtuFrame);
          // Takes the shortest prefix, from 4 bytes up, whose CRC matches.
          for (size_t n = 4; n <= limit && length == 0; ++n)
            if (CrcMatches(buffer_.data(), n)) length = n;
          if (length == 0) invalid = true;
          break;
        }
      }
      // Too few bytes to know the length yet: keep them and wait.
      if (need_more) return false;
      if (!invalid) {
        if (available < length) return false;
        // A length that holds but a CRC that fails falls through to dropping the first byte.
        if (CrcMatches(buffer_.data(), length)) {
          frame->assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
          return true;
        }
      }
      // Not a frame start: drop one byte and hunt on.
      buffer_.erase(buffer_.begin());
    }
  }

  void Reset() override { buffer_.clear(); }
  size_t pending() const override { return buffer_.size(); }

 private:
  std::vector<uint8_t> buffer_;
};

}  // namespace

// TCP needs the header plus unit and function, and the header's length must equal the rest
// exactly.
bool ParseFrame(Framing framing, std::span<const uint8_t> frame, FrameView* out) {
  if (framing == Framing::kTcp) {
    if (frame.size() < kTcpHeaderSize + 2) return false;
    if (LoadBe16(&frame[4]) != frame.size() - kTcpHeaderSize) return false;
    out->transaction = LoadBe16(&frame[0]);
    out->protocol = LoadBe16(&frame[2]);
    out->pdu = frame.subspan(kTcpHeaderSize);
    return true;
  }
  // The CRC covers the whole frame. The PDU excludes the two CRC bytes, and no transaction or
  // protocol exists.
  if (!CrcMatches(frame.data(), frame.size())) return false;
  out->transaction = 0;
  out->protocol = 0;
  out->pdu = frame.first(frame.size() - 2);
  return true;
}

void AppendFrame(Framing framing, std::span<const uint8_t> pdu, uint16_t transaction, uint16_t protocol,
                 std::vector<uint8_t>* out) {
  // Appends at the current end, so several frames can be packed into one buffer.
  size_t at = out->size();
  if (framing == Framing::kTcp) {
    out->resize(at + kTcpHeaderSize + pdu.size());
    uint8_t* p = out->data() + at;
    StoreBe16(p, transaction);
    StoreBe16(p + 2, protocol);
    StoreBe16(p + 4, static_cast<uint16_t>(pdu.size()));
    std::copy(pdu.begin(), pdu.end(), p + kTcpHeaderSize);
    return;
  }
  out->resize(at + pdu.size() + 2);
  uint8_t* p = out->data() + at;
  std::copy(pdu.begin(), pdu.end(), p);
  // The CRC is computed over the PDU as copied and stored low byte first.
  uint16_t crc = link::Crc16Modbus(p, pdu.size());
  p[pdu.size()] = static_cast<uint8_t>(crc);
  p[pdu.size() + 1] = static_cast<uint8_t>(crc >> 8);
}

std::unique_ptr<FrameReader> MakeFrameReader(Framing framing) {
  // Every framing other than TCP gets the RTU reader.
  if (framing == Framing::kTcp) return std::make_unique<TcpFrameReader>();
  return std::make_unique<RtuFrameReader>();
}

}  // namespace korvan::sim
