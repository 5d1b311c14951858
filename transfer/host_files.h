#pragma once
// Whole host files for transfers. Paths are the host's own (no separator
// translation): a transfer names the file the application has at hand.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvan::transfer {

// Reads a regular file whole. 20014 when it cannot be opened (missing, a
// directory, no permission), 20006 when it is too long for a transfer (over
// 32 bits), memory runs out or fewer bytes arrive than its length. `bytes` is
// written only on success.
int32_t ReadWholeFile(const char* path, std::vector<uint8_t>& bytes);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`: the file is replaced whole or left as it was. 20014 when it cannot
// be created or renamed, 20006 when the bytes could not all be written.
int32_t WriteWholeFile(const char* path, const uint8_t* bytes, size_t count);

}  // namespace korvan::transfer
