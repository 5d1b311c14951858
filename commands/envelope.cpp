/*
 * Builds each request with RequestWriter, sends it through the connection's transaction layer and
 * reads fixed fields or data spans out of a Reply. Exchange is the single path for requests that
 * expect a reply, and Post for those that do not. Helpers that take pointers or sizes check them
 * before anything is sent, returning the error without an exchange. Fixed-offset reads start at
 * offset 10, the first byte after the reply header.
 */
#include "commands/envelope.h"

#include <algorithm>
#include <cstring>

#include "commands/command_numbers.h"
#include "connection/transaction.h"
#include "frame/error_codes.h"

namespace korvan::commands {
namespace {

// A request without arguments and its reply.
int32_t RunPlain(ControllerConnection& c, uint16_t command, Reply& reply) {
  // The writer holds only the six-byte header, with its length field at 6, so the controller
  // receives the bare command number.
  return Exchange(c, RequestWriter(command), reply);
}

}  // namespace

// Only the serial link type gets the smaller limit. The register and array functions compare their
// data size with this before they build a request.
uint32_t PayloadLimit(const ControllerConnection& c) { return c.link_type() == connection::kLinkSerial ? 192 : 992; }

int32_t Exchange(ControllerConnection& c, const RequestWriter& request, Reply& reply) {
  // Clearing first means fields that a short reply does not carry read as zero, never as bytes
  // left from an earlier exchange on the same Reply.
  reply.Clear();
  int32_t rc = connection::Transact(c, request.data(), reply.buffer());
  // A transaction failure takes precedence, so the status of a reply that never arrived is never
  // consulted.
  return rc != kOk ? rc : reply.status();
}

int32_t Post(ControllerConnection& c, const RequestWriter& request) {
  return connection::TransactNoReply(c, request.data());
}

int32_t CmdPlain(ControllerConnection& c, uint16_t command) {
  Reply reply;
  return RunPlain(c, command, reply);
}

int32_t CmdInt32(ControllerConnection& c, uint16_t command, int32_t value) {
  Reply reply;
  return Exchange(c, RequestWriter(command).I32(value), reply);
}

int32_t CmdBytes(ControllerConnection& c, uint16_t command, const uint8_t* bytes, uint32_t count) {
  // A null bytes pointer is accepted only with count 0, which sends the command with no argument
  // bytes.
  if (count > kMaxBytesArgument || (count && !bytes)) return kErrBadArgument;
  // Up to 2044 bytes are taken on any link; the engine refuses a message that
  // does not fit its link (3401).
  Reply reply;
  return Exchange(c, RequestWriter(command).Bytes({bytes, count}), reply);
}

int32_t CmdGetByte(ControllerConnection& c, uint16_t command, uint8_t* out) {
  if (!out) return kErrBadArgument;
  Reply reply;
  int32_t rc = RunPlain(c, command, reply);
  // An empty data part reads as 0 here, because the reply buffer was cleared.
  if (rc == kOk) *out = reply.U8At(kReplyHeaderSize);
  return rc;
}

int32_t CmdGetU16(ControllerConnection& c, uint16_t command, uint16_t* out) {
  if (!out) return kErrBadArgument;
  Reply reply;
  int32_t rc = RunPlain(c, command, reply);
  if (rc == kOk) *out = reply.U16At(kReplyHeaderSize);
  return rc;
}

int32_t CmdGetU32(ControllerConnection& c, uint16_t command, uint32_t* out) {
  if (!out) return kErrBadArgument;
  Reply reply;
  int32_t rc = RunPlain(c, command, reply);
  if (rc == kOk) *out = reply.U32At(kReplyHeaderSize);
  return rc;
}

int32_t CmdGetBytes(ControllerConnection& c, uint16_t command, uint8_t* buffer, uint16_t capacity, uint16_t* count) {
  if (!buffer) return kErrBadArgument;
  Reply reply;
  int32_t rc = RunPlain(c, command, reply);
  if (rc != kOk) return rc;
  const std::span<const uint8_t> data = reply.data();
  // With capacity 0 the whole data part is copied unchecked, which can be up to 2038 bytes (2048
  // minus the 10-byte header).
  if (capacity != 0 && data.size() > capacity) return kErrReplyTooLarge;
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  // The size always fits uint16, since the reply length is cut to 2048.
  if (count) *count = static_cast<uint16_t>(data.size());
  return kOk;
}

int32_t CmdExchange(ControllerConnection& c, uint16_t command, const uint8_t* bytes, uint32_t count, uint8_t* buffer,
                    uint16_t capacity, uint16_t* out_count) {
  // With capacity 0 a null buffer is accepted, because nothing is copied into it.
  if (count > kMaxExchangeArgument || (count && !bytes) || (capacity != 0 && !buffer)) return kErrBadArgument;
  Reply reply;
  int32_t rc = Exchange(c, RequestWriter(command).Bytes({bytes, count}), reply);
  if (rc != kOk) return rc;
  const std::span<const uint8_t> data = reply.data();
  if (capacity != 0) {
    if (data.size() > capacity) return kErrReplyTooLarge;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    // Example: capacity 8 with 5 data bytes copies bytes 0 to 4 and sets buffer[5] to 0; exactly 8
    // data bytes leave no zero after them.
    if (data.size() < capacity) buffer[data.size()] = 0;
  }
  if (out_count) *out_count = static_cast<uint16_t>(data.size());
  return kOk;
}

int32_t CmdRaw(ControllerConnection& c, const uint8_t* request, uint8_t* reply_out) {
  if (!request || !reply_out) return kErrBadArgument;
  // The length comes from the caller's own first two bytes. Anything shorter than the six-byte
  // header cannot carry a command number.
  const uint16_t length = LoadLe16(request);
  if (length < kRequestHeaderSize) return kErrBadArgument;
  // A message longer than the buffer is refused by the engine (3401) from its
  // length field alone; only what fits is read.
  Reply reply;
  int32_t rc = Exchange(c, RequestWriter::Verbatim(request, length), reply);
  if (rc == kOk) {
    // At least the 10-byte header and at most 2048 bytes are copied. Example: a length field of 4
    // copies 10 bytes, and one of 3000 copies 2048.
    const std::span<const uint8_t> whole = reply.Head(std::max<uint32_t>(reply.length(), kReplyHeaderSize));
    std::memcpy(reply_out, whole.data(), whole.size());
  }
  return rc;
}

int32_t CmdU16GetU32(ControllerConnection& c, uint16_t command, uint16_t value, uint32_t* out) {
  if (!out) return kErrBadArgument;
  Reply reply;
  int32_t rc = Exchange(c, RequestWriter(command).U16(value), reply);
  if (rc == kOk) *out = reply.U32At(kReplyHeaderSize);
  return rc;
}

int32_t CmdU8GetU32(ControllerConnection& c, uint16_t command, uint8_t value, uint32_t* out) {
  if (!out) return kErrBadArgument;
  Reply reply;
  int32_t rc = Exchange(c, RequestWriter(command).U8(value), reply);
  if (rc == kOk) *out = reply.U32At(kReplyHeaderSize);
  return rc;
}

int32_t QueryTransferState(ControllerConnection& c, TransferStateReport* out) {
  if (!out) return kErrBadArgument;
  Reply reply;
  int32_t rc = RunPlain(c, kCmdTransferState, reply);
  if (rc != kOk) return rc;
  // The first 28 bytes as they are, a short reply reading as zeros.
  TransferStateReport r;
  // Four u32 fields sit at 10, 14, 18 and 22, then the u16 block number at 26, ending at byte 28.
  r.held = reply.U32At(10);
  r.total = reply.U32At(14);
  r.command = reply.U32At(18);
  r.ram_file = reply.U32At(22);
  r.last_block = reply.U16At(26);
  *out = r;
  return kOk;
}

}  // namespace korvan::commands
