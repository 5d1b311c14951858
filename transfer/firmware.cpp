/*
 * Checks firmware files against the controller and sends them. CheckFirmware reads only the
 * 32-byte header and offers it with the check command. If the controller does not know that
 * command, it compares hardware identifiers instead. DownloadFirmware reads the whole file, parses
 * the header, plans by type and decodes the image in place, then splits sectioned images. Only
 * after all of that does it hold the transfer, compare hardware and send either section by section
 * or as one block stream. Sectioned sends reset the connection's TransferState progress at both
 * ends.
 */
#include "transfer/firmware.h"

#include <cstdint>
#include <span>
#include <vector>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "frame/error_codes.h"
#include "frame/file_errors.h"
#include "platform/host_files.h"
#include "transfer/firmware_image.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_state.h"

namespace korvan::transfer {
namespace {

// 0 when the controller's hardware identifier is the file's, else 20020 or
// the query's error.
int32_t SameHardware(ControllerConnection& c, uint32_t hardware_id) {
  uint32_t own = 0;
  // A failed identifier query returns its own error, not the mismatch code.
  if (int32_t rc = commands::CmdGetU32(c, commands::kCmdGetHardId, &own); rc != kOk) return rc;
  return own == hardware_id ? kOk : kErrFirmwareMismatch;
}

int32_t SendSections(ControllerConnection& c, const std::vector<FirmwareSection>& sections, uint64_t total) {
  TransferState& state = c.State<TransferState>();
  // The totals cover the whole image, so progress runs across all sections instead of restarting
  // for each one.
  state.image_total.store(total);
  state.image_done.store(0);
  state.progress.store(0.0f);
  for (size_t i = 0; i < sections.size(); ++i) {
    const FirmwareSection& s = sections[i];
    // The last section gets index -1, so three sections are sent as 0, 1 and -1.
    const int32_t index = i + 1 == sections.size() ? -1 : static_cast<int32_t>(i);
    const int32_t rc = DownloadSection(c, commands::kCmdDownFirmware, 0, s.data.data(),
                                       static_cast<uint32_t>(s.data.size()), index, {s.word, s.name});
    if (rc != kOk) return rc;
  }
  state.progress.store(0.0f);
  return kOk;
}

}  // namespace

int32_t CheckFirmware(ControllerConnection& c, const char* path) {
  if (!path) return kErrBadArgument;
  // A null path is an argument error, but an empty one counts as a file that cannot be opened.
  if (!*path) return kErrFileOpen;
  std::vector<uint8_t> head;
  uint64_t size = 0;
  if (int32_t rc = FileErrorCode(platform::ReadRegularFileHead(path, kFirmwareHeaderSize, head, size)); rc != kOk)
    return rc;
  FirmwareHeader header;
  if (int32_t rc = ReadFirmwareHeader(head, &header); rc != kOk) return rc;
  // This check only requires the length field to cover the bytes after the header. For example, a
  // 1056-byte file leaves 1024 bytes, so a field of 1000 gives kErrFirmwareSize and a field of
  // 1024 or more passes.
  if (header.image_length < size - kFirmwareHeaderSize) return kErrFirmwareSize;
  const int32_t rc = commands::CmdBytes(c, commands::kCmdCheckFirmware, head.data(), kFirmwareHeaderSize);
  if (rc == kErrNotSupported) return SameHardware(c, header.hardware_id);
  return rc;
}

int32_t DownloadFirmware(ControllerConnection& c, const char* path) {
  if (!path) return kErrBadArgument;
  if (!*path) return kErrFileOpen;
  std::vector<uint8_t> file;
  const platform::FileStatus read = platform::ReadRegularFile(path, UINT32_MAX, file);
  // A file that ends before its length: told apart from other read failures.
  if (read == platform::FileStatus::kIoError) return kErrFileLength;
  if (int32_t rc = FileErrorCode(read); rc != kOk) return rc;
  FirmwareHeader header;
  if (int32_t rc = ReadFirmwareHeader(file, &header); rc != kOk) return rc;
  // Here the field must match exactly, since the whole image is about to be decoded and sent.
  if (header.image_length != file.size() - kFirmwareHeaderSize) return kErrFirmwareSize;
  FirmwarePlan plan;
  if (int32_t rc = PlanFirmware(header.type, &plan); rc != kOk) return rc;
  const std::span<uint8_t> image(file.data() + kFirmwareHeaderSize, header.image_length);
  // Decoding happens before sectioning because the section descriptors and checksums are read from
  // the decoded bytes.
  if (int32_t rc = DecodeFirmwareImage(plan.decoding, image); rc != kOk) return rc;
  std::vector<FirmwareSection> sections;
  uint64_t total = 0;
  if (plan.sectioned) {
    if (int32_t rc = ReadFirmwareSections(image, header.section_count, header.table_length, &sections, &total);
        rc != kOk)
      return rc;
  }
  // Only a file found whole reaches the controller, and the sections go as
  // one transfer.
  const TransferHold hold = HoldTransfer(c);
  // The hardware is compared only after every file check has passed and the hold is taken, and a
  // mismatch returns before any block is sent.
  if (int32_t rc = SameHardware(c, header.hardware_id); rc != kOk) return rc;
  if (plan.sectioned) return SendSections(c, sections, total);
  return DownloadBlocks(c, plan.command, plan.mode, image.data(), header.image_length, nullptr);
}

}  // namespace korvan::transfer
