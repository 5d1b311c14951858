#pragma once
// Flash blocks of 4-byte values, named by the block number's low 16 bits in
// decimal, copied unchanged both ways.
#include <cstdint>

#include "connection/connection.h"

namespace korvan::transfer {

using connection::ControllerConnection;

// 20002 for no values, a count of 0 or one whose bytes exceed 32 bits.
int32_t FlashWrite(ControllerConnection& connection, uint32_t block, uint32_t count, const void* values);
// *read (may be null) receives the whole values received; when the
// controller sends more than count values (20030) it is count.
int32_t FlashRead(ControllerConnection& connection, uint32_t block, uint32_t count, void* values, uint32_t* read);

}  // namespace korvan::transfer
