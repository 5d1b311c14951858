#pragma once
// The transaction layer: every exchange with a controller passes through these.
// The caller keeps the connection pinned (a ConnectionRef) for the call; a
// connection that is no longer open gets 20009 (it may have been closed while
// the caller waited for the transaction lock).
#include <cstdint>

#include "connection/connection.h"

namespace korvan::connection {

// One command message and its reply. reply (2048 bytes) receives the whole
// reply message. Counts consecutive time-outs (3402) and closes the
// connection at the auto-close threshold, deferred while the BASIC semaphore
// is held.
int32_t Transact(ControllerConnection& connection, const uint8_t* request, uint8_t* reply);
// One command message without a reply.
int32_t TransactNoReply(ControllerConnection& connection, const uint8_t* message);
int32_t TransactReadCoils(ControllerConnection& connection, uint16_t start, uint16_t quantity, uint8_t* coils);
int32_t TransactWriteCoils(ControllerConnection& connection, uint16_t start, uint16_t quantity, const uint8_t* coils);
int32_t TransactReadRegisters(ControllerConnection& connection, uint16_t start, uint16_t quantity, uint16_t* values);
int32_t TransactWriteRegisters(ControllerConnection& connection, uint16_t start, uint16_t quantity,
                               const uint16_t* values);

// The BASIC semaphore around a caller's sequence of text-command exchanges.
void TakeBasic(ControllerConnection& connection);
bool TryTakeBasic(ControllerConnection& connection);
// Releases it and carries out a close that fell due while it was held.
void GiveBasic(ControllerConnection& connection);

}  // namespace korvan::connection
