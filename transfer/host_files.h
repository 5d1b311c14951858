#pragma once
// Whole host files for transfers. Paths are the host's own (no separator
// translation): a transfer names the file the application has at hand.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "connection/connection.h"

namespace korvan::transfer {

using connection::ControllerConnection;

// Reads a regular file whole. 20014 when it cannot be opened (missing, a
// directory, pipe or device, no permission), 20013 when the system refuses
// the path's length, 20006 when it is too long for a transfer (over 32 bits),
// memory runs out or fewer bytes arrive than its length. `bytes` is written
// only on success.
int32_t ReadWholeFile(const char* path, std::vector<uint8_t>& bytes);

// Replaces the file whole or leaves it as it was; a symbolic link is written
// through to its target. 20014 when it cannot be created or exists and is no
// regular file, 20013 when the system refuses the name, 20006 when the bytes
// could not all be written.
int32_t WriteWholeFile(const char* path, const uint8_t* bytes, size_t count);

// Reads a host file whole and downloads it (mode 0). 20014 when it cannot be
// opened (missing, not a regular file), 20006 when it cannot be read whole.
int32_t DownloadHostFile(ControllerConnection& connection, uint16_t command, const char* path, const char* name);

// Uploads into memory and writes the bytes to a host file, which is replaced
// whole or left as it was: a failed upload or write creates nothing.
int32_t UploadHostFile(ControllerConnection& connection, uint16_t command, const char* path, const char* name);

}  // namespace korvan::transfer
