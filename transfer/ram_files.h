#pragma once
// RAM files: 3Files downloaded into the controller's RAM, whole (command 136,
// under a name field that carries the type) or as a begin, parts and an end
// (command 138), and then run (137). The parts themselves are the transfer
// engine's (DownloadRamPart).
#include <cstdint>
#include <string>

#include "connection/connection.h"

namespace korvan::transfer {

using connection::ControllerConnection;

// The name, the byte 0x13 and the type in decimal; the field holds 127
// characters. 20013 when they do not fit (nothing is cut).
inline constexpr uint32_t kMaxRamFileField = 127;
int32_t RamFileName(const char* name, int32_t type, std::string* field);

// The begin of a RAM file in pieces; *value (may be null) receives the u32
// the controller answers. The connection's progress is 0 afterwards.
int32_t RamFileBegin(ControllerConnection& connection, uint16_t ram_file, int32_t type, const char* name,
                     uint32_t* value);
int32_t RamFileEnd(ControllerConnection& connection, uint16_t ram_file);
int32_t RamRun(ControllerConnection& connection, uint16_t first, uint16_t second);

}  // namespace korvan::transfer
