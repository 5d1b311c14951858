#pragma once
// The envelope helpers: every command message to a controller is built and
// sent through these (and the transfer engine builds its blocks on Exchange
// and Post). Each writes its request with the message codec, hands it to the
// transaction layer and returns 0, a transaction error, or the controller's
// non-zero status; outputs are written only on 0.
//
// The caller keeps the connection pinned for the call; the exported layer
// does that when it turns a handle into a connection (api/boundary.h). A
// connection closed meanwhile gets 20009 from the transaction layer.
#include <cstdint>

#include "commands/message.h"
#include "connection/connection.h"

namespace korvan::commands {

using connection::ControllerConnection;

inline constexpr uint32_t kMaxBytesArgument = 2044;     // CmdBytes
inline constexpr uint32_t kMaxExchangeArgument = 2040;  // CmdExchange

// The largest data block one command message carries: 192 bytes on a serial
// link, 992 on every other.
uint32_t PayloadLimit(const ControllerConnection& connection);

// One request and its reply: the transaction's error, else the reply's
// status. The reply is cleared first.
int32_t Exchange(ControllerConnection& connection, const RequestWriter& request, Reply& reply);
// One request without a reply.
int32_t Post(ControllerConnection& connection, const RequestWriter& request);

int32_t CmdPlain(ControllerConnection& connection, uint16_t command);
int32_t CmdInt32(ControllerConnection& connection, uint16_t command, int32_t value);
// count above 2044: 20002.
int32_t CmdBytes(ControllerConnection& connection, uint16_t command, const uint8_t* bytes, uint32_t count);
int32_t CmdGetByte(ControllerConnection& connection, uint16_t command, uint8_t* out);
int32_t CmdGetU16(ControllerConnection& connection, uint16_t command, uint16_t* out);
int32_t CmdGetU32(ControllerConnection& connection, uint16_t command, uint32_t* out);
// The reply data into buffer. capacity 0: the caller vouches for the buffer
// (no check); otherwise more data than capacity gives 20100 and copies
// nothing. count (optional) receives the data length.
int32_t CmdGetBytes(ControllerConnection& connection, uint16_t command, uint8_t* buffer, uint16_t capacity,
                    uint16_t* count);
// bytes as arguments (count above 2040: 20002), reply data into buffer;
// capacity 0 copies nothing; a shorter reply is followed by a zero byte.
int32_t CmdExchange(ControllerConnection& connection, uint16_t command, const uint8_t* bytes, uint32_t count,
                    uint8_t* buffer, uint16_t capacity, uint16_t* out_count);
// The caller's complete request (its own length and command); reply (2048
// bytes) receives the whole reply, header included.
int32_t CmdRaw(ControllerConnection& connection, const uint8_t* request, uint8_t* reply);
int32_t CmdU16GetU32(ControllerConnection& connection, uint16_t command, uint16_t value, uint32_t* out);
int32_t CmdU8GetU32(ControllerConnection& connection, uint16_t command, uint8_t value, uint32_t* out);

// What the controller reports of the block transfer it is taking (command
// 148).
struct TransferStateReport {
  uint32_t held = 0;             // bytes it holds so far
  uint32_t total = 0;            // total length of the transfer
  uint32_t command = 0;          // command number of the transfer
  uint32_t ram_file = 0;         // RAM file identifier of a RAM download
  uint16_t last_block = 0xFFFF;  // number of the last block received, 0xFFFF for none
};
int32_t QueryTransferState(ControllerConnection& connection, TransferStateReport* out);

}  // namespace korvan::commands
