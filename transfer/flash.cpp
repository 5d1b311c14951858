/*
 * Copies flash blocks of 4-byte values through the block transfer engine, naming each block by its
 * low 16 bits in decimal. A value count becomes a byte length, and counts whose bytes would pass
 * 32 bits are refused.
 */
#include "transfer/flash.h"

#include <string>

#include "commands/command_numbers.h"
#include "frame/error_codes.h"
#include "transfer/transfer_engine.h"

namespace korvan::transfer {
namespace {

constexpr uint32_t kValueSize = 4;

// For example, block 0x12345 becomes the name "9029".
std::string BlockName(uint32_t block) { return std::to_string(block & 0xFFFF); }

}  // namespace

int32_t FlashWrite(ControllerConnection& c, uint32_t block, uint32_t count, const void* values) {
  // A count of 0x40000000 would need 2^32 bytes, so it is refused.
  if (count > UINT32_MAX / kValueSize) return kErrBadArgument;
  return DownloadBlocks(c, commands::kCmdFlashWrite, 0, static_cast<const uint8_t*>(values), count * kValueSize,
                        BlockName(block).c_str());
}

int32_t FlashRead(ControllerConnection& c, uint32_t block, uint32_t count, void* values, uint32_t* read) {
  if (count > UINT32_MAX / kValueSize) return kErrBadArgument;
  uint32_t received = 0;
  const int32_t rc = UploadToMemory(c, commands::kCmdFlashRead, static_cast<uint8_t*>(values), count * kValueSize,
                                    BlockName(block).c_str(), &received);
  // The count is also reported on kErrBufferTooSmall. Trailing partial values are dropped, so 10
  // bytes give 2 values.
  if (read && (rc == kOk || rc == kErrBufferTooSmall)) *read = received / kValueSize;
  return rc;
}

}  // namespace korvan::transfer
