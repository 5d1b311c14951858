// The controller's own file system, its flash blocks, its log and the
// binary-prefix query.
#include <charconv>

#include "commands/command_numbers.h"
#include "sim/controller/block_transfers.h"
#include "sim/controller/listing.h"
#include "sim/controller/state.h"
#include "sim/controller/storage_commands.h"

namespace korvan::sim {
namespace {

constexpr size_t kBinaryReplyHeader = 12;  // reply header, then the byte count

void FindFile(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint16_t selector = 0;
  if (!request.U16(6, &selector)) return reply.Fail(kStatusBadArgument);
  ReplyListing(state.storage.file_listing, state.storage.files, selector, reply);
}

void DeleteFile(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  const std::string name = NameArgument(request);
  if (uint32_t status = state.storage.files.Remove(name); status != kStatusOk) return reply.Fail(status);
  ++state.storage.counts.files_deleted;
  state.storage.Log("file deleted: " + name);
}

uint32_t FileNamed(ControllerState& state, const BlockDownload& d) { return state.storage.files.CheckName(d.name); }

uint32_t FileArrived(ControllerState& state, const BlockDownload& d) {
  if (uint32_t status = state.storage.files.Write(d.name, d.data); status != kStatusOk) return status;
  ++state.storage.counts.files_stored;
  state.storage.Log("file stored: " + d.name + ", " + std::to_string(d.data.size()) + " bytes");
  return kStatusOk;
}

uint32_t FileSource(ControllerState& state, const std::string& name, std::vector<uint8_t>* bytes) {
  if (uint32_t status = state.storage.files.Read(name, bytes); status != kStatusOk) return status;
  ++state.storage.counts.files_sent;
  return kStatusOk;
}

// Flash blocks are named by their number in decimal and hold whole 4-byte
// values.
bool FlashName(const std::string& name) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  return !name.empty() && ec == std::errc() && end == name.data() + name.size() && value <= 0xFFFF &&
         std::to_string(value) == name;
}

uint32_t FlashCheck(ControllerState&, const BlockDownload& d) {
  return FlashName(d.name) && d.total % 4 == 0 ? kStatusOk : kStatusBadArgument;
}

uint32_t FlashArrived(ControllerState& state, const BlockDownload& d) {
  if (uint32_t status = state.storage.flash.Write(d.name, d.data); status != kStatusOk) return status;
  ++state.storage.counts.files_stored;
  state.storage.Log("flash block " + d.name + " written, " + std::to_string(d.data.size() / 4) + " values");
  return kStatusOk;
}

uint32_t FlashSource(ControllerState& state, const std::string& name, std::vector<uint8_t>* bytes) {
  if (!FlashName(name)) return kStatusBadArgument;
  return state.storage.flash.Read(name, bytes);
}

// The log, empty when nothing has been written to it.
uint32_t LogSource(ControllerState& state, const std::string&, std::vector<uint8_t>* bytes) {
  bytes->clear();
  const uint32_t status = state.storage.top.Read("log", bytes);
  return status == kStatusNoFile ? kStatusOk : status;
}

void BinaryPrefix(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  std::string text;
  if (!request.Text(6, &text)) return reply.Fail(kStatusBadArgument);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  if (auto it = state.storage.binary_replies.find(text); it != state.storage.binary_replies.end()) bytes = it->second;
  // The whole reply must fit the smaller of the two framings' messages.
  const size_t room = MessageLimit(Framing::kTcp) - kBinaryReplyHeader;
  if (bytes.size() > room) bytes.resize(room);
  reply.AppendU16(static_cast<uint16_t>(bytes.size()));
  reply.AppendBytes(bytes);
}

}  // namespace

void RegisterControllerFileCommands(CommandTable& table) {
  table.Register(commands::kCmdFindFile, FindFile);
  table.Register(commands::kCmdDownFile, MakeDownloadHandler(FileArrived, FileNamed));
  table.Register(commands::kCmdUpFile, MakeUploadHandler(FileSource));
  table.Register(commands::kCmdDeleteFile, DeleteFile);
  table.Register(commands::kCmdFlashWrite, MakeDownloadHandler(FlashArrived, FlashCheck));
  table.Register(commands::kCmdFlashRead, MakeUploadHandler(FlashSource));
  table.Register(commands::kCmdUpLog, MakeUploadHandler(LogSource));
  table.Register(commands::kCmdReadBinPrefix, BinaryPrefix);
}

}  // namespace korvan::sim
