#pragma once
// The command-message codec: every request the library sends is written by a
// RequestWriter and every reply is read through a Reply, so that no caller
// computes offsets into a raw buffer or reads past what arrived. The
// simulator reads the requests it receives with the same MessageReader.
//
// Layout (all fields little-endian): a request is length u16 (the whole
// message), command u16, sequence u16 (the link engine fills it in), then the
// arguments; a reply repeats the three fields, adds a status i32 and then its
// data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_order.h"

namespace korvan::commands {

inline constexpr uint32_t kMessageBufferSize = 2048;
inline constexpr uint32_t kRequestHeaderSize = 6;  // length, command, sequence
inline constexpr uint32_t kReplyHeaderSize = 10;   // ... and the 32-bit status

// Bounded little-endian reads of one message: a read that would pass the
// message's end returns false and leaves its output alone.
class MessageReader {
 public:
  MessageReader() = default;
  explicit MessageReader(std::span<const uint8_t> message) : message_(message) {}

  size_t size() const { return message_.size(); }
  std::span<const uint8_t> bytes() const { return message_; }

  bool U8(size_t offset, uint8_t* out) const {
    if (!Fits(offset, 1)) return false;
    *out = message_[offset];
    return true;
  }
  bool U16(size_t offset, uint16_t* out) const {
    if (!Fits(offset, 2)) return false;
    *out = LoadLe16(&message_[offset]);
    return true;
  }
  bool U32(size_t offset, uint32_t* out) const {
    if (!Fits(offset, 4)) return false;
    *out = LoadLe32(&message_[offset]);
    return true;
  }
  bool F32(size_t offset, float* out) const {
    if (!Fits(offset, 4)) return false;
    *out = LoadLeF32(&message_[offset]);
    return true;
  }
  // A text with its zero starting at offset; false when no zero ends it
  // inside the message.
  bool Text(size_t offset, std::string* out) const {
    if (offset >= message_.size()) return false;
    const uint8_t* begin = message_.data() + offset;
    const void* zero = std::memchr(begin, 0, message_.size() - offset);
    if (!zero) return false;
    out->assign(reinterpret_cast<const char*>(begin), static_cast<size_t>(static_cast<const uint8_t*>(zero) - begin));
    return true;
  }
  // The bytes from offset to the end; empty when offset lies beyond it.
  std::span<const uint8_t> From(size_t offset) const {
    return offset < message_.size() ? message_.subspan(offset) : std::span<const uint8_t>();
  }

 private:
  bool Fits(size_t offset, size_t n) const { return offset <= message_.size() && n <= message_.size() - offset; }

  std::span<const uint8_t> message_;
};

// A request being written: the header, then arguments appended in order.
// Whatever does not fit the buffer is dropped, but the length field still
// counts it, so the link engine refuses the message as too long for its link
// (3401) instead of sending a cut one.
class RequestWriter {
 public:
  explicit RequestWriter(uint16_t command) {
    StoreLe16(buffer_ + 2, command);
    Seal();
  }
  // The caller's complete message as it stands, its own length field
  // included (the pass-through command).
  static RequestWriter Verbatim(const uint8_t* message, uint16_t length) {
    RequestWriter w(0);
    std::memcpy(w.buffer_, message, std::min<uint32_t>(length, kMessageBufferSize));
    w.length_ = length;
    return w;
  }

  RequestWriter& U8(uint8_t v) {
    return Put(1, [v](uint8_t* p) { *p = v; });
  }
  RequestWriter& U16(uint16_t v) {
    return Put(2, [v](uint8_t* p) { StoreLe16(p, v); });
  }
  RequestWriter& U32(uint32_t v) {
    return Put(4, [v](uint8_t* p) { StoreLe32(p, v); });
  }
  RequestWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  RequestWriter& F32(float v) {
    return Put(4, [v](uint8_t* p) { StoreLeF32(p, v); });
  }
  RequestWriter& Bytes(std::span<const uint8_t> bytes) {
    const uint32_t room = length_ < kMessageBufferSize ? kMessageBufferSize - length_ : 0;
    const uint32_t stored = std::min<uint32_t>(room, static_cast<uint32_t>(bytes.size()));
    if (stored) std::memcpy(buffer_ + length_, bytes.data(), stored);
    length_ += static_cast<uint32_t>(bytes.size());
    Seal();
    return *this;
  }
  // The characters and their zero.
  RequestWriter& Text(std::string_view text) {
    Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    return U8(0);
  }

  const uint8_t* data() const { return buffer_; }
  // What the length field says (it may exceed the buffer, see above).
  uint32_t length() const { return length_; }

 private:
  template <class Store>
  RequestWriter& Put(uint32_t n, Store store) {
    if (length_ + n <= kMessageBufferSize) store(buffer_ + length_);
    length_ += n;
    Seal();
    return *this;
  }
  void Seal() { StoreLe16(buffer_, static_cast<uint16_t>(std::min<uint32_t>(length_, 0xFFFF))); }

  uint8_t buffer_[kMessageBufferSize] = {};
  uint32_t length_ = kRequestHeaderSize;
};

// A reply as it arrived. The buffer starts zeroed, so a field that the reply
// is too short to carry reads as zero in the At() reads, never as the bytes
// of an earlier message; the bounded reads of reader() say whether it is
// there.
class Reply {
 public:
  uint8_t* buffer() { return buffer_; }
  void Clear() { std::memset(buffer_, 0, sizeof buffer_); }

  // The length field, cut to the buffer.
  uint32_t length() const { return std::min<uint32_t>(LoadLe16(buffer_), kMessageBufferSize); }
  uint16_t command() const { return LoadLe16(buffer_ + 2); }
  int32_t status() const { return static_cast<int32_t>(LoadLe32(buffer_ + 6)); }
  // The whole reply, header included.
  std::span<const uint8_t> message() const { return {buffer_, length()}; }
  // The data after the header.
  std::span<const uint8_t> data() const {
    const uint32_t n = length();
    return n > kReplyHeaderSize ? std::span<const uint8_t>(buffer_ + kReplyHeaderSize, n - kReplyHeaderSize)
                                : std::span<const uint8_t>();
  }
  MessageReader reader() const { return MessageReader(message()); }

  // Fixed-layout fields at a message offset, zero where the reply is short.
  uint8_t U8At(uint32_t offset) const { return offset < kMessageBufferSize ? buffer_[offset] : 0; }
  uint16_t U16At(uint32_t offset) const { return offset + 2 <= kMessageBufferSize ? LoadLe16(buffer_ + offset) : 0; }
  uint32_t U32At(uint32_t offset) const { return offset + 4 <= kMessageBufferSize ? LoadLe32(buffer_ + offset) : 0; }
  // The first n bytes of the buffer, whatever the length field says.
  std::span<const uint8_t> Head(uint32_t n) const { return {buffer_, std::min(n, kMessageBufferSize)}; }

 private:
  uint8_t buffer_[kMessageBufferSize] = {};
};

}  // namespace korvan::commands
