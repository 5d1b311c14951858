#pragma once
// The single-message commands of the file families: commands that name a
// file (delete, run a package), the 3File check and the binary-prefix query.
#include <cstdint>
#include <span>

#include "connection/connection.h"

namespace korvan::transfer {

using connection::ControllerConnection;

// The name's characters (no terminating zero) as the command's arguments;
// none when name is null. 20002 for a name over 2044 characters.
int32_t NamedCommand(ControllerConnection& connection, uint16_t command, const char* name);

// Command 130: whether a 3File exists and, when it does, its size (size may
// be null). 20002 for a null name or one over 2040 characters; 3403 for a
// reply too short to hold the size.
int32_t Check3File(ControllerConnection& connection, const char* name, uint8_t* exists, uint32_t* size);

// Command 169 with the text and its zero (at most 2041 characters, else
// 20002): *count receives the reply's byte count and buffer the bytes and a
// zero after them (kBinaryPrefixBufferSize bytes at most). A count that runs
// past the reply gives 3403 and writes nothing.
inline constexpr uint32_t kMaxBinaryPrefixText = 2041;
inline constexpr uint32_t kBinaryPrefixBufferSize = 2048 - 12 + 1;
int32_t ReadBinaryPrefix(ControllerConnection& connection, const char* text, uint8_t* buffer, uint32_t* count);
// The byte count and bytes of its reply (the whole reply message).
int32_t ReadBinaryPrefixReply(std::span<const uint8_t> reply, uint8_t* buffer, uint32_t* count);

}  // namespace korvan::transfer
