/*
 * Sends the file commands that fit in one message: a name sent as raw bytes, the 3File check that
 * reads a 4-byte little-endian size, and the binary-prefix query, whose reply carries a 16-bit
 * count and then the bytes. Each text is measured with BoundedLength before anything is sent, so a
 * text without a zero within its limit is refused with kErrBadArgument. ReadBinaryPrefix exchanges
 * the request and passes the whole reply message to ReadBinaryPrefixReply, which can also be
 * called on its own.
 */
#include "transfer/file_commands.h"

#include <cstring>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "commands/message.h"
#include "frame/error_codes.h"

namespace korvan::transfer {
namespace {

constexpr uint32_t kBinaryPrefixData = 12;  // reply header, then the u16 count

// Characters before the zero, looking no further than limit + 1 of them.
uint32_t BoundedLength(const char* text, uint32_t limit) {
  // Scans limit + 1 bytes so that a text of exactly limit characters still has its zero found.
  // With a limit of 2044, a 2044-character name gives 2044 and is accepted, while a longer one
  // gives 2045 and is refused. The caller's text must therefore be readable up to its zero or
  // limit + 1 bytes.
  const void* zero = std::memchr(text, 0, limit + 1);
  return zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - text) : limit + 1;
}

}  // namespace

int32_t NamedCommand(ControllerConnection& c, uint16_t command, const char* name) {
  // A null name sends the command with no arguments at all.
  if (!name) return commands::CmdPlain(c, command);
  const uint32_t length = BoundedLength(name, commands::kMaxBytesArgument);
  if (length > commands::kMaxBytesArgument) return kErrBadArgument;
  return commands::CmdBytes(c, command, reinterpret_cast<const uint8_t*>(name), length);
}

int32_t Check3File(ControllerConnection& c, const char* name, uint8_t* exists, uint32_t* size) {
  if (!exists || !name) return kErrBadArgument;
  const uint32_t length = BoundedLength(name, commands::kMaxExchangeArgument);
  if (length > commands::kMaxExchangeArgument) return kErrBadArgument;
  uint8_t value[4] = {};
  uint16_t received = 0;
  int32_t rc = commands::CmdExchange(c, commands::kCmdCheck3File, reinterpret_cast<const uint8_t*>(name), length, value,
                                     sizeof value, &received);
  if (rc != kOk) return rc;
  // Fewer than 4 bytes cannot hold the size, so the reply counts as a link mismatch.
  if (received < sizeof value) return kLinkMismatch;
  const uint32_t v = LoadLe32(value);
  // An all-ones value means the file is missing; *size is then left as it was.
  if (v == 0xFFFFFFFFu) {
    *exists = 0;
    return kOk;
  }
  *exists = 1;
  if (size) *size = v;
  return kOk;
}

int32_t ReadBinaryPrefix(ControllerConnection& c, const char* text, uint8_t* buffer, uint32_t* count) {
  if (!text || !buffer || !count) return kErrBadArgument;
  const uint32_t length = BoundedLength(text, kMaxBinaryPrefixText);
  if (length > kMaxBinaryPrefixText) return kErrBadArgument;
  commands::Reply reply;
  const commands::RequestWriter request =
      commands::RequestWriter(commands::kCmdReadBinPrefix).Text(std::string_view(text, length));
  if (int32_t rc = commands::Exchange(c, request, reply); rc != kOk) return rc;
  return ReadBinaryPrefixReply(reply.message(), buffer, count);
}

int32_t ReadBinaryPrefixReply(std::span<const uint8_t> reply, uint8_t* buffer, uint32_t* count) {
  const commands::MessageReader reader(reply);
  uint16_t n = 0;
  if (!reader.U16(commands::kReplyHeaderSize, &n)) return kLinkMismatch;
  const std::span<const uint8_t> bytes = reader.From(kBinaryPrefixData);
  // The count is checked against the bytes that follow offset 12 before anything is copied, so a
  // count that runs past the reply writes nothing.
  if (n > bytes.size()) return kLinkMismatch;
  if (n) std::memcpy(buffer, bytes.data(), n);
  // The buffer receives n + 1 bytes, the last being a zero, which is why it must hold
  // kBinaryPrefixBufferSize bytes.
  buffer[n] = 0;
  *count = n;
  return kOk;
}

}  // namespace korvan::transfer
