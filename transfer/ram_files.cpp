/*
 * Builds the messages that frame a RAM file downloaded in parts, and the command that runs a RAM
 * file. RamFileBegin and RamFileEnd each hold the connection's transfer, so no other block
 * transfer interleaves with them. RamFileName builds the name field used for a whole-file
 * download.
 */
#include "transfer/ram_files.h"

#include <cstring>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "frame/error_codes.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_state.h"

namespace korvan::transfer {
namespace {

constexpr char kTypeSeparator = 0x13;

}  // namespace

int32_t RamFileName(const char* name, int32_t type, std::string* field) {
  // Scans at most 128 characters, since anything longer already overflows the field. For example,
  // name "abc" with type 5 gives "abc", 0x13, "5", which is five characters.
  const size_t length = name ? ::strnlen(name, kMaxRamFileField + 1) : 0;
  std::string out = name ? std::string(name, length) : std::string();
  out += kTypeSeparator;
  out += std::to_string(type);
  // On failure, *field is left unchanged.
  if (out.size() > kMaxRamFileField) return kErrNameTooLong;
  *field = std::move(out);
  return kOk;
}

int32_t RamFileBegin(ControllerConnection& c, uint16_t ram_file, int32_t type, const char* name, uint32_t* value) {
  const size_t length = name ? ::strnlen(name, kMaxNameChars + 1) : 0;
  if (length > kMaxNameChars) return kErrNameTooLong;
  commands::RequestWriter begin(commands::kCmd3FileRamDownPart);
  begin.U16(0).U16(0).U16(ram_file).I32(type).Text(std::string_view(name ? name : "", length));
  // Begin and end are messages of a block transfer: never between another
  // transfer's blocks.
  const TransferHold hold = HoldTransfer(c);
  commands::Reply reply;
  if (int32_t rc = commands::Exchange(c, begin, reply); rc != kOk) return rc;
  // A reply too short to carry the value reads as zeros.
  if (value) *value = reply.U32At(14);
  // Progress is zeroed only once the begin exchange succeeds, so a failed exchange leaves it as it
  // was.
  c.State<TransferState>().progress.store(0.0f);
  return kOk;
}

int32_t RamFileEnd(ControllerConnection& c, uint16_t ram_file) {
  const TransferHold hold = HoldTransfer(c);
  commands::Reply reply;
  // The end uses the block header layout with number 0xFFFF, a length of 0 and the RAM file
  // identifier, and carries no data.
  return commands::Exchange(
      c, commands::RequestWriter(commands::kCmd3FileRamDownPart).U16(kLastBlock).U16(0).U16(ram_file), reply);
}

int32_t RamRun(ControllerConnection& c, uint16_t first, uint16_t second) {
  commands::Reply reply;
  // Takes no transfer hold, because the run is a single command exchange.
  return commands::Exchange(c, commands::RequestWriter(commands::kCmdRun3FileRam).U16(first).U16(second), reply);
}

}  // namespace korvan::transfer
