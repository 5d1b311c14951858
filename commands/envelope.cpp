#include "commands/envelope.h"

#include <algorithm>
#include <cstring>

#include "commands/command_numbers.h"
#include "connection/transaction.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::commands {
namespace {

bool Open(const ControllerConnection* c) { return c && c->IsOpen(); }

// One request and its reply. The reply buffer starts zeroed so that a reply
// shorter than its command's layout reads as zeros, never as the bytes of an
// earlier message.
struct Exchange {
  uint8_t request[kMessageBufferSize] = {};
  uint8_t reply[kMessageBufferSize] = {};

  int32_t Run(ControllerConnection* c) {
    int32_t rc = connection::Transact(c, request, reply);
    if (rc != kOk) return rc;
    return static_cast<int32_t>(LoadLe32(reply + 6));
  }
  // Data bytes after the reply header, within the buffer.
  uint32_t DataLength() const {
    uint32_t length = LoadLe16(reply);
    if (length <= kReplyHeaderSize) return 0;
    return std::min(length, kMessageBufferSize) - kReplyHeaderSize;
  }
  const uint8_t* data() const { return reply + kReplyHeaderSize; }
};

int32_t RunPlain(ControllerConnection* c, uint16_t command, Exchange& x) {
  PutRequestHeader(x.request, kRequestHeaderSize, command);
  return x.Run(c);
}

}  // namespace

uint32_t PayloadLimit(const ControllerConnection* c) {
  return c && c->link_type() == connection::kLinkSerial ? 192 : 992;
}

void PutRequestHeader(uint8_t* message, uint16_t length, uint16_t command) {
  StoreLe16(message, length);
  StoreLe16(message + 2, command);
  StoreLe16(message + 4, 0);
}

int32_t CmdPlain(ControllerConnection* c, uint16_t command) {
  if (!Open(c)) return kErrInvalidHandle;
  Exchange x;
  return RunPlain(c, command, x);
}

int32_t CmdInt32(ControllerConnection* c, uint16_t command, int32_t value) {
  if (!Open(c)) return kErrInvalidHandle;
  Exchange x;
  PutRequestHeader(x.request, 10, command);
  StoreLe32(x.request + 6, static_cast<uint32_t>(value));
  return x.Run(c);
}

int32_t CmdBytes(ControllerConnection* c, uint16_t command, const uint8_t* bytes, uint32_t count) {
  if (!Open(c)) return kErrInvalidHandle;
  if (count > kMaxBytesArgument || (count && !bytes)) return kErrBadArgument;
  Exchange x;
  // The longest argument the message can carry on any link; the engine
  // refuses a frame that does not fit its link (3401).
  uint32_t stored = std::min<uint32_t>(count, kMessageBufferSize - kRequestHeaderSize);
  PutRequestHeader(x.request, static_cast<uint16_t>(count + kRequestHeaderSize), command);
  if (stored) std::memcpy(x.request + kRequestHeaderSize, bytes, stored);
  return x.Run(c);
}

int32_t CmdGetByte(ControllerConnection* c, uint16_t command, uint8_t* out) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!out) return kErrBadArgument;
  Exchange x;
  int32_t rc = RunPlain(c, command, x);
  if (rc == kOk) *out = x.data()[0];
  return rc;
}

int32_t CmdGetU16(ControllerConnection* c, uint16_t command, uint16_t* out) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!out) return kErrBadArgument;
  Exchange x;
  int32_t rc = RunPlain(c, command, x);
  if (rc == kOk) *out = LoadLe16(x.data());
  return rc;
}

int32_t CmdGetU32(ControllerConnection* c, uint16_t command, uint32_t* out) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!out) return kErrBadArgument;
  Exchange x;
  int32_t rc = RunPlain(c, command, x);
  if (rc == kOk) *out = LoadLe32(x.data());
  return rc;
}

int32_t CmdGetBytes(ControllerConnection* c, uint16_t command, uint8_t* buffer, uint16_t capacity, uint16_t* count) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!buffer) return kErrBadArgument;
  Exchange x;
  int32_t rc = RunPlain(c, command, x);
  if (rc != kOk) return rc;
  uint32_t d = x.DataLength();
  if (capacity != 0 && d > capacity) return kErrReplyTooLarge;
  std::memcpy(buffer, x.data(), d);
  if (count) *count = static_cast<uint16_t>(d);
  return kOk;
}

int32_t CmdExchange(ControllerConnection* c, uint16_t command, const uint8_t* bytes, uint32_t count, uint8_t* buffer,
                    uint16_t capacity, uint16_t* out_count) {
  if (!Open(c)) return kErrInvalidHandle;
  if (count > kMaxExchangeArgument || (count && !bytes) || (capacity != 0 && !buffer)) return kErrBadArgument;
  Exchange x;
  PutRequestHeader(x.request, static_cast<uint16_t>(count + kRequestHeaderSize), command);
  if (count) std::memcpy(x.request + kRequestHeaderSize, bytes, count);
  int32_t rc = x.Run(c);
  if (rc != kOk) return rc;
  uint32_t d = x.DataLength();
  if (capacity != 0) {
    if (d > capacity) return kErrReplyTooLarge;
    std::memcpy(buffer, x.data(), d);
    if (d < capacity) buffer[d] = 0;
  }
  if (out_count) *out_count = static_cast<uint16_t>(d);
  return kOk;
}

int32_t CmdRaw(ControllerConnection* c, const uint8_t* request, uint8_t* reply) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!request || !reply) return kErrBadArgument;
  uint16_t length = LoadLe16(request);
  if (length < kRequestHeaderSize) return kErrBadArgument;
  Exchange x;
  // Copy within the buffer; a longer message is refused by the engine (3401)
  // from its length field alone.
  std::memcpy(x.request, request, std::min<uint32_t>(length, kMessageBufferSize));
  int32_t rc = x.Run(c);
  if (rc == kOk) {
    uint32_t reply_length = std::max<uint32_t>(LoadLe16(x.reply), kReplyHeaderSize);
    std::memcpy(reply, x.reply, std::min(reply_length, kMessageBufferSize));
  }
  return rc;
}

int32_t CmdU16GetU32(ControllerConnection* c, uint16_t command, uint16_t value, uint32_t* out) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!out) return kErrBadArgument;
  Exchange x;
  PutRequestHeader(x.request, 8, command);
  StoreLe16(x.request + 6, value);
  int32_t rc = x.Run(c);
  if (rc == kOk) *out = LoadLe32(x.data());
  return rc;
}

int32_t CmdU8GetU32(ControllerConnection* c, uint16_t command, uint8_t value, uint32_t* out) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!out) return kErrBadArgument;
  Exchange x;
  PutRequestHeader(x.request, 7, command);
  x.request[6] = value;
  int32_t rc = x.Run(c);
  if (rc == kOk) *out = LoadLe32(x.data());
  return rc;
}

int32_t QueryTransferState(ControllerConnection* c, uint8_t* out) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!out) return kErrBadArgument;
  Exchange x;
  int32_t rc = RunPlain(c, kCmdTransferState, x);
  if (rc == kOk) std::memcpy(out, x.reply, kTransferStateSize);
  return rc;
}

}  // namespace korvan::commands
