#pragma once
// The envelope helpers: every command message to a controller is built and
// sent through these. Each builds its request in a buffer of its own, hands
// it to Transact and returns 0, a transaction error, or the controller's
// non-zero status; outputs are written only on 0.
//
// The connection must be pinned by the caller for the duration of the call:
//   auto c = commands::Pin(handle);
//   if (!c) return kErrInvalidHandle;
//   return commands::CmdPlain(c.get(), kCmdStop);
// A pinned connection that has been closed meanwhile gets 20009.
#include <cstdint>

#include "connection/connection.h"

namespace korvan::commands {

using connection::ConnectionRef;
using connection::ControllerConnection;

inline constexpr uint32_t kMessageBufferSize = 2048;
inline constexpr uint32_t kRequestHeaderSize = 6;  // length, command, sequence
inline constexpr uint32_t kReplyHeaderSize = 10;   // ... and the 32-bit status
inline constexpr uint32_t kMaxBytesArgument = 2044;      // CmdBytes
inline constexpr uint32_t kMaxExchangeArgument = 2040;   // CmdExchange
inline constexpr uint32_t kTransferStateSize = 28;

// The live, open connection behind an application handle, or null.
inline ConnectionRef Pin(const void* handle) { return connection::AcquireConnection(handle); }

// The largest data block one command message carries: 192 bytes on a serial
// link, 992 on every other.
uint32_t PayloadLimit(const ControllerConnection* connection);

// Writes the request header (length, command, sequence 0) at message[0..5].
void PutRequestHeader(uint8_t* message, uint16_t length, uint16_t command);

int32_t CmdPlain(ControllerConnection* connection, uint16_t command);
int32_t CmdInt32(ControllerConnection* connection, uint16_t command, int32_t value);
// count above 2044: 20002.
int32_t CmdBytes(ControllerConnection* connection, uint16_t command, const uint8_t* bytes, uint32_t count);
int32_t CmdGetByte(ControllerConnection* connection, uint16_t command, uint8_t* out);
int32_t CmdGetU16(ControllerConnection* connection, uint16_t command, uint16_t* out);
int32_t CmdGetU32(ControllerConnection* connection, uint16_t command, uint32_t* out);
// The reply data into buffer. capacity 0: the caller vouches for the buffer
// (no check); otherwise more data than capacity gives 20100 and copies
// nothing. count (optional) receives the data length.
int32_t CmdGetBytes(ControllerConnection* connection, uint16_t command, uint8_t* buffer, uint16_t capacity,
                    uint16_t* count);
// bytes as arguments (count above 2040: 20002), reply data into buffer;
// capacity 0 copies nothing; a shorter reply is followed by a zero byte.
int32_t CmdExchange(ControllerConnection* connection, uint16_t command, const uint8_t* bytes, uint32_t count,
                    uint8_t* buffer, uint16_t capacity, uint16_t* out_count);
// The caller's complete request (its own length and command); reply (2048
// bytes) receives the whole reply, header included.
int32_t CmdRaw(ControllerConnection* connection, const uint8_t* request, uint8_t* reply);
int32_t CmdU16GetU32(ControllerConnection* connection, uint16_t command, uint16_t value, uint32_t* out);
int32_t CmdU8GetU32(ControllerConnection* connection, uint16_t command, uint8_t value, uint32_t* out);
// Command 148: the first 28 bytes of the reply, header included.
int32_t QueryTransferState(ControllerConnection* connection, uint8_t* out);

}  // namespace korvan::commands
