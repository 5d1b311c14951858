// Host files on either end of a transfer: read whole before the first block,
// written whole (beside the target, then renamed over it) after the last.
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "frame/error_codes.h"
#include "frame/file_errors.h"
#include "platform/host_files.h"
#include "transfer/host_files.h"
#include "transfer/transfer_engine.h"

namespace korvan::transfer {

int32_t ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
  if (!path || !*path) return kErrFileOpen;
  // A transfer's length is 32 bits.
  return FileErrorCode(platform::ReadRegularFile(path, UINT32_MAX, bytes));
}

int32_t WriteWholeFile(const char* path, const uint8_t* bytes, size_t count) {
  if (!path || !*path) return kErrFileOpen;
  return FileErrorCode(platform::ReplaceFile(path, std::span<const uint8_t>(bytes, count)));
}

int32_t DownloadHostFile(ControllerConnection& c, uint16_t command, const char* path, const char* name) {
  if (!path) return kErrBadArgument;
  std::vector<uint8_t> bytes;
  if (int32_t rc = ReadWholeFile(path, bytes); rc != kOk) return rc;
  return DownloadBlocks(c, command, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), name);
}

int32_t UploadHostFile(ControllerConnection& c, uint16_t command, const char* path, const char* name) {
  if (!path) return kErrBadArgument;
  const TransferHold hold = HoldTransfer(c);
  uint32_t total = 0;
  if (int32_t rc = UploadBegin(c, command, &total, name); rc != kOk) return rc;
  // Not zeroed: only the bytes received are written out.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total == 0 ? 1 : total]);
  if (!buffer) return kErrOs;
  uint32_t received = 0;
  if (int32_t rc = UploadBlocks(c, command, buffer.get(), total, &received); rc != kOk) return rc;
  return WriteWholeFile(path, buffer.get(), received);
}

}  // namespace korvan::transfer
